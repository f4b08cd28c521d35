#pragma once

#include "core/json.h"
#include "protocol/artifact/artifact_kinds.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <optional>

namespace pelican {

/// What a ready resolve result grants: the bytes can be fetched now.
struct ResolvedArtifactAccess {
    /// https, at least the path segments ".../artifact/content/<token>", no query or fragment.
    QUrl accessUrl;
    ArtifactRepresentation representation = ArtifactRepresentation::Original;
    QString contentType;
    std::optional<qint64> contentLength;
    std::optional<QString> etag;
    bool supportsRange = false;
    /// Sent with the content request; always empty in version 1.
    QList<QPair<QByteArray, QByteArray>> headers;

    friend bool operator==(const ResolvedArtifactAccess&, const ResolvedArtifactAccess&) = default;
};

/// The answer to a resolve request. A ready result (`ResolvedArtifactAccess`) carries `access`;
/// a converting result (its purpose is always preview) and a terminal result (unsupported,
/// blocked, failed) carry nothing beyond state and purpose.
/// {"schema_version":1,"state":"converting","artifact_id":"a1","purpose":"preview",
///  "retry_after_ms":1000,"preview_job_version":1}
struct ResolveResultV1 {
    ArtifactResolveState state = ArtifactResolveState::Failed;
    /// As echoed by the server.
    ArtifactPurpose purpose = ArtifactPurpose::Preview;
    /// Present exactly when `state` is ready.
    std::optional<ResolvedArtifactAccess> access;

    bool isReady() const { return state == ArtifactResolveState::Ready; }
    bool isConverting() const { return state == ArtifactResolveState::Converting; }
    bool isTerminal() const { return !isReady() && !isConverting(); }

    /// Reads the data of a resolve answer; throws `ArtifactFormatException`.
    static ResolveResultV1 fromJson(const Json& json);

    friend bool operator==(const ResolveResultV1&, const ResolveResultV1&) = default;
};

} // namespace pelican
