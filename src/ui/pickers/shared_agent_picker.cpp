/*
 * Searches and pages through the agents that m_spec.loader supplies and hands a clicked one to
 * onSelect. Edits wait for a debounce, while Enter or a click on the failure row searches at once;
 * scrolling near the end or clicking the last row asks for the next page. Both paths run through
 * load, which gathers agents in m_agents and calls rebuild to derive m_rows, the snapshot that
 * painting, row heights and clicks read. m_generation ties each load to the search it belongs to,
 * so a late answer to an older search is dropped.
 */
#include "ui/pickers/shared_agent_picker.h"

#include "core/spawn.h"
#include "core/text.h"
#include "ui/im/agent_avatar.h"
#include "ui/im/painted_photos.h"
#include "ui/kit/controls/busy_spinner.h"
#include "ui/kit/lists/painted_list_view.h"
#include "ui/pickers/picker_parts.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

/// Lives in the directory for the hub's own checks; no user should ever be offered it.
const QString kInternalTestAgent = u"hub-mini-e2e-v1"_s;

// The id is trimmed before both tests, so a blank id or the internal one padded with spaces is
// turned away too.
bool offered(const ImAgent& agent)
{
    const QString id = unicodeTrim(agent.agentId);
    return agent.shared && !id.isEmpty() && id != kInternalTestAgent;
}

// Falls back to the id when the display name is blank, so an offered agent always has something to
// show.
QString agentName(const ImAgent& agent)
{
    const QString name = unicodeTrim(agent.displayName);
    return name.isEmpty() ? unicodeTrim(agent.agentId) : name;
}

class DefaultFactory : public SharedAgentPickerFactory {
public:
    QWidget* create(SharedAgentPickerSpec spec, QWidget* parent) const override
    {
        return new SharedAgentPicker(std::move(spec), parent);
    }
};

} // namespace

std::shared_ptr<const SharedAgentPickerFactory> defaultSharedAgentPickerFactory()
{
    // Created on the first call and shared by all callers afterwards; the language makes this
    // initialisation thread-safe.
    static const auto factory = std::make_shared<const DefaultFactory>();
    return factory;
}

void paintSharedAgentFace(QPainter& p, const PaintContext& ctx, const QRectF& box, const QString& runtimeKind,
    const std::optional<QString>& avatarUrl, PaintedPhotos* photos)
{
    paintAgentFace(p, ctx, box, runtimeKind, avatarUrl, photos);
}

SharedAgentPicker::SharedAgentPicker(SharedAgentPickerSpec spec, QWidget* parent)
    : QWidget(parent)
    , m_spec(std::move(spec))
{
    setObjectName(u"shared-agent-picker"_s);
    setEnabled(m_spec.enabled);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_search = makePickerSearchField(u"shared-agent-search"_s, u"搜索 Shared Agent"_s);
    m_loadingMark = new BusySpinner(pickerTokens().accent, 16);
    m_loadingMark->setObjectName(u"shared-agent-loading-mark"_s);
    m_loadingMark->setAccessibleName(u"正在加载"_s);
    m_loadingMark->hide();
    auto* head = new QHBoxLayout;
    head->setContentsMargins(12, 10, 12, 6);
    head->setSpacing(8);
    head->addWidget(m_search, 1);
    head->addWidget(m_loadingMark);
    column->addLayout(head);
    m_list = new PaintedListView;
    m_list->setObjectName(u"shared-agent-list"_s);
    m_photos = new PaintedPhotos(m_list->viewport());
    m_list->setPainter(
        [this](QPainter& p, const PaintContext& ctx, const QRectF& box, int row) {
            if (row >= 0 && row < m_rows.size())
                paintRow(p, ctx, box, m_rows[row]);
        },
        [this](int row, int) {
            if (row < 0 || row >= m_rows.size())
                return 0;
            // Agents take 60, the load-more row 48 and the loading, empty and failed rows 72.
            // paintRow centres its content in whatever height it is given, so these can change on
            // their own.
            return m_rows[row].kind == Row::Kind::Agent ? 60 : m_rows[row].kind == Row::Kind::More ? 48 : 72;
        },
        [this](int row) {
            if (row < 0 || row >= m_rows.size())
                return QString();
            const Row& r = m_rows[row];
            switch (r.kind) {
            case Row::Kind::Agent:
                // A selected agent called "Planner" reads as "Planner，Agent，已选择".
                return agentName(r.agent) + u"，Agent"_s + (r.selected ? u"，已选择"_s : QString());
            case Row::Kind::Loading:
                return u"正在加载…"_s;
            case Row::Kind::Empty:
                return u"没有可用的 Shared Agent"_s;
            case Row::Kind::Failed:
                return u"加载失败，点此重试"_s;
            case Row::Kind::More:
                return u"加载更多"_s;
            }
            return QString();
        });
    column->addWidget(m_list, 1);
    connect(m_search, &QLineEdit::textChanged, this, &SharedAgentPicker::onEdited);
    connect(m_list, &PaintedListView::rowClicked, this, &SharedAgentPicker::onRowClicked);
    // A list too short to scroll sends no value changes, so there the load-more row is the way to
    // the next page.
    connect(m_list->verticalScrollBar(), &QScrollBar::valueChanged, this, &SharedAgentPicker::onScrolled);
    setTabOrder(m_search, m_list);
    // Focus given to the picker lands in the search field.
    setFocusProxy(m_search);
    // Comes last, because load reads the search text and rebuild touches the spinner and the list.
    searchNow();
}

