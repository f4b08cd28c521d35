#pragma once

#include "core/completer.h"
#include "core/controller_base.h"
#include "core/task.h"
#include "protocol/artifact/artifact_descriptor_v1.h"
#include "state/artifact/artifact_transfer_context.h"
#include "state/artifact/artifact_transfer_snapshots.h"

#include <QMetaObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace pelican {

class ArtifactAccess;
class ArtifactTransferController;
class AssistantArtifactSource;
class ManagedArtifactCache;

/// What the desktop shell holds to show assistant artifacts: the artifact selected for preview,
/// its preview state, every artifact's download state, and open, close and download. Follows
/// the conversation identity (provider, principal, conversation): one transfer controller per
/// identity, and the previous identity's cached files are purged when it changes. UI thread.
class ArtifactPreviewController : public ControllerBase {
    Q_OBJECT
public:
    /// The current access, or null. May throw (a failed session check).
    using AccessOf = std::function<std::shared_ptr<ArtifactAccess>()>;
    /// The current transfer context, or none. May throw.
    using ContextOf = std::function<std::optional<ArtifactTransferContext>()>;
    using CacheOpener = std::function<Task<std::shared_ptr<ManagedArtifactCache>>()>;
    using TransferMaker = std::function<std::shared_ptr<ArtifactTransferController>(
        std::shared_ptr<ArtifactAccess>, std::shared_ptr<ManagedArtifactCache>,
        ArtifactTransferContext)>;

    /// Empty `opener` and `maker` mean `ManagedArtifactCache::open` and a transfer controller
    /// over the process-wide activity registry.
    ArtifactPreviewController(AccessOf accessOf, ContextOf contextOf, CacheOpener opener = {},
        TransferMaker maker = {}, QObject* parent = nullptr);
    ~ArtifactPreviewController() override;

    /// The controller of the desktop assistant: its access and context exist only while the
    /// binding's contract has a revision; a failed session check throws to the caller.
    static std::unique_ptr<ArtifactPreviewController> forAssistant(
        std::shared_ptr<AssistantArtifactSource> assistant, QObject* parent = nullptr);

    /// Selects the artifact and starts its preview. Completes with the transfer's outcome, or
    /// with `Unavailable` when no transfer could be made or the selection changed meanwhile.
    Task<ArtifactTransferOutcome> openPreview(ArtifactDescriptorV1 descriptor);
    /// Stops the selected artifact's preview transfer and clears the selection.
    void closePreview();
    /// Downloads the original; the caller saves the file at `localPath` itself.
    Task<ArtifactTransferOutcome> downloadOriginal(ArtifactDescriptorV1 descriptor);

    ArtifactDownloadSnapshot downloadSnapshotOf(const QString& artifactId) const;
    ArtifactPreviewSnapshot selectedPreviewSnapshot() const;
    const std::optional<ArtifactDescriptorV1>& selected() const { return m_selected; }

    /// The conversation identity changed: drops the selection and the transfer controller
    /// (after purging its cache scope).
    void bindingChanged();
    void dispose() override;

private:
    using TransferPtr = std::shared_ptr<ArtifactTransferController>;

    Task<TransferPtr> ensureTransfer();
    Task<> createTransfer(QString identity, Completer<TransferPtr> done, quint64 attempt);
    Task<std::shared_ptr<ManagedArtifactCache>> openCache();
    Task<> runCacheOpening(Completer<std::shared_ptr<ManagedArtifactCache>> done);
    /// Forgets the current transfer controller and stops listening to it.
    TransferPtr detach();
    bool isCurrentSelection(const QString& artifactId) const;
    static Task<> retire(TransferPtr transfer);

    AccessOf m_accessOf;
    ContextOf m_contextOf;
    CacheOpener m_opener;
    TransferMaker m_maker;
    std::shared_ptr<ManagedArtifactCache> m_cache;
    std::optional<SharedFuture<std::shared_ptr<ManagedArtifactCache>>> m_pendingCache;
    TransferPtr m_transfer;
    QString m_transferIdentity;
    QMetaObject::Connection m_transferConnection;
    std::optional<SharedFuture<TransferPtr>> m_pendingCreation;
    quint64 m_creationAttempt = 0;
    std::optional<ArtifactDescriptorV1> m_selected;
    ArtifactPreviewSnapshot m_selectedState;
};

} // namespace pelican
