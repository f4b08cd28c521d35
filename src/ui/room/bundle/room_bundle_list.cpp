/*
 * Paints a chat record's date chips and messages in one list view, without a widget per row. New
 * rows reset what is stored by row index and number the message texts along one line of positions,
 * which selection, copying and highlighting share. Row geometry is laid out on demand and cached,
 * and painting, hit testing, tooltips and selection all read it. Pictures and file cards come into
 * being when first needed, and a card that changes size sends its row back through layout. Clicks
 * and keys meet in one activation path that taps a card, opens a picture or retries a failed one.
 */
#include "ui/room/bundle/room_bundle_list.h"

#include "core/spawn.h"
#include "media/file_cache/network_image_cache.h"
#include "media/file_cache/network_image_cache_scope.h"
#include "ui/im/avatar_layout.h"
#include "ui/im/room_avatar.h"
#include "ui/image/chat_image_bubble.h"
#include "ui/image/network_image_preview.h"
#include "ui/kit/paint/focus_ring.h"
#include "ui/kit/paint/image_cover.h"
#include "ui/kit/paint/image_slot.h"
#include "ui/kit/text/selection_area.h"
#include "ui/room/media/room_file_card_state.h"
#include "ui/starfish/starfish_frame_holder.h"
#include "ui/starfish/starfish_painter.h"

#include <QFontMetricsF>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <QUrl>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

constexpr qreal kBundleListTop = 12;
constexpr qreal kBundleListBottom = 16;
constexpr qreal kBundleRowGap = 14;
constexpr qreal kBundlePictureRadius = 12;
// The largest picture box in logical pixels; its width also sets the size at which pictures are
// decoded.
const QSizeF kBundlePictureMax(190, 260);

ChatImageBubbleInputs bundlePictureOptions()
{
    ChatImageBubbleInputs options;
    options.maxSize = kBundlePictureMax;
    options.scaleDown = true;
    options.bordered = true;
    return options;
}

ChatImageBubble::Phase pictureBubblePhase(const ImageSlot* slot)
{
    // A missing or empty slot counts as failed too, so activating such a picture retries it where
    // a loading or ready one would open.
    if (!slot || slot->state() == ImageSlot::State::Failed || slot->state() == ImageSlot::State::Empty)
        return ChatImageBubble::Phase::Failed;
    return slot->isLoaded() ? ChatImageBubble::Phase::Ready : ChatImageBubble::Phase::Loading;
}

/// Pictures and cards take clicks, Enter and the keyboard focus.
bool bundleFocusTarget(const RoomBundlePart& part)
{
    return part.kind == RoomBundlePart::Kind::Image || part.kind == RoomBundlePart::Kind::File;
}

// Gives the row as one line of text, with fixed words for what has no text: sender "A" at "12:30"
// with "hi" and a picture reads "A 12:30：hi 图片". Image and file parts must carry their file data,
// which is read unchecked here and in painting.
QString bundleRowLabel(const RoomBundleRow& row)
{
    if (row.kind == RoomBundleRow::Kind::Date)
        return row.dateLabel;
    QStringList body;
    for (const auto& part : row.parts) {
        switch (part.kind) {
        case RoomBundlePart::Kind::Text:
            body << part.text;
            break;
        case RoomBundlePart::Kind::Image:
            body << u"图片"_s;
            break;
        case RoomBundlePart::Kind::File:
            body << part.file->name;
            break;
        case RoomBundlePart::Kind::Unsupported:
            body << u"[不支持的消息]"_s;
            break;
        }
    }
    return row.sender + u" "_s + row.time + u"："_s + body.join(u' ');
}

/// The offset of `line` nearest to `x`: before a character when `x` is in its first half.
qsizetype bundleLineOffsetAt(const QString& text, const RoomBundleTextLine& line, qreal x, const QFontMetricsF& fm)
{
    qreal at = line.baseline.x();
    const qsizetype end = line.start + line.length;
    for (qsizetype i = line.start; i < end;) {
        // A surrogate pair is stepped over as one, so a caret or selection edge does not land
        // inside an emoji.
        const qsizetype step = text.at(i).isHighSurrogate() && i + 1 < end ? 2 : 1;
        const qreal w = fm.horizontalAdvance(text.mid(i, step));
        // With the line starting at x 20 and characters 10 wide, x 24 gives the first offset and x
        // 26 the second; a point past the last half gives the line's end.
        if (x < at + w / 2)
            return i;
        at += w;
        i += step;
    }
    return end;
}

