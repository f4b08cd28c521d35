#pragma once

#include "core/life_guard.h"
#include "core/task.h"
#include "protocol/im/im_mention.h"
#include "state/im/room_forward_picker.h"
#include "state/room/room_chat_row.h"
#include "state/room/room_multi_select.h"
#include "ui/room/menus/room_message_menu_logic.h"

#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace pelican {

class DesktopLargeTextReaderBridge;
class ImClipboard;
class ImForwardApi;
class RoomChatController;
class RoomForwardSession;
class RoomHoverActions;
class RoomMarqueeGestureRecognizer;
class RoomMessageRow;
class RoomPage;
class RoomTextSelection;
class StickerLibrary;
struct RoomMessageRowInputs;
struct RoomPickerSpec;

/// What the host gives the room page for acting on messages; absent services remove the
/// actions that need them.
struct RoomMessageActionInputs {
    /// Forwards; with `forwardTargets` it offers forwarding, multi-select and drag selection.
    /// Absent: no forwarding, multi-select or drag selection.
    std::shared_ptr<ImForwardApi> forwardApi {};
    /// The rooms a message can go to; absent: as without `forwardApi`.
    std::function<QList<RoomForwardTarget>()> forwardTargets {};
    /// Opens a long text in the desktop reader; absent: the reader's failure notice.
    DesktopLargeTextReaderBridge* largeTextReader = nullptr;
    QPointer<StickerLibrary> stickers;
    /// Copies images; absent: copying an image reports a failure.
    std::shared_ptr<ImClipboard> clipboard {};
    /// The composer's reply and quick mention (`RoomComposerHost`).
    /// Absent: "回复" does nothing.
    std::function<void(const RoomChatRow& row)> startReply {};
    /// Absent: any sent, unrecalled, unrestricted row can be replied to.
    std::function<bool(const RoomChatRow& row)> canReplyTo {};
    /// The sender label's quick mention: the mention it would insert, and the insertion.
    /// Absent (with quickMentionSender): the sender label inserts no mention.
    std::function<std::optional<ImMention>(const RoomChatRow& row)> senderQuickMentionOf {};
    std::function<void(const RoomChatRow& row)> quickMentionSender {};
    /// Absent: entering multi-select keeps the reply.
    std::function<void()> clearReplyDraft {};
    /// Absent: entering multi-select leaves the mention panel open.
    std::function<void()> hideMentionPanel {};
    /// A link row's copy; absent: the page's link openers copy it.
    std::function<void(const RoomChatRow& row)> copyLink {};
    /// The voice transcript action of a row (the voice bubble owns it); absent: no entry.
    std::function<bool(const RoomChatRow& row)> voiceTranscriptApplies {};
    /// Absent: every transcript counts as hidden.
    std::function<bool(const RoomChatRow& row)> voiceTranscriptShown {};
    /// Absent: no transcript entry.
    std::function<void(const RoomChatRow& row)> toggleVoiceTranscript {};
    /// The forward-target picker; absent: `showRoomPickerPage`.
    std::function<Task<std::optional<bool>>(QWidget* context, RoomPickerSpec spec)> showPicker {};
    /// Where the pickers keep their phrases; empty: the documents directory.
    QString phrasesPath;
};

/// The actions of the room page on one message: the menus and their dispatcher, reactions,
/// recall, local delete, copy, stickers, files, the large text reader, the desktop hover bar,
/// multi-select with forwarding and the desktop drag selection. Every action re-checks after
/// each wait that the page is shown with the same controller (and, for reactions, the same
/// membership epoch); late outcomes are dropped silently.
class RoomMessageActions : public QObject {
    Q_OBJECT
public:
    explicit RoomMessageActions(RoomPage* page);
    ~RoomMessageActions() override;

    RoomPage* page() const { return m_page; }
    const RoomMessageActionInputs& services() const;
    RoomChatController* controller() const;

