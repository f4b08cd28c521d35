/*
 * Maps the artifact enums to their names and back through constant tables. `wireName` searches a
 * table by value, `toString` puts the enum's name in front of that result, and
 * `artifactValueByName` searches the same table by text, so both directions agree. Transport
 * errors have a second table of upper-case codes, used only to read a code into a kind.
 */
#include "protocol/artifact/artifact_kinds.h"

#include "core/text.h"

#include <array>
#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace pelican {

namespace {

// A linear search; a value without a row gives a null string. The compiler does not demand a row
// for a new enumerator, so it has to be added to the table by hand.
template<typename E, size_t N>
QString nameIn(const std::array<std::pair<E, const char16_t*>, N>& table, E value)
{
    for (const auto& [v, name] : table) {
        if (v == value)
            return QString::fromUtf16(name);
    }
    return {};
}

// The match is exact and case-sensitive: "pdf" is found, "PDF" is not. An unknown name gives none,
// and the caller decides what that means.
template<typename E, size_t N>
std::optional<E> valueIn(const std::array<std::pair<E, const char16_t*>, N>& table, const QString& name)
{
    for (const auto& [v, text] : table) {
        if (name == QStringView(text))
            return v;
    }
    return std::nullopt;
}

// These names also set the order in which a descriptor must list its capabilities, since its
// checks compare the texts. Changing a name can change which lists are accepted; moving a row
// cannot.
constexpr std::array<std::pair<ArtifactCapability, const char16_t*>, 2> kCapabilities { {
    { ArtifactCapability::Download, u"download" },
    { ArtifactCapability::Preview, u"preview" },
} };

// The array size has to match the rows. A size larger than the list would still compile and leave
// entries with a null name. "unsupported" is an ordinary row: an unknown name gives none, not
// Unsupported.
constexpr std::array<std::pair<ArtifactRenderType, const char16_t*>, 9> kRenderTypes { {
    { ArtifactRenderType::Image, u"image" },
    { ArtifactRenderType::Video, u"video" },
    { ArtifactRenderType::Audio, u"audio" },
    { ArtifactRenderType::Pdf, u"pdf" },
    { ArtifactRenderType::Text, u"text" },
    { ArtifactRenderType::Spreadsheet, u"spreadsheet" },
    { ArtifactRenderType::Document, u"document" },
    { ArtifactRenderType::Presentation, u"presentation" },
    { ArtifactRenderType::Unsupported, u"unsupported" },
} };

// "preview" also appears in the tables of capabilities and representations. The enum type selects
// the table, so the same word does not clash.
constexpr std::array<std::pair<ArtifactPurpose, const char16_t*>, 2> kPurposes { {
    { ArtifactPurpose::Preview, u"preview" },
    { ArtifactPurpose::Download, u"download" },
} };

constexpr std::array<std::pair<ArtifactRepresentation, const char16_t*>, 2> kRepresentations { {
    { ArtifactRepresentation::Original, u"original" },
    { ArtifactRepresentation::Preview, u"preview" },
} };

constexpr std::array<std::pair<ArtifactResolveState, const char16_t*>, 5> kStates { {
    { ArtifactResolveState::Ready, u"ready" },
    { ArtifactResolveState::Converting, u"converting" },
    { ArtifactResolveState::Unsupported, u"unsupported" },
    { ArtifactResolveState::Blocked, u"blocked" },
    { ArtifactResolveState::Failed, u"failed" },
} };

// Names for output, such as "previewFailed". Incoming codes are looked up in `kErrorCodes`
// instead, so a new kind needs a row in both tables.
constexpr std::array<std::pair<ArtifactTransportErrorKind, const char16_t*>, 9> kErrorKinds { {
    { ArtifactTransportErrorKind::Unavailable, u"unavailable" },
    { ArtifactTransportErrorKind::Expired, u"expired" },
    { ArtifactTransportErrorKind::Revoked, u"revoked" },
    { ArtifactTransportErrorKind::OriginMissing, u"originMissing" },
    { ArtifactTransportErrorKind::PreviewFailed, u"previewFailed" },
    { ArtifactTransportErrorKind::PreviewUnsupported, u"previewUnsupported" },
    { ArtifactTransportErrorKind::Oversize, u"oversize" },
    { ArtifactTransportErrorKind::UpgradeRequired, u"upgradeRequired" },
    { ArtifactTransportErrorKind::Conflict, u"conflict" },
} };

constexpr std::array<std::pair<ArtifactDecodeFailure, const char16_t*>, 3> kDecodeFailures { {
    { ArtifactDecodeFailure::InvalidList, u"invalidList" },
    { ArtifactDecodeFailure::InvalidDescriptor, u"invalidDescriptor" },
    { ArtifactDecodeFailure::TooMany, u"tooMany" },
} };

// Codes must be in upper case here, because the lookup converts its input to upper case before
// comparing; a row with a small letter would never match.
constexpr std::array<std::pair<ArtifactTransportErrorKind, const char16_t*>, 9> kErrorCodes { {
    { ArtifactTransportErrorKind::Unavailable, u"ARTIFACT_UNAVAILABLE" },
    { ArtifactTransportErrorKind::Expired, u"ACCESS_EXPIRED" },
    { ArtifactTransportErrorKind::Revoked, u"ARTIFACT_REVOKED" },
    { ArtifactTransportErrorKind::OriginMissing, u"ORIGIN_MISSING" },
    { ArtifactTransportErrorKind::PreviewFailed, u"PREVIEW_FAILED" },
    { ArtifactTransportErrorKind::PreviewUnsupported, u"PREVIEW_UNSUPPORTED" },
    { ArtifactTransportErrorKind::Oversize, u"OVERSIZE" },
    { ArtifactTransportErrorKind::UpgradeRequired, u"UPGRADE_REQUIRED" },
    { ArtifactTransportErrorKind::Conflict, u"ARTIFACT_CONFLICT" },
} };

} // namespace