/// The x of offset `offset` of `line`.
qreal bundleLineX(const QString& text, const RoomBundleTextLine& line, qsizetype offset, const QFontMetricsF& fm)
{
    return line.baseline.x() + fm.horizontalAdvance(text.mid(line.start, offset - line.start));
}

} // namespace

RoomBundleList::RoomBundleList(RoomBundleFileCardBuilder cards, QWidget* parent)
    : PaintedListView(parent)
    , m_cardBuilder(std::move(cards))
    , m_starfish(new StarfishFrameHolder(StarfishFrame::sample(StarfishMode::Idle, { std::nullopt, false, 0, 0 }), this))
{
    setObjectName(u"room-bundle-detail-list"_s);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(u"聊天记录"_s);
    // The base view gets its painting, row heights and row texts through these three callbacks.
    // Heights are cut to whole pixels, and the text callback answers an unknown row with an empty
    // string.
    setPainter(
        [this](QPainter& p, const PaintContext& ctx, const QRectF& box, int row) { paintRow(p, ctx, box, row); },
        [this](int row, int width) { return int(layoutAt(row, width).height); },
        [this](int row) { return row >= 0 && row < int(m_rows.size()) ? bundleRowLabel(m_rows[size_t(row)]) : QString(); });
    connect(this, &PaintedListView::rowClicked, this, &RoomBundleList::onRowClicked);
}

RoomBundleList::~RoomBundleList() = default;

// Layouts, cards, focus, hover and selection refer to row numbers and are void once the rows
// change, while picture slots are kept because they are keyed by address. The keys go to the base
// view last, so a callback it makes then finds rows and layouts of matching length.
void RoomBundleList::setRows(std::vector<RoomBundleRow> rows)
{
    m_rows = std::move(rows);
    m_layouts.assign(m_rows.size(), Cached {});
    m_cards.clear();
    m_focus.reset();
    m_hover.reset();
    m_texts.clear();
    m_selected = {};
    int base = 0;
    for (int row = 0; row < int(m_rows.size()); ++row) {
        const auto& parts = m_rows[size_t(row)].parts;
        for (int part = 0; part < int(parts.size()); ++part) {
            if (parts[size_t(part)].kind != RoomBundlePart::Kind::Text)
                continue;
            // Each text starts one position after the end of the one before, leaving room for a
            // separator: "abc" and "de" start at 0 and 4, and the whole length is 6. The entries
            // end up sorted by row and part, which the lookups below need.
            m_texts.push_back({ row, part, base });
            base += int(parts[size_t(part)].text.size()) + 1;
        }
    }
    QStringList keys;
    keys.reserve(qsizetype(m_rows.size()));
    for (const auto& row : m_rows)
        keys.append(row.key);
    setKeys(std::move(keys), {});
}

RoomBundleRowSpacing RoomBundleList::spacingOf(int row) const
{
    // The first row has 12 px above it and the others 14; the last adds 16 below. A lone row gets
    // both the top and the bottom margin.
    return { row == 0 ? kBundleListTop : kBundleRowGap, row == int(m_rows.size()) - 1 ? kBundleListBottom : 0 };
}

// Returns a reference into the cache. It holds until the rows are replaced, but a new layout of
// the same row rewrites what it refers to, so don't keep it across calls that may refresh the row.
const RoomBundleRowGeometry& RoomBundleList::layoutAt(int row, qreal width)
{
    // An unknown row still needs an object that outlives the call, as the result is a reference.
    static const RoomBundleRowGeometry none;
    if (row < 0 || row >= int(m_rows.size()))
        return none;
    Cached& cached = m_layouts[size_t(row)];
    // A change of width makes the entry stale by itself; a change in a card has to clear the valid
    // flag through refreshRow.
    if (cached.valid && cached.geometry.width == width)
        return cached.geometry;
    // Gives the layout the size of a file part's card. No size means that there is no card,
    // because there is no builder or it returned null, and the part is then drawn as a read-only
    // card.
    const auto cardSize = [this, row](int part) -> std::optional<QSizeF> {
        const auto made = m_cards.find({ row, part });
        if (made != m_cards.end())
            return made->second ? std::optional(roomFileCardSize(*made->second)) : std::nullopt;
        // Cards are made when first drawn; until then a builder's card counts at rest.
        return hasCardBuilder() ? std::optional(roomFileCardSize(false, false)) : std::nullopt;
    };
    cached.geometry = layoutRoomBundleRow(m_rows[size_t(row)], width, spacingOf(row), PaintContext::forWidget(this), cardSize);
    cached.valid = true;
    return cached.geometry;
}

