/*
 * Supplies report data and a hand-operated gateway for the report UI tests. The builders fill
 * whole objects from a few arguments and fixed values. The gateway parks a request in the queue
 * for its result type, labelled with its main argument, and the test later completes or fails it
 * by its index in that queue. Answers can therefore come late or out of order, and failPending
 * settles what a test left open.
 */
#pragma once

#include "core/json_object.h"
#include "protocol/report/report_bundle_v1.h"
#include "state/report/report_test_fixtures.h"
#include "state/report/report_workspace_gateway.h"

#include <QString>

#include <memory>

namespace pelican::test {

/// A bundle of `blocks` (spec block objects) with `display` (block id to display object).
inline std::shared_ptr<const ReportBundleV1> reportUiBundle(Json blocks, Json display = Json::object(),
    const QString& title = QStringLiteral("面料采购周报"))
{
    Json bundle = Json::parse(R"({"schema_version":1,"datasets":{},"footer":{},"sealed_at":"s",
        "data_as_of":"2025-03-01T08:30:00Z","locale":"zh-CN","timezone":"Asia/Shanghai",
        "truncated":false,"report_id":"rp1","version_id":"v3","version_no":3})");
    bundle["title"] = title.toStdString();
    bundle["spec"] = Json::object();
    bundle["spec"]["blocks"] = std::move(blocks);
    bundle["display"] = Json::object();
    bundle["display"]["blocks"] = std::move(display);
    // Going through fromJson rather than filling fields by hand means tests see the blocks as the
    // bundle parser reads them.
    return std::make_shared<const ReportBundleV1>(ReportBundleV1::fromJson(bundle));
}

inline Json reportUiBlock(const char* id, const char* type, std::vector<std::string> children = {})
{
    Json block = Json::object();
    block["block_id"] = id;
    block["type"] = type;
    // A leaf block gets no children key at all, rather than an empty array.
    if (!children.empty()) {
        block["children"] = Json::array();
        for (auto& child : children)
            block["children"].push_back(child);
    }
    return block;
}

inline ReportSummary reportUiSummary(const QString& id, const QString& title, const QString& status = QStringLiteral("ready"))
{
    ReportSummary s;
    s.reportId = id;
    s.title = title;
    s.lifecycle = QStringLiteral("active");
    s.status = status;
    s.currentVersionNo = 3;
    s.dataAsOf = QStringLiteral("2025-03-01T08:30:00Z");
    s.updatedAt = QStringLiteral("2025-03-02T09:00:00Z");
    s.sourceConversationId = QStringLiteral("c-") + id;
    return s;
}

inline ReportHistoryItem reportUiVersion(const QString& id, qint64 no, bool current, const QString& summary = {},
    const QString& kind = QStringLiteral("refresh"))
{
    // The day is made from the version number, so 3 gives 2025-03-03T10:00:00Z. Keep the number
    // between 1 and 9, as the leading zero is fixed.
    return { id, no, kind, QStringLiteral("2025-03-0") + QString::number(no) + QStringLiteral("T10:00:00Z"),
        QStringLiteral("2025-03-01T08:30:00Z"), summary, current };
}