SharedAgentPicker::~SharedAgentPicker()
{
    // The waiting callback holds this, so it must not fire once the picker is gone.
    m_debounce.cancel();
    ++m_generation;
}

// Blank gives "Shared Agent", "connector" gives "Beacon · Shared", and any other kind is shown as
// it is, so "python" gives "python · Shared".
QString SharedAgentPicker::runtimeLabel(const QString& runtimeKind)
{
    const QString kind = unicodeTrim(runtimeKind);
    if (kind.isEmpty())
        return u"Shared Agent"_s;
    if (kind == u"connector"_s)
        return u"Beacon · Shared"_s;
    return kind + u" · Shared"_s;
}

void SharedAgentPicker::onEdited(const QString&)
{
    // Each edit restarts the delay, so a burst of typing ends in one search for the final text.
    m_debounce.cancel();
    m_debounce.start(m_spec.debounceMs, [this] { searchNow(); });
}

void SharedAgentPicker::onScrolled(int value)
{
    // One scroll gesture sends many values; the loading test keeps each of them from asking for a
    // page.
    if (!m_loading && m_nextCursor && value >= m_list->verticalScrollBar()->maximum() - kEndlessScrollPx)
        loadMore();
}

void SharedAgentPicker::searchNow()
{
    // Enter can arrive while a debounce is pending; without the cancel the same search would run a
    // second time when the delay ends.
    m_debounce.cancel();
    spawn(load(true));
}

void SharedAgentPicker::loadMore()
{
    if (m_loading || !m_nextCursor)
        return;
    spawn(load(false));
}