const RoomBundleRowGeometry& RoomBundleList::geometryOf(int row)
{
    return layoutAt(row, viewport()->width());
}

// Gives the card of a file part, making it on first use by painting, the pointer, a tooltip or
// activation. Null means that the part is no file or that no card could be had.
RoomFileCardState* RoomBundleList::fileCard(int row, int part)
{
    if (row < 0 || row >= int(m_rows.size()) || part < 0 || part >= int(m_rows[size_t(row)].parts.size()))
        return nullptr;
    const RoomBundlePart& file = m_rows[size_t(row)].parts[size_t(part)];
    if (file.kind != RoomBundlePart::Kind::File || !m_cardBuilder)
        return nullptr;
    const auto made = m_cards.find({ row, part });
    if (made != m_cards.end())
        return made->second;
    RoomFileCardState* card = m_cardBuilder(*file.file, this);
    // A null result is stored as well, so the builder is asked once for a part and not again on
    // every paint.
    m_cards.emplace(std::pair(row, part), card);
    if (card) {
        connect(card, &RoomFileCardState::changed, this, [this, row] { refreshRow(row); });
        // The row was measured with the resting size, so a card of that size needs no new layout.
        // A null card goes on to the refresh below, since the row was measured as if it had one.
        if (roomFileCardSize(*card) == roomFileCardSize(false, false))
            return card;
    }
    // The row was laid out for a card at rest; this one differs, so the row is laid out anew
    // once the paint that made it is over.
    QMetaObject::invokeMethod(this, [this, row] { refreshRow(row); }, Qt::QueuedConnection);
    return card;
}

void RoomBundleList::refreshRow(int row)
{
    if (row < 0 || row >= int(m_rows.size()))
        return;
    Cached& cached = m_layouts[size_t(row)];
    // Without a valid layout the old height is unknown; -1 differs from a real height and so takes
    // the path that reports the row as changed.
    const qreal before = cached.valid ? cached.geometry.height : -1;
    cached.valid = false;
    const qreal after = geometryOf(row).height;
    // At an unchanged height the rows below stay where they are and repainting this one is enough.
    // Otherwise the same keys are set again with this row marked as changed, so that the view can
    // take in its new height.
    if (before == after) {
        viewport()->update(visualRect(model()->index(row, 0)));
        return;
    }
    const QString key = m_rows[size_t(row)].key;
    setKeys(keys(), [&key](const QString& k) { return k == key; });
}

void RoomBundleList::paintTextPart(QPainter& p, const PaintContext& ctx, const RoomBundleRowGeometry& g, int row, int part)
{
    const QString& text = m_rows[size_t(row)].parts[size_t(part)].text;
    const QFont font = ctx.font(14);
    const QFontMetricsF fm(font);
    p.setFont(font);
    const std::optional<int> base = textPosition(row, part);
    for (const auto& line : g.lines[size_t(part)]) {
        const QString shown = text.mid(line.start, line.length);
        p.setPen(ctx.theme->session.text);
        p.drawText(line.baseline, shown);
        if (!base || m_selected.first == m_selected.second)
            continue;
        // The selection is kept in positions over all texts, so the text's base is taken off and
        // the result cut to this line. For a text of 5 characters on one line with base 4, a
        // selection of 2 to 6 becomes -2 to 2 and then 0 to 2.
        const qsizetype from = std::max<qsizetype>(m_selected.first - *base, line.start);
        const qsizetype to = std::min<qsizetype>(m_selected.second - *base, line.start + line.length);
        if (from >= to)
            continue;
        const qreal left = bundleLineX(text, line, from, fm);
        const QRectF band(left, line.baseline.y() - fm.ascent(), bundleLineX(text, line, to, fm) - left, fm.height());
        p.save();
        p.fillRect(band, palette().brush(QPalette::Active, QPalette::Highlight));
        // The whole line is drawn again in the highlight colour but clipped to the band, so the
        // selected glyphs fall exactly on those drawn before, even where the edge cuts a ligature.
        // Intersecting keeps the clip that was already set.
        p.setClipRect(band, Qt::IntersectClip);
        p.setPen(palette().color(QPalette::Active, QPalette::HighlightedText));
        p.drawText(line.baseline, shown);
        p.restore();
    }
}

