#pragma once

#include "core/task.h"
#include "protocol/artifact/artifact_resolve_request_v1.h"
#include "protocol/artifact/resolve_result_v1.h"

#include <QObject>

#include <optional>

namespace pelican {

/// The negotiated artifact contract. The empty contract (no revision) means artifacts cannot
/// be presented.
struct ArtifactContractSnapshot {
    /// The byte ceiling of a negotiated contract.
    static constexpr qint64 kMaxBytes = 104857600;

    std::optional<qint64> revision;
    qint64 maxBytes = 0;

    static ArtifactContractSnapshot empty() { return {}; }
    /// Throws `ArtifactFormatException` "invalid:contract_revision" for a revision below 1.
    static ArtifactContractSnapshot negotiated(qint64 revision);
    bool hasRevision() const { return revision.has_value(); }

    friend bool operator==(const ArtifactContractSnapshot&, const ArtifactContractSnapshot&)
        = default;
};

/// The one door from an artifact descriptor to fetchable bytes: negotiates the contract and
/// resolves artifacts. `resolve` fails with `ArtifactAccessException`, `ArtifactFormatException`
/// or a failure of the hub link passed through unchanged. UI thread only.
class ArtifactAccess : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~ArtifactAccess() override;

    virtual Task<ResolveResultV1> resolve(ArtifactResolveRequestV1 request) = 0;
    /// The current contract. Implementations may start a negotiation when there is none.
    virtual ArtifactContractSnapshot contract() = 0;
    /// Completes when the access has let go of its hub link; idempotent.
    virtual Task<> close() = 0;

Q_SIGNALS:
    /// A contract revision became available (or the contract changed otherwise).
    void contractChanged();
};

} // namespace pelican
