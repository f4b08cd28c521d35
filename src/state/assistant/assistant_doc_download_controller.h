#pragma once

#include "activity/activity_registry.h"
#include "core/controller_base.h"
#include "core/task.h"
#include "protocol/assistant/assistant_doc_file_v1.h"
#include "state/assistant/assistant_doc_transport.h"

#include <QHash>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace pelican {

enum class AssistantDocDownloadPhase { idle, downloading, ready, failed };

struct AssistantDocDownloadSnapshot {
    AssistantDocDownloadPhase phase = AssistantDocDownloadPhase::idle;
    qint64 receivedBytes = 0;
    std::optional<qint64> totalBytes;
    /// The file of a `ready` document.
    std::optional<QString> localPath;
    std::optional<AssistantDocDownloadFailure> failure;

    static AssistantDocDownloadSnapshot idle() { return {}; }
    bool operator==(const AssistantDocDownloadSnapshot&) const = default;
};

/// Exactly one of the two is set.
struct AssistantDocDownloadOutcome {
    std::optional<QString> localPath;
    std::optional<AssistantDocDownloadFailure> failure;
};

/// The owner (principal namespace), the conversation and the document: the state of one card.
struct AssistantDocDownloadScope {
    QString ownerKey;
    QString conversationId;
    QString docId;

    /// The three joined by U+0000.
    QString key() const;
};

/// What an `AssistantDocDownloadController` is made with.
struct AssistantDocDownloadInputs {
    QString temporaryRootName = QStringLiteral("pelican_assistant_doc");
    /// None: `IoAssistantDocTransport`.
    std::shared_ptr<AssistantDocTransport> transport {};
    /// None: the platform's temporary directory.
    std::function<QString()> temporaryDirectory {};
    /// None: `isTrustedAssistantDocHost`.
    std::function<bool(const QString&)> trustedHost {};
};

/// Fetches reply documents into a private temporary folder, only over https from trusted
/// document hosts, each redirect checked by hand; the body streams to "<name>.part" through a
/// SHA-256 digest and takes its name only when size and digest match. One download per
/// document and conversation; generations drop the results of cancelled, discarded or
/// superseded ones. A body that sends nothing for 30 s fails `offline`. UI thread only.
class AssistantDocDownloadController final : public ControllerBase {
    Q_OBJECT
public:
    static constexpr int kMaxRequests = 6;
    static constexpr qint64 kStallTimeoutMs = 30000;

    using Options = AssistantDocDownloadInputs;

    /// Throws `ArgumentError` on "temporaryRootName" unless it matches "^pelican_[a-zA-Z0-9_]+$".
    AssistantDocDownloadController(ActivityRegistry* activityRegistry, QString ownerKey,
        Options options = {}, QObject* parent = nullptr);
    ~AssistantDocDownloadController() override;

    AssistantDocDownloadScope scopeFor(const AssistantDocFileV1& doc, const QString& conversationId) const;
    AssistantDocDownloadSnapshot snapshotOf(const AssistantDocFileV1& doc, const QString& conversationId) const;
    /// Never throws.
    Task<AssistantDocDownloadOutcome> download(AssistantDocFileV1 doc, QString conversationId);
    void cancel(const AssistantDocFileV1& doc, const QString& conversationId);
    /// Forgets the document's copy, deleting it when it lies under the temporary root.
    void discard(const AssistantDocFileV1& doc, const QString& conversationId);
    /// The user's saved copy becomes the document's ready copy.
    void adoptSavedCopy(const AssistantDocFileV1& doc, const QString& conversationId, const QString& path);
    /// The current conversation changed: stops every download and removes every copy.
    Task<> bindingChanged();
    void dispose() override;

    /// The temporary root's path (computed once).
    QString temporaryRoot();

private:
    struct Operation {
        bool cancelled = false;
        bool stalled = false;
        AssistantDocTransport::AbortFn abort;
    };
    using OperationPtr = std::shared_ptr<Operation>;
    struct Files {
        QString target;
        QString partial;
    };

    Task<QString> fetch(const AssistantDocFileV1& doc, quint64 generation, QString key, OperationPtr operation,
        Files files);
    void requireTrusted(const QUrl& url) const;
    void setSnapshot(const QString& key, AssistantDocDownloadSnapshot snapshot);
    void setSnapshotIfCurrent(const QString& key, quint64 generation, AssistantDocDownloadSnapshot snapshot);
    void deleteManagedQuietly(const QString& path);
    void purgeTemporaryRoot();
    void abortOperation(const OperationPtr& operation);

    QPointer<ActivityRegistry> m_activityRegistry;
    QString m_ownerKey;
    QString m_temporaryRootName;
    std::shared_ptr<AssistantDocTransport> m_transport;
    std::function<QString()> m_temporaryDirectory;
    std::function<bool(const QString&)> m_trustedHost;
    std::optional<QString> m_temporaryRoot;
    QHash<QString, AssistantDocDownloadSnapshot> m_snapshots;
    QHash<QString, quint64> m_generations;
    QHash<QString, OperationPtr> m_operations;
    bool m_disposed = false;
};

} // namespace pelican
