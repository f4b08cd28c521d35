/*
 * Looks up the nearest scope for an object and answers the registry it holds. The scope does not
 * own the registry: once that is destroyed, registry() answers null, and registryChanged() is not
 * emitted for it.
 */
#include "activity/activity_registry_scope.h"

#include "activity/activity_registry.h"
#include "core/scope_lookup.h"

namespace pelican {

ActivityRegistryScope::ActivityRegistryScope(ActivityRegistry* registry, QObject* node)
    : QObject(node)
    , m_registry(registry)
{
}

ActivityRegistryScope::~ActivityRegistryScope() = default;

ActivityRegistry* ActivityRegistryScope::registry() const
{
    return m_registry;
}

void ActivityRegistryScope::setRegistry(ActivityRegistry* registry)
{
    if (m_registry == registry)
        return;
    // Stored before the signal, so a slot calling registry() gets the new one.
    m_registry = registry;
    Q_EMIT registryChanged();
}

ActivityRegistry* ActivityRegistryScope::maybeOf(const QObject* context)
{
    auto* scope = scopeOf(context);
    return scope ? scope->registry() : nullptr;
}

ActivityRegistryScope* ActivityRegistryScope::scopeOf(const QObject* context)
{
    return findScope<ActivityRegistryScope>(context);
}

} // namespace pelican