// Runs one request from start to finish. With reset it begins a new search, and without it
// continues from m_nextCursor. The old agents stay listed while a new search runs and are cleared
// only once its page has arrived, so the list does not blink empty between searches.
Task<> SharedAgentPicker::load(bool reset)
{
    // A next page never overlaps another load; a new search always starts.
    if (!reset && m_loading)
        co_return;
    if (reset) {
        // Outdates every load still waiting. The cursor goes too, as it belongs to the previous
        // search.
        ++m_generation;
        m_nextCursor.reset();
    }
    const quint64 generation = m_generation;
    // Kept as a local copy because the answer's cursor is compared with it after the await.
    const std::optional<QString> cursor = reset ? std::nullopt : m_nextCursor;
    m_loading = true;
    m_failed = false;
    rebuild();
    // The picker may be destroyed while the loader works; the guarded pointer lets the resumed
    // coroutine notice.
    QPointer<SharedAgentPicker> self(this);
    std::optional<ImAgentPage> page;
    try {
        if (m_spec.loader) {
            auto loading = m_spec.loader(unicodeTrim(m_search->text()), cursor, m_spec.pageSize);
            page = co_await std::move(loading);
        }
    } catch (...) {
        // A thrown error, like an absent loader, leaves page empty and so takes the failure path
        // below.
        page.reset();
    }
    // The pointer is tested first, since reading m_generation of a destroyed picker would be
    // invalid. An outdated load also leaves m_loading alone, because that flag now belongs to the
    // newer search.
    if (!self || generation != m_generation)
        co_return; // a newer search owns the list
    m_loading = false;
    if (!page) {
        // A failed next page leaves m_nextCursor as it was, so the load-more row remains and can
        // ask for the same page again.
        m_failed = true;
        rebuild();
        co_return;
    }
    if (reset) {
        m_agents.clear();
        m_agentAt.clear();
    }
    for (const auto& agent : page->agents) {
        if (!offered(agent))
            continue;
        // m_agentAt maps an id to its index in m_agents, so an agent seen again is refreshed in
        // place. If A and B are followed by a page with B and C, B is replaced at index 1 and C is
        // added at 2. At the kMaxAgents limit, known agents are still refreshed but new ones are
        // skipped.
        if (const auto at = m_agentAt.constFind(agent.agentId); at != m_agentAt.constEnd()) {
            m_agents[*at] = agent;
        } else if (m_agents.size() < kMaxAgents) {
            m_agentAt.insert(agent.agentId, int(m_agents.size()));
            m_agents.append(agent);
        }
    }
    const QString next = page->nextCursor ? unicodeTrim(*page->nextCursor) : QString();
    // A repeated cursor would offer the same page forever.
    const bool stuck = cursor && next == *cursor;
    // Paging ends when the list is full, when the next cursor is missing or blank, or when it
    // repeats: a request for "p2" answered with "p2" stops here. The first page has no cursor to
    // repeat.
    m_nextCursor = m_agents.size() < kMaxAgents && !stuck && !next.isEmpty() ? std::optional<QString>(next)
                                                                             : std::nullopt;
    rebuild();
}

void SharedAgentPicker::rebuild()
{
    m_loadingMark->setVisible(m_loading);
    QList<Row> rows;
    const auto stateRow = [](Row::Kind kind, QString key) {
        Row r;
        r.kind = kind;
        r.key = std::move(key);
        return r;
    };
    // The failed, loading and empty rows stand in only while no agents are held. With agents
    // listed, a running load shows in the spinner and in the busy load-more row instead.
    if (m_agents.isEmpty()) {
        if (m_failed)
            rows.append(stateRow(Row::Kind::Failed, u"shared-agent-error"_s));
        else if (m_loading)
            rows.append(stateRow(Row::Kind::Loading, u"shared-agent-loading"_s));
        else
            rows.append(stateRow(Row::Kind::Empty, u"shared-agent-empty"_s));
    } else {
        for (const auto& agent : m_agents) {
            Row r;
            r.kind = Row::Kind::Agent;
            r.key = u"shared-agent:"_s + agent.agentId;
            r.agent = agent;
            r.selected = m_spec.selectedAgentId && *m_spec.selectedAgentId == agent.agentId;
            rows.append(r);
        }
        if (m_nextCursor) {
            Row r = stateRow(Row::Kind::More, u"shared-agent-load-more"_s);
            r.busy = m_loading;
            rows.append(r);
        }
    }
    m_rows = std::move(rows);
    QStringList keys;
    QHash<QString, QString> after;
    // Builds a signature for each row so that setKeys can tell which kept rows need repainting.
    // The separator stops fields from running together: "ab" and "c" would otherwise equal "a" and
    // "bc".
    for (const auto& r : m_rows) {
        keys.append(r.key);
        after.insert(r.key,
            QStringList { QString::number(int(r.kind)), agentName(r.agent), r.agent.runtimeKind,
                r.selected ? u"1"_s : u"0"_s, r.busy ? u"1"_s : u"0"_s }
                .join(QChar(0x1F)));
    }
    // The callback compares with the previous signatures, so m_signatures is replaced only
    // afterwards. A new key has no old entry and therefore counts as changed.
    m_list->setKeys(keys, [&](const QString& key) { return m_signatures.value(key) != after.value(key); });
    m_signatures = std::move(after);
}

