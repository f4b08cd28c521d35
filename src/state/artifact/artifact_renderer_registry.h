#pragma once

#include "protocol/artifact/artifact_descriptor_v1.h"
#include "protocol/artifact/artifact_kinds.h"
#include "protocol/artifact/resolve_result_v1.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace pelican {

/// Which kind of renderer shows a local file, in declaration order.
enum class ArtifactRendererKind { Image, Video, Audio, Pdf, Text, Csv, Unsupported };

/// One row of the preview table: whether and up to which size an artifact of a render type may
/// be previewed.
struct ArtifactPreviewCapabilityV1 {
    ArtifactRenderType renderType;
    /// Media types whose originals may be previewed (consulted only when originals are).
    QStringList mediaTypes;
    bool previewable;
    qint64 maxOriginalBytes;
    qint64 maxPreviewBytes;
    bool originalPreviewable;
};

/// The fixed, stateless preview table of artifact contract version 1. Any thread.
class ArtifactRendererRegistry {
public:
    /// The row of a render type.
    static const ArtifactPreviewCapabilityV1& capabilityOf(ArtifactRenderType renderType);
    /// The renderer of a local file of `mediaType` (parameters and case ignored).
    static ArtifactRendererKind rendererFor(const QString& mediaType);
    /// The byte limit of fetching this preview, or none when the artifact may not be previewed
    /// with `access`. For an original it is also a ceiling on the descriptor's size.
    static std::optional<qint64> previewByteLimit(
        const ArtifactDescriptorV1& descriptor, const ResolvedArtifactAccess& access);
};

} // namespace pelican
