/*
 * Keeps a list of routes in step with a `QStackedLayout` and animates pages sliding in on a push
 * and out on a pop. Both directions share one animation, so each push or pop first brings a
 * running slide to its end through `finishSlide`. A pushed page's future is completed when its
 * route is popped, when its page is destroyed by other code, or when the navigator goes. A popped
 * page leaves the list and the layout at once, but its widget can live on until its slide has
 * ended.
 */
#include "ui/kit/navigation/navigator.h"

#include "core/deferred.h"
#include "ui/kit/navigation/reduced_motion.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QStackedLayout>

#include <algorithm>
#include <cmath>

namespace pelican {

namespace {

// Goes through `runDeferred` instead of completing in place, so that code waiting for the answer
// does not run in the middle of a pop or of the destructor. The lambda holds its own completer, as
// the route may be gone by then.
void answerLater(Completer<std::optional<QVariant>> done, std::optional<QVariant> value)
{
    runDeferred([done, value = std::move(value)]() mutable { done.complete(std::move(value)); });
}

} // namespace

RoutePopGuard::RoutePopGuard(std::function<bool()> canPop, std::function<void()> onRefused, QWidget* page)
    : QObject(page)
    , m_canPop(std::move(canPop))
    , m_onRefused(std::move(onRefused))
{
}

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
        // The base class destroys the child pages after `m_routes` is gone; without this their
        // `destroyed` signal could still lead to `onPageDestroyed`.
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
    finishSlide();
    // Read before the new route is added, since `currentPage` answers with the last one. It is
    // null for the root, which therefore appears without a slide.
    QWidget* under = currentPage();
    Route route { page, std::move(options.name), {}, options.slideOutMs };
    // Taken before the route is moved into the list.
    auto future = route.done.future();
    m_routes.push_back(std::move(route));
    m_stack->addWidget(page);
    m_stack->setCurrentWidget(page);
    connect(page, &QObject::destroyed, this, &Navigator::onPageDestroyed);
    if (under)
        slideIn(page, motionDuration(this, options.slideInMs));
    Q_EMIT routesChanged();
    return future;
}

void Navigator::slideIn(QWidget* page, int ms)
{
    if (ms <= 0 || m_routes.size() < 2)
        return;
    // The route below shows through until the page has slid over it.
    QWidget* under = m_routes[m_routes.size() - 2].page;
    // Making the new page current hid this one in the stack, so it has to be shown again by hand;
    // `finishSlide` hides it afterwards.
    if (under) {
        under->setGeometry(rect());
        under->show();
    }
    // Lay the stack out now, so that a pending layout does not put the page back meanwhile.
    m_stack->activate();
    page->setGeometry(rect().translated(width(), 0));
    page->raise();
    m_sliding = page;
    m_slide.start(ms, QEasingCurve(QEasingCurve::OutCubic),
        [this](qreal v) {
            // At a width of 400, a `v` of 0.25 puts the page at x = 300, and 1 puts it at 0.
            if (m_sliding)
                m_sliding->move(int(std::lround(width() * (1 - v))), 0);
        },
        [this] { finishSlide(); });
}

void Navigator::slideOut(QWidget* page, int ms)
{
    // The page has already left the stack, so it is placed by hand and raised over the page now
    // current. Clicks pass through it to that page.
    m_leaving = page;
    page->setAttribute(Qt::WA_TransparentForMouseEvents);
    page->setGeometry(rect());
    page->show();
    page->raise();
    m_slide.start(ms, QEasingCurve(QEasingCurve::OutCubic),
        [this](qreal v) {
            if (m_leaving)
                m_leaving->move(int(std::lround(width() * v)), 0);
        },
        [this] { finishSlide(); });
}

void Navigator::finishSlide()
{
    // Serves both as the normal end of a slide and as a way to cut one short, and does no harm
    // when none is running.
    m_slide.cancel();
    if (m_sliding) {
        m_sliding->setGeometry(rect());
        m_sliding = nullptr;
    }
    if (m_leaving) {
        m_leaving->hide();
        m_leaving->deleteLater();
        m_leaving = nullptr;
    }
    for (const auto& route : m_routes) {
        // Hides the covered page that `slideIn` had shown. In `popTop` the popped route is off the
        // list by now, so the page about to be revealed counts as current.
        if (route.page && route.page != currentPage())
            route.page->hide();
    }
}

bool Navigator::maybePop()
{
    if (!canPop())
        return false;
    if (QWidget* top = currentPage()) {
        // Direct children only: a guard belongs to the page that is its parent, so one deeper
        // inside, such as in a nested navigator, does not block this pop. `pop`, `popPage` and
        // `popUntil` do not ask the guard.
        auto* guard = top->findChild<RoutePopGuard*>(QString(), Qt::FindDirectChildrenOnly);
        if (guard && !guard->allowsPop()) {
            guard->refused();
            return false;
        }
    }
    return pop();
}

void Navigator::keyPressEvent(QKeyEvent* event)
{
    // A refused pop still uses up the key. With nothing to pop, the base class ignores the event,
    // so a parent widget can handle it.
    if (event->key() == Qt::Key_Back && canPop()) {
        maybePop();
        return;
    }
    QWidget::keyPressEvent(event);
}

void Navigator::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::BackButton && canPop()) {
        maybePop();
        return;
    }
    QWidget::mousePressEvent(event);
}

void Navigator::resizeEvent(QResizeEvent* event)
{
    // The slide's pages were placed for the old size, so it ends at once instead of following the
    // resize.
    finishSlide();
    QWidget::resizeEvent(event);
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
    // The search starts after the root, so asking for the root's page returns false.
    auto it = std::find_if(m_routes.begin() + 1, m_routes.end(),
        [page](const Route& r) { return r.page == page; });
    if (it == m_routes.end())
        return false;
    // With five routes and index 2, routes 4 and 3 go first with no answer, then route 2 gets
    // `result`. Each pop ends the slide of the one before, so only the last can be seen sliding.
    const auto index = size_t(it - m_routes.begin());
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
    // No name is kept, so popping goes on until `canPop` says no.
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
    // Starts at `context` itself, so a navigator finds itself and a nested page finds the nearest
    // one.
    for (auto* node = context; node; node = node->parent()) {
        if (auto* nav = qobject_cast<Navigator*>(const_cast<QObject*>(node)))
            return nav;
    }
    return nullptr;
}

void Navigator::popTop(std::optional<QVariant> result)
{
    // Taken off the list before `finishSlide`, which goes by the route that is on top.
    Route route = std::move(m_routes.back());
    m_routes.pop_back();
    finishSlide();
    if (route.page) {
        // The page is deleted later on, and that must not come back through `onPageDestroyed` as a
        // second removal.
        disconnect(route.page, nullptr, this, nullptr);
        m_stack->removeWidget(route.page);
        route.page->hide();
    }
    if (!m_routes.empty() && m_routes.back().page)
        m_stack->setCurrentWidget(m_routes.back().page);
    if (route.page) {
        const int ms = motionDuration(this, route.slideOutMs);
        // A hidden navigator skips the slide and deletes the page directly.
        if (ms > 0 && isVisible())
            slideOut(route.page, ms);
        else
            route.page->deleteLater();
    }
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