void SharedAgentPicker::onRowClicked(int index, QPointF)
{
    if (index < 0 || index >= m_rows.size())
        return;
    // Taken as a copy, because an onSelect handler that leads to a rebuild would replace m_rows
    // while row.agent is still in use.
    const Row row = m_rows[index];
    switch (row.kind) {
    case Row::Kind::Agent:
        if (isEnabled() && m_spec.onSelect)
            m_spec.onSelect(row.agent);
        break;
    case Row::Kind::More:
        loadMore();
        break;
    case Row::Kind::Failed:
        searchNow();
        break;
    default:
        break;
    }
}

void SharedAgentPicker::keyPressEvent(QKeyEvent* event)
{
    // Enter searches here; it must not reach the screen around, where it would finish.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        searchNow();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void SharedAgentPicker::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The rows are painted by hand and read isEnabled(), so a switch has to repaint the viewport
    // for the dimming to appear or go.
    if (event->type() == QEvent::EnabledChange)
        m_list->viewport()->update();
}

void SharedAgentPicker::paintRow(QPainter& p, const PaintContext& ctx, const QRectF& box, const Row& row)
{
    const auto& t = pickerTokens();
    const qreal side = 14;
    // Moves the origin to the row's corner, so all positions below are local to the row; the
    // matching restore also undoes the opacity set for disabled agents.
    p.save();
    p.translate(box.topLeft());
    const qreal w = box.width();
    const qreal h = box.height();
    p.setRenderHint(QPainter::Antialiasing);
    switch (row.kind) {
    case Row::Kind::Agent: {
        if ((ctx.hovered || ctx.focused || row.selected) && isEnabled()) {
            p.setPen(Qt::NoPen);
            p.setBrush(t.hover);
            p.drawRoundedRect(QRectF(4, 2, w - 8, h - 4), 10, 10);
        }
        if (!isEnabled())
            p.setOpacity(0.55);
        paintSharedAgentFace(p, ctx, QRectF(side, (h - 40) / 2, 40, 40), row.agent.runtimeKind, row.agent.avatarUrl, m_photos);
        const qreal mark = 18;
        const QRectF end(w - side - mark, (h - mark) / 2, mark, mark);
        if (row.selected)
            paintPickerCheck(p, end, true, false, isEnabled());
        else
            paintPickerChevron(p, end, t.grey);
        const qreal right = end.left() - 8;
        const qreal left = side + 40 + 11;
        const QFont nameFont = ctx.font(15, 600);
        const QFont subFont = ctx.font(12);
        const qreal nh = QFontMetricsF(nameFont).height();
        const qreal sh = QFontMetricsF(subFont).height();
        // Centres name and label as one block: heights of 20 and 16 in a row of 60 start at 12.
        const qreal top = (h - nh - sh) / 2;
        drawElided(p, QRectF(left, top, right - left, nh), agentName(row.agent), nameFont, t.ink);
        drawElided(p, QRectF(left, top + nh, right - left, sh), runtimeLabel(row.agent.runtimeKind), subFont, t.grey);
        break;
    }
    case Row::Kind::Loading:
    case Row::Kind::Empty:
        drawElided(p, QRectF(side, 0, w - 2 * side, h),
            row.kind == Row::Kind::Loading ? u"正在加载…"_s : u"没有可用的 Shared Agent"_s, ctx.font(12.5), t.grey,
            Qt::AlignCenter);
        break;
    case Row::Kind::Failed:
    case Row::Kind::More: {
        const QString text = row.kind == Row::Kind::Failed ? u"加载失败，点此重试"_s : u"加载更多"_s;
        const QFont font = ctx.font(13, 600);
        // Leaves 16 pixels on either side of the text; the height of 34 with a corner radius of 17
        // makes the ends half circles.
        const qreal bw = QFontMetricsF(font).horizontalAdvance(text) + 32;
        const QRectF button((w - bw) / 2, (h - 34) / 2, bw, 34);
        // "加载更多" waits while a page loads.
        const QColor ink = row.busy ? t.grey : t.accent;
        p.setPen(QPen(ink, 1));
        p.setBrush(ctx.hovered && !row.busy ? t.hover : QColor(Qt::transparent));
        p.drawRoundedRect(button, 17, 17);
        drawElided(p, button, text, font, ink, Qt::AlignCenter);
        break;
    }
    }
    p.restore();
}

} // namespace pelican
