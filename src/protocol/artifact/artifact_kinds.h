#pragma once

#include <QString>

#include <optional>

namespace pelican {

// The enumerations of artifact contract version 1. Each value's wire form is its name as
// written in the comments ("download", "originMissing"); its display form is the type name, "."
// and the value name ("ArtifactRenderType.pdf").

/// What a descriptor allows the user to do: download, preview.
enum class ArtifactCapability { Download, Preview };
/// The kind of content (wire key "render_type"): image, video, audio, pdf, text, spreadsheet,
/// document, presentation, unsupported.
enum class ArtifactRenderType {
    Image,
    Video,
    Audio,
    Pdf,
    Text,
    Spreadsheet,
    Document,
    Presentation,
    Unsupported,
};
/// Why bytes are requested: preview, download.
enum class ArtifactPurpose { Preview, Download };
/// Whether resolved bytes are the original or a converted preview: original, preview.
enum class ArtifactRepresentation { Original, Preview };
/// Wire key "state" of a resolve result: ready, converting, unsupported, blocked, failed.
enum class ArtifactResolveState { Ready, Converting, Unsupported, Blocked, Failed };
/// Failure kinds of artifact access and transfers: unavailable, expired, revoked, originMissing,
/// previewFailed, previewUnsupported, oversize, upgradeRequired, conflict.
enum class ArtifactTransportErrorKind {
    Unavailable,
    Expired,
    Revoked,
    OriginMissing,
    PreviewFailed,
    PreviewUnsupported,
    Oversize,
    UpgradeRequired,
    Conflict,
};
/// What `ArtifactDescriptorV1::decodeList` reports: invalidList, invalidDescriptor, tooMany.
enum class ArtifactDecodeFailure { InvalidList, InvalidDescriptor, TooMany };
/// The only scope kind of version 1: conversation.
enum class ArtifactScopeKind { Conversation };

QString wireName(ArtifactCapability value);
QString wireName(ArtifactRenderType value);
QString wireName(ArtifactPurpose value);
QString wireName(ArtifactRepresentation value);
QString wireName(ArtifactResolveState value);
QString wireName(ArtifactTransportErrorKind value);
QString wireName(ArtifactDecodeFailure value);
QString wireName(ArtifactScopeKind value);

QString toString(ArtifactCapability value);
QString toString(ArtifactRenderType value);
QString toString(ArtifactPurpose value);
QString toString(ArtifactRepresentation value);
QString toString(ArtifactResolveState value);
QString toString(ArtifactTransportErrorKind value);
QString toString(ArtifactDecodeFailure value);
QString toString(ArtifactScopeKind value);

/// The value whose wire name equals `name` exactly (case-sensitive); none otherwise. Defined for
/// `ArtifactCapability`, `ArtifactRenderType`, `ArtifactPurpose`, `ArtifactRepresentation` and
/// `ArtifactResolveState`.
template<typename E>
std::optional<E> artifactValueByName(const QString& name);
template<>
std::optional<ArtifactCapability> artifactValueByName(const QString& name);
template<>
std::optional<ArtifactRenderType> artifactValueByName(const QString& name);
template<>
std::optional<ArtifactPurpose> artifactValueByName(const QString& name);
template<>
std::optional<ArtifactRepresentation> artifactValueByName(const QString& name);
template<>
std::optional<ArtifactResolveState> artifactValueByName(const QString& name);

/// The failure kind of a hub error code: trimmed and upper-cased, "ARTIFACT_UNAVAILABLE" ...
/// "ARTIFACT_CONFLICT"; any other text, the empty one too, is `Unavailable`.
ArtifactTransportErrorKind artifactTransportErrorFromCode(const QString& code);

} // namespace pelican
