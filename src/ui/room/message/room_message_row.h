#pragma once

#include "core/clock.h"
#include "core/task.h"
#include "media/upload/im_media_upload_client.h"
#include "model/markdown/markdown_link.h"
#include "protocol/im/im_voice_transcript.h"
#include "state/room/room_chat_row.h"
#include "ui/kit/text/selectable_text.h"
#include "ui/room/message/inline_room_text.h"
#include "ui/room/message/room_card_text.h"
#include "ui/room/message/room_message_row_logic.h"
#include "ui/room/message/room_text_selection.h"
#include "ui/room/message/room_view_contract.h"

#include <QDateTime>
#include <QHash>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace pelican {

class ImFileActions;
class ImFileCacheAccess;
struct RoomMessageRowInputs;

/// Saves a message's file where the user chooses: the cached copy, else a fresh download.
Task<> roomSaveImFile(ImFileCacheAccess* cache, const ImFileActions* actions, ImFileMeta meta);

/// The mention ranges of a text (the composer's mention matcher).
using RoomMentionRangesOf = std::function<RoomMentionRanges(const QString& text, const std::vector<ImMention>& mentions)>;

/// The composer's mention matcher as ranges.
RoomMentionRanges roomMentionRanges(const QString& text, const std::vector<ImMention>& mentions);

/// The message texts a row lays out as selectable text blocks, in block order: a plain or
/// mention text, the fallback of a rich message, the text blocks of a rich one that are not an
/// agent's Markdown. Nothing for a recalled message or any other body.
QStringList roomMessageSelectableTexts(const RoomChatRow& row, const RoomMentionRangesOf& mentionRanges);

/// The file, video and voice views of a row, filled by the room's media views; an absent maker
/// leaves the row's media placeholder.
struct RoomMessageMediaViews {
    using Maker = std::function<QWidget*(const RoomMessageRowInputs& inputs, QWidget* parent)>;
    /// Absent: a file row shows the placeholder.
    Maker file {};
    /// Absent: a video row shows the placeholder.
    Maker video {};
    /// Absent: a voice row shows the placeholder.
    Maker voice {};
    /// The video of a rich message's block `index`.
    /// Absent: a rich message's video block shows the placeholder.
    std::function<QWidget*(const RoomMessageRowInputs& inputs, int index, QWidget* parent)>
        richVideo {};
};

