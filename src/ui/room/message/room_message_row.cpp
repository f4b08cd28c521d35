/*
 * Lays out, paints and drives one message row of a room's timeline. layoutFor turns the inputs and
 * a width into a cached Layout of rectangles; size hints, painting, hit tests and the placing of
 * children and buttons read from it. Texts, quote, bundle card and placeholders are painted by the
 * row, while images, Markdown and cards are child views that exist while the row is shown and are
 * otherwise measured from temporary ones. Mouse events go through hitTest to the callbacks in the
 * inputs, or to a shared RoomTextSelection that knows the row's texts by block number. New inputs
 * make the layout, measures, buttons and views stale together, so setInputs replaces them in a
 * fixed order.
 */
#include "ui/room/message/room_message_row.h"

#include "core/spawn.h"
#include "media/file_cache/im_file_access.h"
#include "media/file_cache/im_file_actions.h"
#include "protocol/im/im_link_presentation.h"
#include "protocol/im/im_recall_info.h"
#include "protocol/workbench/sdui_deep_link.h"
#include "state/room/room_mentions.h"
#include "state/sticker/builtin_sticker.h"
#include "ui/im/im_identity_badge.h"
#include "ui/im/room_avatar.h"
#include "ui/image/chat_image_bubble.h"
#include "ui/kit/controls/accessible_parts.h"
#include "ui/kit/paint/focus_ring.h"
#include "ui/kit/style/theme.h"
#include "ui/markdown/markdown_lite.h"
#include "ui/room/message/im_link_card.h"
#include "ui/room/message/room_agent_avatar.h"
#include "ui/room/message/room_image_drag.h"
#include "ui/room/message/room_row_icons.h"
#include "ui/room/message/system_notice_card.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

#include <cmath>
#include <limits>
#include <utility>

