/*
 * Decodes the signed-in identity from JSON, refusing any that breaks its rules, and writes it back
 * as JSON or diagnostic text. Decoding checks the outer shape first, then sends app-review
 * identities to their own decoder and holds all others to the staff rules. Both branches test the
 * raw JSON before passing it to the lenient reader of Principal, which would fill in defaults for
 * missing fields. Failures carry fixed literals, so received values stay out of the messages.
 */
#include "auth/identity/me.h"

#include "core/errors.h"
#include "core/json_object.h"
#include "core/json_read.h"
#include "core/json_write.h"
#include "core/text.h"

#include <initializer_list>
#include <limits>
#include <string_view>

using namespace Qt::Literals::StringLiterals;

namespace pelican {

namespace {

[[noreturn]] void fail(const char* message) { throw FormatError(QString::fromLatin1(message)); }

bool isText(const Json& object, const char* key, const QString& expected)
{
    // A missing key or a value of another type counts as a mismatch, not as an error.
    const auto it = object.find(key);
    return it != object.end() && it->is_string()
        && json::toQString(it->get<std::string>()) == expected;
}

std::optional<QString> optionalTextAt(const Json& object, const char* key)
{
    // None stands for a missing key, null and a wrong type alike; where a wrong type must fail,
    // callers also use isOptionalText.
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return json::toQString(it->get<std::string>());
}

/// Absent, null or text.
bool isOptionalText(const Json& object, const char* key)
{
    const auto it = object.find(key);
    return it == object.end() || it->is_null() || it->is_string();
}

/// A JSON integer literal greater than zero within the signed 64-bit range.
std::optional<qint64> positiveInteger(const Json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer())
        return std::nullopt;
    // Literals above the signed maximum arrive as unsigned and could turn negative in the cast, so
    // 9223372036854775808 gives none.
    if (it->is_number_unsigned()) {
        const auto value = it->get<std::uint64_t>();
        if (value == 0 || value > std::uint64_t(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return qint64(value);
    }
    const auto value = it->get<std::int64_t>();
    return value > 0 ? std::optional<qint64>(value) : std::nullopt;
}

bool hasExactlyKeys(const Json& object, std::initializer_list<std::string_view> keys)
{
    // Object keys are unique, so equal sizes plus every key being known also proves that none is
    // missing.
    if (object.size() != keys.size())
        return false;
    for (const auto& [key, value] : object.items()) {
        bool known = false;
        for (auto k : keys)
            known = known || k == key;
        if (!known)
            return false;
    }
    return true;
}

// Unlike hasExactlyKeys, this tolerates missing keys; the caller tests the required ones by value.
bool holdsOnlyKeys(const Json& object, std::initializer_list<std::string_view> keys)
{
    for (const auto& [key, value] : object.items()) {
        bool known = false;
        for (auto k : keys)
            known = known || k == key;
        if (!known)
            return false;
    }
    return true;
}

bool rolesContain(const Json& roles, const char* role)
{
    // Runs before the roles have been validated, so elements that are not text are skipped here.
    for (const auto& r : roles) {
        if (r.is_string() && r.get<std::string>() == role)
            return true;
    }
    return false;
}

/// "review:" then digits without sign, blanks or leading zeros, naming a number above zero.
bool isCanonicalReviewSub(const QString& sub)
{
    static const QString prefix = u"review:"_s;
    if (!sub.startsWith(prefix))
        return false;
    const QString digits = sub.mid(prefix.size());
    if (digits.isEmpty())
        return false;
    // toLongLong alone would accept a sign or surrounding white space, so each character is
    // checked first.
    for (QChar c : digits) {
        if (c < u'0' || c > u'9')
            return false;
    }
    bool ok = false;
    const qint64 value = digits.toLongLong(&ok);
    // Converting back catches leading zeros: "007" parses to 7, whose text "7" differs. A number
    // beyond 64 bits leaves ok false.
    return ok && value > 0 && QString::number(value) == digits;
}

// One mark out of three is enough. An identity that mixes review and staff marks thus goes to the
// review decoder and fails there, instead of passing as staff.
bool isAppReview(const Json& principal, const Json& roles)
{
    if (isText(principal, "principal_type", u"app_review"_s))
        return true;
    if (const auto sub = optionalTextAt(principal, "sub"); sub && sub->startsWith(u"review:"_s))
        return true;
    return rolesContain(roles, "app_review");
}

Me decodeAppReview(
    const Json& json, const Json& principal, const Json& roles, const Json& capabilities)
{
    // Keys outside these lists are refused, so a review identity can carry neither an asr_token
    // nor a compass_user_id.
    if (!hasExactlyKeys(json, { "principal", "roles", "capabilities" })
        || !holdsOnlyKeys(principal, { "sub", "principal_type", "staff_id", "name", "dep_name" })
        || !hasExactlyKeys(capabilities, { "im", "compass" }) || roles.size() != 1)
        fail("app review shape is invalid");
    if (!roles[0].is_string() || roles[0].get<std::string>() != "app_review")
        fail("app review shape is invalid");

    const auto sub = optionalTextAt(principal, "sub");
    // Indexing a const object requires the key to exist, which the exact key check above
    // guarantees.
    const auto& im = capabilities["im"];
    const auto& compass = capabilities["compass"];
    // Only im true with compass false is accepted. The staff_id must be positive but is not
    // compared with the number in the subject.
    if (!sub || !isCanonicalReviewSub(*sub) || !isText(principal, "principal_type", u"app_review"_s)
        || !positiveInteger(principal, "staff_id") || !im.is_boolean() || !im.get<bool>()
        || !compass.is_boolean() || compass.get<bool>())
        fail("app review identity is invalid");
    if (!isOptionalText(principal, "name") || !isOptionalText(principal, "dep_name"))
        fail("app review principal field is invalid");

    Me me;
    me.principal = Principal::fromJson(principal);
    me.roles = QStringList { u"app_review"_s };
    me.capabilities = Capabilities { true, false };
    return me;
}

} // namespace

Me Me::fromJsonStrict(const Json& json)
{
    if (!json.is_object())
        fail("me shape is invalid");
    const auto principalIt = json.find("principal");
    const auto rolesIt = json.find("roles");
    const auto capabilitiesIt = json.find("capabilities");
    if (principalIt == json.end() || !principalIt->is_object() || rolesIt == json.end()
        || !rolesIt->is_array() || capabilitiesIt == json.end() || !capabilitiesIt->is_object())
        fail("me shape is invalid");
    const Json& principal = *principalIt;
    const Json& roles = *rolesIt;
    const Json& capabilities = *capabilitiesIt;

    if (isAppReview(principal, roles))
        return decodeAppReview(json, principal, roles, capabilities);

    QStringList roleList;
    for (const auto& role : roles) {
        if (!role.is_string())
            fail("me roles are invalid");
        roleList.append(json::toQString(role.get<std::string>()));
    }
    // Only "staff" is mandatory; other text roles, unknown or repeated ones included, are kept in
    // the received order.
    if (!roleList.contains(u"staff"_s))
        fail("me roles are invalid");

    const auto sub = optionalTextAt(principal, "sub");
    const auto staffId = positiveInteger(principal, "staff_id");
    // The subject must equal the one rebuilt from staff_id: 42 demands exactly "staff:42", so
    // "staff:042" fails.
    if (!sub || sub->isEmpty() || !isText(principal, "principal_type", u"staff"_s) || !staffId
        || *sub != u"staff:"_s + QString::number(*staffId))
        fail("me principal is invalid");

    if (!isOptionalText(principal, "name") || !isOptionalText(principal, "dep_name")
        || !isOptionalText(principal, "compass_user_id"))
        fail("me principal field is invalid");

    const auto imIt = capabilities.find("im");
    const auto compassIt = capabilities.find("compass");
    // im must be true, while compass may be either. A missing flag fails here, whereas
    // Capabilities::fromJson would read it as false.
    if (imIt == capabilities.end() || !imIt->is_boolean() || !imIt->get<bool>()
        || compassIt == capabilities.end() || !compassIt->is_boolean())
        fail("me capabilities are invalid");

    // Compass requires both a hub user id and the "team_member" role. The reverse is not enforced:
    // a team member with compass false passes.
    if (compassIt->get<bool>()) {
        const auto compassUserId = optionalTextAt(principal, "compass_user_id");
        if (!compassUserId || compassUserId->isEmpty() || !roleList.contains(u"team_member"_s))
            fail("team identity is invalid");
    }

    std::optional<QString> asrToken;
    // A missing or null token leaves the field unset, but a blank one is an error. The accepted
    // text is stored untrimmed.
    if (const auto it = json.find("asr_token"); it != json.end() && !it->is_null()) {
        if (!it->is_string())
            fail("me asr_token is invalid");
        asrToken = json::toQString(it->get<std::string>());
        if (isUnicodeBlank(*asrToken))
            fail("me asr_token is invalid");
    }

    Me me;
    // Every field this reads has been type-checked above, and the subject, type and staff id are
    // known to be present.
    me.principal = Principal::fromJson(principal);
    me.roles = roleList;
    me.capabilities = Capabilities::fromJson(capabilities);
    me.asrToken = asrToken;
    return me;
}

Json Me::toJson() const
{
    Json roleArray = Json::array();
    for (const auto& role : roles)
        roleArray.push_back(json::toStd(role));
    Json json = Json::object();
    json["principal"] = principal.toJson();
    json["roles"] = std::move(roleArray);
    json["capabilities"] = capabilities.toJson();
    if (asrToken)
        json["asr_token"] = json::toStd(*asrToken);
    return json;
}

QString Me::toString() const
{
    Json shown = toJson();
    // Overwrites the token in a temporary encoding, leaving the object itself unchanged.
    if (asrToken)
        shown["asr_token"] = "<redacted>";
    return u"Me("_s + QString::fromUtf8(json::writeCompact(shown)) + u')';
}

// Comparing encodings takes in the token and the order of the roles, so the same roles in another
// order are unequal.
bool operator==(const Me& a, const Me& b) { return a.toJson() == b.toJson(); }

} // namespace pelican