/// Everything one row shows and every way it reports back. An absent callback removes the control
/// that would call it.
struct RoomMessageRowInputs {
    /// Views placed inside the surface below the body (the reaction chips); none without.
    std::function<QWidget*(QWidget* parent)> bubbleWrapper {};
    bool hasReactions = false;
    RoomChatRow row;
    /// Absent: images are not tappable.
    std::function<void(int imageIndex, int decodeWidth)> onOpenImage {};
    QString bubbleKey;
    QString senderName;
    QString senderAvatarUrl;
    bool isGroup = false;
    /// Absent: the sender label inserts no mention.
    std::function<void()> onMentionSender {};
    std::optional<QString> senderMentionName;
    /// Absent: a failed message has no retry.
    std::function<void()> onRetry {};
    /// Absent: an upload cannot be cancelled.
    std::function<void()> onCancelUpload {};
    /// Absent: a long press does nothing.
    std::function<void(QRect globalRect)> onLongPress {};
    /// Absent: no context menu.
    std::function<void(QPoint globalPos)> onSecondaryTapDown {};
    /// Absent: the sender's avatar is not tappable.
    std::function<void()> onOpenSenderProfile {};
    /// Absent: the quote is not tappable.
    std::function<void()> onOpenQuote {};
    /// Absent: a chat-record bundle is not tappable.
    std::function<void()> onOpenBundle {};
    /// Absent: the link card does not open.
    std::function<void()> onOpenLink {};
    /// Absent: the link card offers no copy.
    std::function<void()> onCopyLink {};
    bool linksActive = true;
    bool interactive = true;
    /// Absent: links in the text stay text.
    std::function<void(const RoomInlineLinkActivation&)> onInlineLink {};
    /// Absent: links in Markdown stay text.
    std::function<void(const MarkdownLinkActivation&)> onMarkdownLink {};
    /// Absent: workbench links do nothing.
    std::function<void(const QString&)> onWorkbenchLink {};
    bool highlighted = false;
    bool desktop = true;
    /// Downloads the row's files and images; none: they do not load and cannot be saved.
    ImFileCacheAccess* fileCache = nullptr;
    /// Saves files for the image bubbles' save action; none: the images offer no save.
    const ImFileActions* fileActions = nullptr;
    /// Absent: a spreadsheet file has no preview action.
    std::function<void()> onPreviewSpreadsheet {};
    /// Absent: a shared report shows as text.
    std::function<QWidget*(QWidget* context, const ReportRoomRefV1& reference)>
        reportCardBuilder {};
    std::optional<RoomImageDragRef> imageDragRef;
    ImMediaRuntimeAvailability mediaRuntime = ImMediaRuntimeAvailability::Available;
    bool voiceUnread = false;
    /// Absent: playing does not clear the unread mark.
    std::function<void()> onVoiceListened {};
    std::optional<ImVoiceTranscript> voiceTranscript;
    bool voiceTranscriptExpanded = false;
    bool voiceTranscriptLoading = false;
    bool voiceTranscriptFailed = false;
    /// Absent: a failed transcript offers no retry.
    std::function<void()> onRetryVoiceTranscript {};
    /// Absent: the video player offers no forward.
    std::function<void()> onForward {};
    QString recallActorName;
    /// Absent: a recalled message offers no re-edit.
    std::function<void()> onReEdit {};

    /// The mention ranges of a text (the composer's mention matcher); none: no mention ranges.
    RoomMentionRangesOf mentionRanges {};
    /// The timeline's text selection (desktop); none: the text is not selectable.
    QPointer<RoomTextSelection> textSelection;
    /// The row's media views; none: media rows show their placeholder.
    std::shared_ptr<const RoomMessageMediaViews> mediaViews {};
    /// The screen width of the mobile layout; none: the primary screen's.
    std::optional<qreal> screenWidth;
    /// The notice card's clock; none: the kernel clock in local time.
    std::function<QDateTime()> now {};
};

/// One message of the room timeline: an own message on the right, an incoming one on the left
/// with its sender line, or a centred recall notice. It lays its frame, bubble and text out in
/// one pure step cached for its content and width, paints from that layout and hit-tests it for
/// taps, links and hover; card bodies (notice, link, report, images, media, Markdown) are child
/// views that exist only while the row is on screen.
class RoomMessageRow : public QWidget, public TextSelectionHost {
    Q_OBJECT
public:
    explicit RoomMessageRow(RoomMessageRowInputs inputs, QWidget* parent = nullptr);
    ~RoomMessageRow() override;

    const RoomMessageRowInputs& inputs() const { return m_inputs; }
    void setInputs(RoomMessageRowInputs inputs);

    RoomMessageBodyKind bodyKind() const { return roomMessageBodyKind(m_inputs.row); }
    RoomBubbleSkin skin() const { return roomBubbleSkin(m_inputs.row, m_inputs.desktop); }
    QString senderLabel() const;
    qreal bubbleMaxWidth() const;
    /// The row width the layout was made for (the widget's, else unbounded).
    qreal layoutWidth() const;
    /// Whether the surface is drawn (a bare skin is, with reactions).
    bool surfaceDecorated() const;
    QMarginsF surfacePadding() const;

