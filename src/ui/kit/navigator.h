#pragma once

#include "core/completer.h"
#include "core/task.h"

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

    int depth() const { return int(m_routes.size()); }
    bool canPop() const { return m_routes.size() > 1; }
    QWidget* currentPage() const;
    QString currentName() const;

    /// The navigator `context` lies in, or null.
    static Navigator* of(const QObject* context);

Q_SIGNALS:
    void routesChanged();

private:
    struct Route {
        QPointer<QWidget> page;
        QString name;
        Completer<std::optional<QVariant>> done;
    };
    SharedFuture<std::optional<QVariant>> pushRoute(QWidget* page, RouteOptions options);
    void popTop(std::optional<QVariant> result);
    void onPageDestroyed(QObject* page);

    QStackedLayout* m_stack;
    std::vector<Route> m_routes;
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
