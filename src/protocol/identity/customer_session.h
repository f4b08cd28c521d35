#pragma once

#include "core/json.h"

#include <QString>

#include <optional>

namespace pelican {

/// One user-centre session of the garment sign-in; no `tenantId` until a tenant is selected.
///   {"sessionId": "uc-1", "guid": 42, "saasId": 29, "tenantId": 7, "mobile": "13800000000",
///    "displayName": "王芳", "extProps": {"_cid": "c-9", "bizUnitId": 3, "bizTenantSn": "E1"}}
struct CustomerSession {
    static constexpr qint64 kSaasId = 29;

    QString sessionId;
    qint64 guid = 0;
    qint64 saasId = kSaasId;
    std::optional<qint64> tenantId;
    std::optional<QString> mobile;
    std::optional<QString> displayName;
    std::optional<QString> cid;
    std::optional<qint64> bizUnitId;
    std::optional<QString> bizTenantSn;

    /// Enforces the invariants (`FormatError`): session not blank, guid positive, saasId 29,
    /// tenantId positive and bizUnitId not negative when present.
    static CustomerSession make(QString sessionId, qint64 guid, qint64 saasId,
        std::optional<qint64> tenantId = std::nullopt, std::optional<QString> mobile = std::nullopt,
        std::optional<QString> displayName = std::nullopt,
        std::optional<QString> cid = std::nullopt, std::optional<qint64> bizUnitId = std::nullopt,
        std::optional<QString> bizTenantSn = std::nullopt);

    /// Strict: the first present key of each field wins ("guid" else "userId", "_cid" else
    /// "extProps"."_cid", ...). Throws `FormatError` ("guid expected", "unexpected saasId").
    static CustomerSession fromJson(const Json& object);

    friend bool operator==(const CustomerSession&, const CustomerSession&) = default;
};

} // namespace pelican
