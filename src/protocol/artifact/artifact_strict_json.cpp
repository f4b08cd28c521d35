/*
 * Checks artifact JSON by key set, by value type and by character pattern. The typed readers also
 * work before `requireExactKeys` has run, because an absent key fails with "invalid:" just as a
 * wrong type does. The pattern checks return a bool, which leaves the error code to the caller.
 */
#include "protocol/artifact/artifact_strict_json.h"

#include "core/json_object.h"
#include "core/json_read.h"

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace pelican::artifact {

namespace {

QString keyText(std::string_view key) { return QString::fromUtf8(key.data(), qsizetype(key.size())); }

bool isLowerAlnum(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9');
}

bool isMimePart(QStringView part)
{
    static constexpr QStringView kSigns = u"!#$&^_.+-";
    // The empty test has to come first, since both `front()` and `begin() + 1` need a character.
    // The first character is tested apart because the signs are allowed only after it.
    if (part.isEmpty() || !isLowerAlnum(part.front()))
        return false;
    return std::all_of(part.begin() + 1, part.end(),
        [](QChar c) { return isLowerAlnum(c) || kSigns.contains(c); });
}

} // namespace

ArtifactFormatException invalidField(std::string_view key)
{
    return ArtifactFormatException(u"invalid:"_s + keyText(key));
}

void requireExactKeys(
    const Json& object, std::initializer_list<std::string_view> keys, const QString& notObjectCode)
{
    if (!object.is_object())
        throw ArtifactFormatException(notObjectCode);
    for (const auto& [key, value] : object.items()) {
        if (std::find(keys.begin(), keys.end(), std::string_view(key)) == keys.end())
            throw ArtifactFormatException(u"unknown_key:"_s + json::toQString(key));
    }
    for (const auto key : keys) {
        if (!object.contains(key))
            throw ArtifactFormatException(u"missing:"_s + keyText(key));
    }
}

QString strictString(const Json& object, std::string_view key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        throw invalidField(key);
    return json::toQString(it->get_ref<const std::string&>());
}

qint64 strictInt(const Json& object, std::string_view key)
{
    const auto it = object.find(key);
    // An absent key becomes nullopt without touching the end iterator, so it shares one error with
    // a value that is no integer.
    const auto value = it == object.end() ? std::nullopt : json::integerLiteral(*it);
    if (!value)
        throw invalidField(key);
    return *value;
}

bool strictBool(const Json& object, std::string_view key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_boolean())
        throw invalidField(key);
    return it->get<bool>();
}

bool isArtifactId(QStringView text)
{
    if (text.isEmpty() || text.size() > 64)
        return false;
    return std::all_of(text.begin(), text.end(), [](QChar c) {
        return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9')
            || c == u'_' || c == u'-';
    });
}

bool isSha256Hex(QStringView text)
{
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](QChar c) {
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
    });
}

bool isArtifactMime(QStringView text)
{
    // Every accepted character is ASCII, so the UTF-8 length is the UTF-16 length.
    if (text.size() > 127)
        return false;
    // Splits at the first slash. A second one ends up in the subtype, where it is not an allowed
    // sign: "a/b/c" fails on "b/c". "/b" fails on its empty first part.
    const qsizetype slash = text.indexOf(u'/');
    if (slash < 0)
        return false;
    return isMimePart(text.left(slash)) && isMimePart(text.mid(slash + 1));
}

} // namespace pelican::artifact
