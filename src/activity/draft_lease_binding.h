#pragma once

#include "activity/activity_registry.h"

#include <QPointer>

#include <optional>

class QObject;

namespace pelican {

/// Holds a draft lease on one site exactly while an editor has unsaved text. The editor calls
/// `bind` when its place in the tree may have changed, then `sync` with its dirty state, and
/// `dispose` (or destroys the binding) when it is torn down.
class DraftLeaseBinding {
public:
    explicit DraftLeaseBinding(ActivitySite site);
    ~DraftLeaseBinding();
    DraftLeaseBinding(const DraftLeaseBinding&) = delete;
    DraftLeaseBinding& operator=(const DraftLeaseBinding&) = delete;

    /// Takes the registry of the nearest scope above `context` (none without one); a held
    /// lease stays as it is.
    void bind(const QObject* context);
    /// Without a registry nothing happens. true: acquire unless a lease is held; false:
    /// close the held lease.
    void sync(bool hasDraft);
    /// Closes the held lease, if any.
    void dispose();

    bool holdsLease() const { return m_lease.has_value(); }
    ActivitySite site() const { return m_site; }

private:
    ActivitySite m_site;
    QPointer<ActivityRegistry> m_registry;
    std::optional<ActivityLease> m_lease;
};

} // namespace pelican
