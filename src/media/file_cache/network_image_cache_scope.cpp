#include "media/file_cache/network_image_cache_scope.h"

#include "core/scope_lookup.h"

namespace pelican {

NetworkImageCacheScope::NetworkImageCacheScope(NetworkImageCache* cache, QObject* node)
    : QObject(node)
    , m_cache(cache)
{
}

NetworkImageCacheScope::~NetworkImageCacheScope() = default;

NetworkImageCache* NetworkImageCacheScope::maybeOf(const QObject* context)
{
    const auto* scope = findScope<NetworkImageCacheScope>(context);
    return scope ? scope->cache() : nullptr;
}

} // namespace pelican