// Finds where a text starts by binary search, which relies on the order in which setRows adds the
// entries.
std::optional<int> RoomBundleList::textPosition(int row, int part) const
{
    const auto it = std::lower_bound(m_texts.begin(), m_texts.end(), std::pair(row, part),
        [](const TextRef& ref, const std::pair<int, int>& key) { return std::pair(ref.row, ref.part) < key; });
    // The search stops at the first entry not before the key, which may belong to a later text, so
    // it must be compared.
    if (it == m_texts.end() || it->row != row || it->part != part)
        return std::nullopt;
    return it->base;
}

int RoomBundleList::selectableLength() const
{
    if (m_texts.empty())
        return 0;
    // The last text has no separator after it, so its end is the total length.
    const TextRef& last = m_texts.back();
    return last.base + int(m_rows[size_t(last.row)].parts[size_t(last.part)].text.size());
}

QString RoomBundleList::selectableText(int from, int to) const
{
    QStringList parts;
    for (const TextRef& ref : m_texts) {
        const QString& text = m_rows[size_t(ref.row)].parts[size_t(ref.part)].text;
        const int start = std::max(from, ref.base);
        const int end = std::min(to, ref.base + int(text.size()));
        // The second case keeps a blank line for an empty text that lies within the range. For
        // "abc" and "de" with bases 0 and 4, the range 1 to 6 gives "bc" and "de" on two lines.
        if (start < end || (start == end && from <= ref.base && to > ref.base + int(text.size())))
            parts << text.mid(start - ref.base, end - start);
    }
    return parts.join(u'\n');
}

void RoomBundleList::setSelectedRange(int from, int to)
{
    // A backward drag gives the ends in reverse; they are stored in rising order because painting
    // takes the first as the lower one.
    const std::pair range(std::min(from, to), std::max(from, to));
    if (range == m_selected)
        return;
    m_selected = range;
    viewport()->update();
}

int RoomBundleList::selectablePositionAt(QPointF pos) const
{
    if (m_texts.empty() || m_rows.empty())
        return 0;
    // Rows are laid out on demand; that is no change a reader sees.
    auto* self = const_cast<RoomBundleList*>(this);
    // A drag may leave the viewport, so y is held inside it to find a row at its edge. Looking up
    // the row at mid width lets a point beyond the left or right side count as well.
    const int y = std::clamp(int(pos.y()), 0, std::max(0, viewport()->height() - 1));
    const QModelIndex index = indexAt(QPoint(viewport()->width() / 2, y));
    // Past the last row the point counts in it.
    const int row = index.isValid() ? index.row() : int(m_rows.size()) - 1;
    return self->positionInRow(row, pos - QPointF(visualRect(model()->index(row, 0)).topLeft()));
}

// Turns a point in a row into a selection position. A point before the first text gives 0, and one
// below a text, or in a later row without text above the point, gives that text's end; this lets a
// drag cross pictures and date chips.
int RoomBundleList::positionInRow(int row, QPointF inRow)
{
    const RoomBundleRowGeometry& g = geometryOf(row);
    // The last text that starts above the point, in this row or before it.
    const TextRef* at = nullptr;
    for (const TextRef& ref : m_texts) {
        if (ref.row > row || (ref.row == row && g.parts[size_t(ref.part)].top() > inRow.y()))
            break;
        at = &ref;
    }
    if (!at)
        return 0;
    const QString& text = m_rows[size_t(at->row)].parts[size_t(at->part)].text;
    if (at->row < row || inRow.y() >= g.parts[size_t(at->part)].bottom())
        return at->base + int(text.size());
    const QFontMetricsF fm(PaintContext::forWidget(this).font(14));
    const auto& lines = g.lines[size_t(at->part)];
    const RoomBundleTextLine* line = nullptr;
    for (const auto& l : lines) {
        // Takes the last line whose top is not below the point. The test on line lets the first
        // one through, so a point just above its glyphs still finds a line.
        if (l.baseline.y() - fm.ascent() > inRow.y() && line)
            break;
        line = &l;
    }
    return line ? at->base + int(bundleLineOffsetAt(text, *line, inRow.x(), fm)) : at->base;
}

bool RoomBundleList::overText(QPointF viewportPoint)
{
    const QModelIndex index = indexAt(viewportPoint.toPoint());
    if (!index.isValid())
        return false;
    const QPointF inRow = viewportPoint - QPointF(visualRect(index).topLeft());
    const RoomBundleRowGeometry& g = geometryOf(index.row());
    const auto& parts = m_rows[size_t(index.row())].parts;
    for (int part = 0; part < int(parts.size()); ++part) {
        if (parts[size_t(part)].kind == RoomBundlePart::Kind::Text && g.parts[size_t(part)].contains(inRow))
            return true;
    }
    return false;
}

