#include "ui/pickers/shared_agent_picker.h"

#include "core/spawn.h"
#include "core/text.h"
#include "ui/im/agent_avatar.h"
#include "ui/kit/painted_list_view.h"
#include "ui/pickers/picker_parts.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QSet>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

/// Lives in the directory for the hub's own checks; no user should ever be offered it.
const QString kInternalTestAgent = u"hub-mini-e2e-v1"_s;

bool offered(const ImAgent& agent)
{
    const QString id = unicodeTrim(agent.agentId);
    return agent.shared && !id.isEmpty() && id != kInternalTestAgent;
}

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
    static const auto factory = std::make_shared<const DefaultFactory>();
    return factory;
}

void paintSharedAgentFace(QPainter& p, const PaintContext& ctx, const QRectF& box, const QString& runtimeKind,
    QWidget* owner)
{
    // One hidden face per runtime family and size, kept by the widget that paints it.
    const QString name = u"agent-face:%1:%2"_s.arg(runtimeKind).arg(box.width());
    auto* face = owner->findChild<AgentAvatar*>(name, Qt::FindDirectChildrenOnly);
    if (!face) {
        face = new AgentAvatar(runtimeKind, box.width(), std::nullopt, owner);
        face->setObjectName(name);
        face->hide();
    }
    p.save();
    p.translate(box.topLeft());
    face->paint(p, ctx);
    p.restore();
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
    m_search = makePickerSearchField(u"shared-agent-search"_s, u"搜索 Agent"_s);
    auto* head = new QVBoxLayout;
    head->setContentsMargins(12, 10, 12, 6);
    head->addWidget(m_search);
    column->addLayout(head);
    m_list = new PaintedListView;
    m_list->setObjectName(u"shared-agent-list"_s);
    m_list->setPainter(
        [this](QPainter& p, const PaintContext& ctx, const QRectF& box, int row) {
            if (row >= 0 && row < m_rows.size())
                paintRow(p, ctx, box, m_rows[row]);
        },
        [this](int row, int) {
            if (row < 0 || row >= m_rows.size())
                return 0;
            return m_rows[row].kind == Row::Kind::Agent ? 60 : m_rows[row].kind == Row::Kind::More ? 48 : 72;
        },
        [this](int row) {
            if (row < 0 || row >= m_rows.size())
                return QString();
            const Row& r = m_rows[row];
            switch (r.kind) {
            case Row::Kind::Agent:
                return r.selected ? agentName(r.agent) + u"，已选择"_s : agentName(r.agent);
            case Row::Kind::Loading:
                return u"正在加载"_s;
            case Row::Kind::Empty:
                return m_query.isEmpty() ? u"暂无可用的 Shared Agent"_s : u"没有匹配的 Agent"_s;
            case Row::Kind::Failed:
                return u"Agent 列表加载失败，重试"_s;
            case Row::Kind::More:
                return u"加载更多"_s;
            }
            return QString();
        });
    column->addWidget(m_list, 1);
    connect(m_search, &QLineEdit::textChanged, this, &SharedAgentPicker::onEdited);
    connect(m_list, &PaintedListView::rowClicked, this, &SharedAgentPicker::onRowClicked);
    setTabOrder(m_search, m_list);
    setFocusProxy(m_search);
    searchNow();
}

SharedAgentPicker::~SharedAgentPicker()
{
    m_debounce.cancel();
    ++m_generation;
}

void SharedAgentPicker::onEdited(const QString&)
{
    m_debounce.cancel();
    m_debounce.start(m_spec.debounceMs, [this] { searchNow(); });
}

void SharedAgentPicker::searchNow()
{
    m_debounce.cancel();
    m_query = unicodeTrim(m_search->text());
    const quint64 generation = ++m_generation;
    m_agents.clear();
    m_nextCursor.reset();
    m_loading = true;
    m_loadingMore = false;
    m_failed = false;
    m_moreFailed = false;
    rebuild();
    spawn(load(m_query, std::nullopt, generation));
}

void SharedAgentPicker::loadMore()
{
    if (m_loading || m_loadingMore || !m_nextCursor)
        return;
    m_loadingMore = true;
    m_moreFailed = false;
    rebuild();
    spawn(load(m_query, m_nextCursor, m_generation));
}

Task<> SharedAgentPicker::load(QString query, std::optional<QString> cursor, quint64 generation)
{
    QPointer<SharedAgentPicker> self(this);
    std::optional<ImAgentPage> page;
    try {
        if (m_spec.loader) {
            auto loading = m_spec.loader(query, cursor, m_spec.pageSize);
            page = co_await std::move(loading);
        }
    } catch (...) {
        page.reset();
    }
    if (!self || generation != m_generation)
        co_return; // a newer search owns the list
    const bool more = cursor.has_value();
    m_loading = false;
    m_loadingMore = false;
    if (!page) {
        (more ? m_moreFailed : m_failed) = true;
        rebuild();
        co_return;
    }
    QSet<QString> seen;
    for (const auto& a : m_agents)
        seen.insert(a.agentId);
    for (const auto& agent : page->agents) {
        if (m_agents.size() >= kMaxAgents)
            break;
        if (!offered(agent) || seen.contains(unicodeTrim(agent.agentId)))
            continue;
        ImAgent kept = agent;
        kept.agentId = unicodeTrim(agent.agentId);
        seen.insert(kept.agentId);
        m_agents.append(std::move(kept));
    }
    // A repeated cursor would offer the same page forever.
    const bool stuck = page->nextCursor && cursor && *page->nextCursor == *cursor;
    m_nextCursor = m_agents.size() < kMaxAgents && !stuck && page->nextCursor && !page->nextCursor->isEmpty()
        ? page->nextCursor
        : std::nullopt;
    rebuild();
}

