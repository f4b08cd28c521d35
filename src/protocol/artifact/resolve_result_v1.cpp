/*
 * Turns the JSON of a resolve answer into a `ResolveResultV1` or throws at the first breach of the
 * contract. `fromJson` checks the fields common to all states, then picks a reader by state, since
 * the key set differs between ready, converting and terminal answers. Only a ready answer fills
 * `access`; the retry, job version, reason and download fields are validated and then dropped. The
 * artifact id is checked for its form but not returned, so a result does not tell which artifact
 * it belongs to.
 */
#include "protocol/artifact/resolve_result_v1.h"

#include "core/json_object.h"
#include "core/json_read.h"
#include "core/text.h"
#include "core/time_format.h"
#include "core/uri.h"
#include "protocol/artifact/artifact_descriptor_v1.h"
#include "protocol/artifact/artifact_failure.h"
#include "protocol/artifact/artifact_strict_json.h"

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace pelican {

namespace {

using artifact::invalidField;

// Takes the characters of an artifact id but sets no upper length. The empty segment left by a
// trailing slash fails.
bool isTokenSegment(QStringView segment)
{
    return !segment.isEmpty() && std::all_of(segment.begin(), segment.end(), [](QChar c) {
        return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9')
            || c == u'_' || c == u'-';
    });
}

QUrl readAccessUrl(const Json& json)
{
    const QString text = artifact::strictString(json, "access_url");
    const auto uri = Uri::tryParse(text);
    if (!uri || uri->scheme() != "https"_L1 || uri->host().isEmpty() || uri->hasQuery()
        || uri->hasFragment() || !uri->userInfo().isEmpty())
        throw invalidField("access_url");
    QString path = uri->path();
    if (path.startsWith(u'/'))
        path.remove(0, 1);
    QStringList segments;
    if (!path.isEmpty()) {
        // Decodes after splitting, so decoding cannot add a segment: "a%2Fb" becomes the single
        // segment "a/b", which then fails as a token.
        for (const auto& segment : path.split(u'/'))
            segments.append(QUrl::fromPercentEncoding(segment.toUtf8()));
    }
    // Only the last three segments are fixed: "/x/artifact/content/t1" gives n = 4 and passes with
    // "x" as a free prefix. The test `n < 3` must stay first, as it keeps the indexes in range.
    const qsizetype n = segments.size();
    if (n < 3 || segments[n - 3] != "artifact"_L1 || segments[n - 2] != "content"_L1
        || !isTokenSegment(segments[n - 1]))
        throw invalidField("access_url");
    return uri->toUrl();
}

// "YYYY-MM-DDTHH:MM:SSZ" exactly, and a real date and time.
void checkExpiresAt(const Json& json)
{
    const QString text = artifact::strictString(json, "expires_at");
    static constexpr QStringView kShape = u"dddd-dd-ddTdd:dd:ddZ";
    // In `kShape` a "d" stands for one digit and other characters for themselves. Equal sizes are
    // required before the loop so that both indexes stay valid. The shape alone would let month 13
    // through, which is why the text must also parse.
    bool shaped = text.size() == kShape.size();
    for (qsizetype i = 0; shaped && i < text.size(); ++i) {
        const QChar want = kShape[i];
        shaped = want == u'd' ? (text[i] >= u'0' && text[i] <= u'9') : text[i] == want;
    }
    if (!shaped || !parseIsoMicros(text))
        throw invalidField("expires_at");
}

ResolveResultV1 readReady(const Json& json, ArtifactPurpose purpose)
{
    // Has to run before the `json[...]` lookups below, which need their key to exist in a const
    // object.
    artifact::requireExactKeys(json,
        { "schema_version", "state", "artifact_id", "purpose", "access_url", "expires_at",
            "representation", "content_type", "content_length", "etag", "supports_range" });
    ResolvedArtifactAccess access;
    access.accessUrl = readAccessUrl(json);
    const Json& length = json["content_length"];
    if (!length.is_null()) {
        const auto value = json::integerLiteral(length);
        if (!value || *value < 0 || *value > ArtifactDescriptorV1::kMaxSize)
            throw invalidField("content_length");
        access.contentLength = *value;
    }
    // Null means that there is no tag, while an empty string is kept as a tag.
    const Json& etag = json["etag"];
    if (!etag.is_null()) {
        const QString tag = etag.is_string() ? artifact::strictString(json, "etag") : QString();
        if (!etag.is_string() || utf8ByteLength(tag) > 255)
            throw invalidField("etag");
        access.etag = tag;
    }
    access.supportsRange = artifact::strictBool(json, "supports_range");
    // The time is only checked; `ResolvedArtifactAccess` has no field for it.
    checkExpiresAt(json);
    access.representation = artifact::strictEnum<ArtifactRepresentation>(json, "representation");
    access.contentType = artifact::strictString(json, "content_type");
    if (!artifact::isArtifactMime(access.contentType))
        throw invalidField("content_type");
    // Range support is accepted only with a known total length, so this test has to follow the
    // reading of both fields.
    if (access.supportsRange && !access.contentLength)
        throw invalidField("supports_range");
    return ResolveResultV1 { ArtifactResolveState::Ready, purpose, std::move(access) };
}

ResolveResultV1 readConverting(const Json& json, ArtifactPurpose purpose)
{
    artifact::requireExactKeys(json,
        { "schema_version", "state", "artifact_id", "purpose", "retry_after_ms",
            "preview_job_version" });
    // Only previews are converted, so a converting answer with the purpose download contradicts
    // itself.
    if (purpose != ArtifactPurpose::Preview)
        throw invalidField("purpose");
    const qint64 retryAfter = artifact::strictInt(json, "retry_after_ms");
    const qint64 jobVersion = artifact::strictInt(json, "preview_job_version");
    // Both ends are allowed: 250 and 30000 pass, 249 and 30001 fail.
    if (retryAfter < 250 || retryAfter > 30000)
        throw invalidField("retry_after_ms");
    if (jobVersion < 1)
        throw invalidField("preview_job_version");
    return ResolveResultV1 { ArtifactResolveState::Converting, purpose, std::nullopt };
}

// At most 64 characters, starting with a lower-case letter: "too_big2" passes, "2big" and "_big"
// fail.
bool isReasonCode(QStringView code)
{
    if (code.isEmpty() || code.size() > 64 || !(code.front() >= u'a' && code.front() <= u'z'))
        return false;
    return std::all_of(code.begin() + 1, code.end(), [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'_';
    });
}

ResolveResultV1 readTerminal(const Json& json, ArtifactResolveState state, ArtifactPurpose purpose)
{
    artifact::requireExactKeys(json,
        { "schema_version", "state", "artifact_id", "purpose", "reason_code",
            "download_available" });
    if (!isReasonCode(artifact::strictString(json, "reason_code")))
        throw invalidField("reason_code");
    // Called for its type check alone; the value is dropped.
    artifact::strictBool(json, "download_available");
    return ResolveResultV1 { state, purpose, std::nullopt };
}

} // namespace

ResolveResultV1 ResolveResultV1::fromJson(const Json& json)
{
    if (!json.is_object())
        throw ArtifactFormatException(u"invalid:schema_version"_s);
    const auto schema = json.find("schema_version");
    // `integerLiteral` yields an optional, and an empty one never equals 1, so a version that is
    // no integer fails here as well.
    if (schema == json.end() || json::integerLiteral(*schema) != 1)
        throw ArtifactFormatException(u"invalid:schema_version"_s);
    const auto state = artifact::strictEnum<ArtifactResolveState>(json, "state");
    const auto id = json.find("artifact_id");
    if (id == json.end() || !id->is_string()
        || !artifact::isArtifactId(artifact::strictString(json, "artifact_id")))
        throw invalidField("artifact_id");
    const auto purpose = artifact::strictEnum<ArtifactPurpose>(json, "purpose");
    switch (state) {
    case ArtifactResolveState::Ready:
        return readReady(json, purpose);
    case ArtifactResolveState::Converting:
        return readConverting(json, purpose);
    // These three states share one key set and thus one reader, which gets the state passed in.
    case ArtifactResolveState::Unsupported:
    case ArtifactResolveState::Blocked:
    case ArtifactResolveState::Failed:
        break;
    }
    return readTerminal(json, state, purpose);
}

} // namespace pelican
