/*
 * Decides from a fixed table whether an artifact may be previewed and up to how many bytes, and
 * picks the renderer for a media type. The two answers are independent: limits follow the
 * descriptor's render type, while the renderer follows the type string alone. Thus image/svg+xml
 * gets the Image renderer although the table does not list it for originals.
 */
#include "state/artifact/artifact_renderer_registry.h"

#include "core/text.h"

#include <array>

using namespace Qt::Literals::StringLiterals;

namespace pelican {

namespace {

constexpr qint64 kMiB = 1024 * 1024;

// The part before the first ";", trimmed and lower-cased.
QString bareMediaType(const QString& mediaType)
{
    return unicodeTrim(mediaType.section(u';', 0, 0)).toLower();
}

// The Unsupported row must stay last, because capabilityOf() falls back to the last row.
// Spreadsheet, Document and Presentation list no media types since their originals are not
// previewed; another representation of them may have up to 50 MiB.
const std::array<ArtifactPreviewCapabilityV1, 9>& table()
{
    static const std::array<ArtifactPreviewCapabilityV1, 9> rows { {
        { ArtifactRenderType::Image,
            { u"image/gif"_s, u"image/jpeg"_s, u"image/png"_s, u"image/webp"_s }, true,
            100 * kMiB, 20 * kMiB, true },
        { ArtifactRenderType::Video, { u"video/mp4"_s, u"video/quicktime"_s, u"video/webm"_s },
            true, 100 * kMiB, 50 * kMiB, true },
        { ArtifactRenderType::Audio,
            { u"audio/aac"_s, u"audio/flac"_s, u"audio/m4a"_s, u"audio/mpeg"_s, u"audio/ogg"_s,
                u"audio/wav"_s },
            true, 100 * kMiB, 5 * kMiB, true },
        { ArtifactRenderType::Pdf, { u"application/pdf"_s }, true, 100 * kMiB, 50 * kMiB, true },
        { ArtifactRenderType::Text,
            { u"application/json"_s, u"application/xml"_s, u"text/html"_s, u"text/markdown"_s,
                u"text/plain"_s, u"text/xml"_s },
            true, 5 * kMiB, 5 * kMiB, true },
        { ArtifactRenderType::Spreadsheet, {}, true, 50 * kMiB, 50 * kMiB, false },
        { ArtifactRenderType::Document, {}, true, 50 * kMiB, 50 * kMiB, false },
        { ArtifactRenderType::Presentation, {}, true, 50 * kMiB, 50 * kMiB, false },
        { ArtifactRenderType::Unsupported, {}, false, 100 * kMiB, 0, false },
    } };
    return rows;
}

} // namespace

const ArtifactPreviewCapabilityV1& ArtifactRendererRegistry::capabilityOf(
    ArtifactRenderType renderType)
{
    for (const auto& row : table()) {
        if (row.renderType == renderType)
            return row;
    }
    return table().back();
}

ArtifactRendererKind ArtifactRendererRegistry::rendererFor(const QString& mediaType)
{
    const QString type = bareMediaType(mediaType);
    if (type.startsWith("image/"_L1))
        return ArtifactRendererKind::Image;
    if (type.startsWith("video/"_L1))
        return ArtifactRendererKind::Video;
    if (type.startsWith("audio/"_L1))
        return ArtifactRendererKind::Audio;
    if (type == "application/pdf"_L1)
        return ArtifactRendererKind::Pdf;
    // Tested before the text/ prefix, which would otherwise claim it. For example, "Text/CSV;
    // charset=utf-8" is reduced to "text/csv" and gives Csv.
    if (type == "text/csv"_L1)
        return ArtifactRendererKind::Csv;
    if (type.startsWith("text/"_L1) || type == "application/json"_L1 || type == "application/xml"_L1)
        return ArtifactRendererKind::Text;
    return ArtifactRendererKind::Unsupported;
}

std::optional<qint64> ArtifactRendererRegistry::previewByteLimit(
    const ArtifactDescriptorV1& descriptor, const ResolvedArtifactAccess& access)
{
    const auto& row = capabilityOf(descriptor.renderType());
    if (!row.previewable || !descriptor.canPreview())
        return std::nullopt;
    // An original must pass the type list and the size ceiling: a 30 MiB image/png gets a limit of
    // 100 MiB, a 6 MiB text/plain gets none. For other representations the descriptor's size is
    // not consulted, and an image is limited to 20 MiB.
    if (access.representation == ArtifactRepresentation::Original) {
        if (row.originalPreviewable && row.mediaTypes.contains(bareMediaType(access.contentType))
            && descriptor.size() <= row.maxOriginalBytes)
            return row.maxOriginalBytes;
        return std::nullopt;
    }
    if (row.maxPreviewBytes > 0)
        return row.maxPreviewBytes;
    return std::nullopt;
}

} // namespace pelican
