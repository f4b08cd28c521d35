#include "media/file_cache/window_services_scope.h"

#include "core/scope_lookup.h"

namespace pelican {

WindowServicesScope::WindowServicesScope(QObject* node)
    : QObject(node)
{
}

WindowServicesScope::~WindowServicesScope() = default;

WindowServicesScope* WindowServicesScope::ensure(QObject* node)
{
    if (!node)
        return nullptr;
    if (auto* scope = node->findChild<WindowServicesScope*>(QString(), Qt::FindDirectChildrenOnly))
        return scope;
    return new WindowServicesScope(node);
}

WindowServicesScope* WindowServicesScope::maybeOf(const QObject* context)
{
    return findScope<WindowServicesScope>(context);
}

NetworkImageCache* WindowServicesScope::imageCacheOf(const QObject* context)
{
    // A nearer scope without a cache does not hide a farther one that has it.
    for (const QObject* node = context; node; node = node->parent()) {
        auto* scope = node->findChild<WindowServicesScope*>(QString(), Qt::FindDirectChildrenOnly);
        if (scope && scope->imageCache())
            return scope->imageCache();
    }
    return nullptr;
}

ChannelHost* WindowServicesScope::channelHostOf(const QObject* context)
{
    for (const QObject* node = context; node; node = node->parent()) {
        auto* scope = node->findChild<WindowServicesScope*>(QString(), Qt::FindDirectChildrenOnly);
        if (scope && scope->channelHost())
            return scope->channelHost();
    }
    return nullptr;
}

} // namespace pelican
