/*
 * Shows a session's transcript as a painted list and keeps the reader's place while rows change
 * height. sync() copies the controller's items in reverse, drops the layouts of changed rows and
 * hands the new keys to the base list, which then asks rowHeight() for sizes and the painter for
 * pixels. Heights start as estimates; settleRows() replaces them with real layouts near the
 * viewport, between a readingAnchor() and a restoreAnchor(). Scroll bar signals drive settling and
 * the check for older messages, and requests made during layout go through deferred calls. Clicks
 * are mapped onto the row's layout, while long presses and context menus open the copy sheet.
 */
#include "ui/agents/session_transcript_list.h"

#include "core/deferred.h"
#include "core/spawn.h"
#include "state/agents/transcript_controller.h"
#include "ui/image/image_preview_dialog.h"
#include "ui/kit/navigation/navigator.h"
#include "ui/kit/overlays/modal_route.h"
#include "ui/kit/overlays/notice_pill.h"
#include "ui/kit/overlays/sheet_shell.h"
#include "ui/kit/overlays/snack_bar_host.h"
#include "ui/kit/paint/icons.h"
#include "ui/kit/text/text_select_page.h"
#include "ui/markdown/markdown_lite.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <iterator>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

/// One entry line of the session page's bottom sheets.
class SessionSheetEntry final : public QAbstractButton {
public:
    // Painting is done by hand below, so the text is also given as the accessible name, and strong
    // focus lets the entry be reached by Tab as well as by click.
    SessionSheetEntry(const QString& text, QWidget* parent = nullptr)
        : QAbstractButton(parent)
    {
        setText(text);
        setAccessibleName(text);
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    // The height is the fixed one of the size policy, so a column of entries adds up to exactly
    // entries times rowHeight.
    QSize sizeHint() const override { return QSize(320, int(theme().sheet.rowHeight)); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        const PaintContext ctx = PaintContext::forWidget(this);
        // Focus gets the same background as hover, which keeps the current entry visible when
        // moving by keyboard.
        if (ctx.hovered || ctx.focused) {
            p.fillRect(rect(), ctx.theme->colors.hairline);
        }
        p.setPen(ctx.theme->colors.ink);
        p.setFont(ctx.font(ctx.theme->type.bodyLarge));
        p.drawText(rect().adjusted(int(ctx.theme->sheet.padH), 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, text());
    }
};

// Builds a sheet whose answer is the index of the pressed entry. The order of the entries is
// therefore a contract with the caller: runCopySheet() reads 0 as copying everything and any other
// index as selecting text.
SheetShell* sessionEntrySheet(const QString& icon, const QString& title, const QStringList& entries)
{
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    for (int i = 0; i < entries.size(); ++i) {
        auto* entry = new SessionSheetEntry(entries[i], body);
        entry->setObjectName(u"session-sheet-entry-%1"_s.arg(i));
        // The route is looked up at click time because the entry is not inside one yet while the
        // sheet is being built. With the entry as receiver, the connection ends with it.
        QObject::connect(entry, &QAbstractButton::clicked, entry, [entry, i] {
            if (auto* route = ModalRoute::of(entry))
                route->close(QVariant(i));
        });
        column->addWidget(entry);
    }
    column->addStretch();
    // Margins and spacing are zero, so two entries give a minimum of two row heights and the sheet
    // can't squeeze them together.
    body->setMinimumHeight(body->sizeHint().height());
    return new SheetShell(icon, title, false, 0.4, body);
}

// Both parameters are taken by value because the coroutine goes on after the call that started it
// has returned. The sheet, the choice and the text page run one after another in this one
// coroutine.
Task<> runCopySheet(QPointer<QWidget> context, QString text)
{
    // Built before the await: a braced list's array may not live in a coroutine frame.
    const QStringList entries { u"复制全文"_s, u"选择复制"_s };
    SheetShell* sheet = sessionEntrySheet(QString(), u"复制"_s, entries);
    sheet->setIconPainter(paintCopyIcon);
    const auto answer = co_await SheetShell::show(context, sheet);
    // No answer means that the sheet closed without a choice. The list may also have been
    // destroyed while the sheet was open, so the pointer is checked again before it is used.
    if (!answer || !context)
        co_return;
    if (answer->toInt() == 0) {
        QGuiApplication::clipboard()->setText(text);
        ToastHost::show(context, u"已复制"_s, 1200);
        co_return;
    }
    auto* page = new TextSelectPage(text);
    page->setObjectName(u"session-text-select"_s);
    // Inside a navigator the selection page is pushed like other pages; elsewhere it gets a modal
    // route of its own. The back button has to be wired to whichever of the two holds the page.
    if (auto* nav = Navigator::of(context)) {
        QObject::connect(page, &TextSelectPage::backRequested, nav, [nav, page] { nav->popPage(page); });
        co_await nav->push(page);
    } else {
        ModalRoute* route = ModalRoute::open(context, page);
        QObject::connect(page, &TextSelectPage::backRequested, route, [route] { route->dismiss(); });
        co_await route->result();
    }
}

// Shows the whole input of one tool call, read-only, with a copy button. The name only chooses the
// wording: "Skill" and "Skill abc" give the Skill texts, while "Skills" does not match.
Task<> runToolInputSheet(QPointer<QWidget> context, QString name, QString input)
{
    const bool skill = name == "Skill"_L1 || name.startsWith(u"Skill "_s);
    auto* body = new QPlainTextEdit;
    body->setObjectName(u"session-tool-input"_s);
    body->setReadOnly(true);
    body->setPlainText(input);
    body->setFont(mono(theme().session.text, theme().session.smallTextSize).font());
    body->setFrameShape(QFrame::NoFrame);
    auto* copy = new QToolButton;
    copy->setObjectName(u"session-tool-input-copy"_s);
    copy->setIcon(lineIcon(paintCopyIcon, theme().colors.ink));
    copy->setToolTip(skill ? u"复制 Skill 全文"_s : u"复制完整输入"_s);
    copy->setAccessibleName(copy->toolTip());
    auto* sheet = new SheetShell(u"⌘"_s, skill ? u"Skill 内容"_s : u"操作详情"_s, false, 0.6, body, copy);
    // The lambda holds its own copies of the input and the flag, so the button doesn't depend on
    // the coroutine's variables. The sheet is the receiver, which makes it a valid host for the
    // snack bar.
    QObject::connect(copy, &QToolButton::clicked, sheet, [sheet, input, skill] {
        QGuiApplication::clipboard()->setText(input);
        SnackBarSpec spec;
        spec.text = skill ? u"已复制 Skill 全文"_s : u"已复制完整输入"_s;
        (void)SnackBarHost::show(sheet, spec);
    });
    co_await SheetShell::show(context, sheet);
}

} // namespace

// Wires everything before the first sync(): the base list needs its paint, height and label
// callbacks before it gets keys, and the scroll bar handlers must be connected before the range
// first moves.
SessionTranscriptList::SessionTranscriptList(
    SessionDetailController* controller, SessionPageStorage* storage, QWidget* parent)
    : PaintedListView(parent)
    , m_controller(controller)
    , m_storage(storage)
{
    setObjectName(u"session-transcript-list"_s);
    setFocusPolicy(Qt::StrongFocus);
    // Makes a hidden MarkdownLite that is not shown itself but produces spans for the row layouts
    // and handles link taps. The two made here differ only in whether links to files have a
    // handler.
    const auto makeMarkdown = [this](bool files) {
        MarkdownLiteInputs options;
        options.style.size = theme().session.textSize;
        options.style.color = theme().session.text;
        options.style.lineHeight = theme().session.lineHeight;
        options.linksInteractive = true;
        if (files) {
            options.onOpenFile = [this](const QString& link) {
                if (m_controller && m_openFile)
                    m_openFile(link);
            };
        }
        auto* view = new MarkdownLite(options, this);
        view->hide();
        return view;
    };
    m_markdown = makeMarkdown(true);
    m_plainMarkdown = makeMarkdown(false);

    setPainter(
        [this](QPainter& p, const PaintContext& ctx, const QRectF& box, int row) {
            const auto& t = ctx.theme->session;
            // A row painted before it was settled counts with its estimate: settle after this paint.
            if (!hasLayout(row, int(box.width())))
                queueSettle();
            // Builds the layout on the spot if it is missing, so a row is never painted empty. Its
            // slot in the list still has the estimated height until the settle queued above has
            // run.
            const auto& layout = layoutFor(row, int(box.width()));
            // The list's top padding is part of row 0 rather than of its layout. rowHeight() and
            // onRowClicked() count it the same way; all three must agree, or clicks land beside
            // what is drawn.
            const qreal top = row == 0 ? t.padTop : 0;
            layout.paint(p, ctx, box.topLeft() + QPointF(t.padLeft, top), m_thumbs);
        },
        [this](int row, int width) { return rowHeight(row, width); },
        [this](int row) {
            return row >= 0 && row < int(m_rows.size()) ? layoutFor(row, viewport()->width()).label() : QString();
        });
    connect(this, &PaintedListView::rowClicked, this, &SessionTranscriptList::onRowClicked);
    QScrollBar* bar = verticalScrollBar();
    const auto moved = [this] {
        const QScrollBar* b = verticalScrollBar();
        // One pixel of tolerance: with a maximum of 500, the values 499 and 500 count as the
        // newest end and 498 does not. This has to be set before settling, because readingAnchor()
        // reads it.
        m_atNewest = b->value() >= b->maximum() - 1;
        // Inside the view's own layout pass only queued: settling lays the view out again.
        if (m_inGeometries)
            queueSettle();
        else
            settleRows();
        Q_EMIT offsetChanged(offsetFromNewest());
        scheduleOlderCheck();
    };
    connect(bar, &QScrollBar::valueChanged, this, moved);
    // m_atNewest is written only when the value moves, so here it still tells where the list stood
    // before the range changed. If the maximum grows from 500 to 620 while the list stands at its
    // end, the value follows to 620.
    connect(bar, &QScrollBar::rangeChanged, this, [this] {
        if (m_atNewest)
            verticalScrollBar()->setValue(verticalScrollBar()->maximum());
        Q_EMIT offsetChanged(offsetFromNewest());
        scheduleOlderCheck();
    });
    if (m_controller)
        connect(m_controller, &SessionDetailController::changed, this, &SessionTranscriptList::sync);
    // Picks up the items the controller already has, since its changed signal may not come again
    // for them.
    sync();
}

SessionTranscriptList::~SessionTranscriptList() = default;

// The link callback reads m_openFile when a link is tapped, so the handler may be set or replaced
// at any time. While it is empty, taps on file links do nothing.
void SessionTranscriptList::setOpenFileHandler(std::function<void(const QString&)> handler)
{
    m_openFile = std::move(handler);
}

int SessionTranscriptList::offsetFromNewest() const
{
    const QScrollBar* b = verticalScrollBar();
    return std::max(0, b->maximum() - b->value());
}

// Gives an empty key for a row out of range, including the -1 of an invalid index.
QString SessionTranscriptList::keyAt(int viewRow) const
{
    return viewRow >= 0 && viewRow < int(m_rows.size()) ? m_rows[size_t(viewRow)].key : QString();
}

// Collects what a layout depends on besides the item and the width. The result is baked into the
// layout, so a change of the expanded flag takes effect only after forgetLayout().
TranscriptRowEnv SessionTranscriptList::envFor(const QString& key) const
{
    TranscriptRowEnv env;
    env.desktop = !isMobilePlatform(targetPlatformOf(this));
    // A key that was never stored counts as closed, and so does every row when there is no
    // storage.
    env.expanded = m_storage && m_storage->value(key, false);
    MarkdownLite* md = m_controller && m_controller->canReadSessionFile() ? m_markdown : m_plainMarkdown;
    env.spans = [md](const QString& text, const TextStyle& style, const QString& blockKey) {
        return md->spansFor(text, style, blockKey);
    };
    return env;
}

// Returns the cached layout of a row, or builds one if it is missing or was made for another inner
// width. With paddings of, say, 16 on both sides, a 360 wide viewport gives an inner width of 328;
// it never goes below 40. The row must be in range, and the reference holds only until the key's
// layout is replaced or forgotten.
const TranscriptRowLayout& SessionTranscriptList::layoutFor(int viewRow, int width)
{
    const auto& t = theme().session;
    const qreal inner = std::max<qreal>(40, width - t.padLeft - t.padRight);
    const auto& item = m_rows[size_t(viewRow)];
    auto& slot = m_layouts[item.key];
    if (!slot || slot->width() != inner)
        slot = std::make_shared<TranscriptRowLayout>(item, inner, PaintContext::forWidget(viewport()), envFor(item.key));
    return *slot;
}

// The inner width must be computed exactly as in layoutFor(). If the two differed, a fresh layout
// would never be recognised and each paint would queue another settle.
bool SessionTranscriptList::hasLayout(int viewRow, int width) const
{
    const auto& t = theme().session;
    const qreal inner = std::max<qreal>(40, width - t.padLeft - t.padRight);
    const auto found = m_layouts.constFind(m_rows[size_t(viewRow)].key);
    return found != m_layouts.constEnd() && *found && (*found)->width() == inner;
}

// Never builds a layout, so the base list can measure a long transcript cheaply. The sources in
// order are a layout of any width, the estimate cached for this inner width, and a new estimate.
int SessionTranscriptList::rowHeight(int viewRow, int width)
{
    const auto& t = theme().session;
    const qreal inner = std::max<qreal>(40, width - t.padLeft - t.padRight);
    const auto& item = m_rows[size_t(viewRow)];
    qreal h = 0;
    // A layout made at another width is a better guess than an estimate.
    if (const auto found = m_layouts.constFind(item.key); found != m_layouts.constEnd() && *found) {
        h = (*found)->height();
    } else {
        // A new entry starts as { 0, 0 }. As the inner width is at least 40, it can't match by
        // accident and is always computed.
        auto& estimate = m_estimates[item.key];
        if (estimate.first != inner)
            estimate = { inner, TranscriptRowLayout::estimateHeight(item, inner, envFor(item.key).desktop) };
        h = estimate.second;
    }
    if (viewRow == 0)
        h += t.padTop;
    // A negative inset means that none was set and the theme's padding applies; 0 is a real inset.
    // A list with a single row gets both the top and the bottom padding.
    if (viewRow == int(m_rows.size()) - 1)
        h += m_bottomInset >= 0 ? m_bottomInset : t.padBottom;
    // Rounded up so that the row is never shorter than its content: 81.2 plus a padding of 14 is
    // 95.2 and gives 96.
    return int(std::ceil(h));
}

// Drops both sources of the row's height, so the next rowHeight() starts from a new estimate. The
// list doesn't notice by itself: callers follow up with setKeys() and mark the key as changed.
void SessionTranscriptList::forgetLayout(const QString& key)
{
    m_layouts.remove(key);
    m_estimates.remove(key);
}

// Returns null for an unknown key. The layout is built at once, but the row's place in the list
// follows only when the queued settle has run.
const TranscriptRowLayout* SessionTranscriptList::layoutOfKey(const QString& key)
{
    const int row = viewRowOfKey(key);
    if (row < 0)
        return nullptr;
    if (!hasLayout(row, viewport()->width()))
        queueSettle();
    return &layoutFor(row, viewport()->width());
}

QRect SessionTranscriptList::rectOfKey(const QString& key)
{
    const int row = viewRowOfKey(key);
    if (row < 0)
        return {};
    // The view has already measured the row by its estimate. A new layout changes nothing on
    // screen until the items are laid out again.
    if (!hasLayout(row, viewport()->width())) {
        layoutFor(row, viewport()->width());
        scheduleDelayedItemsLayout();
    }
    // Called for its scrolling, not for its result: it brings the target's neighbours near the
    // viewport, where settleRows() can then measure them.
    PaintedListView::rectOfKey(key);
    settleRows();
    // Settling may have moved the row: bring it back into view.
    return PaintedListView::rectOfKey(key);
}

// Chooses the edge that must not move on screen; y is in viewport coordinates. sync() passes false
// for oldestHolds, so older rows added on top don't pull the view up to them, while settling
// passes true to stay exactly at the oldest end.
SessionTranscriptList::ListAnchor SessionTranscriptList::readingAnchor(bool oldestHolds) const
{
    using K = ListAnchor::Kind;
    const QScrollBar* b = verticalScrollBar();
    // The newest end is also the fallback for an empty list and for a viewport in which no row is
    // found.
    if (m_atNewest || m_rows.empty())
        return { K::Newest, {}, 0 };
    if (oldestHolds && b->value() <= 0)
        return { K::Oldest, {}, 0 };
    // With every row above the screen laid out, the top row holds (the distance to the oldest
    // end is then exact); else the lowest row on screen, so rows above it may change without
    // moving what is read.
    const QModelIndex high = indexAt(QPoint(1, 0));
    if (high.isValid()) {
        bool above = true;
        // When row 0 is the top one on screen the loop doesn't run, and its top edge becomes the
        // anchor.
        for (int row = 0; row < high.row() && above; ++row)
            above = m_layouts.contains(m_rows[size_t(row)].key);
        if (above)
            return { K::RowTop, keyAt(high.row()), visualRect(high).top() };
    }
    const int vh = viewport()->height();
    QModelIndex low = indexAt(QPoint(1, vh - 1));
    // The bottom pixel may lie on no row, so the search goes up in eighths of the height: 799,
    // 699, 599 and so on for a height of 800. The step is at least 1, so it also ends in a
    // viewport under 8 pixels high.
    for (int y = vh - 1; !low.isValid() && y > 0; y -= std::max(1, vh / 8))
        low = indexAt(QPoint(1, y));
    if (!low.isValid())
        return { K::Newest, {}, 0 };
    return { K::RowBottom, keyAt(low.row()), visualRect(low).bottom() };
}

// Runs the pending layout first, because the scroll range and the row rectangles below must
// already reflect the new heights.
void SessionTranscriptList::restoreAnchor(const ListAnchor& anchor)
{
    using K = ListAnchor::Kind;
    executeDelayedItemsLayout();
    QScrollBar* b = verticalScrollBar();
    if (anchor.kind == K::Newest) {
        b->setValue(b->maximum());
        return;
    }
    if (anchor.kind == K::Oldest) {
        b->setValue(0);
        return;
    }
    const int row = viewRowOfKey(anchor.key);
    // The anchor row may have left the transcript; the scroll value then stays as it is.
    if (row < 0)
        return;
    const QRect now = visualRect(model()->index(row, 0));
    const int y = anchor.kind == K::RowTop ? now.top() : now.bottom();
    // Scrolls by as much as the edge has moved: if it was at 120 and is now at 180, the value
    // grows by 60 and the edge is back at 120.
    b->setValue(b->value() + y - anchor.y);
}

// Gives rows near the viewport their real layout. Each pass can move further rows into reach, so
// it repeats until no height changes, at most four times. m_settling stops the recursion that
// would otherwise come from restoreAnchor(), whose scrolling calls this method again.
void SessionTranscriptList::settleRows()
{
    if (m_settling || m_rows.empty() || !model())
        return;
    m_settling = true;
    // Laid out beyond the visible edges, so that a row coming in is ready.
    constexpr int kBand = 200;
    // Measured from the start of the content, not from the viewport: rows whose top lies within
    // the first 500 pixels.
    constexpr int kOlderReach = 300 + kBand;
    const int width = viewport()->width();
    const int n = int(m_rows.size());
    for (int pass = 0; pass < 4; ++pass) {
        executeDelayedItemsLayout();
        const int vh = viewport()->height();
        const auto rectOf = [this](int row) { return visualRect(model()->index(row, 0)); };
        // The first row that reaches into the band above the viewport.
        int lo = 0;
        // Rows are stacked in order, so a binary search finds the first visible one without asking
        // for every rectangle. With bottoms at -900, -400, -150 and 80 it ends on row 2, the first
        // one not below -200.
        int hi = n;
        while (lo < hi) {
            const int mid = (lo + hi) / 2;
            if (rectOf(mid).bottom() < -kBand)
                lo = mid + 1;
            else
                hi = mid;
        }
        // Taken before this pass builds any layout, because which edge holds depends on which rows
        // above the screen already have one.
        const ListAnchor anchor = readingAnchor(true);
        bool moved = false;
        // Lays out one row and notes whether its height differs from what the view was told. An
        // estimate of 96 that turns out as 118 calls for another pass; one that was right costs no
        // new layout of the view.
        const auto settle = [&](int row) {
            if (hasLayout(row, width))
                return;
            const int before = rowHeight(row, width);
            layoutFor(row, width);
            moved = rowHeight(row, width) != before || moved;
        };
        // The rectangles stay those of the old heights during the whole pass, since the view is
        // laid out again only after both loops.
        for (int row = lo; row < n && rectOf(row).top() <= vh + kBand; ++row)
            settle(row);
        // The rows where older loads start are exact, so that distance is too.
        const int top = verticalScrollBar()->value();
        // Adding the scroll value turns a viewport position into one in the content: a top at -900
        // with a value of 1000 lies at 100 and is within reach.
        for (int row = 0; row < n && rectOf(row).top() + top <= kOlderReach; ++row)
            settle(row);
        if (!moved)
            break;
        scheduleDelayedItemsLayout();
        restoreAnchor(anchor);
    }
    m_settling = false;
}

// Merges any number of requests into one deferred settleRows(), for callers that run inside a
// paint, a resize or the view's own layout.
void SessionTranscriptList::queueSettle()
{
    if (m_settleQueued)
        return;
    m_settleQueued = true;
    QPointer<SessionTranscriptList> self(this);
    runDeferred([self] {
        if (!self)
            return;
        // Cleared before settling, so a request raised meanwhile queues a new run instead of being
        // lost.
        self->m_settleQueued = false;
        self->settleRows();
    });
}

// Takes over the controller's items. The order matters: the anchor is read while view and rows
// still agree, old content is compared before m_rows is replaced, and m_rows is replaced before
// setKeys(), after which the list measures and paints from it by row number.
void SessionTranscriptList::sync()
{
    if (!m_controller)
        return;
    const auto& items = m_controller->items();
    // What is on screen stays where it is unless the user reads the newest end.
    const ListAnchor anchor = readingAnchor(false);
    // Points into m_rows, so the map must not be used once m_rows has been replaced below.
    QHash<QString, const TranscriptListItem*> before;
    for (const auto& row : m_rows)
        before.insert(row.key, &row);
    // The controller lists the newest item first: c, b, a becomes a, b, c.
    std::vector<TranscriptListItem> rows(items.rbegin(), items.rend());
    QStringList keys;
    keys.reserve(qsizetype(rows.size()));
    QSet<QString> changed;
    for (const auto& row : rows) {
        keys.append(row.key);
        const auto* was = before.value(row.key);
        // New keys count as changed too. Rows with equal content keep their layout, so one more
        // message doesn't rebuild the others.
        if (!was || !(was->content == row.content))
            changed.insert(row.key);
    }
    for (const QString& key : changed)
        forgetLayout(key);
    const QSet<QString> present(keys.cbegin(), keys.cend());
    // Removes the entries of keys that left the transcript. Without this the caches would keep
    // growing and laidOutRows() would count rows that are gone.
    const auto keepPresent = [&](auto& byKey) {
        for (auto it = byKey.begin(); it != byKey.end();)
            it = present.contains(it.key()) ? std::next(it) : byKey.erase(it);
    };
    keepPresent(m_layouts);
    keepPresent(m_estimates);
    // The first and last rows carry the list's padding.
    if (!m_rows.empty() && !rows.empty() && m_rows.front().key != rows.front().key)
        changed.insert(m_rows.front().key);
    // A row that merely lost the first place was marked as changed after the layouts were dropped.
    // It is measured again but keeps its layout, as the padding isn't part of it.
    m_rows = std::move(rows);
    setKeys(keys, [&](const QString& key) { return changed.contains(key); });
    restoreAnchor(anchor);
    settleRows();
    scheduleOlderCheck();
}

// Deferred so that the controller sees the scroll value after all changes of this turn, and at
// most one check is pending at a time. Both the list and the controller may be gone by then, so
// each is tested again.
void SessionTranscriptList::scheduleOlderCheck()
{
    if (m_olderQueued || !m_controller)
        return;
    m_olderQueued = true;
    QPointer<SessionTranscriptList> self(this);
    runDeferred([self] {
        if (!self)
            return;
        self->m_olderQueued = false;
        if (!self->m_controller)
            return;
        ++self->m_olderChecks;
        // While the list is hidden or empty its scroll value says nothing about reading near the
        // oldest end, and the controller is told so.
        const bool hasPosition = self->isVisible() && !self->m_rows.empty();
        self->m_controller->runOlderCheck(hasPosition, self->verticalScrollBar()->value());
    });
}

// Only the last row carries the inset, so the keys stay the same and just that row is measured
// again. A list at its newest end follows through the range handler.
void SessionTranscriptList::setBottomInset(int inset)
{
    if (inset == m_bottomInset)
        return;
    m_bottomInset = inset;
    if (!m_rows.empty())
        setKeys(keys(), [&](const QString& key) { return key == m_rows.back().key; });
}

void SessionTranscriptList::scrollToNewest()
{
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

// Existing layouts keep serving as height guesses after a change of width. The real ones come with
// the queued settle, outside the resize.
void SessionTranscriptList::resizeEvent(QResizeEvent* event)
{
    PaintedListView::resizeEvent(event);
    scheduleDelayedItemsLayout();
    queueSettle();
    scheduleOlderCheck();
}

void SessionTranscriptList::updateGeometries()
{
    {
        // The scroll bar's range moves here: its value changes must not lay the view out again.
        const QScopedValueRollback inGeometries(m_inGeometries, true);
        PaintedListView::updateGeometries();
    }
    // The list grows from its newest end: rows shorter than the view sit at the bottom.
    const int top = viewportMargins().top();
    // Adding the current margin back gives the full height, so the result doesn't depend on the
    // margin already set. With a full height of 600 and content of 450 the gap is 150; the next
    // call computes 450 + 150 - 450, again 150, and stops there.
    const int gap = std::max(0, viewport()->height() + top - contentsSize().height());
    if (gap != top)
        setViewportMargins(0, gap, 0, 0);
}

// A page step leaves 40 pixels of overlap so the reader keeps the thread: 560 in a viewport of
// 600, and never less than 40. The scroll bar clamps the value at both ends.
void SessionTranscriptList::keyPressEvent(QKeyEvent* event)
{
    QScrollBar* bar = verticalScrollBar();
    switch (event->key()) {
    case Qt::Key_PageUp:
        bar->setValue(bar->value() - std::max(40, viewport()->height() - 40));
        event->accept();
        return;
    case Qt::Key_PageDown:
        bar->setValue(bar->value() + std::max(40, viewport()->height() - 40));
        event->accept();
        return;
    case Qt::Key_End:
        scrollToNewest();
        event->accept();
        return;
    case Qt::Key_Home:
        bar->setValue(0);
        event->accept();
        return;
    default:
        PaintedListView::keyPressEvent(event);
    }
}

void SessionTranscriptList::mousePressEvent(QMouseEvent* event)
{
    // Reset on each press, so a flag left by a press whose release never arrived can't swallow
    // this one's release.
    m_longPressFired = false;
    if (event->button() == Qt::LeftButton) {
        const int row = indexAt(event->position().toPoint()).row();
        if (row >= 0) {
            m_longPress.start(theme().session.longPressMs, [this, row] {
                m_longPressFired = true;
                openCopySheet(row);
            });
        }
    }
    PaintedListView::mousePressEvent(event);
}

// Ends the long-press wait. If the press has already opened the sheet, the release is kept from
// the base class, so one press doesn't have two effects.
void SessionTranscriptList::mouseReleaseEvent(QMouseEvent* event)
{
    m_longPress.cancel();
    if (m_longPressFired) {
        m_longPressFired = false;
        event->accept();
        return;
    }
    PaintedListView::mouseReleaseEvent(event);
}

void SessionTranscriptList::contextMenuEvent(QContextMenuEvent* event)
{
    const int row = indexAt(event->pos()).row();
    if (row >= 0)
        openCopySheet(row);
    // Accepted off the rows too, so the event doesn't travel on to the parent.
    event->accept();
}

// Only message rows have text to copy; echo, tool, footer and load-older rows are ignored. The
// text goes into the coroutine by value, so a sync() may replace the rows while the sheet is open.
void SessionTranscriptList::openCopySheet(int viewRow)
{
    if (viewRow < 0 || viewRow >= int(m_rows.size()))
        return;
    const auto* message = std::get_if<TranscriptMessageItem>(&m_rows[size_t(viewRow)].content);
    if (!message || message->message.text.isEmpty())
        return;
    spawn(runCopySheet(QPointer<QWidget>(this), message->message.text));
}

// Names and inputs are parallel lists that may differ in length: a missing name becomes an empty
// string, while a missing or empty input opens nothing.
void SessionTranscriptList::openToolInput(const MobileToolActivity& activity, int index)
{
    if (index < 0 || index >= activity.toolInputs.size() || activity.toolInputs[index].isEmpty())
        return;
    spawn(runToolInputSheet(QPointer<QWidget>(this), activity.toolNames.value(index), activity.toolInputs[index]));
}

void SessionTranscriptList::onRowClicked(int viewRow, QPointF inRow)
{
    if (!m_controller || viewRow < 0 || viewRow >= int(m_rows.size()))
        return;
    const auto& t = theme().session;
    const auto& item = m_rows[size_t(viewRow)];
    // Undoes the offset the painter applied, giving the coordinates in which the layout's parts
    // were placed.
    const QPointF local = inRow - QPointF(t.padLeft, viewRow == 0 ? t.padTop : 0);
    const TranscriptRowHit hit = layoutFor(viewRow, viewport()->width()).hitTest(local);
    using K = TranscriptRowHit::Kind;
    switch (hit.kind) {
    case K::Image: {
        QList<QByteArray> images;
        if (const auto* m = std::get_if<TranscriptMessageItem>(&item.content))
            images = m->message.images;
        else if (const auto* e = std::get_if<TranscriptEchoItem>(&item.content))
            images = e->images;
        // The index counts within the row's own image list, as layoutThumbs() numbered it, and is
        // checked before use.
        if (hit.index >= 0 && hit.index < images.size())
            spawn(showImagePreview(this, images[hit.index]));
        break;
    }
    case K::Link: {
        const auto* m = std::get_if<TranscriptMessageItem>(&item.content);
        if (!m || !hit.link)
            break;
        MarkdownLite* md = m_controller->canReadSessionFile() ? m_markdown : m_plainMarkdown;
        // One hidden view serves all messages, so it gets this message's text before the link is
        // activated. The choice of view must match envFor(), which made the spans.
        md->setText(m->message.text);
        md->activate(*hit.link);
        break;
    }
    case K::ToolPill: {
        if (m_storage) {
            // The pill stays under the pointer; the row opens or closes below it.
            const ListAnchor anchor = m_atNewest
                ? readingAnchor(false)
                : ListAnchor { ListAnchor::Kind::RowTop, item.key, visualRect(model()->index(viewRow, 0)).top() };
            const QString key = item.key;
            (*m_storage)[key] = !m_storage->value(key, false);
            // The old layout was made for the other state. Building the new one right away lets
            // setKeys() measure the real height instead of an estimate.
            forgetLayout(key);
            layoutFor(viewRow, viewport()->width());
            setKeys(keys(), [&](const QString& k) { return k == key; });
            restoreAnchor(anchor);
            settleRows();
        }
        break;
    }
    case K::ToolDetail:
        if (const auto* tool = std::get_if<TranscriptToolItem>(&item.content))
            openToolInput(tool->activity, hit.index);
        break;
    case K::Retry:
        m_controller->transcript()->request();
        break;
    case K::LoadOlder:
        m_controller->transcript()->loadOlder();
        break;
    case K::None:
        break;
    }
}

} // namespace pelican