    // Facts of a row.
    bool canReactTo(const RoomChatRow& row) const;
    bool canForwardRow(const RoomChatRow& row) const { return roomCanForwardRow(row); }
    bool forwardWired() const;
    bool canReplyTo(const RoomChatRow& row) const;
    bool canAddSticker(const RoomChatRow& row) const;
    std::optional<RoomRecallMenuState> recallMenuState(const RoomChatRow& row) const;
    RoomMessageMenuFacts menuFacts(const RoomChatRow& row, bool desktop) const;

    // Menus and the dispatcher.
    Task<> showDesktopMenu(RoomChatRow row, QPoint globalPos);
    Task<> showMobileMenu(RoomChatRow row, QRectF globalRect);
    void handleMessageAction(const RoomChatRow& row, const QString& id);

    // Actions.
    Task<> reactToMessage(RoomChatRow row, QString kind, QString content, std::optional<QString> color);
    Task<> showMobileReactions(RoomChatRow row, std::optional<QRectF> anchor);
    Task<> recallRow(RoomChatRow row);
    Task<> deleteRowLocally(RoomChatRow row);
    Task<> copyImage(RoomChatRow row);
    Task<> addToStickers(RoomChatRow row);
    Task<std::optional<QString>> ensureLocalFile(RoomChatRow row);
    Task<> openFile(RoomChatRow row);
    Task<> revealFile(RoomChatRow row);
    Task<> openLargeTextReader(RoomChatRow row);
    void copyText(const RoomChatRow& row);

    // Multi-select and forwarding.
    const RoomMultiSelection& selection() const { return m_selection; }
    bool multiSelect() const { return m_selection.active(); }
    void enterMultiSelect(const RoomChatRow& row);
    void enterMultiSelectWithSeqs(const QList<qint64>& seqs);
    void toggleSelected(const RoomChatRow& row);
    void exitMultiSelect();
    Task<> forwardSingle(RoomChatRow row);
    Task<> forwardSelected(bool bundle);

    // Views.
    RoomHoverActions* hoverActions() const { return m_hover; }
    RoomMarqueeGestureRecognizer* marquee() const { return m_marquee; }
    /// The desktop timeline's text selection (null on mobile).
    RoomTextSelection* textSelection() const { return m_text; }
    /// Fills a row's menus, chips and hover bar inputs (before the row is made).
    void decorate(RoomMessageRowInputs& inputs);
    /// Follows the made row (the hover bar).
    void attach(RoomMessageRow* row);
    /// The body of a timeline item, wrapped for selection while multi-select is on.
    QWidget* wrapSelectable(QWidget* body, const RoomChatRow& row);
    /// What makes an item look different in multi-select: compared by the page.
    int selectionMarkOf(const RoomChatRow& row) const;
    /// The bar that takes the composer's place while multi-select is on (null otherwise).
    QWidget* multiSelectBar() const { return m_bar; }

    /// The page's controller or client changed: the session is closed and the selection
    /// dropped without restoring the offset; a drag ends.
    void resetForRoom();
    /// Every controller notification.
    void onControllerChanged();

Q_SIGNALS:
    /// The selection or the marks changed: the page rebuilds the items.
    void selectionChanged();

private:
    bool pageShown() const;
    bool sameController(const QPointer<RoomChatController>& c) const;
    void showNotice(const QString& text, bool error = false);
    RoomForwardSession* sessionForForwarding();
    Task<> runForwardPicker(std::function<std::vector<qint64>()> ids, RoomForwardKind kind, QString summary);
    void dropInvalid(const QStringList& ids);
    void syncBar();
    void installMarquee();
    void installTextSelection();
    RoomChatRowPtr rowWithMsgId(qint64 msgId) const;
    /// The global rectangle of the row's laid-out bubble.
    std::optional<QRectF> bubbleOnScreen(const RoomChatRow& row) const;

    RoomPage* m_page;
    LifeGuard m_life;
    RoomMultiSelection m_selection;
    std::optional<qreal> m_preSelectOffset;
    std::unique_ptr<RoomForwardSession> m_session;
    /// Children of this object.
    RoomHoverActions* m_hover = nullptr;
    RoomMarqueeGestureRecognizer* m_marquee = nullptr;
    RoomTextSelection* m_text = nullptr;
    QPointer<QWidget> m_bar;
    QPointer<QWidget> m_guide;
};

} // namespace pelican
