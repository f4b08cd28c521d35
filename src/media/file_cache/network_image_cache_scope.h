#pragma once

#include <QObject>
#include <QPointer>

namespace pelican {

class NetworkImageCache;
class WindowServicesScope;

/// Lends a `NetworkImageCache` to every view below `node` through the node's
/// `WindowServicesScope`, and takes it back when it goes. Pictures are looked up there: a view
/// outside every lent cache shows its fallback.
class NetworkImageCacheScope : public QObject {
    Q_OBJECT
public:
    /// Becomes a child of `node` (which owns it); `cache` must outlive the scope.
    NetworkImageCacheScope(NetworkImageCache* cache, QObject* node);
    ~NetworkImageCacheScope() override;

    NetworkImageCache* cache() const { return m_cache; }

    /// The cache lent nearest at or above `context`, or nullptr.
    static NetworkImageCache* maybeOf(const QObject* context);

private:
    NetworkImageCache* m_cache;
    QPointer<WindowServicesScope> m_scope;
};

} // namespace pelican