namespace pelican {

namespace {

// Width of the avatar column, on the left of an incoming row and on the right of an own one, and
// also the least height of the run. With the gap below, an incoming bubble starts at x = 44 + 4 =
// 48.
constexpr qreal kAvatarSlot = 44;
constexpr qreal kAvatarGap = 4;
constexpr qreal kBundleWidth = 232;
const QColor kMuted = QColor::fromRgba(0xFF9A9A9A);
// fromRgba reads the value as 0xAARRGGBB, so this is a dark ink at alpha 0x12, about 7 %.
const QColor kRowHairline = QColor::fromRgba(0x121F1D1A);
const QColor kAgentInk = QColor::fromRgba(0xFFC25E3F);
const QColor kMentionBlue = QColor::fromRgba(0xFF1677FF);

// Used both for the texts the row lays out itself and for its Markdown views, so the two look
// alike. cachedText tells styles apart by size, and the size differs between desktop and mobile.
TextStyle baseStyle(bool desktop)
{
    TextStyle s;
    s.families = theme().type.families;
    s.size = desktop ? 14 : 13.5;
    s.lineHeight = desktop ? 1.55 : 1.5;
    s.color = QColor::fromRgba(0xFF383838);
    return s;
}

// Layout, painting and the mention button must take the font from here with the same flags. The
// width measured in layoutFor would otherwise not fit the name that is drawn.
QFont senderFont(bool desktop, bool mention)
{
    return roomCardFont(desktop ? 12 : (mention ? 10.5 : 10), 600);
}

// A control of the row that calls one callback: a text, an icon or a transparent area.
class RowControl : public QAbstractButton {
public:
    // Icon draws the close icon in the control's colour. Area draws nothing and takes clicks over
    // something else, such as the avatar.
    enum class Face { Text, Icon, Area };
    RowControl(Face face, QString text, QColor color, QFont font, QWidget* parent)
        : QAbstractButton(parent)
        , m_face(face)
        , m_color(std::move(color))
        , m_font(std::move(font))
    {
        setText(std::move(text));
        setCursor(Qt::PointingHandCursor);
        // An Area stays out of the Tab order, because it paints nothing that could show the focus.
        setFocusPolicy(face == Face::Area ? Qt::NoFocus : Qt::TabFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (m_face == Face::Area)
            return;
        QPainter p(this);
        if (m_face == Face::Icon) {
            // The 16 px icon is centred in whatever rectangle the row gives. In the 28 by 32
            // cancel rectangle it starts at (6, 8), so the click area is larger than the picture.
            paintRoomRowIcon(p, RoomRowIcon::Close, QRectF(QPointF(width() / 2.0 - 8, height() / 2.0 - 8), QSizeF(16, 16)), m_color);
            return;
        }
        p.setFont(m_font);
        p.setPen(m_color);
        p.drawText(rect(), Qt::AlignCenter, text());
    }

private:
    Face m_face;
    QColor m_color;
    QFont m_font;
};

// The sender name that mentions the sender: blue with " @" while hovered or focused on the
// desktop. Hover and focus repaint only when they change.
class SenderMentionAction : public QAbstractButton {
public:
    SenderMentionAction(QString label, bool agent, bool desktop, QString suffixKey, QWidget* parent)
        : QAbstractButton(parent)
        , m_agent(agent)
        , m_desktop(desktop)
        , m_suffixKey(std::move(suffixKey))
    {
        setText(std::move(label));
        setFocusPolicy(desktop ? Qt::StrongFocus : Qt::NoFocus);
        if (desktop)
            setCursor(Qt::PointingHandCursor);
        // With WA_Hover Qt sends HoverEnter and HoverLeave, which event() turns into repaints.
        setAttribute(Qt::WA_Hover, desktop);
    }
    // Off the desktop this is false whatever the pointer or focus does, so the name keeps its
    // plain colour there.
    bool highlighted() const { return m_desktop && (underMouse() || focusRingShown(this)); }
    QString suffixKey() const { return m_suffixKey; }
    QSize sizeHint() const override
    {
        // 15 is the 12 px robot icon and its 3 px gap, 16 the room for " @", and 44 the least
        // width to press. layoutFor computes the sender rectangle from the same numbers, so change
        // both together.
        const QFont f = senderFont(m_desktop, true);
        qreal w = QFontMetricsF(f).horizontalAdvance(text()) + (m_agent ? 15 : 0) + (m_desktop ? 16 : 0);
        return QSize(int(std::ceil(std::max<qreal>(44, w))), int(std::ceil(QFontMetricsF(f).height())));
    }

protected:
    bool event(QEvent* e) override
    {
        switch (e->type()) {
        case QEvent::HoverEnter:
        case QEvent::HoverLeave:
        case QEvent::FocusIn:
        case QEvent::FocusOut:
            // highlighted() is computed at paint time and stored nowhere, so a change of hover or
            // focus needs a repaint to show.
            update();
            break;
        default:
            break;
        }
        return QAbstractButton::event(e);
    }
    void keyPressEvent(QKeyEvent* e) override
    {
        if (m_desktop && (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Space)) {
            // Clicks on the key press. The base class would click on Space only at the release.
            click();
            return;
        }
        QAbstractButton::keyPressEvent(e);
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        const QFont f = senderFont(m_desktop, true);
        const bool hi = highlighted();
        const QColor color = hi ? kMentionBlue : (m_agent ? kAgentInk : kMuted);
        qreal x = 0;
        if (m_agent) {
            paintRoomRowIcon(p, RoomRowIcon::Robot, QRectF(0, (height() - 12) / 2.0, 12, 12), color);
            x = 15;
        }
        // The room for " @" is kept free even while it is not drawn, so hovering never moves or
        // shortens the name.
        const qreal suffix = m_desktop ? 16 : 0;
        p.setFont(f);
        p.setPen(color);
        const QRectF label(x, 0, width() - x - suffix, height());
        p.drawText(label, Qt::AlignLeft | Qt::AlignVCenter, QFontMetricsF(f).elidedText(text(), Qt::ElideRight, label.width()));
        if (m_desktop && hi) {
            p.setFont(roomCardFont(12, 700));
            p.setPen(kMentionBlue);
            // The " @" follows the drawn name, not the button's edge. A 10 px name in a 44 px
            // button has a 28 px label and gets its " @" at x = 10; a name wider than the label is
            // elided and gets it at the label's end.
            const qreal textEnd = x + std::min(label.width(), QFontMetricsF(f).horizontalAdvance(text()));
            p.drawText(QRectF(textEnd, 0, suffix, height()), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral(" @"));
        }
    }

private:
    bool m_agent;
    bool m_desktop;
    QString m_suffixKey;
};

qreal screenWidthOf(const RoomMessageRowInputs& in)
{
    // A width in the inputs wins. Otherwise the primary screen's width counts, and 800 where there
    // is no screen.
    if (in.screenWidth)
        return *in.screenWidth;
    return QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->size().width() : 800;
}

// Returns a shared layout for equal text, ranges, link state, width and text size. Nothing else of
// the style is in the key, so a caller whose style differs in another way at the same size would
// get the wrong layout.
std::shared_ptr<const InlineRoomTextLayout> cachedText(
    const QString& text, const RoomMentionRanges& ranges, const TextStyle& style, bool linksActive, qreal width)
{
    // Rows that show the same text at the same width share one layout while any holds it.
    static QHash<QString, std::weak_ptr<const InlineRoomTextLayout>> cache;
    // The width goes in with one decimal, so 240.01 and 240.04 share the entry "240.0".
    QString key = QString::number(width, 'f', 1) + QLatin1Char('|') + QString::number(style.size) + (linksActive ? u'L' : u'-');
    for (const auto& [s, e] : ranges)
        key += QStringLiteral("%1-%2,").arg(s).arg(e);
    // The text comes last, after a separator, so digits or bars inside it cannot be read as one of
    // the fields before it.
    key += QLatin1Char('|') + text;
    // lock() gives null both for a key that was never stored and for a layout that no row holds
    // any more; either way it is built again below.
    if (auto hit = cache.value(key).lock())
        return hit;
    // The map holds weak pointers, so dead entries stay until this sweep. It drops expired ones
    // only, and the map may stay above 512 while that many layouts are in use.
    if (cache.size() > 512) {
        for (auto it = cache.begin(); it != cache.end();)
            it = it.value().expired() ? cache.erase(it) : std::next(it);
    }
    auto built = InlineRoomTextLayout::build(text, ranges, style, linksActive, width);
    cache.insert(key, built);
    return built;
}

/// Whether a rich message's text block is laid out as the row's own text (an incoming agent's
/// block without mentions is a Markdown view).
bool richBlockIsText(const RoomChatRow& row, const RoomMentionRanges& ranges)
{
    // roomMessageSelectableTexts and layoutFor both ask this. They must agree, or the selection's
    // block numbers would point at other texts than the ones on screen.
    return !(roomRowIsIncomingAgent(row) && ranges.isEmpty());
}

RoomMentionRanges mentionRangesIn(const RoomChatRow& row, const QString& text, const RoomMentionRangesOf& of)
{
    // Without a range function or without mentions the ranges are empty, which for an incoming
    // agent's rich block also means that it becomes a Markdown view.
    return of && !row.mentions.empty() ? of(text, row.mentions) : RoomMentionRanges();
}

} // namespace

RoomMentionRanges roomMentionRanges(const QString& text, const std::vector<ImMention>& mentions)
{
    RoomMentionRanges ranges;
    for (const auto& r : mentionMatchRanges(text, mentions))
        ranges.push_back({ r.start, r.end });
    return ranges;
}

// Gives the row's selectable texts without building it. Their order is the block numbering that
// layoutFor writes to textSelection and markdownSelection, so a change here needs the same change
// there. A recalled row has none.
QStringList roomMessageSelectableTexts(const RoomChatRow& row, const RoomMentionRangesOf& mentionRanges)
{
    if (row.recall)
        return {};
    switch (roomMessageBodyKind(row)) {
    case RoomMessageBodyKind::RichFallback: return { imRichFallbackText(row.text) };
    case RoomMessageBodyKind::MentionText:
    case RoomMessageBodyKind::PlainText: return { row.text };
    case RoomMessageBodyKind::Markdown: return MarkdownLite::selectableTexts(row.text, row.agentText);
    case RoomMessageBodyKind::Rich: {
        QStringList texts;
        for (const auto& block : row.richBody->blocks) {
            // Files take no number. Text, image, text gives the numbers 0 and 1.
            if (block.file)
                continue;
            const QString text = block.text.value_or(QString());
            // A text block adds one entry, a Markdown block one for each of its selectable texts.
            // Text, Markdown with two texts, text is numbered 0, then 1 and 2, then 3.
            if (richBlockIsText(row, mentionRangesIn(row, text, mentionRanges)))
                texts.push_back(text);
            else
                texts.append(MarkdownLite::selectableTexts(text, false));
        }
        return texts;
    }
    // The other kinds, such as images, files and cards, offer no text to select.
    default: return {};
    }
}

// Takes the local copy if there is one, else downloads it, then hands the path on for saving. When
// the download gives no path nothing is saved. The meta is taken by value because the coroutine
// may go on after its caller has returned; the cache and the actions are plain pointers and must
// outlive it.
Task<> roomSaveImFile(ImFileCacheAccess* cache, const ImFileActions* actions, ImFileMeta meta)
{
    std::optional<QString> path = cache->localPathOf(meta);
    if (!path)
        path = co_await cache->download(meta);
    if (path)
        co_await actions->saveImFile(*path, meta.mime, meta.name);
}

// The result of one layoutFor run. Its rectangles are in the row's coordinates once the run is
// finished, and a null rectangle means that the part is absent.
struct RoomMessageRow::Layout {
    // The number of the run that built this layout. paintEvent compares it with m_placedRun to see
    // whether the children were placed from another layout.
    int run = 0;
    qreal width = 0;
    qreal height = 0;
    // Rectangles by public key, for partRect and partKeys. Nothing is placed or painted from them.
    QHash<QString, QRectF> parts;
    // Rectangles of the child views, by the slot name that makeChild understands. The avatar is
    // not in here; it has its own field.
    QHash<QString, QRectF> slots;
    // The row without the gap below it; the highlight fills exactly this.
    QRectF content;
    // When set, the recall text and the re-edit rectangle are the parts in use; bubble, avatar and
    // sender stay null.
    bool recalled = false;
    RoomWrappedText recallText;
    QPointF recallAt;
    QRectF reEdit;
    QRectF avatar;
    QRectF sender;
    QString senderLabel;
    bool senderAgent = false;
    bool senderMention = false;
    QRectF badge;
    QRectF retry;
    QRectF cancel;
    QRectF clock;
    QRectF surface;
    bool decorated = false;
    qreal opacity = 1;
    QRectF quote;
    RoomWrappedText quoteText;
    std::optional<RoomRowIcon> quoteIcon;
    QList<TextBlock> texts;
    /// The selection block of each text, and the first one of each Markdown view by slot: the
    /// blocks run in reading order over both.
    QList<qsizetype> textSelection;
    QHash<QString, qsizetype> markdownSelection;
    QRectF placeholder;
    std::optional<RoomRowIcon> placeholderIcon;
    RoomWrappedText placeholderText;
    // Tells the two looks of a placeholder apart: a filled box with a 20 px icon when true, a
    // small icon in line with the text when false.
    bool mediaBox = false;
    QRectF bundle;
    QList<QString> bundleLines;
    QString bundleFooter;
};

// What lies under a point. block and link are set for the Link part alone; block is an index into
// Layout::texts, not a selection number.
struct RoomMessageRow::Hit {
    enum class Part { None, Link, Quote, Bundle, Bubble };
    Part part = Part::None;
    qsizetype block = -1;
    std::optional<RoomInlineLinkActivation> link;
};

RoomMessageRow::RoomMessageRow(RoomMessageRowInputs inputs, QWidget* parent)
    : QWidget(parent)
    , m_inputs(std::move(inputs))
{
    setObjectName(roomMessageRowKey(m_inputs.row));
    // Without tracking, move events come only with a button held, and links would get no hover
    // look.
    setMouseTracking(true);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // The height depends on the width, so a parent layout must ask heightForWidth rather than rely
    // on the size hint.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // The buttons are made at once, but the child views wait for showEvent, so a row that is never
    // shown does not build them.
    makeControls();
    watchSelection();
}

RoomMessageRow::~RoomMessageRow() = default;

void RoomMessageRow::setInputs(RoomMessageRowInputs inputs)
{
    // Read before the views are dropped, since afterwards nothing tells that the row had them.
    const bool wasOnScreen = hasChildViews();
    dropChildren();
    // The buttons hold callbacks and key names of the old inputs, so they are deleted rather than
    // updated.
    for (auto& c : m_controls)
        delete c.data();
    m_controls.clear();
    m_inputs = std::move(inputs);
    setObjectName(roomMessageRowKey(m_inputs.row));
    // The hovered and pressed links belong to the old text; kept, they could match a link at the
    // same place in the new one.
    m_hovered.reset();
    m_pressed.reset();
    // Must come before the new views are made: layoutFor compares the width alone and would return
    // the layout of the old message.
    invalidate();
    // Goes before makeChildren, which raises the buttons above the views.
    makeControls();
    watchSelection();
    if (wasOnScreen || isVisible())
        makeChildren();
    // makeChildren drops the layout at its end, so this lays the row out again, now measured from
    // the live views. It also places the buttons of a row that has no views.
    placeChildren();
    updateGeometry();
    update();
}

// Measures are keyed by slot and width, not by content, so they go together with the layout. The
// run counter is kept, so the next layout gets a number not used before.
void RoomMessageRow::invalidate()
{
    m_layout.reset();
    m_measures.clear();
}

QString RoomMessageRow::senderLabel() const
{
    return roomMessageSenderLabel(m_inputs.row, m_inputs.senderName, m_inputs.isGroup);
}

qreal RoomMessageRow::layoutWidth() const
{
    // A visible row has a width its parent gave it.
    if (width() > 0 && isVisible())
        return width();
    // A hidden row's width counts only if someone set it; WA_Resized tells that from the default
    // size of a new widget.
    if (width() > 0 && testAttribute(Qt::WA_Resized))
        return width();
    // An estimate for a row not yet placed: the screen less the timeline's side margins. A desktop
    // screen of 1440 gives 1440 - 32 = 1408, a phone of 390 gives 390 - 16 = 374.
    return std::max<qreal>(0, screenWidthOf(m_inputs) - 2 * (m_inputs.desktop ? 16 : 8));
}

qreal RoomMessageRow::bubbleMaxWidth() const
{
    return bubbleMaxWidthAt(layoutWidth());
}

qreal RoomMessageRow::bubbleMaxWidthAt(qreal rowWidth) const
{
    return roomBubbleMaxWidth(m_inputs.row, rowWidth, m_inputs.desktop, screenWidthOf(m_inputs));
}

// Reactions bring the bubble back for a message whose skin would show it bare.
bool RoomMessageRow::surfaceDecorated() const
{
    return !skin().bare || m_inputs.hasReactions;
}

QMarginsF RoomMessageRow::surfacePadding() const
{
    // Goes with surfaceDecorated: a bubble drawn because of reactions needs its own padding, as a
    // bare skin's padding is not meant for an outline.
    return m_inputs.hasReactions ? QMarginsF(14, 10, 14, 10) : skin().padding;
}

// ---- child views ---------------------------------------------------------------------------

QWidget* RoomMessageRow::makeChild(const QString& slot, QWidget* parent) const
{
    // Makes the view for a slot name. Null means there is nothing to show there, and measure turns
    // that into an empty size. With a null parent the caller owns the view, which is how measure
    // uses it.
    const auto& in = m_inputs;
    const auto& row = in.row;
    const auto kind = roomMessageBodyKind(row);
    auto saveAction = [&](const ImFileMeta& meta) -> std::function<void()> {
        if (!in.fileCache || !in.fileActions)
            return {};
        // The closure copies the two pointers and the meta instead of the row, so it does not
        // depend on the row or its inputs staying as they are.
        return [cache = in.fileCache, actions = in.fileActions, meta] { spawn(roomSaveImFile(cache, actions, meta)); };
    };
    auto imageBubble = [&](const ImFileMeta& meta, QSizeF box, bool desktopFlags, int ordinal, bool drag,
                           const std::optional<QString>& asset, const std::optional<QString>& local) -> QWidget* {
        ChatImageBubbleInputs o;
        o.url = meta.url;
        o.maxSize = box;
        o.interactive = in.interactive;
        o.scaleDown = desktopFlags;
        o.bordered = desktopFlags;
        // An unknown size stays unset instead of becoming 0.
        o.pixelWidth = meta.w ? std::optional<int>(int(*meta.w)) : std::nullopt;
        o.pixelHeight = meta.h ? std::optional<int>(int(*meta.h)) : std::nullopt;
        o.gestureKey = roomImageBubbleKey(meta.resourceId());
        o.retryKey = roomImageRetryKey(meta.resourceId());
        o.busy = row.state == RoomRowState::Pending;
        o.onSave = saveAction(meta);
        o.assetPath = asset.value_or(QString());
        o.filePath = local.value_or(QString());
        // The tap reports the image's ordinal and its decode width.
        auto holder = std::make_shared<QPointer<ChatImageBubble>>();
        // The callback must exist before the bubble does, so it gets a shared holder that is
        // filled right after construction. The QPointer inside goes null with the bubble, and a
        // late tap then does nothing.
        o.onTap = [holder, open = in.onOpenImage, ordinal] {
            if (*holder && open)
                open(ordinal, (*holder)->decodeWidth());
        };
        auto* bubble = new ChatImageBubble(std::move(o), parent);
        *holder = bubble;
        // A drag is attached only for a plain image message and only if the inputs carry a
        // reference for it. Stickers and images in rich messages pass false.
        if (drag && in.imageDragRef)
            new RoomImageDrag(bubble, *in.imageDragRef, meta.url, bubble->decodeWidth());
        return bubble;
    };
    // Uses the width of the layout being built, not the widget's own, so a view measured for
    // another width gets the image box that belongs to that width.
    const qreal maxW = bubbleMaxWidthAt(m_buildWidth);
    const QMarginsF pad = surfacePadding();
    if (slot == QStringLiteral("notice") && row.systemNotice) {
        // With links inactive the card gets an empty callback.
        auto open = in.linksActive ? in.onWorkbenchLink : std::function<void(const QString&)>();
        return new SystemNoticeCard(*row.systemNotice, row.createdAtSeconds, open, in.now, parent);
    }
    if (slot == QStringLiteral("link") && row.link)
        return new ImLinkCard(*row.link, in.onOpenLink, in.onCopyLink, parent);
    if (slot == QStringLiteral("report") && row.reportRef && in.reportCardBuilder) {
        // The builder may return null or a card with another parent. The card is moved to the
        // wanted one, so that the row, or measure's temporary pointer, owns it.
        QWidget* card = in.reportCardBuilder(parent, *row.reportRef);
        if (card && card->parentWidget() != parent)
            card->setParent(parent);
        return card;
    }
    if (slot == QStringLiteral("image-0") && kind == RoomMessageBodyKind::Image)
        return imageBubble(*row.fileMeta, roomImageMessageBox(in.desktop, maxW), in.desktop, 0, true, std::nullopt, std::nullopt);
    // Stickers have a fixed box of 120 by 120 and none of the desktop flags. They may be shown
    // from a built-in asset or a local preview.
    if (slot == QStringLiteral("image-0") && kind == RoomMessageBodyKind::Sticker)
        return imageBubble(*row.fileMeta, QSizeF(120, 120), false, 0, false, builtinStickerAssetForName(row.fileMeta->name), row.localPreviewPath);
    if (slot.startsWith(QStringLiteral("rich-image-")) && row.richBody) {
        // "rich-image-" has 11 characters; the rest is the index into the message's blocks.
        const int index = slot.mid(11).toInt();
        // Counts the images before this block, leaving out texts and videos, so the number fits a
        // list of images only. With text, image, video, image the block at index 3 gets ordinal 1.
        int ordinal = 0;
        for (int i = 0; i < index; ++i)
            ordinal += (row.richBody->blocks[i].file && !row.richBody->blocks[i].isVideo()) ? 1 : 0;
        return imageBubble(*row.richBody->blocks[index].file, roomRichImageBox(*row.richBody, in.desktop, maxW, pad.left()),
            in.desktop, ordinal, false, std::nullopt, std::nullopt);
    }
    if (slot.startsWith(QStringLiteral("rich-video-")) && in.mediaViews && in.mediaViews->richVideo)
        return in.mediaViews->richVideo(in, slot.mid(11).toInt(), parent);
    if (slot == QStringLiteral("media") && in.mediaViews) {
        // Anything that is neither video nor voice uses the file view. A builder that is not set
        // gives null, and layoutFor then shows the file's name instead.
        const auto& make = kind == RoomMessageBodyKind::Video ? in.mediaViews->video
            : kind == RoomMessageBodyKind::Voice              ? in.mediaViews->voice
                                                              : in.mediaViews->file;
        return make ? make(in, parent) : nullptr;
    }
    if (slot == QStringLiteral("markdown") || slot.startsWith(QStringLiteral("rich-md-"))) {
        // One branch serves both the whole message body and a single block of a rich message;
        // "rich-md-" is 8 characters, followed by the block index.
        const bool whole = slot == QStringLiteral("markdown");
        MarkdownLiteInputs o;
        o.style = baseStyle(in.desktop);
        o.quickPromptsEnabled = false;
        o.cardTables = !in.desktop;
        // Bare links are found, and links can be pressed, only in a whole body that is agent text.
        // Blocks of a rich message get neither.
        o.detectBareLinks = whole && row.agentText;
        o.linksInteractive = whole && in.linksActive && row.agentText;
        o.onOpenLink = in.onMarkdownLink;
        o.onOpenWorkbenchLink = in.onWorkbenchLink;
        o.linkStyle = TextLinkLook { InlineRoomTextLayout::linkColor(), false, InlineRoomTextLayout::linkColor() };
        // Answers yes for links the app can open itself, an IM link or a workbench page, and no
        // for the others.
        o.canActivateLink = [](const MarkdownLinkActivation& a) -> std::optional<bool> {
            return ImLinkPresentation::tryParse(a.url).has_value() || sduiPageIdFromDeepLink(a.url).has_value();
        };
        auto* md = new MarkdownLite(std::move(o), parent);
        md->setText(whole ? row.text : row.richBody->blocks[slot.mid(8).toInt()].text.value_or(QString()));
        return md;
    }
    if (slot == QStringLiteral("wrapper") && in.bubbleWrapper)
        return in.bubbleWrapper(parent);
    if (slot == QStringLiteral("avatar")) {
        if (row.isSystemNotice())
            return nullptr; // the bell is painted by the row
        // Another member's agent gets the animated avatar; an own message takes the picture avatar
        // below even with the agent role.
        if (row.senderRole == RoleKind::Agent && !row.mine) {
            auto* a = new RoomAgentAvatar(StarfishMode::Idle, 36, true, parent);
            a->setObjectName(QStringLiteral("reply-avatar:%1:%2").arg(row.msgId.value_or(0)).arg(row.seq.value_or(0)));
            return a;
        }
        const QString url = in.senderAvatarUrl;
        return new RoomAvatar(in.senderName, in.desktop ? 36 : 34, false,
            url.isEmpty() ? std::nullopt : std::optional<QString>(url), {}, parent);
    }
    return nullptr;
}

// Returns the size a slot wants within maxWidth and remembers it until the inputs or the width
// change. An empty size is remembered too, so a missing view is not tried again on each layout.
QSizeF RoomMessageRow::measure(const QString& slot, qreal maxWidth) const
{
    const QString key = slot + QLatin1Char('@') + QString::number(maxWidth, 'f', 1);
    if (auto it = m_measures.constFind(key); it != m_measures.constEnd())
        return *it;
    // A live view is asked first, since its content may have come to differ from that of a freshly
    // made one.
    QWidget* view = m_children.value(slot);
    std::unique_ptr<QWidget> temp;
    if (!view) {
        // Off screen the row measures a throw-away view and keeps only its size.
        temp.reset(makeChild(slot, nullptr));
        view = temp.get();
    }
    // A default QSizeF is empty. layoutFor tests this to leave out the media, report and wrapper
    // slots.
    QSizeF size;
    if (view) {
        const QSize hint = view->sizeHint();
        // A view without a width hint gets the full width; a hint above the limit is cut to it.
        const qreal w = std::min<qreal>(maxWidth, hint.width() > 0 ? hint.width() : maxWidth);
        if (view->hasHeightForWidth()) {
            qreal fit = w;
            if (auto* md = qobject_cast<MarkdownLite*>(view)) {
                qreal natural = 0;
                // A Markdown view would fill any width, so the bubble is fitted to its widest
                // text. The extra pixel keeps rounding from wrapping the last word: 87.3 becomes
                // 88 + 1 = 89, and 400 within a limit of 300 becomes 300.
                for (auto* t : md->textViews())
                    natural = std::max(natural, t->naturalWidth());
                // clamp needs maxWidth to be at least 1, which layoutFor ensures through
                // bodyLimit.
                fit = std::clamp(std::ceil(natural) + 1, 1.0, maxWidth);
            }
            size = QSizeF(fit, view->heightForWidth(int(fit)));
        } else {
            size = QSizeF(w, hint.height());
        }
        // An image already has its box from makeChild, so its hint is taken as it stands.
        if (qobject_cast<ChatImageBubble*>(view))
            size = QSizeF(hint);
    }
    m_measures.insert(key, size);
    return size;
}

// ---- layout ----------------------------------------------------------------------------------

const RoomMessageRow::Layout& RoomMessageRow::layoutFor(qreal width) const
{
    if (m_layout && m_layout->width == width)
        return *m_layout;
    ++m_layoutRuns;
    // Set before any measuring, because makeChild derives the image boxes from it.
    m_buildWidth = width;
    auto l = std::make_shared<Layout>();
    l->run = m_layoutRuns;
    l->width = width;
    const auto& in = m_inputs;
    const auto& row = in.row;
    const qreal gapBottom = in.desktop ? 14 : 12;
    const auto putPart = [&](const QString& key, const QRectF& r) { l->parts.insert(key, r); };

    if (row.recall) {
        // A recalled message is one centred line with an optional re-edit button; the code for a
        // normal bubble is skipped.
        l->recalled = true;
        const QString text = imRecallPlaceholderText(in.recallActorName, row.recalledByMe,
            row.recall->byOther(), in.senderName);
        const bool reEdit = row.hasReEditDraft && in.onReEdit;
        const QFont reEditFont = roomCardFont(12, 500);
        const qreal reEditW = reEdit ? QFontMetricsF(reEditFont).horizontalAdvance(QStringLiteral("重新编辑")) + 12 : 0;
        // 20 leaves 10 px on each side of the line. The button's width and its 5 px gap come off
        // only if there is a button.
        const qreal textMax = std::max<qreal>(1, width - 20 - (reEdit ? reEditW + 5 : 0));
        l->recallText = roomWrapText(text, roomCardFont(12), textMax, 1.45);
        const qreal runW = l->recallText.width + (reEdit ? 5 + reEditW : 0);
        const qreal runH = std::max(l->recallText.height(), reEdit ? QFontMetricsF(reEditFont).height() + 8 : 0);
        // Text and button are centred as one run. At width 400 with a text of 120 and a button of
        // 60 the run is 185, so the text starts at 107.5 and the button at 232.5.
        const qreal x = (width - runW) / 2;
        l->recallAt = QPointF(x, 6 + (runH - l->recallText.height()) / 2);
        if (reEdit)
            l->reEdit = QRectF(x + l->recallText.width + 5, 6 + (runH - QFontMetricsF(reEditFont).height() - 8) / 2, reEditW,
                QFontMetricsF(reEditFont).height() + 8);
        // 12 is the 6 px above and the 6 px below the run, matching the offset used for recallAt
        // and reEdit.
        l->content = QRectF(0, 0, width, runH + 12);
        if (row.seq)
            putPart(roomRecalledKey(*row.seq), QRectF(x - 10, 0, runW + 20, runH + 12));
    } else {
        const auto kind = roomMessageBodyKind(row);
        const QMarginsF pad = surfacePadding();
        const qreal maxBubble = std::max<qreal>(0, bubbleMaxWidthAt(width));
        l->decorated = surfaceDecorated();
        l->opacity = row.mine && row.state == RoomRowState::Pending ? 0.55 : 1;

        // The run beside the bubble: controls of an own row, the avatar slot of either.
        qreal controls = 0;
        // Retry needs a failed row and cancel a pending one, so the two never stand side by side.
        const bool retry = row.mine && row.state == RoomRowState::Failed && in.onRetry;
        const bool cancel = row.mine && row.state == RoomRowState::Pending && in.onCancelUpload;
        const bool clock = row.mine && row.state == RoomRowState::Pending;
        const QFont retryFont = roomCardFont(12.5, 700);
        const qreal retryW = QFontMetricsF(retryFont).horizontalAdvance(QStringLiteral("重发")) + 12;
        if (retry)
            controls += retryW + 4;
        // The cancel button is 28 wide, a 16 px icon with 12 px around it, plus a gap of 4. The
        // sum must match the 4 + 28 taken off when it is placed below.
        if (cancel)
            controls += 16 + 12 + 4;
        if (clock)
            controls += 13 + 5;
        // What is left beside the avatar and the controls. An own pending row of 360 with cancel
        // and clock has 360 - 44 - 4 - (32 + 18) = 262.
        const qreal slotW = std::max<qreal>(0, width - kAvatarSlot - kAvatarGap - controls);
        const qreal bubbleLimit = std::min(slotW, maxBubble);
        // Never below 1, so wrapping and measuring get a usable width even in a very narrow row.
        const qreal bodyLimit = std::max<qreal>(1, bubbleLimit - pad.left() - pad.right());

        // The bubble's content, laid out at its origin.
        qreal y = 0;
        qreal contentW = 0;
        QHash<QString, QRectF> slots;
        QList<TextBlock> texts;
        if (row.reply) {
            const ImReplyRef& r = *row.reply;
            // An excerpt that is restricted or recalled is shown on one line with an icon; a
            // normal one may take two lines.
            const bool special = r.excerptRestricted || r.excerptRecalled;
            const QFont qf = roomCardFont(11.5, 400, special);
            const qreal iconW = special ? 15 : 0;
            // 16 is the 8 px of padding on both sides, and iconW covers the 11 px icon and its gap
            // of 4. paintEvent uses the same steps.
            l->quoteText = roomWrapText(roomQuoteText(r), qf, std::max<qreal>(1, bodyLimit - 16 - iconW), 1.35, special ? 1 : 2);
            if (special)
                l->quoteIcon = r.excerptRestricted ? RoomRowIcon::Lock : RoomRowIcon::Undo;
            l->quote = QRectF(0, 0, std::min(bodyLimit, l->quoteText.width + 16 + iconW), l->quoteText.height() + 10);
            contentW = l->quote.width();
            y = l->quote.height() + 6;
        }
        const QRectF bodyTop(0, y, 0, 0);
        const TextStyle style = baseStyle(in.desktop);
        const auto ranges = [&](const QString& text) { return mentionRangesIn(row, text, in.mentionRanges); };
        // Stacks a text under what is already there. The offset is the block's place in the whole
        // message; mouseReleaseEvent adds it to a link's range.
        auto addText = [&](const QString& text, const RoomMentionRanges& r, bool links, qsizetype offset) {
            auto laid = cachedText(text, r, style, links, bodyLimit);
            texts.push_back({ laid, QPointF(0, y), offset });
            contentW = std::max(contentW, laid->size().width());
            y += laid->size().height();
        };
        // Stacks a child view in the same way. The widest part decides the bubble's width.
        auto addSlot = [&](const QString& name, QSizeF size) {
            slots.insert(name, QRectF(QPointF(0, y), size));
            contentW = std::max(contentW, size.width());
            y += size.height();
        };
        auto addPlaceholder = [&](RoomRowIcon icon, const QString& text) {
            l->placeholderIcon = icon;
            // 19 is the 13 px icon and a gap of 6; the text is held to one line.
            l->placeholderText = roomWrapText(text, roomCardFont(13.5, 400, true), std::max<qreal>(1, bodyLimit - 19), 1.5, 1);
            l->placeholder = QRectF(0, y, 19 + l->placeholderText.width, l->placeholderText.height());
            contentW = std::max(contentW, l->placeholder.width());
            y += l->placeholder.height();
        };
        switch (kind) {
        case RoomMessageBodyKind::Restricted: addPlaceholder(RoomRowIcon::Lock, QStringLiteral("内容不可见")); break;
        case RoomMessageBodyKind::Unsupported: addPlaceholder(RoomRowIcon::Question, QStringLiteral("[不支持的消息]")); break;
        case RoomMessageBodyKind::RichFallback: addText(imRichFallbackText(row.text), {}, false, 0); break;
        case RoomMessageBodyKind::Rich: {
            const auto offsets = roomRichBlockOffsets(*row.richBody);
            // Counts selection blocks over texts and Markdown views in reading order, exactly as
            // roomMessageSelectableTexts lists them.
            qsizetype selectionBlock = 0;
            for (std::size_t i = 0; i < row.richBody->blocks.size(); ++i) {
                if (i > 0)
                    y += 8;
                const auto& block = row.richBody->blocks[i];
                if (!block.file) {
                    const QString text = block.text.value_or(QString());
                    const auto r = ranges(text);
                    if (!richBlockIsText(row, r)) {
                        const QString slot = QStringLiteral("rich-md-%1").arg(i);
                        addSlot(slot, measure(slot, bodyLimit));
                        l->markdownSelection.insert(slot, selectionBlock);
                        // A Markdown view takes as many numbers as it has selectable texts, so the
                        // next text continues after them. The arguments must match that other
                        // function's.
                        selectionBlock += MarkdownLite::selectableTexts(text, false).size();
                    } else {
                        addText(text, r, in.linksActive, offsets[qsizetype(i)]);
                        l->textSelection.push_back(selectionBlock++);
                    }
                } else if (block.isVideo()) {
                    addSlot(QStringLiteral("rich-video-%1").arg(i), measure(QStringLiteral("rich-video-%1").arg(i), bodyLimit));
                } else {
                    addSlot(QStringLiteral("rich-image-%1").arg(i), measure(QStringLiteral("rich-image-%1").arg(i), bodyLimit));
                }
            }
            break;
        }
        case RoomMessageBodyKind::Image:
        // An image is measured against the bubble's limit without taking off the padding, unlike
        // the other kinds.
        case RoomMessageBodyKind::Sticker: addSlot(QStringLiteral("image-0"), measure(QStringLiteral("image-0"), bubbleLimit)); break;
        case RoomMessageBodyKind::File:
        case RoomMessageBodyKind::Video:
        case RoomMessageBodyKind::Voice: {
            const QSizeF s = measure(QStringLiteral("media"), bodyLimit);
            // Empty when the inputs have no builder for this kind.
            if (!s.isEmpty()) {
                addSlot(QStringLiteral("media"), s);
                break;
            }
            // Without the room's media views the row shows the file's name.
            l->mediaBox = true;
            const QString name = row.fileMeta ? row.fileMeta->name : QString();
            // A file without a name falls back to the row's summary text.
            addPlaceholder(RoomRowIcon::File, name.isEmpty() ? roomRowSummaryText(row) : name);
            break;
        }
        case RoomMessageBodyKind::FileUnavailable:
        case RoomMessageBodyKind::ImageUnavailable:
        case RoomMessageBodyKind::StickerUnavailable:
        case RoomMessageBodyKind::VoiceUnavailable: {
            // The value is read without a check, so a kind added to these cases must also be known
            // to roomMediaUnavailableFor.
            const auto u = *roomMediaUnavailableFor(kind);
            static const QHash<int, RoomRowIcon> icons { { int(RoomMediaUnavailable::Icon::File), RoomRowIcon::File },
                { int(RoomMediaUnavailable::Icon::BrokenImage), RoomRowIcon::BrokenImage },
                { int(RoomMediaUnavailable::Icon::Emoji), RoomRowIcon::Emoji },
                { int(RoomMediaUnavailable::Icon::MutedMic), RoomRowIcon::MutedMic } };
            l->mediaBox = true;
            l->placeholderIcon = icons.value(int(u.icon));
            // 24 is the 12 px of padding on both sides, 28 the 20 px icon with its gap of 8.
            // Painting starts the text at 12 + 20 + 8 = 40.
            l->placeholderText = roomWrapText(u.text, roomCardFont(12), std::max<qreal>(1, bodyLimit - 24 - 28), 1.3);
            // A text 40 wide gives 24 + 20 + 8 + 40 = 92, which is raised to 150, so short notes
            // still fill a proper box.
            const qreal w = std::max<qreal>(150, 24 + 20 + 8 + l->placeholderText.width);
            const qreal h = std::max<qreal>(54, 20 + std::max<qreal>(20, l->placeholderText.height()));
            l->placeholder = QRectF(0, y, std::min(w, std::max<qreal>(150, bodyLimit)), h);
            contentW = std::max(contentW, l->placeholder.width());
            y += h;
            break;
        }
        case RoomMessageBodyKind::Bundle: {
            const QFont lineFont = roomCardFont(12);
            const auto& lines = row.bundlePreview;
            // At most three lines are shown, however many the preview holds.
            for (std::size_t i = 0; i < lines.size() && i < 3; ++i)
                l->bundleLines.push_back(lines[i].senderDisplayName + QStringLiteral("：") + lines[i].summary);
            l->bundleFooter = roomBundleFooterText(row);
            const qreal lineH = std::ceil(QFontMetricsF(lineFont).height());
            // Adds up the same steps that paintEvent walks through: 10 on top, the title, 8, and 1
            // for the hairline. A change in one place must be made in the other.
            qreal h = 10 + std::ceil(QFontMetricsF(roomCardFont(13.5, 700)).height()) + 8 + 1;
            // Lines have 4 px between them but none after the last. Three lines of 15 add 7 + 45 +
            // 8 = 60; with no lines the whole part is left out.
            if (!l->bundleLines.isEmpty())
                h += 7 + l->bundleLines.size() * lineH + (l->bundleLines.size() - 1) * 4;
            h += 7 + 18 + 10;
            l->bundle = QRectF(0, y, kBundleWidth, h);
            if (row.seq)
                putPart(roomBundleCardKey(*row.seq), l->bundle); // translated below
            contentW = std::max(contentW, kBundleWidth);
            y += h;
            break;
        }
        case RoomMessageBodyKind::Notice:
            // A notice card stops growing at 420, even in a wide bubble.
            addSlot(QStringLiteral("notice"), measure(QStringLiteral("notice"), std::min<qreal>(bodyLimit, 420)));
            break;
        case RoomMessageBodyKind::LinkCard: {
            const QSizeF s = measure(QStringLiteral("link"), ImLinkCard::widthFor(bodyLimit));
            // Only the height comes from measuring; the width is the card's own rule for this
            // limit.
            addSlot(QStringLiteral("link"), QSizeF(ImLinkCard::widthFor(bodyLimit), s.height()));
            break;
        }
        case RoomMessageBodyKind::MentionText: addText(row.text, ranges(row.text), in.linksActive, 0); break;
        case RoomMessageBodyKind::Markdown: addSlot(QStringLiteral("markdown"), measure(QStringLiteral("markdown"), bodyLimit)); break;
        case RoomMessageBodyKind::PlainText: addText(row.text, {}, in.linksActive, 0); break;
        }
        (void)bodyTop;
        // The report card, and then the wrapper, follow any kind of body. The gap above is added
        // only when there is a view, so an empty one leaves no hole.
        if (row.reportRef && in.reportCardBuilder) {
            const QSizeF s = measure(QStringLiteral("report"), bodyLimit);
            if (!s.isEmpty()) {
                y += 8;
                addSlot(QStringLiteral("report"), s);
            }
        }
        if (in.bubbleWrapper) {
            const QSizeF s = measure(QStringLiteral("wrapper"), bodyLimit);
            if (!s.isEmpty()) {
                y += 6;
                addSlot(QStringLiteral("wrapper"), s);
            }
        }
        const qreal contentH = y;
        // The cap keeps the bubble off the avatar and the controls, even if its content asks for
        // more.
        const QSizeF surfaceSize(std::min(bubbleLimit, contentW + pad.left() + pad.right()), contentH + pad.top() + pad.bottom());

        // The sender line of an incoming row.
        const QString label = senderLabel();
        qreal senderH = 0;
        if (!row.mine && !label.isEmpty()) {
            l->senderLabel = label;
            l->senderAgent = roomRowIsIncomingAgent(row);
            // Must be the same condition as in makeControls: when true, the button draws the name
            // and paintEvent leaves it out.
            l->senderMention = in.onMentionSender && !in.senderMentionName.value_or(QString()).trimmed().isEmpty();
            // The 3 px separate the name from the bubble, and are taken off again for the sender
            // rectangle.
            senderH = std::ceil(QFontMetricsF(senderFont(in.desktop, l->senderMention)).height()) + 3;
        }
        // A short message is still as tall as the avatar column.
        const qreal runH = std::max(kAvatarSlot, senderH + surfaceSize.height());
        QPointF surfaceAt;
        if (row.mine) {
            // An own row is placed from right to left: avatar, bubble, clock, cancel, retry. At
            // width 360 with a bubble of 200 the bubble starts at 112, the clock at 94 and cancel
            // at 62.
            l->avatar = QRectF(width - kAvatarSlot, 0, kAvatarSlot, kAvatarSlot);
            surfaceAt = QPointF(l->avatar.left() - kAvatarGap - surfaceSize.width(), 0);
            qreal x = surfaceAt.x();
            if (clock) {
                x -= 5 + 13;
                l->clock = QRectF(x, 9, 13, 13);
            }
            if (cancel) {
                x -= 4 + 28;
                l->cancel = QRectF(x, 0, 28, 32);
            }
            if (retry) {
                x -= 4 + retryW;
                l->retry = QRectF(x, 0, retryW, QFontMetricsF(retryFont).height() + 16);
            }
            putPart(QStringLiteral("outgoing-bubble-slot"), QRectF(surfaceAt, surfaceSize));
        } else {
            l->avatar = QRectF(0, 0, kAvatarSlot, kAvatarSlot);
            const qreal x = kAvatarSlot + kAvatarGap;
            if (senderH > 0) {
                const QFont sf = senderFont(in.desktop, l->senderMention);
                qreal w = QFontMetricsF(sf).horizontalAdvance(label) + (l->senderAgent ? 15 : 0);
                if (l->senderMention)
                    w = std::max<qreal>(44, w + (in.desktop ? 16 : 0));
                const bool badge = roomMessageShowsExternalBadge(row);
                const qreal badgeW = badge ? 36 : 0;
                // A long name gives way to the badge, which needs 36 and a gap of 5. The name is
                // elided when it is painted.
                w = std::min(w, std::max<qreal>(0, width - x - 2 - (badge ? badgeW + 5 : 0)));
                l->sender = QRectF(x + 2, 0, w, senderH - 3);
                if (badge)
                    l->badge = QRectF(l->sender.right() + 5, (senderH - 3 - 16) / 2, badgeW, 16);
            }
            surfaceAt = QPointF(x, senderH);
            putPart(QStringLiteral("incoming-bubble-slot"), QRectF(surfaceAt, surfaceSize));
        }
        l->surface = QRectF(surfaceAt, surfaceSize);
        putPart(roomMessageSurfaceKey(row), l->surface);
        // So far the content was laid out from (0, 0); from here the texts, slots, quote,
        // placeholder and bundle move to their place inside the padding.
        const QPointF origin = surfaceAt + QPointF(pad.left(), pad.top());
        for (auto& t : texts)
            t.origin += origin;
        l->texts = texts;
        // A rich message got its numbers in the loop above. Elsewhere the texts are numbered from
        // 0, and a Markdown body comes after them.
        if (kind != RoomMessageBodyKind::Rich) {
            // The row's texts, then its Markdown body.
            for (qsizetype i = 0; i < texts.size(); ++i)
                l->textSelection.push_back(i);
            if (slots.contains(QStringLiteral("markdown")))
                l->markdownSelection.insert(QStringLiteral("markdown"), texts.size());
        }
        for (auto it = slots.begin(); it != slots.end(); ++it)
            l->slots.insert(it.key(), it.value().translated(origin));
        l->quote.translate(origin);
        l->placeholder.translate(origin);
        l->bundle.translate(origin);
        // A message still being sent has no seq, so its quote is keyed by the pending id.
        if (row.reply)
            putPart(row.seq ? roomQuoteKey(*row.seq) : roomPendingQuoteKey(row.pendingId.value_or(QString())), l->quote);
        // Replaces the rectangle stored under this key before the bundle was moved.
        if (row.seq && !l->bundle.isNull() && kind == RoomMessageBodyKind::Bundle)
            putPart(roomBundleCardKey(*row.seq), l->bundle);
        l->content = QRectF(0, 0, width, runH);
    }
    // Rounded up, because the widget's height is a whole number and cutting it would clip the last
    // pixel row.
    l->height = std::ceil(l->content.height() + gapBottom);
    if (row.seq)
        putPart(roomHighlightKey(*row.seq), l->content);
    m_layout = std::move(l);
    return *m_layout;
}

// Parents may ask about widths the row does not have. That replaces the cached layout, and
// paintEvent makes up for it.
int RoomMessageRow::heightForWidth(int width) const
{
    return int(layoutFor(width).height);
}

QSize RoomMessageRow::sizeHint() const
{
    const qreal w = layoutWidth();
    return QSize(int(w), int(layoutFor(w).height));
}

QSize RoomMessageRow::minimumSizeHint() const
{
    // The height follows the width (heightForWidth); a minimum from the current width would
    // hold a row tall after it widened.
    return QSize(0, 0);
}

// An unknown key gives a null rectangle, not an error.
QRectF RoomMessageRow::partRect(const QString& key) const
{
    return layoutFor(layoutWidth()).parts.value(key);
}

QStringList RoomMessageRow::partKeys() const
{
    auto keys = layoutFor(layoutWidth()).parts.keys();
    // QHash keeps no order, so sorting makes the list the same on each call.
    keys.sort();
    return keys;
}

QList<RoomMessageRow::TextBlock> RoomMessageRow::textBlocks() const
{
    return layoutFor(layoutWidth()).texts;
}

std::optional<QPointF> RoomMessageRow::linkPoint(qsizetype blockIndex, const RoomInlineLinkActivation& link) const
{
    const auto blocks = textBlocks();
    if (blockIndex < 0 || blockIndex >= blocks.size())
        return std::nullopt;
    const auto rects = blocks[blockIndex].text->linkRects(link);
    if (rects.isEmpty())
        return std::nullopt;
    // A link broken over several lines has several rectangles, and the middle of the first surely
    // lies on the link. The middle of them all might not.
    return rects.first().center() + blocks[blockIndex].origin;
}

QWidget* RoomMessageRow::child(const QString& slot) const
{
    return m_children.value(slot);
}

// ---- controls and children -------------------------------------------------------------------

void RoomMessageRow::makeControls()
{
    // Makes the buttons without placing them. The object name is the key by which placeChildren
    // finds each rectangle, so names and keys must be built alike in both.
    const auto& in = m_inputs;
    const auto& row = in.row;
    const QString client = row.pendingId.value_or(QString());
    auto add = [&](QAbstractButton* b, const QString& key, std::function<void()> fn) {
        b->setObjectName(key);
        connect(b, &QAbstractButton::clicked, this, [fn = std::move(fn)] {
            if (fn)
                fn();
        });
        m_controls.push_back(b);
    };
    if (row.recall) {
        // Also needs the seq, which the button's key is made from.
        if (row.hasReEditDraft && in.onReEdit && row.seq) {
            auto* b = new RowControl(RowControl::Face::Text, QStringLiteral("重新编辑"), kMentionBlue, roomCardFont(12, 500), this);
            b->setAccessibleName(QStringLiteral("重新编辑"));
            add(b, roomReEditKey(*row.seq), in.onReEdit);
        }
        // A recalled row offers no retry, cancel, profile or mention.
        return;
    }
    if (row.mine && row.state == RoomRowState::Failed && in.onRetry)
        add(new RowControl(RowControl::Face::Text, QStringLiteral("重发"), QColor::fromRgba(0xFFFF5F57), roomCardFont(12.5, 700), this),
            roomRetryKey(client), in.onRetry);
    if (row.mine && row.state == RoomRowState::Pending && in.onCancelUpload) {
        auto* b = new RowControl(RowControl::Face::Icon, QString(), QColor::fromRgba(0xFF767676), QFont(), this);
        b->setAccessibleName(QStringLiteral("取消上传"));
        add(b, roomFileCancelKey(client), in.onCancelUpload);
    }
    // Covers the avatar of own and incoming rows alike; the avatar view beneath shows the picture.
    if (in.onOpenSenderProfile && row.seq) {
        auto* b = new RowControl(RowControl::Face::Area, QString(), QColor(), QFont(), this);
        b->setToolTip(QStringLiteral("查看个人资料"));
        b->setAccessibleName(QStringLiteral("查看") + in.senderName + QStringLiteral("的个人资料"));
        add(b, roomSenderAvatarKey(*row.seq), in.onOpenSenderProfile);
    }
    if (!row.mine && in.onMentionSender && !in.senderMentionName.value_or(QString()).trimmed().isEmpty()
        && !senderLabel().isEmpty()) {
        const bool agent = roomRowIsIncomingAgent(row);
        // The fallback 0 is used in placeChildren as well, so the button is found even for a row
        // without a seq.
        const qint64 seq = row.seq.value_or(0);
        auto* b = new SenderMentionAction(senderLabel(), agent, in.desktop, roomSenderMentionSuffixKey(seq), this);
        b->setAccessibleName(QStringLiteral("@") + in.senderMentionName->trimmed() + (agent ? QStringLiteral(" Agent") : QString()));
        add(b, roomSenderMentionKey(seq), in.onMentionSender);
    }
}

void RoomMessageRow::makeChildren()
{
    // Showing a row and giving it new inputs can both lead here; views that exist are kept.
    if (!m_children.isEmpty())
        return;
    // Laid out first, from throw-away views if needed, because the slots that got a size decide
    // which views to make.
    const auto& l = layoutFor(layoutWidth());
    m_buildWidth = l.width;
    QStringList names = l.slots.keys();
    names.push_back(QStringLiteral("avatar"));
    for (const auto& name : names) {
        if (name == QStringLiteral("avatar") && m_inputs.row.recall)
            continue;
        // Null is normal here, for example the avatar of a system notice, which the row paints
        // itself.
        if (QWidget* view = makeChild(name, this)) {
            m_children.insert(name, view);
            // Qt does not show a child added to a parent that is already visible.
            view->show();
        }
    }
    // Controls stay above the views they cover (the profile area over the avatar).
    for (auto& c : m_controls)
        if (c)
            c->raise();
    placeChildren();
    // The selection may have changed while this row had no views, so the new Markdown views must
    // be told their ranges.
    applyMarkdownSelection();
    // Live views may measure other than the throw-away ones did.
    invalidate();
    // The height may come out different with the live views, so the parent is made to ask again.
    updateGeometry();
}

void RoomMessageRow::dropChildren()
{
    // The pointer may already be null if the view was destroyed elsewhere; deleting null is
    // harmless.
    for (auto& view : m_children)
        delete view.data();
    m_children.clear();
}

void RoomMessageRow::placeChildren()
{
    const auto& l = layoutFor(layoutWidth());
    // Noted so that paintEvent places the children again only after another layout run.
    m_placedRun = l.run;
    for (auto it = m_children.begin(); it != m_children.end(); ++it) {
        if (!*it)
            continue;
        if (it.key() == QStringLiteral("avatar")) {
            // The avatar keeps its own size and is centred in its slot: 36 px in 44 leaves 4 px
            // all round.
            const QSize s = (*it)->sizeHint();
            (*it)->setGeometry(QRect(QPoint(int(l.avatar.center().x() - s.width() / 2.0), int(l.avatar.center().y() - s.height() / 2.0)), s));
            continue;
        }
        (*it)->setGeometry(l.slots.value(it.key()).toAlignedRect());
    }
    const auto& row = m_inputs.row;
    const QString client = row.pendingId.value_or(QString());
    for (auto& c : m_controls) {
        if (!c)
            continue;
        const QString name = c->objectName();
        // A button that matches no key, or whose part is absent, keeps this null rectangle and so
        // takes no space and no clicks.
        QRectF r;
        if (name == roomRetryKey(client) && !l.retry.isNull())
            r = l.retry;
        else if (name == roomFileCancelKey(client) && !l.cancel.isNull())
            r = l.cancel;
        else if (row.seq && name == roomSenderAvatarKey(*row.seq))
            r = l.avatar;
        else if (row.seq && name == roomReEditKey(*row.seq))
            r = l.reEdit;
        else if (name == roomSenderMentionKey(row.seq.value_or(0)))
            r = l.sender;
        c->setGeometry(r.toAlignedRect());
    }
    // The first doge sticker of the texts; none hides a part an earlier text placed.
    QRect doge;
    // The sticker is painted as part of the text, so an accessible part is laid over it to make it
    // known by name.
    for (const auto& t : l.texts) {
        if (!t.text->dogeRects().isEmpty()) {
            doge = t.text->dogeRects().front().translated(t.origin).toAlignedRect();
            break;
        }
    }
    // A part that exists is updated even when there is no sticker now, as it would otherwise stay
    // at the old place.
    if (!doge.isEmpty() || findChild<QWidget*>(QStringLiteral("room-inline-doge"), Qt::FindDirectChildrenOnly))
        placeAccessiblePart(this, QStringLiteral("room-inline-doge"), doge, QStringLiteral("狗头"));
}

// ---- events ----------------------------------------------------------------------------------

void RoomMessageRow::resizeEvent(QResizeEvent*)
{
    // If heightForWidth already built the layout for this width, it is kept together with its
    // measures.
    if (m_layout && m_layout->width != width()) {
        // A new width changes every measure; the views are made again at their new size.
        m_layout.reset();
        m_measures.clear();
    }
    placeChildren();
}

void RoomMessageRow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    makeChildren();
}

// Qt also sends hide events when the window system hides the window, for example on minimising,
// while isVisible() stays true. The views are kept then and dropped only when the row is really
// hidden.
void RoomMessageRow::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Off screen the row keeps its layout only.
    if (!isVisible())
        dropChildren();
}

