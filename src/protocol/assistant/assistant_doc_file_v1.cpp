/*
 * Describes a document file of an assistant message and lets a value come into being only when its
 * fields pass their checks. `fromJson` checks the key set, the two constant fields and the JSON
 * types; the constructor then checks the contents, which covers values built directly too.
 * `decodeList` runs `fromJson` on the entries and reports bad ones through a callback, so one bad
 * entry does not cost the others. `toJson` writes the same eight keys that `fromJson` demands.
 */
#include "protocol/assistant/assistant_doc_file_v1.h"

#include "core/json_object.h"
#include "core/json_read.h"
#include "core/text.h"
#include "core/uri.h"
#include "protocol/artifact/artifact_strict_json.h"
#include "protocol/im/im_file_url_policy.h"

#include <QHashFunctions>
#include <QUrl>

#include <algorithm>
#include <array>
#include <string_view>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

// Serves both as the list of allowed keys and as the list of required ones, so a key added here
// becomes compulsory and `toJson` has to write it. The order decides which missing key is reported
// first.
constexpr std::array<std::string_view, 8> kDocFileKeys { "schema_version", "storage", "doc_id",
    "name", "mime", "size", "sha256", "url" };

AssistantDocFormatException docInvalid(std::string_view what)
{
    return AssistantDocFormatException(
        u"invalid:"_s + QString::fromLatin1(what.data(), qsizetype(what.size())));
}

// Expects the upper-cased text before the first dot. "COM1" to "COM9" and "LPT1" to "LPT9" match,
// "COM0" and "COM10" do not. The size test comes first so that `stem[3]` exists.
bool isReservedDocDeviceName(const QString& stem)
{
    static const QStringList kDevices { u"CON"_s, u"PRN"_s, u"AUX"_s, u"NUL"_s };
    if (kDevices.contains(stem))
        return true;
    return stem.size() == 4 && (stem.startsWith(u"COM"_s) || stem.startsWith(u"LPT"_s))
        && stem[3] >= u'1' && stem[3] <= u'9';
}

// Refuses the control characters (0 to 31 and 127) and the signs that Windows bars from file
// names.
bool hasForbiddenDocNameCharacter(const QString& name)
{
    for (const char32_t cp : name.toUcs4()) {
        if (cp < 32 || cp == 127)
            return true;
        switch (cp) {
        case U'/':
        case U'\\':
        case U':':
        case U'*':
        case U'?':
        case U'"':
        case U'<':
        case U'>':
        case U'|':
            return true;
        default:
            break;
        }
    }
    return false;
}

// `at` needs the key to be there, so `fromJson` calls this only after its loop over the required
// keys.
QString docStringField(const Json& object, std::string_view key)
{
    const Json& value = object.at(key);
    if (!value.is_string())
        throw docInvalid(key);
    return json::stringText(value);
}

} // namespace

AssistantDocFormatException::AssistantDocFormatException(QString code)
    : FormatError(std::move(code))
{
}

QString assistantDocFileDecodeFailureName(AssistantDocFileDecodeFailure failure)
{
    switch (failure) {
    case AssistantDocFileDecodeFailure::InvalidList:
        return u"invalidList"_s;
    case AssistantDocFileDecodeFailure::InvalidFile:
        return u"invalidFile"_s;
    case AssistantDocFileDecodeFailure::TooMany:
        return u"tooMany"_s;
    }
    // Reached only by a value outside the enumerators.
    return u"invalidFile"_s;
}

void validateAssistantDocFileName(const QString& name)
{
    // The limit counts UTF-8 bytes: 85 three-byte characters (255 bytes) pass, 86 (258 bytes) do
    // not.
    const qsizetype bytes = name.toUtf8().size();
    // A device name counts whatever follows its first dot: "con.tar.gz" yields the stem "CON" and
    // fails, while "console.txt" passes. Outer blanks and a final dot are refused, not trimmed
    // away.
    const bool valid = bytes >= 1 && bytes <= 255 && name != u"."_s && name != u".."_s
        && !name.toLower().startsWith(u"file:"_s) && name == unicodeTrim(name)
        && !name.endsWith(u'.') && !hasForbiddenDocNameCharacter(name)
        && !isReservedDocDeviceName(name.section(u'.', 0, 0).toUpper());
    if (!valid)
        throw docInvalid("name");
}

bool isTrustedAssistantDocHost(const QString& host)
{
    if (host.isEmpty())
        return false;
    const QString lower = host.toLower();
    for (const QString& domain : imDocumentDomains()) {
        // The added dot ties the match to a label border: for the domain "b.c", "a.b.c" matches
        // but "ab.c" does not. Only the host is lower-cased, so the listed domains must already be
        // lower case.
        if (lower == domain || lower.endsWith(u'.' + domain))
            return true;
    }
    return false;
}

std::optional<QUrl> parseTrustedAssistantDocUrl(const QString& text)
{
    const auto uri = Uri::tryParse(text);
    // A query is accepted, unlike user info or a fragment. None stands for unparsable text as well
    // as for a refused address.
    if (!uri || uri->scheme() != u"https"_s || uri->host().isEmpty() || !uri->userInfo().isEmpty()
        || uri->hasFragment() || !isTrustedAssistantDocHost(uri->host()))
        return std::nullopt;
    return uri->toUrl();
}

