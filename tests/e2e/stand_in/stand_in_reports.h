#pragma once

#include "core/json.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace pelican::test {

/// The report service behind the Beacon hub's plugin "crm": the sign-in person's one report
/// ("面料采购周报") with its ledger of versions (two at first), its history, bundles, query state,
/// queries, rollbacks, shares into rooms and revocations. A query reads the purchase figures as
/// they stand now and seals a new version when they differ from the current one's; a rollback
/// seals a new version from an old one's figures. Commands are answered once per request id. A
/// share posts the report's card of the version current then into the room through `deliver`; a
/// shared bundle is read only by a member of the room it went to. Thread-safe.
class StandInReports {
public:
    struct Access {
        /// Whether `staffId` is a member of `roomId`.
        std::function<bool(qint64 staffId, const QString& roomId)> isMember;
        /// Posts an agent message with `envelope` into `roomId`; false when the room takes none.
        std::function<bool(const QString& roomId, const Json& envelope)> deliver;
        /// The time of now as the servers write it.
        std::function<QString()> now;
        /// The title of `roomId` (empty: none), which a share carries as its room's name.
        std::function<QString(const QString& roomId)> roomTitle = {};
    };
    static constexpr auto kReportId = "rp-fabric-weekly";
    static constexpr auto kTitle = "面料采购周报";
    /// The first and the current version of the ledger at start.
    static constexpr auto kFirstVersionId = "rv-fabric-1";
    static constexpr auto kStartVersionId = "rv-fabric-2";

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

    /// The version ids of the ledger, oldest first; the last is current.
    QStringList versionIds() const;
    /// The reference an assistant answer of `conversationId` carries to the current version,
    /// asking for the report beside the conversation.
    Json answerRef(const QString& conversationId) const;

private:
    /// What the report's query reads: one week's purchases.
    struct Figures {
        int spendWan = 0;
        int growthPercent = 0;
        int knitPercent = 0;
        bool operator==(const Figures&) const = default;
    };
    struct Version {
        QString id;
        qint64 no = 0;
        QString changeKind;
        QString createdAt;
        QString dataAsOf;
        QString summary;
        Figures figures;
    };
    struct Share {
        QString roomId;
        QString state;
        QString createdAt;
        QString versionId;
    };
    const Version& current() const { return m_versions.back(); }
    const Version* version(const QString& versionId) const;
    Json envelope(const Version& version, const std::optional<QString>& shareId) const;
    Json shareJson(const QString& shareId, const Share& share) const;
    Json historyJson(const Version& version) const;
    Json queryState() const;
    Json rollback(const Json& payload, QString& error);
    Json query(const Json& payload, QString& error);
    Version seal(const QString& changeKind, const QString& summary, const QString& dataAsOf, const Figures& figures);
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
    std::vector<Version> m_versions;
    Figures m_live;
    /// The answers of commands by request id: a repeated command gets its first answer.
    std::map<QString, std::pair<Json, QString>> m_answered;
    /// The last query task (null: none).
    Json m_task;
    int m_nextTask = 0;
};

} // namespace pelican::test