// Decides whether a press starts a text selection and returns true when the selection took it. In
// that case the base class must not see the press, and m_selecting sends the moves and the release
// the same way.
bool RoomBundleList::pressSelects(QMouseEvent* event, bool doubleClick)
{
    if (event->button() != Qt::LeftButton)
        return false;
    RoomBundleHit::Target target;
    const QPoint at = event->position().toPoint();
    partAt(at, &target);
    // Clickable parts and other hit targets come first, so pressing one stays an ordinary click
    // and leaves the selection as it is.
    if (target != RoomBundleHit::Target::None)
        return false;
    // Only a press on message text selects; one elsewhere ends the selection.
    if (!overText(event->position())) {
        if (auto* area = dynamic_cast<SelectionArea*>(textSelectionHostOf(viewport())))
            area->clearSelection();
        return false;
    }
    m_selecting = forwardSelectionPress(this, m_clicks, event, doubleClick);
    return m_selecting;
}

void RoomBundleList::mousePressEvent(QMouseEvent* event)
{
    if (!pressSelects(event, false))
        PaintedListView::mousePressEvent(event);
}

void RoomBundleList::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (!pressSelects(event, true))
        PaintedListView::mouseDoubleClickEvent(event);
}

void RoomBundleList::mouseReleaseEvent(QMouseEvent* event)
{
    // A press that selected is no click on its row.
    if (m_selecting) {
        m_selecting = false;
        forwardSelectionRelease(viewport(), event);
        return;
    }
    PaintedListView::mouseReleaseEvent(event);
}

// Gives a part's rectangle in viewport coordinates, rounded outwards to whole pixels, or an empty
// one when the row or part is unknown or the row has no rectangle.
QRect RoomBundleList::partRect(int row, int part)
{
    if (row < 0 || row >= int(m_rows.size()))
        return {};
    const QRect box = rectOfKey(m_rows[size_t(row)].key);
    const auto& g = geometryOf(row);
    if (box.isEmpty() || part < 0 || part >= int(g.parts.size()))
        return {};
    return g.parts[size_t(part)].translated(box.topLeft()).toAlignedRect();
}

int RoomBundleList::pictureSide() const
{
    // Device pixels for the widest picture: at a ratio of 1.5 this is 190 × 1.5 = 285. Painting
    // and activation both use it, so they arrive at the same slot.
    return int(std::lround(kBundlePictureMax.width() * devicePixelRatioF()));
}

// Keeps picture slots by decode size and address and drops the one unused for longest when the
// limit is reached. The list owns the slots, and a later call may delete one, so callers use the
// pointer at once and don't store it.
ImageSlot* RoomBundleList::imageSlot(const QString& url, int side)
{
    const QString key = QString::number(side) + u"@"_s + url;
    auto found = m_images.find(key);
    if (found != m_images.end()) {
        found->used = ++m_paintTick;
        return found->slot;
    }
    if (m_images.size() >= kMaxImageSlots) {
        auto oldest = std::min_element(m_images.begin(), m_images.end(),
            [](const ImageEntry& a, const ImageEntry& b) { return a.used < b.used; });
        // The slot is deleted before its entry is erased, as the iterator is no longer usable
        // afterwards. Making room first keeps the number of slots within the limit.
        delete oldest->slot;
        m_images.erase(oldest);
    }
    auto* slot = new ImageSlot(this);
    // Connected after the start: a photo already cached is there for this paint and must not
    // ask for another one.
    slot->setUrl(url, side);
    connect(slot, &ImageSlot::changed, viewport(), qOverload<>(&QWidget::update));
    m_images.insert(key, { slot, ++m_paintTick });
    return slot;
}

// Forgets both the cached picture and its slot. The repaint then asks for the slot again, finds
// none and starts a new load; dropping the slot alone could bring the cached data back.
void RoomBundleList::retryImage(const QString& url, int side)
{
    if (auto* cache = NetworkImageCacheScope::maybeOf(this))
        cache->evict(QUrl(url));
    const auto found = m_images.find(QString::number(side) + u"@"_s + url);
    if (found != m_images.end()) {
        delete found->slot;
        m_images.erase(found);
    }
    viewport()->update();
}

