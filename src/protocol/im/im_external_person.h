#pragma once

#include "core/json.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace pelican {

/// True for decimal digits without a leading zero ("1001"; not "0123", "12a" or "").
bool isImEnterpriseSn(const QString& text);

/// A customer enterprise a person belongs to, with the person's roles there.
/// {"sn":"1001","name":"华纺","role":"boss"}
struct ImExternalEnterprise {
    QString sn;
    QString name;
    /// "boss" and/or "staff", in the order first seen.
    QStringList roles;

    /// The name, or "企业 SN " and the SN when it has none.
    QString label() const;
    /// "老板", "店员" or "老板 / 店员" (fixed order); "" without roles.
    QString roleLabel() const;
    bool operator==(const ImExternalEnterprise&) const = default;
};

/// A person found by mobile number ("/external-person.lookup").
/// {"state":"eligible","subject":"customer:12","enterprises":[…],"target_ref":"t-1","display_name":"张三",
///  "mobile_masked":"138****0000","already_member":false,"bound_enterprise_sn":null,"selected_enterprise_sn":"1001"}
struct ImExternalPerson {
    bool historySharingAllowed = true;
    /// "eligible", "not_eligible", "account_not_ready", "revoked", "wrong_enterprise" or "staff_required".
    QString state;
    QString targetRef;
    QString displayName;
    QString mobileMasked;
    bool alreadyMember = false;
    /// One per SN, in the order first seen.
    std::vector<ImExternalEnterprise> enterprises;
    std::optional<QString> boundEnterpriseSn;
    std::optional<QString> boundEnterpriseName;
    std::optional<QString> selectedEnterpriseSn;

    /// Strict for states, SNs and roles (`FormatError` with the server-facing texts "Invalid
    /// external person state", "Invalid external person", "Invalid enterprise", "Invalid
    /// enterprise SN"); display texts of the wrong type fail too.
    static ImExternalPerson fromJson(const Json& json);
    /// Eligible, not yet a member, with a target reference and a selected enterprise that is
    /// listed and agrees with the room's binding.
    bool canAdd() const;
    /// Eligible, no binding yet and more than one enterprise to choose from.
    bool requiresEnterpriseChoice() const;
    bool operator==(const ImExternalPerson&) const = default;
};

/// "/member.external.add". {"schema_version":1,"room_id":"r1","target_ref":"t-1","client_request_id":"c1",
/// "share_recent_history":false}
struct ImExternalAddRequest {
    QString roomId;
    QString targetRef;
    QString clientRequestId;
    bool shareRecentHistory = false;

    Json toJson() const;
};

/// "/room.enterprise.clear". {"schema_version":1,"room_id":"r1","external_enterprise_sn":"1001",
/// "client_request_id":"c1","expected_governance_version":4}
struct ImEnterpriseClearRequest {
    QString roomId;
    QString externalEnterpriseSn;
    QString clientRequestId;
    qint64 expectedGovernanceVersion = 0;

    Json toJson() const;
};

/// Answer of "/room.enterprise.clear": still applying, or cleared.
/// {"schema_version":1,"cleared":true,"external_enterprise_sn":null,"room_id":"r1"}
struct ImEnterpriseClearResponse {
    static constexpr qint64 kDefaultRetryAfterMs = 300;

    bool applying = false;
    /// The room, when cleared.
    QString roomId;
    qint64 retryAfterMs = kDefaultRetryAfterMs;

    /// `FormatError` "Invalid enterprise clear result" for anything but the two forms.
    static ImEnterpriseClearResponse fromJson(const Json& json);
    bool operator==(const ImEnterpriseClearResponse&) const = default;
};

} // namespace pelican
