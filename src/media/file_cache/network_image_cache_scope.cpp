/*
 * Registers a picture cache with the node's window scope for as long as this object lives.
 */
#include "media/file_cache/network_image_cache_scope.h"

#include "media/file_cache/window_services_scope.h"

namespace pelican {

NetworkImageCacheScope::NetworkImageCacheScope(NetworkImageCache* cache, QObject* node)
    : QObject(node)
    , m_cache(cache)
    , m_scope(WindowServicesScope::ensure(node))
{
    if (m_scope)
        m_scope->setImageCache(cache);
}

NetworkImageCacheScope::~NetworkImageCacheScope()
{
    // Another lender may have replaced the cache since, and its entry must stay. The scope may
    // also have been destroyed first, which leaves the pointer null.
    if (m_scope && m_scope->imageCache() == m_cache)
        m_scope->setImageCache(nullptr);
}

NetworkImageCache* NetworkImageCacheScope::maybeOf(const QObject* context)
{
    return WindowServicesScope::imageCacheOf(context);
}

} // namespace pelican