void RoomBundleList::paintRow(QPainter& p, const PaintContext& ctx, const QRectF& box, int row)
{
    if (row < 0 || row >= int(m_rows.size()))
        return;
    const RoomBundleRow& r = m_rows[size_t(row)];
    const RoomBundleRowGeometry& g = layoutAt(row, box.width());
    const auto& t = ctx.theme->session;
    // Geometry is relative to the row, so everything below draws from the row's corner.
    p.translate(box.topLeft());
    p.setRenderHint(QPainter::Antialiasing);
    if (r.kind == RoomBundleRow::Kind::Date) {
        p.setPen(Qt::NoPen);
        p.setBrush(t.neutralFill);
        p.drawRoundedRect(g.chip, 9, 9);
        p.setFont(ctx.font(11));
        p.setPen(t.secondary);
        p.drawText(g.chip, Qt::AlignCenter, r.dateLabel);
        return;
    }
    paintAvatar(p, ctx, g.avatar, r);
    p.setFont(ctx.font(13, 700));
    p.setPen(ctx.theme->colors.ink);
    p.drawText(g.sender, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, g.senderShown);
    p.setFont(ctx.font(11));
    p.setPen(t.hint);
    p.drawText(g.time, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, r.time);
    // Parts in the geometry and in the row share their indices. Painting may create a card whose
    // size calls for a new layout; that is queued because g refers to the cached layout still
    // being read in this loop.
    for (int i = 0; i < int(g.parts.size()); ++i)
        paintPart(p, ctx, g, row, i);
}

void RoomBundleList::paintAvatar(QPainter& p, const PaintContext& ctx, const QRectF& box, const RoomBundleRow& row)
{
    if (row.agent) {
        p.save();
        p.translate(box.topLeft());
        // All agent rows draw from the same frame holder; the painter draws from the origin, hence
        // the shift around it.
        StarfishPainter(m_starfish, ctx.theme->brightness == Brightness::Dark).paint(p, box.size());
        p.restore();
        return;
    }
    if (const auto url = usablePhotoUrl(row.avatarUrl)) {
        // Asking for the slot starts the load, and its change signal repaints the list. Until the
        // photo is loaded, or if it fails, the face with the initial is drawn.
        const ImageSlot* photo = imageSlot(*url, agentPhotoDecodeSize(box.width(), devicePixelRatioF()));
        if (photo->isLoaded()) {
            avatar_paint::drawCover(p, photo->image(), box, ctx.theme->avatar.radiusFactor * box.width());
            return;
        }
    }
    avatar_paint::drawInitialFace(p, ctx, box, row.sender);
}

void RoomBundleList::paintPart(QPainter& p, const PaintContext& ctx, const RoomBundleRowGeometry& g, int row, int part)
{
    const RoomBundlePart& piece = m_rows[size_t(row)].parts[size_t(part)];
    const QRectF& box = g.parts[size_t(part)];
    const auto& t = ctx.theme->session;
    const bool focused = focusRingShown(this) && m_focus == PartRef { row, part };
    const bool hovered = m_hover == PartRef { row, part };
    switch (piece.kind) {
    case RoomBundlePart::Kind::Text:
        paintTextPart(p, ctx, g, row, part);
        return;
    case RoomBundlePart::Kind::Image: {
        const ImageSlot* slot = imageSlot(piece.file->url, pictureSide());
        ChatImageBubbleInputs options = bundlePictureOptions();
        options.url = piece.file->url;
        paintChatImageBubble(p, box, pictureBubblePhase(slot), slot->image(), options);
        if (hovered) {
            p.setPen(Qt::NoPen);
            p.setBrush(t.secondaryPressOverlay);
            p.drawRoundedRect(box, kBundlePictureRadius, kBundlePictureRadius);
        }
        if (focused) {
            p.setPen(QPen(t.accent, 2));
            p.setBrush(Qt::NoBrush);
            // The 1 px inset keeps the 2 px ring wholly inside the picture's box, since a pen is
            // centred on its path.
            p.drawRoundedRect(box.adjusted(1, 1, -1, -1), kBundlePictureRadius, kBundlePictureRadius);
        }
        return;
    }
    case RoomBundlePart::Kind::File:
        // The first paint of a file part makes its card; a part without one falls through to the
        // read-only card.
        if (RoomFileCardState* card = fileCard(row, part)) {
            paintRoomFileCard(p, box, *card, focused);
            if (hovered && card->tappable()) {
                p.setPen(QPen(t.accentFill, 1));
                p.setBrush(Qt::NoBrush);
                p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
            }
            return;
        }
        paintRoomBundleReadonlyCard(p, ctx, box, *piece.file);
        return;
    case RoomBundlePart::Kind::Unsupported:
        p.setFont(ctx.font(13));
        p.setPen(t.hint);
        p.drawText(box, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, u"[不支持的消息]"_s);
        return;
    }
}