RoomMessageRow::Hit RoomMessageRow::hitTest(QPointF point) const
{
    const auto& l = layoutFor(layoutWidth());
    Hit hit;
    // Goes from the inside out: links, then quote or bundle, then the bubble that holds them all.
    // Testing the bubble first would hide the rest.
    for (qsizetype i = 0; i < l.texts.size(); ++i) {
        if (auto link = l.texts[i].text->linkAt(point - l.texts[i].origin)) {
            hit.part = Hit::Part::Link;
            hit.block = i;
            hit.link = link;
            return hit;
        }
    }
    if (!l.quote.isNull() && l.quote.contains(point))
        hit.part = Hit::Part::Quote;
    else if (!l.bundle.isNull() && l.bundle.contains(point))
        hit.part = Hit::Part::Bundle;
    else if (l.surface.contains(point))
        hit.part = Hit::Part::Bubble;
    return hit;
}

namespace {

/// The text block whose box holds `point`, else -1.
qsizetype textBlockAt(const QList<RoomMessageRow::TextBlock>& blocks, QPointF point)
{
    for (qsizetype i = 0; i < blocks.size(); ++i) {
        // Tests the text's box and not its glyphs, so a press in the empty end of a line still
        // counts as on the text.
        if (QRectF(blocks[i].origin, blocks[i].text->size()).contains(point))
            return i;
    }
    return -1;
}

/// A press at `offset` of `block`: Shift extends, a double click takes the word, a triple click the
/// paragraph (`unitAt` gives both ends), else the selection starts there.
template<typename UnitAt>
void pressSelection(RoomTextSelection& selection, RoomMessageRow* row, qsizetype block, int offset, int clicks,
    bool shift, UnitAt unitAt)
{
    // Shift without an earlier anchor has nothing to extend, so it falls through to a plain press.
    if (clicks == 1 && shift && selection.anchor()) {
        selection.extendTo(row, block, offset);
    } else if (clicks == 1) {
        selection.press(row, block, offset);
    } else {
        const auto unit = unitAt(clicks, offset);
        // The anchor goes to the start of the unit and the moving end to its end. If unitAt gives
        // 6 and 11 for a double click, the selection is 6 to 11.
        selection.press(row, block, unit.first);
        selection.extendTo(row, block, unit.second);
    }
}

} // namespace

