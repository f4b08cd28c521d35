/*
 * Keeps two structures in step: the list of routes, which holds names and pending answers, and the
 * stacked layout that shows the pages. The constructor pushes the root through the same path as
 * later pages, so the list holds at least one route from then on. Removal by popping goes through
 * popTop, which stays silent so that its callers can signal once per operation; a page deleted
 * from outside is handled by onPageDestroyed.
 */
#include "ui/kit/navigator.h"

#include "core/deferred.h"

#include <QStackedLayout>

#include <algorithm>

namespace pelican {

namespace {

// The completer is captured by value because the route that held it is usually gone when the
// deferred call runs.
void answerLater(Completer<std::optional<QVariant>> done, std::optional<QVariant> value)
{
    runDeferred([done, value = std::move(value)]() mutable { done.complete(std::move(value)); });
}

} // namespace

Navigator::Navigator(QWidget* root, QWidget* parent)
    : QWidget(parent)
    , m_stack(new QStackedLayout(this))
{
    m_stack->setContentsMargins(0, 0, 0, 0);
    pushRoute(root, RouteOptions { QStringLiteral("/") });
}

Navigator::~Navigator()
{
    // Pages still open answer nothing; the widgets go with this navigator.
    for (auto& route : m_routes) {
        // The base class deletes the child pages after this class's members are gone, so a
        // connection left in place would run onPageDestroyed on a dead route list.
        if (route.page)
            disconnect(route.page, nullptr, this, nullptr);
        answerLater(route.done, std::nullopt);
    }
}

Task<std::optional<QVariant>> Navigator::push(QWidget* page, RouteOptions options)
{
    auto future = pushRoute(page, std::move(options));
    co_return co_await future;
}

SharedFuture<std::optional<QVariant>> Navigator::pushRoute(QWidget* page, RouteOptions options)
{
    Route route { page, std::move(options.name), {} };
    // Taken before the route, completer included, is moved into the list.
    auto future = route.done.future();
    m_routes.push_back(std::move(route));
    m_stack->addWidget(page);
    m_stack->setCurrentWidget(page);
    connect(page, &QObject::destroyed, this, &Navigator::onPageDestroyed);
    Q_EMIT routesChanged();
    return future;
}

bool Navigator::pop(std::optional<QVariant> result)
{
    if (!canPop())
        return false;
    popTop(std::move(result));
    Q_EMIT routesChanged();
    return true;
}

bool Navigator::popPage(QWidget* page, std::optional<QVariant> result)
{
    // The search starts after the root, so asking to pop the root's page returns false.
    auto it = std::find_if(m_routes.begin() + 1, m_routes.end(),
        [page](const Route& r) { return r.page == page; });
    if (it == m_routes.end())
        return false;
    const auto index = size_t(it - m_routes.begin());
    // With root, A, B and C open, popping A gives index 1: C and B go while the size is above 2,
    // each answering nothing, then A goes with the result.
    while (m_routes.size() > index + 1)
        popTop(std::nullopt);
    popTop(std::move(result));
    Q_EMIT routesChanged();
    return true;
}

void Navigator::popUntil(const std::function<bool(const QString&)>& keep)
{
    bool popped = false;
    while (canPop() && !keep(m_routes.back().name)) {
        popTop(std::nullopt);
        popped = true;
    }
    if (popped)
        Q_EMIT routesChanged();
}

void Navigator::popPrincipalRoutes()
{
    popUntil([](const QString&) { return false; });
}

QWidget* Navigator::currentPage() const
{
    return m_routes.empty() ? nullptr : m_routes.back().page.data();
}

QString Navigator::currentName() const
{
    return m_routes.empty() ? QString() : m_routes.back().name;
}

Navigator* Navigator::of(const QObject* context)
{
    // The walk starts at the context itself and goes up the parents, so the innermost of nested
    // navigators is found.
    for (auto* node = context; node; node = node->parent()) {
        if (auto* nav = qobject_cast<Navigator*>(const_cast<QObject*>(node)))
            return nav;
    }
    return nullptr;
}

// Needs a non-empty list; callers check that a route above the root exists.
void Navigator::popTop(std::optional<QVariant> result)
{
    Route route = std::move(m_routes.back());
    m_routes.pop_back();
    if (route.page) {
        // The route has already left the list, so the page's later destruction must not trigger
        // another search for it.
        disconnect(route.page, nullptr, this, nullptr);
        m_stack->removeWidget(route.page);
        route.page->hide();
        // Deferred, since the pop may come from a handler of this very page that is still running.
        route.page->deleteLater();
    }
    if (!m_routes.empty() && m_routes.back().page)
        m_stack->setCurrentWidget(m_routes.back().page);
    answerLater(route.done, std::move(result));
}

void Navigator::onPageDestroyed(QObject* page)
{
    // A page deleted by someone else leaves the stack and answers nothing.
    auto it = std::find_if(m_routes.begin(), m_routes.end(),
        [page](const Route& r) { return r.page.isNull() || r.page.data() == page; });
    if (it == m_routes.end() || it == m_routes.begin())
        return;
    answerLater(it->done, std::nullopt);
    m_routes.erase(it);
    if (!m_routes.empty() && m_routes.back().page)
        m_stack->setCurrentWidget(m_routes.back().page);
    Q_EMIT routesChanged();
}

} // namespace pelican
