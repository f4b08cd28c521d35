/*
 * Turns the raw feed body into an `Announcement` through a chain of checks, where the first
 * failure ends in none. The result is filled only after the last check, so a caller never sees a
 * partly filled one.
 */
#include "update/announcement.h"

#include "core/json_object.h"
#include "core/json_read.h"
#include "core/text.h"

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

// The pointer leads into `object`, so it is valid only while the document lives.
const Json* member(const Json& object, const char* key)
{
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<QString> text(const Json& object, const char* key)
{
    const Json* value = member(object, key);
    // A missing key and a value of another type give the same none; the type test must come before
    // `get_ref`, which throws on a mismatch.
    if (!value || !value->is_string())
        return std::nullopt;
    return json::toQString(value->get_ref<const std::string&>());
}

bool isHexDigest(const QString& text)
{
    if (text.size() != 64)
        return false;
    // Plain ASCII ranges, since `QChar::isDigit` would also accept digits of other scripts.
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (!((u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F')))
            return false;
    }
    return true;
}

} // namespace

std::optional<Announcement> Announcement::parse(QByteArrayView body)
{
    const auto document = json::parseJson(body);
    if (!document || !document->is_object())
        return std::nullopt;
    const Json& root = *document;

    const auto version = text(root, "version");
    if (!version || isUnicodeBlank(*version))
        return std::nullopt;
    const Json* build = member(root, "buildNumber");
    const auto buildNumber = build ? json::integerLiteral(*build) : std::nullopt;
    if (!buildNumber || *buildNumber < 1)
        return std::nullopt;
    // Required but not kept: an entry without a changelog text is refused, though `Announcement`
    // has no field for it.
    if (!text(root, "changelog"))
        return std::nullopt;
    const Json* force = member(root, "forceUpdate");
    if (!force || !force->is_boolean())
        return std::nullopt;
    const Json* windows = member(root, "windows");
    if (!windows || !windows->is_object())
        return std::nullopt;
    const auto url = text(*windows, "url");
    if (!url || !(url->startsWith(u"https://"_s) || url->startsWith(u"http://"_s)))
        return std::nullopt;
    const auto sha256 = text(*windows, "sha256");
    if (!sha256 || !isHexDigest(*sha256))
        return std::nullopt;

    Announcement announcement;
    // Cannot become empty, as blank versions were refused above.
    announcement.version = unicodeTrim(*version);
    announcement.buildNumber = *buildNumber;
    announcement.url = *url;
    announcement.sha256 = *sha256;
    announcement.forceUpdate = force->get<bool>();
    return announcement;
}

} // namespace pelican