AssistantDocFileV1::AssistantDocFileV1(
    QString docId, QString name, QString mime, qint64 size, QString sha256, QString url)
    : m_docId(std::move(docId))
    , m_name(std::move(name))
    , m_mime(std::move(mime))
    , m_size(size)
    , m_sha256(std::move(sha256))
    , m_url(std::move(url))
{
    // The checks read the members because the parameters have been moved from. A throw here means
    // that no object comes into being.
    if (!artifact::isArtifactId(m_docId))
        throw docInvalid("doc_id");
    validateAssistantDocFileName(m_name);
    if (!artifact::isArtifactMime(m_mime))
        throw docInvalid("mime");
    if (m_size < 1 || m_size > kMaxSize)
        throw docInvalid("size");
    if (!artifact::isSha256Hex(m_sha256))
        throw docInvalid("sha256");
    if (!parseTrustedAssistantDocUrl(m_url))
        throw docInvalid("url");
}

AssistantDocFileV1 AssistantDocFileV1::fromJson(const Json& object)
{
    if (!object.is_object())
        throw docInvalid("doc_file");
    // Runs before the search for missing keys, so an object with a misspelt key reports
    // "unknown_key:" and the wrong spelling, not "missing:".
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (std::find(kDocFileKeys.begin(), kDocFileKeys.end(), std::string_view(it.key()))
            == kDocFileKeys.end())
            throw AssistantDocFormatException(u"unknown_key:"_s + json::toQString(it.key()));
    }
    for (const std::string_view key : kDocFileKeys) {
        if (!object.contains(key))
            throw AssistantDocFormatException(
                u"missing:"_s + QString::fromLatin1(key.data(), qsizetype(key.size())));
    }
    const auto schema = json::integerLiteral(object.at("schema_version"));
    if (!schema || *schema != 1)
        throw docInvalid("schema_version");
    const Json& storage = object.at("storage");
    if (!storage.is_string() || storage.get<std::string>() != "doc")
        throw docInvalid("storage");
    // Only the type is settled here; the range from 1 to `kMaxSize` is left to the constructor.
    const auto size = json::integerLiteral(object.at("size"));
    if (!size)
        throw docInvalid("size");
    QString docId = docStringField(object, "doc_id");
    QString name = docStringField(object, "name");
    QString mime = docStringField(object, "mime");
    QString sha256 = docStringField(object, "sha256");
    QString url = docStringField(object, "url");
    // The constructor tests the url again, but last. Testing it here as well makes "invalid:url"
    // win over a bad id, name, mime, size range or hash.
    if (!parseTrustedAssistantDocUrl(url))
        throw docInvalid("url");
    return AssistantDocFileV1(std::move(docId), std::move(name), std::move(mime), *size,
        std::move(sha256), std::move(url));
}

QList<AssistantDocFileV1> AssistantDocFileV1::decodeList(
    const Json& value, const std::function<void(int, AssistantDocFileDecodeFailure)>& onFailure)
{
    const auto report = [&](int index, AssistantDocFileDecodeFailure failure) {
        if (onFailure)
            onFailure(index, failure);
    };
    QList<AssistantDocFileV1> out;
    // Null counts as an empty list and is not reported.
    if (value.is_null())
        return out;
    if (!value.is_array()) {
        // The index -1 stands for the list itself, as no entry is at fault.
        report(-1, AssistantDocFileDecodeFailure::InvalidList);
        return out;
    }
    int index = 0;
    for (const Json& entry : value) {
        // The limit counts accepted entries, not positions, so invalid ones use up no place. Once
        // it is reached, the remaining entries are reported one by one without being decoded.
        if (out.size() >= kMaxPerMessage) {
            report(index, AssistantDocFileDecodeFailure::TooMany);
        } else {
            // Only format failures are turned into a report; other exceptions leave the function.
            try {
                out.append(fromJson(entry));
            } catch (const AssistantDocFormatException&) {
                report(index, AssistantDocFileDecodeFailure::InvalidFile);
            }
        }
        // Advances for refused entries too, so the reported index is the position in the input,
        // not in `out`.
        ++index;
    }
    return out;
}

Json AssistantDocFileV1::toJson() const
{
    Json out = Json::object();
    out["schema_version"] = 1;
    out["storage"] = "doc";
    out["doc_id"] = json::toStd(m_docId);
    out["name"] = json::toStd(m_name);
    out["mime"] = json::toStd(m_mime);
    out["size"] = m_size;
    out["sha256"] = json::toStd(m_sha256);
    out["url"] = json::toStd(m_url);
    return out;
}

size_t qHash(const AssistantDocFileV1& file, size_t seed)
{
    // Covers the six stored fields; the schema version and storage are the same for every value
    // and would add nothing.
    return qHashMulti(seed, file.docId(), file.name(), file.mime(), file.size(), file.sha256(),
        file.url());
}

} // namespace pelican