RoomMessageRow* RoomMessageRow::selectionHolder()
{
    const RoomTextSelection* selection = RoomTextSelection::current();
    return selection ? selection->anchorRow() : nullptr;
}

void RoomMessageRow::clearTextSelection()
{
    if (RoomTextSelection* selection = RoomTextSelection::current())
        selection->clear();
}

RoomMessageRow::SelectedRanges RoomMessageRow::selectedRanges() const
{
    // Returns one entry for each text of the row, or an empty list if none of them is selected. A
    // list of empty entries would differ from the cleared m_paintedSelection and cause needless
    // repaints.
    const RoomTextSelection* selection = m_inputs.textSelection.data();
    if (!selection || !selection->hasSelection())
        return {};
    SelectedRanges out;
    bool any = false;
    const QList<TextBlock> blocks = textBlocks();
    for (qsizetype i = 0; i < blocks.size(); ++i) {
        out.push_back(selection->rangeIn(m_inputs.row, textSelectionBlock(i), blocks[i].text->text().size()));
        any = any || out.back().has_value();
    }
    return any ? out : SelectedRanges();
}

void RoomMessageRow::watchSelection()
{
    // setInputs may bring another selection object; the old connection must go or the row would
    // listen to both.
    disconnect(m_selectionWatch);
    m_paintedSelection.clear();
    if (RoomTextSelection* selection = m_inputs.textSelection.data())
        m_selectionWatch = connect(selection, &RoomTextSelection::changed, this, [this] {
            // The selection signals every change anywhere in the timeline. Rows whose own ranges
            // stay the same skip the repaint.
            if (selectedRanges() != m_paintedSelection)
                update();
            applyMarkdownSelection();
        });
}

