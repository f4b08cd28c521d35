#pragma once

#include "core/completer.h"
#include "core/controller_base.h"
#include "core/task.h"
#include "protocol/artifact/artifact_descriptor_v1.h"
#include "state/artifact/artifact_cancellation_signal.h"
#include "state/artifact/artifact_transfer_context.h"
#include "state/artifact/artifact_transfer_snapshots.h"
#include "state/artifact/io_artifact_content_transport.h"
#include "state/artifact/managed_artifact_cache_key.h"

#include <QHash>
#include <QString>

#include <memory>
#include <optional>

namespace pelican {

class ActivityRegistry;
class ArtifactAccess;
class ManagedArtifactCache;

/// Turns artifact descriptors of one conversation identity into verified local files, for a
/// preview or for the download of the original: resolves through the access, serves a valid
/// cached copy, else streams the content into a partial file (ranged resume), checks its size
/// and, for originals, its SHA-256, and commits it to the cache. Publishes one preview and one
/// download state per artifact id. Every transfer holds an "artifactTransfer" lease of the
/// activity registry until its outcome is known. Held by `std::shared_ptr`; running transfers
/// keep it alive. UI thread only.
class ArtifactTransferController : public ControllerBase,
                                   public std::enable_shared_from_this<ArtifactTransferController> {
    Q_OBJECT
public:
    /// The ceiling of a download, and the byte limit of the largest preview.
    static constexpr qint64 kMaxDownloadBytes = 104857600;

    /// `registry` may be null (no leases then).
    ArtifactTransferController(std::shared_ptr<ArtifactAccess> access, ActivityRegistry* registry,
        std::shared_ptr<ManagedArtifactCache> cache, ArtifactTransferContext context);
    ~ArtifactTransferController() override;

    /// Starts or joins the preview transfer of the artifact.
    Task<ArtifactTransferOutcome> openPreview(ArtifactDescriptorV1 descriptor);
    /// Starts or joins the download of the original.
    Task<ArtifactTransferOutcome> downloadOriginal(ArtifactDescriptorV1 descriptor);

    ArtifactPreviewSnapshot previewStateOf(const QString& artifactId) const;
    ArtifactDownloadSnapshot downloadStateOf(const QString& artifactId) const;
    /// Fires the signal of the artifact's running preview; downloads go on.
    void cancel(const QString& artifactId);
    /// Fires every signal, then purges this context's cache scope.
    Task<> purgeAndCancel();
    /// Fires every signal and closes the content transport; states are still recorded after it
    /// but nobody hears of them.
    void dispose() override;

    const ArtifactTransferContext& context() const { return m_context; }
    /// Number of transfers running now.
    int runningCount() const { return int(m_running.size()); }

private:
    struct Running {
        quint64 id;
        SharedFuture<ArtifactTransferOutcome> future;
    };

    SharedFuture<ArtifactTransferOutcome> start(ArtifactDescriptorV1 descriptor, ArtifactPurpose purpose);
    Task<> runAndFinish(ArtifactDescriptorV1 descriptor, ArtifactPurpose purpose,
        ArtifactCancellationSignal signal, Completer<ArtifactTransferOutcome> done, QString key,
        quint64 id);
    Task<ArtifactTransferOutcome> run(
        ArtifactDescriptorV1 descriptor, ArtifactPurpose purpose, ArtifactCancellationSignal signal);
    Task<std::optional<ManagedArtifactCacheEntry>> fetch(ArtifactDescriptorV1 descriptor,
        ResolvedArtifactAccess access, ArtifactPurpose purpose, ManagedArtifactCacheKey key,
        ArtifactCancellationSignal signal, qint64 limit);
    ManagedArtifactCacheKey cacheKey(
        const ArtifactDescriptorV1& descriptor, const ResolveResultV1& result) const;

    void setPreview(const QString& artifactId, ArtifactPreviewSnapshot state);
    void setDownload(const QString& artifactId, ArtifactDownloadSnapshot state);
    void applyNonReady(const QString& artifactId, ArtifactPurpose purpose, const ResolveResultV1& result);
    void applyError(const QString& artifactId, ArtifactPurpose purpose, ArtifactTransportErrorKind kind);
    void applyReady(const QString& artifactId, ArtifactPurpose purpose,
        const ResolveResultV1& result, const ManagedArtifactCacheEntry& entry);

    std::shared_ptr<ArtifactAccess> m_access;
    ActivityRegistry* m_registry;
    std::shared_ptr<ManagedArtifactCache> m_cache;
    ArtifactTransferContext m_context;
    IoArtifactContentTransport m_content;
    QHash<QString, ArtifactPreviewSnapshot> m_previewStates;
    QHash<QString, ArtifactDownloadSnapshot> m_downloadStates;
    QHash<QString, Running> m_running;
    QHash<QString, ArtifactCancellationSignal> m_signals;
    quint64 m_nextId = 1;
};

} // namespace pelican