/// A gateway whose every call waits until the test settles it, in any order.
class ReportScriptedGateway final : public ReportWorkspaceGateway {
public:
    // Capabilities are answered at once with everything on, so a test has nothing to settle for
    // them.
    Task<ReportCapabilities> capabilities() override { co_return ReportCapabilities { true, true, true }; }
    // A first page has no cursor and is recorded as an empty string; a following page is recorded
    // under its cursor, such as c2.
    Task<ReportPage> listReports(std::optional<QString> cursor) override { return lists.push(cursor.value_or(QString())); }
    Task<ReportDetail> getReport(QString reportId) override { return details.push(reportId); }
    Task<std::vector<ReportHistoryItem>> history(QString reportId) override { return histories.push(reportId); }
    Task<ReportBundleEnvelope> currentBundle(QString reportId) override { return bundles.push(reportId); }
    // Shared and current bundles sit in one queue and one count of indexes; the prefix keeps a
    // share id apart from a report id.
    Task<ReportBundleEnvelope> sharedBundle(QString shareId) override { return bundles.push(QStringLiteral("share:") + shareId); }
    Task<ReportQueryState> queryState(QString reportId) override { return states.push(reportId); }
    Task<ReportQueryResult> queryReport(ReportQueryRequest request) override { return queries.push(request.requestId); }
    // The call is labelled with the target version alone; the report id is dropped.
    Task<ReportHistoryItem> rollback(QString, QString targetVersionId) override { return rollbacks.push(targetVersionId); }
    Task<ReportShareInfo> share(QString, QString roomId) override { return shares.push(roomId); }
    Task<> revokeReport(QString reportId) override
    {
        // Noted before the wait, so a test can see that the request was made even if it later
        // fails or stays open.
        revokedReports.push_back(reportId);
        auto waiting = revokes.push(reportId);
        (void)co_await std::move(waiting);
    }
    Task<> revokeShare(QString shareId) override
    {
        // Share revocations use the same queue as report revocations, so an index into revokes
        // counts both kinds in the order they were asked. The bool they wait for carries nothing:
        // a revocation either finishes or throws.
        auto waiting = revokes.push(QStringLiteral("share:") + shareId);
        (void)co_await std::move(waiting);
    }
    // Only the flag changes; calls already parked stay open until they are completed or failed.
    void close() override { available = false; }
    bool isAvailable() const override { return available; }

    // Leaving out next makes this the last page.
    void answerList(size_t index, std::vector<ReportSummary> items, std::optional<QString> next = std::nullopt)
    {
        lists.complete(index, ReportPage { std::move(items), std::move(next) });
    }
    // This settles the detail alone. The history of the same report waits in its own queue and has
    // to be answered separately.
    void answerDetail(size_t index, const QString& reportId, bool owner = true, std::vector<ReportShareInfo> sharesList = {},
        const QString& lifecycle = QStringLiteral("active"))
    {
        ReportDetail d;
        d.reportId = reportId;
        d.title = reportId;
        d.lifecycle = lifecycle;
        d.ownerIsMe = owner;
        d.currentVersion = ReportVersionInfo { 3, QStringLiteral("ready"), QStringLiteral("2025-03-01T08:30:00Z") };
        d.shares = std::move(sharesList);
        details.complete(index, std::move(d));
    }
    void answerBundle(size_t index, const QString& reportId, const QString& versionId, qint64 versionNo = 1,
        std::optional<QString> shareId = std::nullopt)
    {
        bundles.complete(index, ReportBundleEnvelope::fromJson(reportEnvelopeJson(reportId, versionId, versionNo, shareId)));
    }
    // Failing the open calls resumes the coroutines that wait on them, so they can end before the
    // objects they use go away.
    void failPending()
    {
        lists.failPending();
        details.failPending();
        histories.failPending();
        bundles.failPending();
        states.failPending();
        queries.failPending();
        rollbacks.failPending();
        shares.failPending();
        revokes.failPending();
    }

    bool available = true;
    ReportPendingCalls<ReportPage> lists;
    ReportPendingCalls<ReportDetail> details;
    ReportPendingCalls<std::vector<ReportHistoryItem>> histories;
    ReportPendingCalls<ReportBundleEnvelope> bundles;
    ReportPendingCalls<ReportQueryState> states;
    ReportPendingCalls<ReportQueryResult> queries;
    ReportPendingCalls<ReportHistoryItem> rollbacks;
    ReportPendingCalls<ReportShareInfo> shares;
    ReportPendingCalls<bool> revokes;
    // Holds report ids from revokeReport only; a revoked share leaves its trace in revokes.
    std::vector<QString> revokedReports;
};

} // namespace pelican::test