qsizetype RoomMessageRow::textSelectionBlock(qsizetype textIndex) const
{
    // Turns an index into Layout::texts into the selection's block number. They differ in a rich
    // message with Markdown before the text; an index out of range is returned unchanged.
    const auto& numbers = layoutFor(layoutWidth()).textSelection;
    return textIndex >= 0 && textIndex < numbers.size() ? numbers[textIndex] : textIndex;
}

std::vector<RoomMessageRow::SelectionTarget> RoomMessageRow::selectionTargets() const
{
    const auto& l = layoutFor(layoutWidth());
    std::vector<SelectionTarget> out;
    for (auto it = l.markdownSelection.cbegin(); it != l.markdownSelection.cend(); ++it) {
        const auto* markdown = qobject_cast<const MarkdownLite*>(child(it.key()));
        // Off screen there is no view, so the row has no targets then.
        if (!markdown)
            continue;
        qsizetype block = it.value();
        // The first block number is stored per view; its targets follow in order, so a view that
        // starts at 1 with two targets gives 1 and 2.
        for (TextSelectable* target : markdown->selectableTargets())
            out.push_back({ block++, target });
    }
    // The hash yields the views in any order, and callers need reading order.
    std::sort(out.begin(), out.end(), [](const SelectionTarget& a, const SelectionTarget& b) { return a.block < b.block; });
    return out;
}