QString wireName(ArtifactCapability value) { return nameIn(kCapabilities, value); }
QString wireName(ArtifactRenderType value) { return nameIn(kRenderTypes, value); }
QString wireName(ArtifactPurpose value) { return nameIn(kPurposes, value); }
QString wireName(ArtifactRepresentation value) { return nameIn(kRepresentations, value); }
QString wireName(ArtifactResolveState value) { return nameIn(kStates, value); }
QString wireName(ArtifactTransportErrorKind value) { return nameIn(kErrorKinds, value); }
QString wireName(ArtifactDecodeFailure value) { return nameIn(kDecodeFailures, value); }
// The argument is ignored and each value gives the same name, so telling scopes apart would need a
// table like the others.
QString wireName(ArtifactScopeKind) { return u"conversation"_s; }

QString toString(ArtifactCapability value) { return u"ArtifactCapability."_s + wireName(value); }
QString toString(ArtifactRenderType value) { return u"ArtifactRenderType."_s + wireName(value); }
QString toString(ArtifactPurpose value) { return u"ArtifactPurpose."_s + wireName(value); }
QString toString(ArtifactRepresentation value)
{
    return u"ArtifactRepresentation."_s + wireName(value);
}
QString toString(ArtifactResolveState value)
{
    return u"ArtifactResolveState."_s + wireName(value);
}
// `ArtifactAccessException` puts this into its message, so a changed name in `kErrorKinds` changes
// that text too.
QString toString(ArtifactTransportErrorKind value)
{
    return u"ArtifactTransportErrorKind."_s + wireName(value);
}
QString toString(ArtifactDecodeFailure value)
{
    return u"ArtifactDecodeFailure."_s + wireName(value);
}
QString toString(ArtifactScopeKind value) { return u"ArtifactScopeKind."_s + wireName(value); }

// The specializations differ only in their return type, so the enum cannot be deduced from the
// argument. Callers have to name it, as in `artifactValueByName<ArtifactCapability>(name)`.
template<>
std::optional<ArtifactCapability> artifactValueByName(const QString& name)
{
    return valueIn(kCapabilities, name);
}
template<>
std::optional<ArtifactRenderType> artifactValueByName(const QString& name)
{
    return valueIn(kRenderTypes, name);
}
template<>
std::optional<ArtifactPurpose> artifactValueByName(const QString& name)
{
    return valueIn(kPurposes, name);
}
template<>
std::optional<ArtifactRepresentation> artifactValueByName(const QString& name)
{
    return valueIn(kRepresentations, name);
}
template<>
std::optional<ArtifactResolveState> artifactValueByName(const QString& name)
{
    return valueIn(kStates, name);
}

// Unlike the lookups above, this one always yields a value. " access_expired " is trimmed and
// raised to "ACCESS_EXPIRED", giving Expired; an empty or unknown code becomes Unavailable. The
// names of `kErrorKinds` are not codes: "expired" becomes "EXPIRED", has no row and also ends as
// Unavailable.
ArtifactTransportErrorKind artifactTransportErrorFromCode(const QString& code)
{
    return valueIn(kErrorCodes, unicodeTrim(code).toUpper())
        .value_or(ArtifactTransportErrorKind::Unavailable);
}

} // namespace pelican
