/*
 * Checks a file received from an agent's device and derives its type, preview text and local name.
 * fromJson() tests the metadata first, then the encoded length, the decoding and finally the
 * digest, so a value it returns has bytes that match its size and hash. mime() feeds the type
 * questions and, together with the cleaned name, the decision on opening the file externally. A
 * request is not checked while being serialized; valid() is a separate call.
 */
#include "protocol/agents/agent_session_file_data.h"

#include "core/errors.h"
#include "core/json_object.h"
#include "core/json_read.h"
#include "core/text.h"
#include "protocol/common/external_open_policy.h"

#include <QCryptographicHash>
#include <QSet>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

bool isSessionFileSource(const QString& source)
{
    return source == u"claude" || source == u"codex" || source == u"kimi" || source == u"pi"
        || source == u"grok";
}

bool isSessionFileControl(char16_t u)
{
    return u <= 0x1F || (u >= 0x7F && u <= 0x9F);
}

bool sessionFileTextOk(const QString& text, qsizetype maxLength, bool noControls)
{
    // The length is in UTF-16 units, so a character outside the basic plane counts as two.
    if (text.isEmpty() || text.size() > maxLength)
        return false;
    if (noControls)
        for (QChar c : text)
            if (isSessionFileControl(c.unicode()))
                return false;
    return true;
}

[[noreturn]] void sessionFileFail(const char* which)
{
    throw FormatError(u"Invalid session file "_s + QString::fromLatin1(which));
}

QString sessionFileField(const Json& json, const char* key)
{
    const auto it = json.find(key);
    if (it == json.end() || !it->is_string())
        sessionFileFail("metadata");
    return json::stringText(*it);
}

bool isWindowsDeviceName(const QString& name)
{
    // Windows reserves these names with an extension too, so only the part before the first dot
    // matters: "nul.tar.gz" gives "NUL".
    const QString head = name.section(u'.', 0, 0).toUpper();
    static const QSet<QString> plain = { u"CON"_s, u"PRN"_s, u"AUX"_s, u"NUL"_s };
    if (plain.contains(head))
        return true;
    // COM1 to COM9 and LPT1 to LPT9 match; "COM10" fails on its length.
    return head.size() == 4 && (head.startsWith(u"COM") || head.startsWith(u"LPT"))
        && head[3] >= u'1' && head[3] <= u'9';
}

} // namespace

bool AgentSessionFileRequest::valid() const
{
    return isSessionFileSource(source) && sessionFileTextOk(path, 4096, true);
}

Json AgentSessionFileRequest::toJson() const
{
    Json out = Json::object();
    out["source"] = json::toStd(source);
    out["path"] = json::toStd(path);
    return out;
}

