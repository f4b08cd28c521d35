/*
 * Attaches shared window services to a QObject node and finds them again from any object below it.
 * Lookups climb the parent chain and inspect the scope that is a direct child of each node.
 */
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
    // Direct children only: a scope deeper down serves another node's subtree and must not be
    // taken for this one.
    if (auto* scope = node->findChild<WindowServicesScope*>(QString(), Qt::FindDirectChildrenOnly))
        return scope;
    return new WindowServicesScope(node);
}

WindowServicesScope* WindowServicesScope::maybeOf(const QObject* context)
{
    return findScope<WindowServicesScope>(context);
}

namespace {

// A nearer scope without the part asked for does not hide a farther one that has it.
template<typename T>
T* nearestPart(const QObject* context, T* (WindowServicesScope::*part)() const)
{
    // If a dialog's scope lends only a channel, a search for the cache goes on to the window's
    // scope. A null context yields nullptr.
    for (const QObject* node = context; node; node = node->parent()) {
        auto* scope = node->findChild<WindowServicesScope*>(QString(), Qt::FindDirectChildrenOnly);
        if (T* found = scope ? (scope->*part)() : nullptr)
            return found;
    }
    return nullptr;
}

} // namespace

NetworkImageCache* WindowServicesScope::imageCacheOf(const QObject* context)
{
    return nearestPart(context, &WindowServicesScope::imageCache);
}

ChannelHost* WindowServicesScope::channelHostOf(const QObject* context)
{
    return nearestPart(context, &WindowServicesScope::channelHost);
}

} // namespace pelican