std::vector<TextSelectable*> RoomMessageRow::markdownTargets() const
{
    std::vector<TextSelectable*> out;
    for (const SelectionTarget& t : selectionTargets())
        out.push_back(t.target);
    return out;
}

void RoomMessageRow::applyMarkdownSelection()
{
    const RoomTextSelection* selection = m_inputs.textSelection.data();
    for (const SelectionTarget& t : selectionTargets()) {
        const auto range = selection
            ? selection->rangeIn(m_inputs.row, t.block, t.target->selectableLength())
            : std::nullopt;
        // The range 0 to 0 clears the view, which also covers a selection object that is gone.
        t.target->setSelectedRange(range ? int(range->first) : 0, range ? int(range->second) : 0);
    }
}

bool RoomMessageRow::selectionPress(TextSelectable* target, QMouseEvent* event, int clicks)
{
    // Selecting is a desktop feature; elsewhere the pointer stays null and the press is refused.
    RoomTextSelection* selection = m_inputs.desktop ? m_inputs.textSelection.data() : nullptr;
    const std::vector<SelectionTarget> targets = selectionTargets();
    const auto it = std::find_if(targets.begin(), targets.end(), [target](const SelectionTarget& t) { return t.target == target; });
    // False tells the caller that the press was not used, also when the target belongs to no view
    // of this row.
    if (!selection || it == targets.end())
        return false;
    pressSelection(*selection, this, it->block, target->selectablePositionAt(event->position()), clicks,
        event->modifiers() & Qt::ShiftModifier, [target](int clicks, int pos) {
            return clicks == 2 ? target->selectableWordAt(pos) : target->selectableParagraphAt(pos);
        });
    return true;
}

