/*
 * Turns an editor's dirty state into at most one lease: bind() picks the registry, sync() opens or
 * closes the lease.
 */
#include "activity/draft_lease_binding.h"

#include "activity/activity_registry_scope.h"

namespace pelican {

DraftLeaseBinding::DraftLeaseBinding(ActivitySite site)
    : m_site(site)
{
}

DraftLeaseBinding::~DraftLeaseBinding() { dispose(); }

void DraftLeaseBinding::bind(const QObject* context)
{
    m_registry = ActivityRegistryScope::maybeOf(context);
}

void DraftLeaseBinding::sync(bool hasDraft)
{
    if (!m_registry)
        return;
    if (hasDraft) {
        // Repeated true calls keep the same lease and leave the registry's revision alone.
        if (!m_lease)
            m_lease.emplace(m_registry->acquireDraft(m_site));
    } else {
        dispose();
    }
}

void DraftLeaseBinding::dispose()
{
    if (!m_lease)
        return;
    m_lease->close();
    m_lease.reset();
}

} // namespace pelican
