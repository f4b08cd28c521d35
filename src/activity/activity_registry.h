#pragma once

#include "core/clock.h"
#include "core/codec_value.h"
#include "core/controller_base.h"

#include <QPointer>
#include <QString>
#include <QStringList>

#include <map>

namespace pelican {

/// What kind of busy work a lease stands for.
enum class ActivityCategory { Transfer, BlockingOperation, Draft };

/// Where busy work happens; each site has one fixed category.
enum class ActivitySite {
    ArtifactTransfer,
    DocUpload,
    VodUpload,
    ImFileCacheDownload,
    AssistantDocDownload,
    AsrUpload,
    AssistantProviderTurn,
    /// A meeting recording in progress: an update restart would cut it off.
    ScribeRecording,
    ChatComposerDraft,
    DesktopAssistantDraft,
    AssistantAttachmentDraft,
    ComposeOrRenameDraft,
    ProfileEditDraft,
};

ActivityCategory activityCategory(ActivitySite site);
/// The name a snapshot reports ("docUpload").
QString activitySiteName(ActivitySite site);

/// Counts of live leases per category and the sorted names of busy sites.
struct ActivitySnapshotData {
    qint64 revision = 0;
    /// False only in the empty snapshot of a consumer without registry.
    bool ready = false;
    int transferCount = 0;
    int draftCount = 0;
    int blockingOperationCount = 0;
    QStringList activeSiteIds;

    static ActivitySnapshotData empty() { return {}; }
    bool isIdle() const
    {
        return transferCount == 0 && draftCount == 0 && blockingOperationCount == 0;
    }
    /// Keys "revision", "ready", "transferCount", "draftCount", "blockingOperationCount",
    /// "activeSiteIds" (a list of texts), in this order.
    CodecMap toMap() const;
    /// "ActivitySnapshotData(revision: 2, ready: true, transfer: 1, draft: 0, blocking: 0,
    /// sites: [docUpload])".
    QString toString() const;

    friend bool operator==(const ActivitySnapshotData&, const ActivitySnapshotData&) = default;
};

class ActivityRegistry;

/// One registration of busy work. Move-only; closing it (explicitly, or by destroying it)
/// releases the registration once.
class ActivityLease {
public:
    ActivityLease() = default;
    ~ActivityLease() { close(); }
    ActivityLease(ActivityLease&& other) noexcept;
    ActivityLease& operator=(ActivityLease&& other) noexcept;
    ActivityLease(const ActivityLease&) = delete;
    ActivityLease& operator=(const ActivityLease&) = delete;

    /// Only the first call has an effect.
    void close();
    bool isClosed() const { return m_closed; }
    quint64 id() const { return m_id; }

private:
    friend class ActivityRegistry;
    ActivityLease(ActivityRegistry* registry, quint64 id, bool closed)
        : m_registry(registry)
        , m_id(id)
        , m_closed(closed)
    {
    }

    QPointer<ActivityRegistry> m_registry;
    quint64 m_id = 0;
    bool m_closed = true;
};

/// Process-wide registry of work that an update restart must wait for. Listeners of
/// `changed()` hear of busy at once and of idle after one quiet second. UI thread only.
class ActivityRegistry : public ControllerBase {
    Q_OBJECT
public:
    static constexpr qint64 kQuietPeriodMs = 1000;

    explicit ActivityRegistry(QObject* parent = nullptr);
    ~ActivityRegistry() override;

    /// Registers a lease for `site`; counted in the site's own category. After `dispose()`
    /// the lease comes back closed.
    ActivityLease acquire(ActivitySite site);
    ActivityLease acquireTransfer(ActivitySite site) { return acquire(site); }
    ActivityLease acquireDraft(ActivitySite site) { return acquire(site); }
    /// A lease on `AssistantProviderTurn`.
    ActivityLease acquireBlockingOperation()
    {
        return acquire(ActivitySite::AssistantProviderTurn);
    }

    ActivitySnapshotData snapshot() const;
    /// Moves with every acquisition and effective release.
    qint64 revision() const { return m_revision; }
    int liveLeaseCount() const { return int(m_live.size()); }

    /// Cancels the quiet timer and forgets the live leases without notifying.
    void dispose() override;

private:
    friend class ActivityLease;
    void release(quint64 id);
    void changeStep();

    quint64 m_nextId = 1;
    qint64 m_revision = 0;
    std::map<quint64, ActivitySite> m_live;
    Timer m_quietTimer;
};

/// The process-wide registry, created on first use and never replaced.
ActivityRegistry& activityRegistry();

} // namespace pelican
