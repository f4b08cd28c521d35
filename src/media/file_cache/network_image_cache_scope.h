#pragma once

#include <QObject>

namespace pelican {

class NetworkImageCache;

/// Hands a `NetworkImageCache` to every view below the node it is a child of. There is no
/// process-wide cache: a view outside every scope has none and shows its fallback.
class NetworkImageCacheScope : public QObject {
    Q_OBJECT
public:
    /// Becomes a child of `node` (which owns it); `cache` must outlive the scope.
    NetworkImageCacheScope(NetworkImageCache* cache, QObject* node);
    ~NetworkImageCacheScope() override;

    NetworkImageCache* cache() const { return m_cache; }

    /// The cache of the nearest scope at or above `context`, or nullptr.
    static NetworkImageCache* maybeOf(const QObject* context);

private:
    NetworkImageCache* m_cache;
};

} // namespace pelican