void SharedAgentPicker::rebuild()
{
    QList<Row> rows;
    const auto stateRow = [](Row::Kind kind, QString key) {
        Row r;
        r.kind = kind;
        r.key = std::move(key);
        return r;
    };
    if (m_loading) {
        rows.append(stateRow(Row::Kind::Loading, u"shared-agent-loading"_s));
    } else if (m_failed) {
        rows.append(stateRow(Row::Kind::Failed, u"shared-agent-error"_s));
    } else if (m_agents.isEmpty() && !m_nextCursor) {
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
            r.busy = m_loadingMore;
            rows.append(r);
        }
    }
    m_rows = std::move(rows);
    QStringList keys;
    QHash<QString, QString> after;
    for (const auto& r : m_rows) {
        keys.append(r.key);
        after.insert(r.key,
            QStringList { QString::number(int(r.kind)), agentName(r.agent), r.agent.runtimeKind,
                r.selected ? u"1"_s : u"0"_s, r.busy ? u"1"_s : u"0"_s, m_moreFailed ? u"1"_s : u"0"_s,
                m_query }
                .join(QChar(0x1F)));
    }
    m_list->setKeys(keys, [&](const QString& key) { return m_signatures.value(key) != after.value(key); });
    m_signatures = std::move(after);
}

void SharedAgentPicker::onRowClicked(int index, QPointF)
{
    if (index < 0 || index >= m_rows.size())
        return;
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
    if (event->type() == QEvent::EnabledChange)
        m_list->viewport()->update();
}

void SharedAgentPicker::paintRow(QPainter& p, const PaintContext& ctx, const QRectF& box, const Row& row)
{
    const auto& t = pickerTokens();
    const qreal side = 14;
    p.save();
    p.translate(box.topLeft());
    const qreal w = box.width();
    const qreal h = box.height();
    p.setRenderHint(QPainter::Antialiasing);
    switch (row.kind) {
    case Row::Kind::Agent: {
        if ((ctx.hovered || ctx.focused) && isEnabled()) {
            p.setPen(Qt::NoPen);
            p.setBrush(t.hover);
            p.drawRoundedRect(QRectF(4, 2, w - 8, h - 4), 10, 10);
        }
        if (!isEnabled())
            p.setOpacity(0.55);
        paintSharedAgentFace(p, ctx, QRectF(side, (h - 40) / 2, 40, 40), row.agent.runtimeKind, m_list);
        qreal right = w - side;
        if (row.selected) {
            const QFont font = ctx.font(12, 600);
            const QString mark = u"已选择"_s;
            const qreal mw = QFontMetricsF(font).horizontalAdvance(mark) + 4;
            drawElided(p, QRectF(right - mw, 0, mw, h), mark, font, t.accent, Qt::AlignRight | Qt::AlignVCenter);
            right -= mw + 8;
        }
        const qreal left = side + 40 + 11;
        const QFont nameFont = ctx.font(15, 600);
        const QFont subFont = ctx.font(12);
        const qreal nh = QFontMetricsF(nameFont).height();
        const qreal sh = QFontMetricsF(subFont).height();
        const qreal top = (h - nh - sh) / 2;
        drawElided(p, QRectF(left, top, right - left, nh), agentName(row.agent), nameFont, t.ink);
        drawElided(p, QRectF(left, top + nh, right - left, sh), u"Shared Agent"_s, subFont, t.grey);
        break;
    }
    case Row::Kind::Loading:
        paintPickerSpinner(p, QRectF(w / 2 - 12, h / 2 - 12, 24, 24), t.accent);
        break;
    case Row::Kind::Empty:
        drawElided(p, QRectF(side, 0, w - 2 * side, h),
            m_query.isEmpty() ? u"暂无可用的 Shared Agent"_s : u"没有匹配的 Agent"_s, ctx.font(12.5), t.grey,
            Qt::AlignCenter);
        break;
    case Row::Kind::Failed:
        drawElided(p, QRectF(side, 0, w - 2 * side - 64, h), u"Agent 列表加载失败"_s, ctx.font(12.5), t.grey);
        drawElided(p, QRectF(w - side - 56, (h - 44) / 2, 56, 44), u"重试"_s, ctx.font(13, 600), t.accent,
            Qt::AlignCenter);
        break;
    case Row::Kind::More:
        if (row.busy) {
            paintPickerSpinner(p, QRectF(w / 2 - 10, h / 2 - 10, 20, 20), t.accent);
        } else {
            drawElided(p, QRectF(side, 0, w - 2 * side, h), m_moreFailed ? u"加载失败，点击重试"_s : u"加载更多"_s,
                ctx.font(13, 600), m_moreFailed ? t.danger : t.accent, Qt::AlignCenter);
        }
        break;
    }
    p.restore();
}

} // namespace pelican
