#pragma once

#include "protocol/artifact/artifact_kinds.h"
#include "protocol/artifact/resolve_result_v1.h"

#include <QString>

#include <optional>

namespace pelican {

/// Preview states, in declaration order.
enum class ArtifactPreviewPhase {
    Checking,
    DirectReady,
    Converting,
    PreviewReady,
    Unsupported,
    Failed,
    Blocked,
    Denied,
    Expired,
    Offline,
};

/// Download states, in declaration order.
enum class ArtifactDownloadPhase { Idle, Downloading, Ready, Failed, Denied, Oversize };

/// "checking", "directReady", ...
QString wireName(ArtifactPreviewPhase phase);
/// "idle", "downloading", ...
QString wireName(ArtifactDownloadPhase phase);

/// The preview state of one artifact. The default is {checking, 0 bytes}.
struct ArtifactPreviewSnapshot {
    ArtifactPreviewPhase phase = ArtifactPreviewPhase::Checking;
    std::optional<QString> localPath;
    std::optional<ArtifactTransportErrorKind> errorKind;
    qint64 receivedBytes = 0;
    std::optional<qint64> totalBytes;
    std::optional<QString> contentType;
    std::optional<ArtifactRepresentation> representation;

    static ArtifactPreviewSnapshot of(ArtifactPreviewPhase phase,
        std::optional<ArtifactTransportErrorKind> errorKind = std::nullopt)
    {
        ArtifactPreviewSnapshot out;
        out.phase = phase;
        out.errorKind = errorKind;
        return out;
    }
    friend bool operator==(const ArtifactPreviewSnapshot&, const ArtifactPreviewSnapshot&) = default;
};

/// The download state of one artifact. The default is {idle, 0 bytes}.
struct ArtifactDownloadSnapshot {
    ArtifactDownloadPhase phase = ArtifactDownloadPhase::Idle;
    std::optional<QString> localPath;
    std::optional<ArtifactTransportErrorKind> errorKind;
    qint64 receivedBytes = 0;
    std::optional<qint64> totalBytes;

    static ArtifactDownloadSnapshot of(ArtifactDownloadPhase phase,
        std::optional<ArtifactTransportErrorKind> errorKind = std::nullopt)
    {
        ArtifactDownloadSnapshot out;
        out.phase = phase;
        out.errorKind = errorKind;
        return out;
    }
    friend bool operator==(const ArtifactDownloadSnapshot&, const ArtifactDownloadSnapshot&)
        = default;
};

/// What a transfer completes with. `localPath` is present exactly when the file is ready;
/// callers branch on it.
struct ArtifactTransferOutcome {
    std::optional<QString> localPath;
    std::optional<ResolveResultV1> resolveResult;
    std::optional<ArtifactTransportErrorKind> errorKind;

    static ArtifactTransferOutcome failed(ArtifactTransportErrorKind kind)
    {
        return ArtifactTransferOutcome { std::nullopt, std::nullopt, kind };
    }
    friend bool operator==(const ArtifactTransferOutcome&, const ArtifactTransferOutcome&) = default;
};

} // namespace pelican