AgentSessionFileData AgentSessionFileData::fromJson(const Json& json)
{
    if (!json.is_object())
        sessionFileFail("metadata");
    AgentSessionFileData d;
    d.source = sessionFileField(json, "source");
    if (!isSessionFileSource(d.source))
        sessionFileFail("metadata");
    d.path = sessionFileField(json, "path");
    d.filename = sessionFileField(json, "filename");
    d.contentType = sessionFileField(json, "content_type");
    // Only the file name may hold control characters, since agentSessionFileSafeName() strips
    // them.
    if (!sessionFileTextOk(d.path, 4096, true) || !sessionFileTextOk(d.filename, 4096, false)
        || !sessionFileTextOk(d.contentType, 200, true))
        sessionFileFail("metadata");
    const auto sizeIt = json.find("size");
    // A missing size and one that is no integer both end up as none. The limit of 5 MiB is itself
    // still allowed.
    const auto size = sizeIt == json.end() ? std::nullopt : json::integerLiteral(*sizeIt);
    if (!size || *size < 0 || *size > kMaxSize)
        sessionFileFail("metadata");
    d.size = *size;
    const QString digest = sessionFileField(json, "sha256");
    // Upper-case hex is refused because the digest is later compared as text with the lower-case
    // output of toHex().
    if (digest.size() != 64
        || !std::all_of(digest.cbegin(), digest.cend(),
            [](QChar c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'); }))
        sessionFileFail("metadata");
    const auto dataIt = json.find("data_base64");
    if (dataIt == json.end() || !dataIt->is_string())
        sessionFileFail("metadata");
    const std::string& encoded = dataIt->get_ref<const std::string&>();
    // Padded base64 takes four characters per started group of three bytes: size 10 gives 4 * (12
    // / 3) = 16, and size 0 needs an empty text. Testing this first avoids decoding a text of the
    // wrong length.
    if (qint64(encoded.size()) != 4 * ((d.size + 2) / 3))
        sessionFileFail("metadata");
    const QByteArray base64 = QByteArray::fromStdString(encoded);
    auto decoded = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        sessionFileFail("encoding");
    d.bytes = std::move(*decoded);
    // Sixteen characters can hold 10, 11 or 12 bytes, so the exact size is compared again.
    // Encoding the bytes once more refuses irregular spellings such as "QR==", where "QQ==" is the
    // regular form of the same byte.
    if (d.bytes.size() != d.size || d.bytes.toBase64() != base64
        || QCryptographicHash::hash(d.bytes, QCryptographicHash::Sha256).toHex()
            != digest.toLatin1())
        sessionFileFail("integrity");
    return d;
}

QString AgentSessionFileData::mime() const
{
    return contentType.section(u';', 0, 0).trimmed().toLower();
}

bool AgentSessionFileData::isRasterImage() const
{
    // SVG is absent because it is markup; isText() counts it instead.
    static const QSet<QString> kinds = { u"image/png"_s, u"image/jpeg"_s, u"image/gif"_s,
        u"image/webp"_s, u"image/bmp"_s };
    return kinds.contains(mime());
}

bool AgentSessionFileData::isText() const
{
    static const QSet<QString> kinds = { u"application/json"_s, u"application/xml"_s,
        u"application/javascript"_s, u"image/svg+xml"_s, u"application/xhtml+xml"_s };
    const QString m = mime();
    return m.startsWith(u"text/") || kinds.contains(m);
}

QString AgentSessionFileData::previewText() const
{
    // The cut is made by bytes and may split a character, in which case the preview ends in a
    // replacement character.
    return QString::fromUtf8(bytes.left(kPreviewBytes));
}

bool AgentSessionFileData::canOpenExternally() const
{
    // The cleaned name is judged because cleaning can change the extension: "run.exe." becomes
    // "run.exe".
    return canOpenFileExternally(agentSessionFileSafeName(filename), mime());
}

QString agentSessionFileSafeName(const QString& name)
{
    const QString fallback = u"result.bin"_s;
    QString text = name;
    // Both separators are made equal first, so "C:\tmp\a.txt" also yields "a.txt". A name ending
    // in a separator leaves nothing and gets the fallback.
    text.replace(u'\\', u'/');
    text = text.section(u'/', -1);
    QString kept;
    kept.reserve(text.size());
    for (QChar c : text) {
        const char16_t u = c.unicode();
        // The two upper ranges are bidi controls, which can make a name display in another order
        // than it is stored.
        if (isSessionFileControl(u) || (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069))
            continue;
        kept.append(c);
    }
    kept = unicodeTrim(kept);
    if (kept.isEmpty() || kept == u"." || kept == u"..")
        return fallback;
    // On NTFS a colon would also address an alternate data stream.
    for (QChar& c : kept)
        if (QStringView(u":<>\"|?*").contains(c))
            c = u'_';
    QString extension;
    const auto dot = kept.lastIndexOf(u'.');
    // A dot in first place starts no extension, so ".env" is all stem.
    if (dot >= 1) {
        const QStringView tail = QStringView(kept).mid(dot + 1);
        const bool plain = !tail.isEmpty() && tail.size() <= 16
            && std::all_of(tail.begin(), tail.end(), [](QChar c) {
                   // The ASCII test is needed because isLetterOrNumber() accepts letters of other
                   // scripts.
                   return c.unicode() < 0x80 && (c.isLetterOrNumber());
               });
        if (plain)
            extension = kept.mid(dot);
    }
    QString stem = extension.isEmpty() ? kept : kept.left(kept.size() - extension.size());
    // Only the stem is shortened, so the extension survives: 40 letters and ".pdf" give 28 + 4 =
    // 32 characters.
    QString result = prefixCodePoints(stem, 28) + extension;
    // Windows drops trailing dots and blanks and maps device names to devices.
    while (!result.isEmpty() && (result.back() == u'.' || result.back().isSpace()))
        result.chop(1);
    if (result.isEmpty())
        return fallback;
    // This comes after the trimming, which can uncover a device name: "CON ." becomes "CON" and
    // then "_CON".
    if (isWindowsDeviceName(result))
        result.prepend(u'_');
    return result;
}

} // namespace pelican
