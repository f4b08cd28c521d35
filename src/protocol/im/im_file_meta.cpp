/*
 * Turns the JSON text of a file message into checked metadata and back again. Decoding runs
 * through the byte limit, a hand-written scan for repeated top-level keys, the JSON parser, the
 * shared field checks and finally the URL allow-list that fits the resource id. A refusal at one
 * of these stages gives nullopt, while encoding throws when the ids are inconsistent. The scan
 * must run on the raw bytes before parsing, because the decoded object no longer shows that a key
 * occurred twice.
 */
#include "protocol/im/im_file_meta.h"

#include "core/errors.h"
#include "core/json_object.h"
#include "core/json_read.h"
#include "core/text.h"
#include "protocol/im/im_decode.h"
#include "protocol/im/im_file_meta_fields.h"
#include "protocol/im/im_file_url_policy.h"
#include "protocol/im/im_json_access.h"

#include <string>
#include <unordered_set>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

// The four characters JSON itself counts as white space; a locale-aware test would let others
// through.
bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Index just past the closing quote of the string that starts at `i`; -1 when it never closes.
qsizetype skipString(QByteArrayView t, qsizetype i)
{
    // A backslash shields just the byte after it: in "a\\" the second backslash is the shielded
    // one, so the quote that follows closes the string. Going byte by byte is fine for UTF-8,
    // since no byte of a multi-byte character equals a quote or a backslash.
    bool escaped = false;
    for (++i; i < t.size(); ++i) {
        const char c = t[i];
        if (escaped)
            escaped = false;
        else if (c == '\\')
            escaped = true;
        else if (c == '"')
            return i + 1;
    }
    return -1;
}

enum class ValueEnd { NextMember, EndOfObject, Invalid };

// Scans one member value from `i` up to a "," or the object's "}" at depth 0.
ValueEnd skipValue(QByteArrayView t, qsizetype& i)
{
    // The two depths are counted separately, so crossed nesting such as {[}] gets through here;
    // grammar is left to the parser that decodeImFileMetaObject runs afterwards.
    qsizetype braces = 0;
    qsizetype brackets = 0;
    while (i < t.size()) {
        const char c = t[i++];
        if (c == '"') {
            // `i` has already moved past the quote, hence the - 1. Skipping the string whole keeps
            // commas and brackets inside it out of the count.
            i = skipString(t, i - 1);
            if (i < 0)
                return ValueEnd::Invalid;
        } else if (c == '{') {
            ++braces;
        } else if (c == '[') {
            ++brackets;
        } else if (c == ']') {
            if (--brackets < 0)
                return ValueEnd::Invalid;
        } else if (c == '}') {
            // The caller consumed the outer "{", so a "}" with nothing open closes that object.
            if (braces == 0 && brackets == 0)
                return ValueEnd::EndOfObject;
            // Reached with braces at 0 only when a bracket is still open, as in [}.
            if (--braces < 0)
                return ValueEnd::Invalid;
        } else if (c == ',' && braces == 0 && brackets == 0) {
            return ValueEnd::NextMember;
        }
    }
    return ValueEnd::Invalid;
}

// Rounds num / den to the nearest integer, halves up (both positive).
qint64 roundedQuotient(qint64 num, qint64 den)
{
    // For 11000 / 1024, q is 10 and the remainder 760; 1520 >= 1024 adds one, giving 11.
    const qint64 q = num / den;
    return q + ((num % den) * 2 >= den ? 1 : 0);
}

} // namespace

bool hasDistinctTopLevelKeys(QByteArrayView t)
{
    qsizetype i = 0;
    const auto skipSpace = [&] {
        while (i < t.size() && isJsonSpace(t[i]))
            ++i;
    };
    skipSpace();
    if (i >= t.size() || t[i] != '{')
        return false;
    ++i;
    skipSpace();
    // The loop below insists on a key, so the empty object has to be accepted here. For the same
    // reason a trailing comma, as in {"a":1,}, is refused.
    if (i < t.size() && t[i] == '}')
        return true;
    std::unordered_set<std::string> seen;
    for (;;) {
        skipSpace();
        if (i >= t.size() || t[i] != '"')
            return false;
        const qsizetype start = i;
        i = skipString(t, i);
        if (i < 0)
            return false;
        const auto key = json::parseJson(t.sliced(start, i - start));
        if (!key || !key->is_string() || !seen.insert(key->get<std::string>()).second)
            return false;
        skipSpace();
        if (i >= t.size() || t[i] != ':')
            return false;
        ++i;
        switch (skipValue(t, i)) {
        case ValueEnd::NextMember:
            continue;
        case ValueEnd::EndOfObject:
            return true;
        case ValueEnd::Invalid:
            return false;
        }
    }
}

