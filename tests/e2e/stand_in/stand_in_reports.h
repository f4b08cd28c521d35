#pragma once

#include "core/json.h"

#include <QString>

#include <functional>
#include <map>
#include <mutex>
#include <optional>

namespace pelican::test {

/// The report service behind the Beacon hub's plugin "crm": the sign-in person's one report
/// ("面料采购周报", two versions), its history, bundles, query state, shares into rooms and
/// revocations. A share posts the report's card into the room through `deliver`; a shared bundle
/// is read only by a member of the room it went to. Thread-safe.
class StandInReports {
public:
    struct Access {
        /// Whether `staffId` is a member of `roomId`.
        std::function<bool(qint64 staffId, const QString& roomId)> isMember;
        /// Posts an agent message with `envelope` into `roomId`; false when the room takes none.
        std::function<bool(const QString& roomId, const Json& envelope)> deliver;
        /// The time of now as the servers write it.
        std::function<QString()> now;
    };
    static constexpr auto kReportId = "rp-fabric-weekly";
    static constexpr auto kTitle = "面料采购周报";

    StandInReports(qint64 ownerStaffId, Access access);

    /// The hub's command result for a "beacon_plugin_query" or "beacon_plugin_command" of
    /// `staffId`: `ok` false with `errorCode` when the hub refuses it, else `data` is the plugin's
    /// reply (echoes, "ok", "result" or "error").
    struct Answer {
        bool ok = true;
        Json data;
        const char* errorCode = nullptr;
    };
    Answer answer(qint64 staffId, const QString& kind, const Json& frame);

    /// Shares the report into `roomId` as its owner does; answers the share id (empty: refused).
    QString shareInto(const QString& roomId);
    /// Calls of `op` so far.
    int calls(const QString& op) const;

private:
    struct Share {
        QString roomId;
        QString state;
        QString createdAt;
    };
    Json envelope(const std::optional<QString>& shareId) const;
    Json shareJson(const QString& shareId, const Share& share) const;
    /// The plugin's answer to one op, or the wire code of its failure.
    Json run(qint64 staffId, const QString& op, const Json& payload, QString& error);
    QString share(const QString& roomId, QString& error);

    const qint64 m_owner;
    const Access m_access;
    mutable std::mutex m_mutex;
    bool m_revoked = false;
    int m_nextShare = 0;
    std::map<QString, Share> m_shares;
    std::map<QString, int> m_calls;
};

} // namespace pelican::test