// Finds the part under a viewport point. The target is written even when no part is returned, and
// the sender tooltip goes by the target alone.
std::optional<RoomBundleList::PartRef> RoomBundleList::partAt(QPoint viewportPoint, RoomBundleHit::Target* target)
{
    const QModelIndex index = indexAt(viewportPoint);
    if (target)
        *target = RoomBundleHit::Target::None;
    if (!index.isValid())
        return std::nullopt;
    const int row = index.row();
    const QRect box = visualRect(index);
    const RoomBundleHit hit = hitRoomBundleRow(m_rows[size_t(row)], geometryOf(row), QPointF(viewportPoint - box.topLeft()));
    if (target)
        *target = hit.target;
    if (hit.part < 0)
        return std::nullopt;
    return PartRef { row, hit.part };
}

// The common path of clicks and keys. Opening a card may first create it, if it was not drawn yet;
// text and unsupported parts do nothing.
void RoomBundleList::activate(PartRef ref)
{
    if (ref.row < 0 || ref.row >= int(m_rows.size()) || ref.part < 0 || ref.part >= int(m_rows[size_t(ref.row)].parts.size()))
        return;
    const RoomBundlePart& part = m_rows[size_t(ref.row)].parts[size_t(ref.part)];
    if (part.kind == RoomBundlePart::Kind::File) {
        if (RoomFileCardState* card = fileCard(ref.row, ref.part))
            card->tap();
        return;
    }
    if (part.kind != RoomBundlePart::Kind::Image)
        return;
    const QString url = part.file->url;
    // A failed picture is loaded again and not opened. One that is still loading opens like a
    // finished one, through the m_openImage hook if set, else in the built-in preview.
    if (pictureBubblePhase(imageSlot(url, pictureSide())) == ChatImageBubble::Phase::Failed) {
        retryImage(url, pictureSide());
        return;
    }
    if (m_openImage) {
        m_openImage(*part.file);
        return;
    }
    ImagePreviewUrlInputs preview;
    preview.thumbnailCacheWidth = pictureSide();
    spawn(showImagePreviewUrl(this, url, preview));
}

void RoomBundleList::onRowClicked(int row, QPointF inRow)
{
    if (row < 0 || row >= int(m_rows.size()))
        return;
    const RoomBundleHit hit = hitRoomBundleRow(m_rows[size_t(row)], geometryOf(row), inRow);
    if (hit.part >= 0)
        activate({ row, hit.part });
}

// Lists the pictures and cards from top to bottom, which is the order in which Tab visits them.
std::vector<RoomBundleList::PartRef> RoomBundleList::targets() const
{
    std::vector<PartRef> out;
    for (int row = 0; row < int(m_rows.size()); ++row) {
        const auto& parts = m_rows[size_t(row)].parts;
        for (int part = 0; part < int(parts.size()); ++part) {
            if (bundleFocusTarget(parts[size_t(part)]))
                out.push_back({ row, part });
        }
    }
    return out;
}

void RoomBundleList::setFocusPart(std::optional<PartRef> part)
{
    m_focus = part;
    if (part) {
        const QModelIndex index = model()->index(part->row, 0);
        // Making the row current as well lets the arrow keys go on from the part that Tab reached.
        // Clearing the focus leaves the current row alone.
        setCurrentIndex(index);
        scrollTo(index);
    }
    viewport()->update();
}

// Tab walks through the pictures and cards inside the list before it leaves. With three of them
// and the second focused, Tab goes to the third and returns true; the next Tab finds no further
// one and passes the focus on to the base class.
bool RoomBundleList::focusNextPrevChild(bool next)
{
    if (hasFocus()) {
        const auto all = targets();
        auto at = m_focus ? std::find(all.begin(), all.end(), *m_focus) : all.end();
        std::optional<PartRef> to;
        if (at == all.end()) {
            if (!all.empty() && !m_focus)
                to = next ? all.front() : all.back();
        } else if (next && at + 1 != all.end()) {
            to = *(at + 1);
        } else if (!next && at != all.begin()) {
            to = *(at - 1);
        }
        if (to) {
            setFocusPart(to);
            return true;
        }
        // Cleared on the way out, because focusInEvent picks an end to start from only when no
        // part is focused.
        setFocusPart(std::nullopt);
    }
    return PaintedListView::focusNextPrevChild(next);
}

