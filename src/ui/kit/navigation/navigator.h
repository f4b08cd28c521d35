#pragma once

#include "core/completer.h"
#include "core/task.h"
#include "ui/kit/navigation/clock_animation.h"

#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QStackedLayout;

namespace pelican {

struct RouteOptions {
    /// A stable route name for `popUntil` and logs.
    QString name;
    /// The page slides in from the right edge over this many ms and out over `slideOutMs`
    /// (ease-out cubic); 0, or reduced motion, shows and removes it at once. The route below
    /// stays visible while the page slides.
    int slideInMs = 0;
    int slideOutMs = 0;
};

/// Lets a page refuse the system back (`Navigator::maybePop`): a child of the page.
class RoutePopGuard : public QObject {
    Q_OBJECT
public:
    RoutePopGuard(std::function<bool()> canPop, std::function<void()> onRefused, QWidget* page);
    bool allowsPop() const { return !m_canPop || m_canPop(); }
    void refused() const
    {
        if (m_onRefused)
            m_onRefused();
    }

private:
    std::function<bool()> m_canPop;
    std::function<void()> m_onRefused;
};

/// The route stack of a window. The first route (the root) stays; every pushed page answers its
/// pusher once: the value it was popped with, or nothing (back, popped with the routes above
/// the root, destroyed). Answers arrive from the event loop after the pop returned.
class Navigator : public QWidget {
    Q_OBJECT
public:
    explicit Navigator(QWidget* root, QWidget* parent = nullptr);
    ~Navigator() override;

    /// Shows `page` on top (the navigator owns it) and answers what it is popped with.
    Task<std::optional<QVariant>> push(QWidget* page, RouteOptions options = {});
    /// `push` with the answer converted to `T` (nothing when absent or not convertible).
    template<typename T>
    Task<std::optional<T>> pushFor(QWidget* page, RouteOptions options = {});

    /// Pops the top route with `result`; false at the root.
    bool pop(std::optional<QVariant> result = std::nullopt);
    /// Pops `page` and every route above it; false when `page` is no pushed route.
    bool popPage(QWidget* page, std::optional<QVariant> result = std::nullopt);
    /// Pops until the top route's name satisfies `keep` (the root always stays).
    void popUntil(const std::function<bool(const QString& name)>& keep);
    /// Pops every route above the root, each answering nothing (identity changes).
    void popPrincipalRoutes();
    /// The system back (the back key, the mouse's back button): pops the top route unless its
    /// page's `RoutePopGuard` refuses, which then hears of it. False when nothing was popped.
    bool maybePop();

    int depth() const { return int(m_routes.size()); }
    bool canPop() const { return m_routes.size() > 1; }
    QWidget* currentPage() const;
    QString currentName() const;

    /// The navigator `context` lies in, or null.
    static Navigator* of(const QObject* context);

Q_SIGNALS:
    void routesChanged();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Route {
        QPointer<QWidget> page;
        QString name;
        Completer<std::optional<QVariant>> done;
        int slideOutMs = 0;
    };
    /// Ends a running slide at its end state.
    void finishSlide();
    void slideIn(QWidget* page, int ms);
    void slideOut(QWidget* page, int ms);
    SharedFuture<std::optional<QVariant>> pushRoute(QWidget* page, RouteOptions options);
    void popTop(std::optional<QVariant> result);
    void onPageDestroyed(QObject* page);

    QStackedLayout* m_stack;
    std::vector<Route> m_routes;
    ClockAnimation m_slide;
    QPointer<QWidget> m_sliding;
    /// The popped page sliding out; deleted when its slide ends.
    QPointer<QWidget> m_leaving;
};

template<typename T>
Task<std::optional<T>> Navigator::pushFor(QWidget* page, RouteOptions options)
{
    auto answer = co_await push(page, std::move(options));
    if (!answer || !answer->template canConvert<T>())
        co_return std::nullopt;
    co_return answer->template value<T>();
}

} // namespace pelican