    /// The rectangle of a painted part by its key (highlight, recalled text, quote, bundle card,
    /// surface, bubble slot), in row coordinates; empty when the row has no such part.
    QRectF partRect(const QString& key) const;
    QStringList partKeys() const;
    /// The laid-out text blocks with their offsets in the message text.
    struct TextBlock {
        std::shared_ptr<const InlineRoomTextLayout> text;
        QPointF origin;
        qsizetype offset = 0;
    };
    QList<TextBlock> textBlocks() const;
    /// The selection block of text `textIndex` of `textBlocks`: the blocks run in reading order
    /// over the texts and the Markdown views.
    qsizetype textSelectionBlock(qsizetype textIndex) const;
    struct SelectionTarget {
        qsizetype block = 0;
        TextSelectable* target = nullptr;
    };
    /// The selectable views of the Markdown body or blocks that have views now, with their
    /// selection blocks, in reading order.
    std::vector<SelectionTarget> selectionTargets() const;
    /// The views of `selectionTargets` alone.
    std::vector<TextSelectable*> markdownTargets() const;

    // A press, drag or release on a Markdown body's text, which selects with the timeline.
    bool selectionPress(TextSelectable* target, QMouseEvent* event, int clicks) override;
    void selectionDrag(QPointF globalPos) override;
    void selectionRelease() override;
    std::optional<RoomInlineLinkActivation> hoveredLink() const { return m_hovered; }
    std::optional<RoomInlineLinkActivation> pressedLink() const { return m_pressed; }
    /// The centre of a link's first fragment in row coordinates, for pointers and tests.
    std::optional<QPointF> linkPoint(qsizetype blockIndex, const RoomInlineLinkActivation& link) const;
    /// Child views by slot name ("notice", "link", "report", "image-0", "media", "markdown",
    /// "avatar", ...): only while the row is on screen.
    QWidget* child(const QString& slot) const;
    bool hasChildViews() const { return !m_children.isEmpty(); }
    /// How many times the layout was computed (it is cached for content and width).
    int layoutRuns() const { return m_layoutRuns; }

    // Text selection with the mouse, kept by the timeline's `RoomTextSelection`.
    /// This row's part of the selected text (its blocks joined by "\n"); empty without one.
    QString selectedText() const;
    /// The selection as text offsets of block `block`; none without one.
    std::optional<std::pair<qsizetype, qsizetype>> selectedRange(qsizetype block) const;
    /// The row of the selection's anchor, if it has a view.
    static RoomMessageRow* selectionHolder();
    /// Ends the selection wherever it is (a click on empty timeline space).
    static void clearTextSelection();

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    struct Layout;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    const Layout& layoutFor(qreal width) const;
    qreal bubbleMaxWidthAt(qreal rowWidth) const;
    QSizeF measure(const QString& slot, qreal maxWidth) const;
    QWidget* makeChild(const QString& slot, QWidget* parent) const;
    void makeChildren();
    void dropChildren();
    void placeChildren();
    void makeControls();
    void invalidate();
    struct Hit;
    Hit hitTest(QPointF point) const;

    RoomMessageRowInputs m_inputs;
    mutable std::shared_ptr<Layout> m_layout;
    int m_placedRun = -1;
    /// The row width the views being made are for.
    mutable qreal m_buildWidth = 0;
    mutable QHash<QString, QSizeF> m_measures;
    mutable int m_layoutRuns = 0;
    QHash<QString, QPointer<QWidget>> m_children;
    QList<QPointer<QWidget>> m_controls;
    std::optional<RoomInlineLinkActivation> m_hovered;
    std::optional<RoomInlineLinkActivation> m_pressed;
    qsizetype m_pressedBlock = -1;
    bool m_quotePressed = false;
    bool m_bundlePressed = false;
    Timer m_longPress;
    using SelectedRanges = QList<std::optional<std::pair<qsizetype, qsizetype>>>;
    SelectedRanges selectedRanges() const;
    void watchSelection();
    /// Hands the Markdown body's views their part of the selection.
    void applyMarkdownSelection();
    /// What the last paint showed selected, so a change elsewhere repaints nothing here.
    SelectedRanges m_paintedSelection;
    QMetaObject::Connection m_selectionWatch;
    SelectionClicks m_clicks;
};

} // namespace pelican
