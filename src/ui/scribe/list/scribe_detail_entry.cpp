/*
 * Picks the widget for a scribe route and, for a single record, covers the asynchronous opening of
 * the runtime with a waiting view. The constructor starts an opening at once; success puts the
 * detail page on the stacked layout, an exception brings up the retry button. Whatever follows the
 * suspension first checks a life token and an attempt number, so only the newest opening of a
 * living widget touches the screen.
 */
#include "ui/scribe/list/scribe_detail_entry.h"

#include "core/spawn.h"
#include "scribe/scribe_runtime.h"
#include "ui/kit/controls/busy_spinner.h"
#include "ui/kit/paint/paint_context.h"
#include "ui/kit/style/theme.h"
#include "ui/scribe/common/scribe_palette.h"
#include "ui/scribe/common/scribe_touch.h"
#include "ui/scribe/detail/scribe_detail_page.h"
#include "ui/scribe/list/scribe_page.h"
#include "ui/workbench/workbench_page_header.h"

#include <QLabel>
#include <QStackedLayout>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace pelican {

ScribeDetailEntry::ScribeDetailEntry(Inputs inputs, QWidget* parent)
    : QWidget(parent)
    , m_in(std::move(inputs))
{
    m_stack = new QStackedLayout(this);
    m_waiting = new QWidget;
    auto* column = new QVBoxLayout(m_waiting);
    column->setContentsMargins(24, 10, 24, 0);
    WorkbenchPageHeader::Spec spec;
    spec.title = u"奥贝笔录"_s;
    column->addWidget(new WorkbenchPageHeader(std::move(spec)));
    column->addStretch(1);
    m_spinner = new BusySpinner(ScribePalette::accent(), 28);
    column->addWidget(m_spinner, 0, Qt::AlignCenter);
    auto* text = new QLabel(u"加载失败，点击重试"_s);
    text->setFont(theme().font(14, 500));
    text->setStyleSheet(u"color:#FF5E4D;padding:8px 12px"_s);
    m_retry = new DetailTouch(text, [this] { retry(); }, u"加载失败，点击重试"_s);
    m_retry->setObjectName(u"scribe-entry-retry"_s);
    column->addWidget(m_retry, 0, Qt::AlignCenter);
    column->addStretch(1);
    m_stack->addWidget(m_waiting);
    // Comes last because setState() dereferences the spinner and the retry button, which must
    // exist by then.
    retry();
}

ScribeDetailEntry::~ScribeDetailEntry() = default;

void ScribeDetailEntry::retry()
{
    // Once the page is up a retry does nothing. While an opening is still pending, a retry starts
    // another one that supersedes it.
    if (m_page)
        return;
    setState(u"opening"_s);
    spawn(open());
}

void ScribeDetailEntry::setState(const QString& state)
{
    m_state = state;
    m_spinner->setVisible(state == u"opening" || state == u"inactive");
    m_retry->setVisible(state == u"failed");
}

Task<> ScribeDetailEntry::open()
{
    // Taken before the first suspension, since the widget may be destroyed while the coroutine
    // waits. The token is tested before m_attempt, because reading that member is valid only while
    // the widget lives. If attempt 1 is pending and a retry raises m_attempt to 2, the result of 1
    // is dropped.
    const LifeToken life = m_life.token();
    const quint64 attempt = ++m_attempt;
    std::shared_ptr<ScribeRuntime> runtime;
    try {
        auto opening = ScribeRuntime::open(m_in.session, m_in.isCurrent);
        runtime = co_await std::move(opening);
    } catch (const std::exception&) {
        if (life && attempt == m_attempt)
            setState(u"failed"_s);
        co_return;
    }
    if (!life || attempt != m_attempt)
        co_return;
    if (!runtime->client().isActive()) {
        // Another account signed in meanwhile: leaving the route is the way out.
        setState(u"inactive"_s);
        co_return;
    }
    m_runtime = runtime;
    ScribeDetailPage::Inputs in;
    in.recordId = m_in.recordId;
    in.runtime = runtime;
    in.browseRecentPeople = m_in.browseRecentPeople;
    in.desktop = m_in.desktop;
    in.picker = m_in.picker;
    m_page = new ScribeDetailPage(runtime->client(), runtime->directory(), runtime->environment(), std::move(in));
    m_stack->addWidget(m_page);
    // Adding a widget to a stacked layout that already has one leaves the current widget
    // unchanged, so the switch is explicit.
    m_stack->setCurrentWidget(m_page);
    m_state = u"page"_s;
}

std::optional<qint64> scribeDetailRouteId(const QString& route)
{
    static const QString prefix = u"scribe/detail/"_s;
    if (!route.startsWith(prefix))
        return std::nullopt;
    const QStringView digits = QStringView(route).mid(prefix.size());
    // Eighteen digits stay below the qint64 maximum of 9223372036854775807, so the conversion
    // cannot overflow. Refusing a leading zero rules out "0" and spellings such as "007".
    if (digits.isEmpty() || digits.size() > 18 || digits.front() == u'0')
        return std::nullopt;
    // Accepts ASCII digits only, so signs, spaces and trailing segments fail: "scribe/detail/42/x"
    // gives no id.
    for (const QChar c : digits) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
    }
    return digits.toLongLong();
}

QWidget* scribeNativeRoutePage(const QString& route, ScribeRouteInputs inputs)
{
    if (route == u"scribe") {
        ScribePage::Inputs in;
        in.session = std::move(inputs.session);
        in.isCurrent = std::move(inputs.isCurrent);
        in.browseRecentPeople = std::move(inputs.browseRecentPeople);
        in.desktop = inputs.desktop;
        in.picker = std::move(inputs.picker);
        return new ScribePage(std::move(in));
    }
    if (const std::optional<qint64> id = scribeDetailRouteId(route)) {
        ScribeDetailEntry::Inputs in;
        in.session = std::move(inputs.session);
        in.isCurrent = std::move(inputs.isCurrent);
        in.recordId = *id;
        in.browseRecentPeople = std::move(inputs.browseRecentPeople);
        in.desktop = inputs.desktop;
        in.picker = std::move(inputs.picker);
        return new ScribeDetailEntry(std::move(in));
    }
    return nullptr;
}

} // namespace pelican