void RoomMessageRow::selectionDrag(QPointF globalPos)
{
    if (RoomTextSelection* selection = m_inputs.textSelection.data())
        selection->dragTo(globalPos);
}

void RoomMessageRow::selectionRelease()
{
    if (RoomTextSelection* selection = m_inputs.textSelection.data())
        selection->release();
}

std::optional<std::pair<qsizetype, qsizetype>> RoomMessageRow::selectedRange(qsizetype block) const
{
    // Here block is an index into textBlocks(), not a selection number. Any index out of range
    // gives nullopt.
    const SelectedRanges ranges = selectedRanges();
    return block >= 0 && block < ranges.size() ? ranges[block] : std::nullopt;
}

QString RoomMessageRow::selectedText() const
{
    const SelectedRanges ranges = selectedRanges();
    const QList<TextBlock> blocks = textBlocks();
    QStringList parts;
    // Covers the texts the row paints itself; Markdown views are not in this list. Without a
    // selection ranges is empty and so is the result.
    for (qsizetype i = 0; i < ranges.size() && i < blocks.size(); ++i) {
        if (const auto& r = ranges[i])
            parts.push_back(blocks[i].text->text().mid(r->first, r->second - r->first));
    }
    return parts.join(u'\n');
}

void RoomMessageRow::keyPressEvent(QKeyEvent* event)
{
    RoomTextSelection* selection = m_inputs.textSelection.data();
    // With nothing selected the key goes on to the base class, so that a parent can handle it.
    if (selection && event->matches(QKeySequence::Copy) && selection->hasSelection()) {
        selection->copy();
        event->accept();
        return;
    }
    // Asks for an anchor, not a selection, so Escape also ends one that was started but is still
    // empty.
    if (selection && event->key() == Qt::Key_Escape && selection->anchor()) {
        selection->clear();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void RoomMessageRow::mouseMoveEvent(QMouseEvent* event)
{
    // The selection follows the pointer itself; a drag that selects is no press on a link.
    if (const RoomTextSelection* selection = m_inputs.textSelection.data();
        selection && selection->dragging() && selection->hasSelection() && (event->buttons() & Qt::LeftButton) && m_pressed) {
        // Forgetting the pressed link keeps the release from opening it at the end of a selecting
        // drag.
        m_pressed.reset();
        update();
    }
    const Hit hit = hitTest(event->position());
    // The pointer's place decides, so the order of leave and enter between links cannot matter.
    const auto hovered = hit.part == Hit::Part::Link ? hit.link : std::nullopt;
    // The move handler runs for each pointer step, so it repaints only when the link under the
    // pointer changes.
    if (hovered != m_hovered) {
        m_hovered = hovered;
        update();
    }
    // Quote and bundle show the hand only if a click on them would do something.
    const bool clickable = hovered || (hit.part == Hit::Part::Quote && m_inputs.onOpenQuote)
        || (hit.part == Hit::Part::Bundle && m_inputs.onOpenBundle);
    const bool overText = m_inputs.desktop && m_inputs.textSelection && textBlockAt(textBlocks(), event->position()) >= 0;
    setCursor(clickable ? Qt::PointingHandCursor : overText ? Qt::IBeamCursor : Qt::ArrowCursor);
    // Any movement with the button held ends the long press.
    if (m_longPress.isActive() && (event->buttons() & Qt::LeftButton))
        m_longPress.cancel();
}

void RoomMessageRow::leaveEvent(QEvent*)
{
    if (m_hovered) {
        m_hovered.reset();
        update();
    }
}

void RoomMessageRow::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    const Hit hit = hitTest(event->position());
    m_pressed = hit.part == Hit::Part::Link ? hit.link : std::nullopt;
    // Kept for the release, which needs this block's offset to report the link's place in the
    // message.
    m_pressedBlock = hit.block;
    // A press on the text starts a selection there; any other press ends the old one.
    RoomTextSelection* selection = m_inputs.desktop ? m_inputs.textSelection.data() : nullptr;
    // Without a selection the list is empty and block stays -1, so the branch below that uses the
    // pointer is entered only when it is set.
    const QList<TextBlock> blocks = selection ? textBlocks() : QList<TextBlock> {};
    const qsizetype block = textBlockAt(blocks, event->position());
    // Qt's default double-click handler calls this one, so both kinds of press arrive here. The
    // counter runs on each left press, also beside the text, to tell double from triple.
    const int clicks = m_clicks.press(event, event->type() == QEvent::MouseButtonDblClick);
    if (block >= 0) {
        const QString& text = blocks[block].text->text();
        const int offset = int(blocks[block].text->offsetAt(event->position() - blocks[block].origin));
        // The selection uses its own numbering, hence the mapping; the offset is within this text
        // alone.
        pressSelection(*selection, this, textSelectionBlock(block), offset, clicks,
            event->modifiers() & Qt::ShiftModifier, [&text](int clicks, int pos) {
                return clicks == 2 ? textWordAt(text, pos) : textParagraphAt(text, pos);
            });
    } else {
        clearTextSelection();
    }
    m_quotePressed = hit.part == Hit::Part::Quote;
    m_bundlePressed = hit.part == Hit::Part::Bundle;
    if (m_pressed)
        update();
    // Works on any part of the bubble, but not on the avatar or the empty space beside it.
    if (m_inputs.onLongPress && hit.part != Hit::Part::None) {
        m_longPress.start(500, [this] {
            // Read when the timer fires, as the row may have been laid out again since the press.
            const auto& l = layoutFor(layoutWidth());
            if (l.surface.isEmpty())
                return;
            const QRect global(mapToGlobal(l.surface.topLeft().toPoint()), l.surface.size().toSize());
            m_inputs.onLongPress(global);
        });
    }
    event->accept();
}

void RoomMessageRow::mouseReleaseEvent(QMouseEvent* event)
{
    // Comes before the button test, so releasing any button stops the timer.
    m_longPress.cancel();
    if (event->button() != Qt::LeftButton)
        return;
    const Hit hit = hitTest(event->position());
    // The pressed state is taken and cleared before a callback runs, since the callback may give
    // the row new inputs.
    const auto pressed = std::exchange(m_pressed, std::nullopt);
    const bool quote = std::exchange(m_quotePressed, false);
    const bool bundle = std::exchange(m_bundlePressed, false);
    update();
    // The link opens only if press and release hit the same one; leaving it in between and letting
    // go elsewhere does nothing.
    if (pressed && hit.link == pressed && m_inputs.linksActive && m_inputs.onInlineLink) {
        const auto blocks = layoutFor(layoutWidth()).texts;
        // Links carry positions within their block. In a block that starts at offset 20, a link
        // from 3 to 8 is reported as 23 to 28.
        const qsizetype shift = m_pressedBlock >= 0 && m_pressedBlock < blocks.size() ? blocks[m_pressedBlock].offset : 0;
        m_inputs.onInlineLink({ pressed->start + shift, pressed->end + shift, pressed->url });
        return;
    }
    if (quote && hit.part == Hit::Part::Quote && m_inputs.onOpenQuote)
        m_inputs.onOpenQuote();
    else if (bundle && hit.part == Hit::Part::Bundle && m_inputs.onOpenBundle)
        m_inputs.onOpenBundle();
}

void RoomMessageRow::contextMenuEvent(QContextMenuEvent* event)
{
    const Hit hit = hitTest(event->pos());
    if (hit.part == Hit::Part::None || !m_inputs.onSecondaryTapDown) {
        // Ignoring the event passes it on to the parent widget.
        event->ignore();
        return;
    }
    event->accept();
    m_inputs.onSecondaryTapDown(event->globalPos());
}

// ---- paint -------------------------------------------------------------------------------------

void RoomMessageRow::paintEvent(QPaintEvent*)
{
    const auto& l = layoutFor(width());
    // Measuring at other widths replaces the cached layout; the views follow the one painted.
    if (m_placedRun != l.run)
        placeChildren();
    const auto& in = m_inputs;
    const auto& row = in.row;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Painted first, so it lies behind everything and fills the row without the gap below.
    if (in.highlighted) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(0x2FFEBC2E));
        p.drawRoundedRect(l.content, 14, 14);
    }
    if (l.recalled) {
        l.recallText.paint(p, l.recallAt, kMuted, l.recallText.width, Qt::AlignHCenter);
        return;
    }
    if (row.isSystemNotice()) {
        const qreal s = in.desktop ? 36 : 34;
        const QRectF circle(l.avatar.center() - QPointF(s / 2, s / 2), QSizeF(s, s));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(0x21D97757));
        p.drawEllipse(circle);
        // For the 36 px circle the bell is 19.8 px, centred.
        const qreal b = s * 0.55;
        paintRoomRowIcon(p, RoomRowIcon::Bell, QRectF(circle.center() - QPointF(b / 2, b / 2), QSizeF(b, b)), kAgentInk);
    }
    // A name that can be mentioned is drawn by its button; painting it here as well would show it
    // twice.
    if (!l.senderLabel.isEmpty() && !l.senderMention) {
        const QFont f = senderFont(in.desktop, false);
        const QColor color = l.senderAgent ? kAgentInk : kMuted;
        qreal x = l.sender.left();
        if (l.senderAgent) {
            paintRoomRowIcon(p, RoomRowIcon::Robot, QRectF(x, l.sender.center().y() - 6, 12, 12), color);
            x += 15;
        }
        p.setFont(f);
        p.setPen(color);
        p.drawText(QRectF(x, l.sender.top(), l.sender.right() - x, l.sender.height()), Qt::AlignLeft | Qt::AlignVCenter,
            QFontMetricsF(f).elidedText(l.senderLabel, Qt::ElideRight, l.sender.right() - x));
    }
    if (!l.badge.isNull()) {
        const auto tone = ImIdentityBadge::toneFor(true, theme().brightness, theme());
        p.setPen(Qt::NoPen);
        p.setBrush(tone.fill);
        p.drawRoundedRect(l.badge, 4, 4);
        p.setFont(roomCardFont(10, 600));
        p.setPen(tone.text);
        p.drawText(l.badge, Qt::AlignCenter, QStringLiteral("外部"));
    }
    if (!l.clock.isNull())
        paintRoomRowIcon(p, RoomRowIcon::Clock, l.clock, kMuted);

    // Set after the sender, badge and clock, which therefore stay at full strength. Child views
    // paint themselves and are not dimmed by this.
    p.setOpacity(l.opacity);
    if (l.decorated) {
        const auto deco = roomMessageSurfaceDecoration(in.desktop, row.mine);
        // The half pixel puts a 1 px outline on whole pixels and keeps it inside the surface.
        const QRectF box = l.surface.adjusted(0.5, 0.5, -0.5, -0.5);
        const QPainterPath shape = deco.shape.path(box);
        // A plain fill wins over a gradient; with neither, only the outline is drawn.
        if (deco.fill) {
            p.fillPath(shape, *deco.fill);
        } else if (deco.gradient) {
            QLinearGradient g(box.topLeft(), box.bottomRight());
            g.setColorAt(0, deco.gradient->first);
            g.setColorAt(1, deco.gradient->second);
            p.fillPath(shape, g);
        }
        p.setPen(QPen(deco.outline, deco.outlineWidth));
        p.setBrush(Qt::NoBrush);
        p.drawPath(shape);
    }
    if (!l.quote.isNull()) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(0x0F1F1D1A));
        p.drawRoundedRect(l.quote, 8, 8);
        qreal x = l.quote.left() + 8;
        if (l.quoteIcon) {
            paintRoomRowIcon(p, *l.quoteIcon, QRectF(x, l.quote.center().y() - 5.5, 11, 11), kMuted);
            x += 15;
        }
        l.quoteText.paint(p, QPointF(x, l.quote.top() + 5), l.quoteIcon ? kMuted : QColor::fromRgba(0xFF767676));
    }
    // Remembered as what is on screen, for the comparison in watchSelection.
    m_paintedSelection = selectedRanges();
    for (qsizetype i = 0; i < l.texts.size(); ++i) {
        const auto& t = l.texts[i];
        // The hovered link is stored without its block, so it is passed only to the texts that
        // contain it.
        const auto hovered = m_hovered && t.text->links().contains(*m_hovered) ? m_hovered : std::nullopt;
        const auto pressed = m_pressed && t.text->links().contains(*m_pressed) ? m_pressed : std::nullopt;
        t.text->paint(p, t.origin, hovered, pressed, i < m_paintedSelection.size() ? m_paintedSelection[i] : std::nullopt);
    }
    if (l.placeholderIcon) {
        if (l.mediaBox) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor::fromRgba(0xFFEDEAE5));
            p.drawRoundedRect(l.placeholder, 10, 10);
            paintRoomRowIcon(p, *l.placeholderIcon, QRectF(l.placeholder.left() + 12, l.placeholder.center().y() - 10, 20, 20), kMuted);
            // The text is centred by its own height, so two lines sit evenly around the icon.
            l.placeholderText.paint(p, QPointF(l.placeholder.left() + 40, l.placeholder.center().y() - l.placeholderText.height() / 2), kMuted);
        } else {
            paintRoomRowIcon(p, *l.placeholderIcon, QRectF(l.placeholder.left(), l.placeholder.center().y() - 6.5, 13, 13), kMuted);
            l.placeholderText.paint(p, QPointF(l.placeholder.left() + 19, l.placeholder.top()), kMuted);
        }
    }
    if (!l.bundle.isNull()) {
        const QRectF card = l.bundle.adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(QPen(kRowHairline, 1));
        p.setBrush(Qt::white);
        p.drawRoundedRect(card, 12, 12);
        // y now takes the steps that layoutFor summed up for the card's height; a step changed
        // here alone would leave the footer outside the card or a gap below it.
        qreal y = l.bundle.top() + 10;
        const qreal x = l.bundle.left() + 12;
        const qreal inner = l.bundle.width() - 24;
        const QFont tf = roomCardFont(13.5, 700);
        const qreal th = std::ceil(QFontMetricsF(tf).height());
        paintRoomRowIcon(p, RoomRowIcon::ChatBubble, QRectF(x, y + (th - 15) / 2, 15, 15), QColor::fromRgba(0xFF767676));
        p.setFont(tf);
        p.setPen(QColor::fromRgba(0xFF202020));
        // 21 is the 15 px icon and a gap of 6.
        p.drawText(QRectF(x + 21, y, inner - 21, th), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("聊天记录"));
        y += th + 8;
        p.fillRect(QRectF(x, y, inner, 1), kRowHairline);
        y += 1;
        const QFont lf = roomCardFont(12);
        const qreal lh = std::ceil(QFontMetricsF(lf).height());
        if (!l.bundleLines.isEmpty())
            y += 7;
        p.setFont(lf);
        p.setPen(QColor::fromRgba(0xFF767676));
        for (qsizetype i = 0; i < l.bundleLines.size(); ++i) {
            p.drawText(QRectF(x, y, inner, lh), Qt::AlignLeft | Qt::AlignVCenter,
                QFontMetricsF(lf).elidedText(l.bundleLines[i], Qt::ElideRight, inner));
            // The gap follows each line but the last, as in the height.
            y += lh + (i + 1 < l.bundleLines.size() ? 4 : 0);
        }
        y += 7;
        const QFont ff = roomCardFont(11.5);
        const bool chevron = bool(in.onOpenBundle);
        // The footer gives up 18 px for the chevron, which is drawn only if the card can be
        // opened.
        const qreal fw = inner - (chevron ? 18 : 0);
        p.setFont(ff);
        p.setPen(kMuted);
        p.drawText(QRectF(x, y, fw, 18), Qt::AlignLeft | Qt::AlignVCenter, QFontMetricsF(ff).elidedText(l.bundleFooter, Qt::ElideRight, fw));
        if (chevron)
            paintRoomRowIcon(p, RoomRowIcon::Chevron, QRectF(x + inner - 18, y, 18, 18), kMuted);
    }
}

} // namespace pelican