std::optional<Json> decodeImFileMetaObject(const QString& text)
{
    // Every UTF-16 unit takes at least one UTF-8 byte, so most oversized texts stop here.
    if (text.isEmpty() || text.size() > ImFileMeta::kMaxContentBytes
        || utf8ByteLength(text) > ImFileMeta::kMaxContentBytes)
        return std::nullopt;
    // The scan and the parser get the same bytes, so both judge the same text.
    const QByteArray bytes = text.toUtf8();
    if (!hasDistinctTopLevelKeys(bytes))
        return std::nullopt;
    auto decoded = json::parseJson(bytes);
    if (!decoded || !decoded->is_object())
        return std::nullopt;
    return decoded;
}

std::optional<ImFileMeta> ImFileMeta::fromContent(const QString& text)
{
    // Covers decoding and field reading alike; fromObject has no such guard of its own.
    try {
        const auto object = decodeImFileMetaObject(text);
        return object ? fromObject(*object) : std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<ImFileMeta> ImFileMeta::fromObject(const Json& object)
{
    const auto f = ImFileMetaFields::read(object);
    if (!f.passesCommonChecks() || isUnicodeBlank(f.mime))
        return std::nullopt;
    // The common checks leave exactly one id, so without a document id this is a VOD file. Only
    // that branch demands a normal video mime; a document's mime just has to be non-blank.
    if (f.hasDoc) {
        if (!isImFileUrlAllowed(f.url))
            return std::nullopt;
    } else if (!f.mimeHasType(QLatin1StringView("video/")) || !isImVodUrlAllowed(f.url)) {
        return std::nullopt;
    }
    ImFileMeta meta;
    meta.docId = f.docId;
    // A blank VOD id beside a document id is dropped, not stored as an empty text.
    if (f.hasVod)
        meta.vodFileId = f.vodFileId;
    meta.url = f.url;
    meta.name = f.name;
    // passesCommonChecks has already required a size, so the optional holds a value.
    meta.size = *f.size;
    meta.mime = f.mime;
    meta.w = im::dimensionValue(im::valueAt(object, "w"));
    meta.h = im::dimensionValue(im::valueAt(object, "h"));
    meta.kind = im::optText(object, "kind");
    meta.durationMs = f.duration;
    return meta;
}

Json ImFileMeta::encodedObject() const
{
    // The fields are public and can be filled in without fromObject, so the one-id rule is tested
    // again. Equal flags mean both ids or neither.
    const bool hasDoc = !isUnicodeBlank(docId);
    const bool hasVod = vodFileId && !isUnicodeBlank(*vodFileId);
    if (hasDoc == hasVod)
        throw StateError(u"file metadata requires exactly one resource id"_s);
    Json out = Json::object();
    if (hasDoc)
        out["doc_id"] = im::toJson(docId);
    if (hasVod)
        out["vod_file_id"] = im::toJson(*vodFileId);
    out["url"] = im::toJson(url);
    out["name"] = im::toJson(name);
    out["size"] = size;
    out["mime"] = im::toJson(mime);
    if (w)
        out["w"] = *w;
    if (h)
        out["h"] = *h;
    if (kind)
        out["kind"] = im::toJson(*kind);
    // Left out instead of written as null: ImFileMetaFields::read refuses a sticker as soon as
    // this key exists.
    if (durationMs)
        out["duration_ms"] = *durationMs;
    return out;
}

QString ImFileMeta::encode() const { return im::compactText(encodedObject()); }

bool ImFileMeta::isVod() const { return vodFileId && !isUnicodeBlank(*vodFileId); }

// Looks at the kind and the VOD id alone; the audio mime and the duration limit are enforced when
// decoding.
bool ImFileMeta::isVoice() const { return kind == u"voice"_s && !isVod(); }

bool ImFileMeta::isSticker() const
{
    return kind == u"sticker"_s && mime.startsWith(u"image/"_s) && !isVod();
}

QString ImFileMeta::resourceId() const
{
    if (!isUnicodeBlank(docId))
        return docId;
    return vodFileId.value_or(QString());
}

QString ImFileMeta::sizeLabel() const
{
    if (size < 1)
        return QString();
    static const char* const units[] = { "B", "KB", "MB", "GB" };
    // Powers of 1024 keep the arithmetic exact; only the shown digits are rounded.
    int u = 0;
    qint64 den = 1;
    // Stops at GB, so larger sizes just get a larger number: 5 TiB reads "5120 GB".
    while (u < 3 && size / den >= 1024) {
        den *= 1024;
        ++u;
    }
    QString number;
    // Bytes and values from 10 up are shown whole, smaller ones with one decimal. 1536 bytes give
    // den 1024 and 15 tenths, hence "1.5 KB".
    if (u == 0 || size / den >= 10) {
        number = QString::number(roundedQuotient(size, den));
    } else {
        const qint64 tenths = roundedQuotient(size * 10, den);
        number = QString::number(tenths / 10) + u'.' + QString::number(tenths % 10);
    }
    return number + u' ' + QLatin1StringView(units[u]);
}

} // namespace pelican
