/*
 * Keeps a table of live leases, keyed by id, and derives everything it reports from that table.
 * acquire() adds an entry and hands out a lease; closing that lease leads to release(), which
 * removes the entry. Both then go through changeStep(), which moves the revision and decides when
 * listeners hear of it. snapshot() recounts the table on each call, using the two site mappings
 * for category and name.
 */
#include "activity/activity_registry.h"

#include <set>

namespace pelican {

ActivityCategory activityCategory(ActivitySite site)
{
    switch (site) {
    case ActivitySite::ArtifactTransfer:
    case ActivitySite::DocUpload:
    case ActivitySite::VodUpload:
    case ActivitySite::ImFileCacheDownload:
    case ActivitySite::AssistantDocDownload:
    case ActivitySite::AsrUpload:
        return ActivityCategory::Transfer;
    case ActivitySite::AssistantProviderTurn:
    case ActivitySite::ScribeRecording:
        return ActivityCategory::BlockingOperation;
    case ActivitySite::ChatComposerDraft:
    case ActivitySite::DesktopAssistantDraft:
    case ActivitySite::AssistantAttachmentDraft:
    case ActivitySite::ComposeOrRenameDraft:
    case ActivitySite::ProfileEditDraft:
        return ActivityCategory::Draft;
    }
    // Reached only for a value outside the enumerators; it counts as a transfer, so such work
    // still makes a snapshot busy.
    return ActivityCategory::Transfer;
}

QString activitySiteName(ActivitySite site)
{
    switch (site) {
    case ActivitySite::ArtifactTransfer:
        return QStringLiteral("artifactTransfer");
    case ActivitySite::DocUpload:
        return QStringLiteral("docUpload");
    case ActivitySite::VodUpload:
        return QStringLiteral("vodUpload");
    case ActivitySite::ImFileCacheDownload:
        return QStringLiteral("imFileCacheDownload");
    case ActivitySite::AssistantDocDownload:
        return QStringLiteral("assistantDocDownload");
    case ActivitySite::AsrUpload:
        return QStringLiteral("asrUpload");
    case ActivitySite::AssistantProviderTurn:
        return QStringLiteral("assistantProviderTurn");
    case ActivitySite::ScribeRecording:
        return QStringLiteral("scribeRecording");
    case ActivitySite::ChatComposerDraft:
        return QStringLiteral("chatComposerDraft");
    case ActivitySite::DesktopAssistantDraft:
        return QStringLiteral("desktopAssistantDraft");
    case ActivitySite::AssistantAttachmentDraft:
        return QStringLiteral("assistantAttachmentDraft");
    case ActivitySite::ComposeOrRenameDraft:
        return QStringLiteral("composeOrRenameDraft");
    case ActivitySite::ProfileEditDraft:
        return QStringLiteral("profileEditDraft");
    }
    return QString();
}

CodecMap ActivitySnapshotData::toMap() const
{
    CodecList sites;
    for (const auto& id : activeSiteIds)
        sites.emplace_back(id);
    return {
        { QStringLiteral("revision"), revision },
        { QStringLiteral("ready"), ready },
        { QStringLiteral("transferCount"), qint32(transferCount) },
        { QStringLiteral("draftCount"), qint32(draftCount) },
        { QStringLiteral("blockingOperationCount"), qint32(blockingOperationCount) },
        { QStringLiteral("activeSiteIds"), std::move(sites) },
    };
}

QString ActivitySnapshotData::toString() const
{
    // The site names go in last, because a later arg() would scan them for place markers too.
    return QStringLiteral("ActivitySnapshotData(revision: %1, ready: %2, transfer: %3, draft: %4, "
                          "blocking: %5, sites: [%6])")
        .arg(revision)
        .arg(ready ? QStringLiteral("true") : QStringLiteral("false"))
        .arg(transferCount)
        .arg(draftCount)
        .arg(blockingOperationCount)
        .arg(activeSiteIds.join(QStringLiteral(", ")));
}

ActivityLease::ActivityLease(ActivityLease&& other) noexcept
    : m_registry(std::move(other.m_registry))
    , m_id(other.m_id)
    , m_closed(other.m_closed)
{
    // The bool is merely copied by the move, so the source must be marked closed here. Its id()
    // still answers the old number.
    other.m_closed = true;
    other.m_registry.clear();
}

ActivityLease& ActivityLease::operator=(ActivityLease&& other) noexcept
{
    if (this != &other) {
        // Gives up the lease held so far; otherwise its entry would stay in the registry with
        // nothing left to release it.
        close();
        m_registry = std::move(other.m_registry);
        m_id = other.m_id;
        m_closed = other.m_closed;
        other.m_closed = true;
        other.m_registry.clear();
    }
    return *this;
}

void ActivityLease::close()
{
    if (m_closed)
        return;
    // Set before the release, so a close() reached again from inside it returns at the check
    // above.
    m_closed = true;
    if (m_registry)
        m_registry->release(m_id);
}

ActivityRegistry::ActivityRegistry(QObject* parent)
    : ControllerBase(parent)
{
}

ActivityRegistry::~ActivityRegistry() = default;

ActivityLease ActivityRegistry::acquire(ActivitySite site)
{
    // Id 0 never names a live lease, since m_nextId starts at 1.
    if (isDisposed())
        return ActivityLease(this, 0, true);
    const quint64 id = m_nextId++;
    // The entry must be in place before changeStep(), which looks at whether the table is empty.
    m_live.emplace(id, site);
    ActivityLease lease(this, id, false);
    changeStep();
    return lease;
}

void ActivityRegistry::release(quint64 id)
{
    // An id already dropped by dispose() erases nothing, so a lease closed later neither moves the
    // revision nor starts the timer.
    if (m_live.erase(id) > 0)
        changeStep();
}

// Example: the first acquire gives revision 1 and notifies at once. Its release gives revision 2
// and starts the 1000 ms timer. An acquire 400 ms later cancels that timer and notifies with
// revision 3, so the short gap is not announced as idle. A snapshot taken within the gap already
// shows zero counts.
void ActivityRegistry::changeStep()
{
    ++m_revision;
    m_quietTimer.cancel();
    if (!m_live.empty()) {
        notifyChanged();
        return;
    }
    m_quietTimer.start(kQuietPeriodMs, [this] { notifyChanged(); });
}

ActivitySnapshotData ActivityRegistry::snapshot() const
{
    ActivitySnapshotData data;
    data.revision = m_revision;
    data.ready = true;
    // The set sorts the names and drops duplicates, while the counts are per lease: two DocUpload
    // leases give transferCount 2 but "docUpload" once.
    std::set<QString> sites;
    for (const auto& [id, site] : m_live) {
        switch (activityCategory(site)) {
        case ActivityCategory::Transfer:
            ++data.transferCount;
            break;
        case ActivityCategory::BlockingOperation:
            ++data.blockingOperationCount;
            break;
        case ActivityCategory::Draft:
            ++data.draftCount;
            break;
        }
        sites.insert(activitySiteName(site));
    }
    for (const auto& name : sites)
        data.activeSiteIds.append(name);
    return data;
}

void ActivityRegistry::dispose()
{
    m_quietTimer.cancel();
    m_live.clear();
    ControllerBase::dispose();
}

// Created without a parent, so no QObject tree deletes it.
ActivityRegistry& activityRegistry()
{
    // Lives until the process ends; never destroyed, so no lease outlives it.
    static auto* registry = new ActivityRegistry;
    return *registry;
}

} // namespace pelican
