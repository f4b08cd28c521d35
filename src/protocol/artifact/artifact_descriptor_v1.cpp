/*
 * Reads, checks and writes artifact descriptors. `fromJson` checks the JSON shape and hands the
 * values to the constructor, which checks their content, so descriptors built directly meet the
 * same content rules. `decodeList` runs `fromJson` on each entry of a message and turns format
 * errors into reports, so one bad entry does not cost the others. `toJson` writes the key set that
 * `fromJson` demands.
 */
#include "protocol/artifact/artifact_descriptor_v1.h"

#include "core/json_object.h"
#include "core/json_read.h"
#include "core/text.h"
#include "protocol/artifact/artifact_failure.h"
#include "protocol/artifact/artifact_strict_json.h"

#include <QHash>

using namespace Qt::Literals::StringLiterals;

namespace pelican {

namespace {

// Covers five blocks of combining marks. `validateName` refuses any of them instead of
// normalizing: "e" followed by U+0301 fails, while the single character U+00E9 passes.
bool isCombiningMark(char32_t c)
{
    return (c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF)
        || (c >= 0x1DC0 && c <= 0x1DFF) || (c >= 0x20D0 && c <= 0x20FF)
        || (c >= 0xFE20 && c <= 0xFE2F);
}

void validateName(const QString& name)
{
    // The limit counts UTF-8 bytes, not characters: 85 characters of three bytes make 255 and
    // pass, 86 make 258 and fail.
    const qsizetype bytes = utf8ByteLength(name);
    const bool shapeOk = bytes >= 1 && bytes <= 255 && name != "."_L1 && name != ".."_L1
        && !name.contains(u'/') && !name.contains(u'\\')
        && !name.toLower().startsWith("file:"_L1);
    if (!shapeOk)
        throw ArtifactFormatException(u"invalid:name"_s);
    // This loop over control characters finishes before the one over combining marks, so a name
    // with both reports "invalid:name".
    const auto codePoints = name.toUcs4();
    for (const char32_t c : codePoints) {
        if (c < 0x20 || c == 0x7F)
            throw ArtifactFormatException(u"invalid:name"_s);
    }
    for (const char32_t c : codePoints) {
        if (isCombiningMark(c))
            throw ArtifactFormatException(u"invalid:name_nfc"_s);
    }
}

void validateCapabilities(const QList<ArtifactCapability>& capabilities)
{
    if (capabilities.isEmpty() || capabilities.size() > 2)
        throw ArtifactFormatException(u"invalid:capabilities"_s);
    if (capabilities.size() == 2 && capabilities[0] == capabilities[1])
        throw ArtifactFormatException(u"invalid:capabilities"_s);
    // The order is that of the wire names, not of the enum values: download then preview passes,
    // the reverse throws. Equal pairs were already refused above under another code.
    for (qsizetype i = 1; i < capabilities.size(); ++i) {
        if (wireName(capabilities[i]) <= wireName(capabilities[i - 1]))
            throw ArtifactFormatException(u"invalid:capabilities_order"_s);
    }
}

QList<ArtifactCapability> readCapabilities(const Json& value)
{
    if (!value.is_array() || value.empty() || value.size() > 2)
        throw ArtifactFormatException(u"invalid:capabilities"_s);
    QList<ArtifactCapability> out;
    QString previous;
    for (size_t i = 0; i < value.size(); ++i) {
        const Json& entry = value[i];
        if (!entry.is_string())
            throw ArtifactFormatException(u"invalid:capabilities"_s);
        const QString name = json::toQString(entry.get_ref<const std::string&>());
        // Names must rise strictly, so a repeated name also gets the order code. The test comes
        // before the lookup: an unknown name that sorts too early reports the order, not the
        // unknown name.
        if (i > 0 && !(name > previous))
            throw ArtifactFormatException(u"invalid:capabilities_order"_s);
        const auto capability = artifactValueByName<ArtifactCapability>(name);
        if (!capability)
            throw ArtifactFormatException(u"invalid:capabilities"_s);
        out.append(*capability);
        previous = name;
    }
    return out;
}

} // namespace

ArtifactDescriptorV1::ArtifactDescriptorV1(QString artifactId, QString name, QString mime,
    qint64 size, QString sha256, ArtifactRenderType renderType,
    QList<ArtifactCapability> capabilities)
    : m_artifactId(std::move(artifactId))
    , m_name(std::move(name))
    , m_mime(std::move(mime))
    , m_size(size)
    , m_sha256(std::move(sha256))
    , m_renderType(renderType)
    , m_capabilities(std::move(capabilities))
{
    // The checks read the members because the parameters have been moved from. A throw here ends
    // construction, so no object is left behind.
    if (!artifact::isArtifactId(m_artifactId))
        throw ArtifactFormatException(u"invalid:artifact_id"_s);
    validateName(m_name);
    if (!artifact::isArtifactMime(m_mime))
        throw ArtifactFormatException(u"invalid:mime"_s);
    if (m_size < 1 || m_size > kMaxSize)
        throw ArtifactFormatException(u"invalid:size"_s);
    if (!artifact::isSha256Hex(m_sha256))
        throw ArtifactFormatException(u"invalid:sha256"_s);
    validateCapabilities(m_capabilities);
}

ArtifactDescriptorV1 ArtifactDescriptorV1::fromJson(const Json& json)
{
    // Must run first: the `[]` lookups below, on a const object, need their keys to be present.
    artifact::requireExactKeys(json,
        { "schema_version", "artifact_id", "name", "mime", "size", "sha256", "render_type",
            "capabilities" });
    if (json::integerLiteral(json["schema_version"]) != 1)
        throw ArtifactFormatException(u"invalid:schema_version"_s);
    // Capabilities are read before the other fields, so a record with a bad capability and a bad
    // id reports the capability.
    auto capabilities = readCapabilities(json["capabilities"]);
    // Each field is read in its own statement, which fixes the order and thus the code reported
    // first; the evaluation order of call arguments is unspecified.
    auto artifactId = artifact::strictString(json, "artifact_id");
    auto name = artifact::strictString(json, "name");
    auto mime = artifact::strictString(json, "mime");
    const qint64 size = artifact::strictInt(json, "size");
    auto sha256 = artifact::strictString(json, "sha256");
    const auto renderType = artifact::strictEnum<ArtifactRenderType>(json, "render_type");
    return ArtifactDescriptorV1(std::move(artifactId), std::move(name), std::move(mime), size,
        std::move(sha256), renderType, std::move(capabilities));
}

QList<ArtifactDescriptorV1> ArtifactDescriptorV1::decodeList(
    const Json& value, const std::function<void(int, ArtifactDecodeFailure)>& onFailure)
{
    // An empty `std::function` throws when called, so the default callback has to be tested first.
    const auto report = [&onFailure](int index, ArtifactDecodeFailure failure) {
        if (onFailure)
            onFailure(index, failure);
    };
    QList<ArtifactDescriptorV1> out;
    if (value.is_null())
        return out;
    if (!value.is_array()) {
        report(-1, ArtifactDecodeFailure::InvalidList);
        return out;
    }
    for (size_t i = 0; i < value.size(); ++i) {
        const int index = int(i);
        // The limit counts accepted entries, not positions. Of five entries with only index 1
        // malformed, 0, 2 and 3 are kept and 4 is reported as TooMany. Once the list is full,
        // later entries are not decoded, so a malformed one is also TooMany.
        if (out.size() >= kMaxPerMessage) {
            report(index, ArtifactDecodeFailure::TooMany);
            continue;
        }
        try {
            // Thrown only to reach the handler below, so that an entry of the wrong type is
            // reported like any other bad descriptor.
            if (!value[i].is_object())
                throw ArtifactFormatException(u"invalid:descriptor"_s);
            out.append(fromJson(value[i]));
        } catch (const FormatError&) {
            report(index, ArtifactDecodeFailure::InvalidDescriptor);
        }
    }
    return out;
}

Json ArtifactDescriptorV1::toJson() const
{
    Json capabilities = Json::array();
    // The stored order was checked at construction, so the written list passes the order test when
    // read again.
    for (const auto capability : m_capabilities)
        capabilities.push_back(json::toStd(wireName(capability)));
    Json out = Json::object();
    out["schema_version"] = 1;
    out["artifact_id"] = json::toStd(m_artifactId);
    out["name"] = json::toStd(m_name);
    out["mime"] = json::toStd(m_mime);
    out["size"] = m_size;
    out["sha256"] = json::toStd(m_sha256);
    out["render_type"] = json::toStd(wireName(m_renderType));
    out["capabilities"] = std::move(capabilities);
    return out;
}

// Mixes in the fields that the defaulted `==` compares, so equal descriptors hash alike. A field
// left out of `==` must stay out of here too.
size_t qHash(const ArtifactDescriptorV1& d, size_t seed)
{
    QtPrivate::QHashCombine combine;
    seed = combine(seed, d.artifactId());
    seed = combine(seed, d.name());
    seed = combine(seed, d.mime());
    seed = combine(seed, d.size());
    seed = combine(seed, d.sha256());
    seed = combine(seed, int(d.renderType()));
    for (const auto capability : d.capabilities())
        seed = combine(seed, int(capability));
    return seed;
}

} // namespace pelican
