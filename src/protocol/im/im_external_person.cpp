/*
 * Decodes the result of an external person lookup, answers whether that person can be added to a
 * room, and builds and reads the related add and clear messages. ImExternalPerson::fromJson
 * rejects bad states, SNs and roles by throwing, and merges enterprises by SN. canAdd() and
 * requiresEnterpriseChoice() then work on the decoded fields alone. The clear answer has two
 * forms, told apart by request_status.
 */
#include "protocol/im/im_external_person.h"

#include "core/errors.h"
#include "core/json_object.h"
#include "core/json_read.h"
#include "protocol/im/im_json_access.h"

#include <QHash>

namespace pelican {

namespace {

[[noreturn]] void externalPersonFail(const char* message)
{
    throw FormatError(QString::fromLatin1(message));
}

// Compares against the ASCII range because QChar::isDigit also accepts digits of other scripts.
// Empty text passes, so isImEnterpriseSn tests for that itself.
bool isAsciiDigits(QStringView text)
{
    for (QChar c : text) {
        if (c < u'0' || c > u'9')
            return false;
    }
    return true;
}

/// "customer:" and a positive number without a leading zero.
bool isCustomerSubject(const QString& subject)
{
    static const QString prefix = QStringLiteral("customer:");
    // The part after the prefix follows the SN rule: "customer:12" passes, while "customer:",
    // "customer:0" and "customer:012" fail.
    return subject.startsWith(prefix) && isImEnterpriseSn(subject.mid(prefix.size()));
}

/// A string or null at `key` ("" for null or absent); another type fails.
QString externalTextAt(const Json& json, const char* key)
{
    auto it = json.find(key);
    if (it == json.end() || it->is_null())
        return {};
    if (!it->is_string())
        throw FormatError(QStringLiteral("%1: expected text").arg(QLatin1String(key)));
    return json::stringText(*it);
}

std::optional<QString> optionalSnAt(const Json& json, const char* key)
{
    auto it = json.find(key);
    if (it == json.end() || it->is_null())
        return std::nullopt;
    // An empty string is not treated as absent: it fails the SN rule and throws.
    if (!it->is_string() || !isImEnterpriseSn(json::stringText(*it)))
        externalPersonFail("Invalid enterprise SN");
    return json::stringText(*it);
}

} // namespace

bool isImEnterpriseSn(const QString& text)
{
    // The emptiness test must come first, since front() needs at least one character.
    return !text.isEmpty() && text.front() != u'0' && isAsciiDigits(text);
}

QString ImExternalEnterprise::label() const
{
    return name.isEmpty() ? QStringLiteral("企业 SN ") + sn : name;
}

QString ImExternalEnterprise::roleLabel() const
{
    // Testing the roles one by one fixes the display order, whatever order they arrived in.
    QStringList parts;
    if (roles.contains(QStringLiteral("boss")))
        parts << QStringLiteral("老板");
    if (roles.contains(QStringLiteral("staff")))
        parts << QStringLiteral("店员");
    return parts.join(QStringLiteral(" / "));
}

ImExternalPerson ImExternalPerson::fromJson(const Json& json)
{
    static const QStringList states { QStringLiteral("eligible"), QStringLiteral("not_eligible"),
        QStringLiteral("account_not_ready"), QStringLiteral("revoked"), QStringLiteral("wrong_enterprise"),
        QStringLiteral("staff_required") };
    ImExternalPerson p;
    const std::string* state = im::stringAt(json, "state");
    if (!state || !states.contains(json::toQString(*state)))
        externalPersonFail("Invalid external person state");
    p.state = json::toQString(*state);

    // A subject of the wrong type fails in every state, but its form matters just for "eligible",
    // where a missing one fails too. The subject is checked and not stored.
    auto subject = json.find("subject");
    if (subject != json.end() && !subject->is_null() && !subject->is_string())
        externalPersonFail("Invalid external person");
    if (p.state == u"eligible") {
        const QString text = subject != json.end() && subject->is_string() ? json::stringText(*subject) : QString();
        if (!isCustomerSubject(text))
            externalPersonFail("Invalid external person");
    }

    auto enterprises = json.find("enterprises");
    if (enterprises != json.end() && !enterprises->is_null()) {
        if (!enterprises->is_array())
            externalPersonFail("Invalid enterprise");
        // Index by SN so repeated entries merge in linear time.
        QHash<QString, std::size_t> bySn;
        for (const auto& element : *enterprises) {
            if (!element.is_object() || !json::hasValue(element, "sn"))
                externalPersonFail("Invalid enterprise");
            const Json& snValue = element["sn"];
            if (!snValue.is_string() || !isImEnterpriseSn(json::stringText(snValue)))
                externalPersonFail("Invalid enterprise SN");
            const QString sn = json::stringText(snValue);
            const std::string* role = im::stringAt(element, "role");
            if (!role || (*role != "boss" && *role != "staff"))
                externalPersonFail("Invalid enterprise");
            const QString roleText = json::toQString(*role);
            const QString name = externalTextAt(element, "name");
            // Entries with the same SN become one. For example, 1001 without a name as "boss",
            // then 1001 named "华纺" as "staff", gives a single enterprise named "华纺" with roles
            // boss and staff. The first non-empty name wins, and a repeated role is added once.
            auto seen = bySn.constFind(sn);
            if (seen == bySn.constEnd()) {
                bySn.insert(sn, p.enterprises.size());
                p.enterprises.push_back({ sn, name, { roleText } });
                continue;
            }
            auto& earlier = p.enterprises[*seen];
            if (earlier.name.isEmpty())
                earlier.name = name;
            if (!earlier.roles.contains(roleText))
                earlier.roles << roleText;
        }
    }

    p.boundEnterpriseSn = optionalSnAt(json, "bound_enterprise_sn");
    p.selectedEnterpriseSn = optionalSnAt(json, "selected_enterprise_sn");
    auto sharing = json.find("history_sharing_allowed");
    // Sharing is denied just by a literal false; an absent, null or non-boolean value leaves it
    // allowed. The already_member flag below works the other way and needs a literal true.
    p.historySharingAllowed = !(sharing != json.end() && sharing->is_boolean() && !sharing->get<bool>());
    p.targetRef = externalTextAt(json, "target_ref");
    p.displayName = externalTextAt(json, "display_name");
    p.mobileMasked = externalTextAt(json, "mobile_masked");
    auto member = json.find("already_member");
    p.alreadyMember = member != json.end() && member->is_boolean() && member->get<bool>();
    // externalTextAt returns "" for a missing name, so this check is what keeps the optional empty
    // in that case.
    if (json::hasValue(json, "bound_enterprise_name"))
        p.boundEnterpriseName = externalTextAt(json, "bound_enterprise_name");
    return p;
}

bool ImExternalPerson::canAdd() const
{
    // The selected SN is tested for presence here because the code below dereferences it.
    if (state != u"eligible" || alreadyMember || targetRef.isEmpty() || !selectedEnterpriseSn)
        return false;
    bool listed = false;
    for (const auto& enterprise : enterprises)
        listed = listed || enterprise.sn == *selectedEnterpriseSn;
    // With 1001 selected and listed, no binding or a binding to 1001 passes, while a binding to
    // 1002 fails.
    return listed && (!boundEnterpriseSn || *boundEnterpriseSn == *selectedEnterpriseSn);
}

bool ImExternalPerson::requiresEnterpriseChoice() const
{
    // Enterprises decoded by fromJson are already merged by SN, so one enterprise with two roles
    // counts once and asks for no choice.
    return state == u"eligible" && !boundEnterpriseSn && enterprises.size() > 1;
}

Json ImExternalAddRequest::toJson() const
{
    // Fields are written as they stand, without validation, so the caller must have filled in the
    // ids.
    Json out = Json::object();
    out["schema_version"] = 1;
    out["room_id"] = json::toStd(roomId);
    out["target_ref"] = json::toStd(targetRef);
    out["client_request_id"] = json::toStd(clientRequestId);
    out["share_recent_history"] = shareRecentHistory;
    return out;
}

Json ImEnterpriseClearRequest::toJson() const
{
    Json out = Json::object();
    out["schema_version"] = 1;
    out["room_id"] = json::toStd(roomId);
    out["external_enterprise_sn"] = json::toStd(externalEnterpriseSn);
    out["client_request_id"] = json::toStd(clientRequestId);
    out["expected_governance_version"] = expectedGovernanceVersion;
    return out;
}

ImEnterpriseClearResponse ImEnterpriseClearResponse::fromJson(const Json& json)
{
    // The applying form is recognised first and returns before the schema_version and cleared
    // checks, which concern the finished form. Its roomId stays empty.
    if (im::stringEquals(json, "request_status", "applying")) {
        ImEnterpriseClearResponse r;
        r.applying = true;
        const Json* retry = im::valueAt(json, "retry_after_ms");
        // An absent or null hint keeps the default of 300 ms. A hint of 800 replaces it, and a
        // string such as "800" throws.
        if (retry && !retry->is_null()) {
            const auto delay = json::integerLiteral(*retry);
            if (!delay)
                throw FormatError(QStringLiteral("retry_after_ms: expected integer"));
            r.retryAfterMs = *delay;
        }
        return r;
    }
    const Json* sn = im::valueAt(json, "external_enterprise_sn");
    const std::string* roomId = im::stringAt(json, "room_id");
    const Json* cleared = im::valueAt(json, "cleared");
    // A finished clear needs schema version 1, a literal true in cleared, a text room_id, and an
    // external_enterprise_sn that is null or absent. A remaining SN is rejected. The null test on
    // cleared must precede its type test, and the dereference of roomId below relies on
    // externalPersonFail not returning.
    if (!im::isNumberOne(im::valueAt(json, "schema_version")) || !cleared || !cleared->is_boolean()
        || !cleared->get<bool>() || (sn && !sn->is_null()) || !roomId)
        externalPersonFail("Invalid enterprise clear result");
    ImEnterpriseClearResponse r;
    r.roomId = json::toQString(*roomId);
    return r;
}

} // namespace pelican