void RoomBundleList::keyPressEvent(QKeyEvent* event)
{
    // Copy and Select All are the selection's, around the list.
    if (event->matches(QKeySequence::Copy) || event->matches(QKeySequence::SelectAll)) {
        // An ignored key event goes on to the parent widget, which is how the surrounding
        // selection area gets these shortcuts.
        event->ignore();
        return;
    }
    const int key = event->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
        if (m_focus)
            activate(*m_focus);
        // Accepted even with no focused part, so these keys don't reach the base class or a
        // parent.
        event->accept();
        return;
    }
    // The base class moves the current row; comparing the row before and after shows whether the
    // key did so, whichever key it was.
    const int before = currentIndex().row();
    PaintedListView::keyPressEvent(event);
    const int after = currentIndex().row();
    // Moving through the rows takes the focus to the first picture or card of the new row.
    if (after != before && after >= 0) {
        std::optional<PartRef> first;
        const auto& parts = m_rows[size_t(after)].parts;
        for (int part = 0; part < int(parts.size()) && !first; ++part) {
            if (bundleFocusTarget(parts[size_t(part)]))
                first = PartRef { after, part };
        }
        // A new row without pictures or cards clears the focus, so Enter does not activate a part
        // of the row just left.
        m_focus = first;
        viewport()->update();
    }
}

void RoomBundleList::mouseMoveEvent(QMouseEvent* event)
{
    if (m_selecting && forwardSelectionMove(viewport(), event))
        return;
    PaintedListView::mouseMoveEvent(event);
    RoomBundleHit::Target target;
    const auto part = partAt(event->position().toPoint(), &target);
    bool tappable = target == RoomBundleHit::Target::Image;
    if (target == RoomBundleHit::Target::Card && part) {
        const RoomFileCardState* card = fileCard(part->row, part->part);
        // A card counts as clickable only while its state allows a tap, so the cursor and the
        // hover outline follow it.
        tappable = card && card->tappable();
    }
    const bool text = !tappable && target == RoomBundleHit::Target::None && overText(event->position());
    viewport()->setCursor(tappable ? Qt::PointingHandCursor : text ? Qt::IBeamCursor : Qt::ArrowCursor);
    const auto hover = tappable ? part : std::nullopt;
    // Mouse moves are frequent, so a repaint is asked for only when the hovered part changes.
    if (hover != m_hover) {
        m_hover = hover;
        viewport()->update();
    }
}

void RoomBundleList::leaveEvent(QEvent* event)
{
    m_hover.reset();
    viewport()->unsetCursor();
    PaintedListView::leaveEvent(event);
}

void RoomBundleList::focusOutEvent(QFocusEvent* event)
{
    // The focused part is remembered and only the ring is repainted, so a return by other means
    // than Tab finds the same part.
    viewport()->update();
    PaintedListView::focusOutEvent(event);
}

void RoomBundleList::focusInEvent(QFocusEvent* event)
{
    PaintedListView::focusInEvent(event);
    // Tabbing in lands on the first picture or card, tabbing back in on the last.
    if (!m_focus && (event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason)) {
        const auto all = targets();
        if (!all.empty())
            setFocusPart(event->reason() == Qt::TabFocusReason ? all.front() : all.back());
    }
    viewport()->update();
}

bool RoomBundleList::viewportEvent(QEvent* event)
{
    if (event->type() != QEvent::ToolTip)
        return PaintedListView::viewportEvent(event);
    auto* help = static_cast<QHelpEvent*>(event);
    RoomBundleHit::Target target;
    const auto part = partAt(help->pos(), &target);
    QString tip;
    const QModelIndex index = indexAt(help->pos());
    if (target == RoomBundleHit::Target::Card && part) {
        const ImFileMeta& file = *m_rows[size_t(part->row)].parts[size_t(part->part)].file;
        const RoomFileCardState* card = fileCard(part->row, part->part);
        // Without a card there is no state to report, so the file's size stands in; an empty
        // status leaves just the name. A sender gets a tip only when the row had to shorten the
        // name.
        const QString status = card ? card->statusLine() : file.sizeLabel();
        tip = status.isEmpty() ? file.name : file.name + u"\n"_s + status;
    } else if (target == RoomBundleHit::Target::Sender && index.isValid() && geometryOf(index.row()).senderElided) {
        tip = m_rows[size_t(index.row())].sender;
    }
    if (tip.isEmpty()) {
        // Hides a tip left from another part. The event is ignored yet reported as handled, so the
        // base class does not bring up a tip of its own.
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    QToolTip::showText(help->globalPos(), tip, viewport());
    return true;
}

} // namespace pelican
