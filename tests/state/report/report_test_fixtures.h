/*
 * Provides fakes for the report tests at two levels. ReportHubTransportFake and
 * ReportHubAcquireFake sit below a real gateway and record the raw frames it sends, while
 * ReportGatewayFake takes the gateway's own place for tests of the code above it. Both levels park
 * callers on a Completer and let the test choose, by arrival index, when and how a call ends.
 * Calls stay in their list after they end, so indices do not shift. reportEnvelopeJson supplies
 * bundle data whose hash and size agree with its text.
 */
#pragma once

#include "core/completer.h"
#include "core/json.h"
#include "core/json_object.h"
#include "core/task.h"
#include "net/beacon/beacon_hub_client_exception.h"
#include "net/beacon/beacon_hub_transport.h"
#include "state/report/report_workspace_gateway.h"

#include <QCryptographicHash>
#include <QString>

#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace pelican::test {

/// A hub transport whose every request waits until the test answers, refuses or fails it.
class ReportHubTransportFake final : public BeaconHubTransport {
public:
    struct Call {
        QString kind;
        Json frame;
        qint64 timeoutMs = 0;
        Completer<BeaconHubCommandResult> answer;
    };

    Task<BeaconHubCommandResult> request(QString kind, Json payload, qint64 timeoutMs) override
    {
        // A closed transport refuses new requests without recording them, so `calls` holds only
        // those that were accepted.
        if (closed)
            throw BeaconHubClientException(BeaconHubClientFailure::Closed);
        auto call = std::make_shared<Call>(Call { std::move(kind), std::move(payload), timeoutMs, {} });
        calls.push_back(call);
        const auto future = call->answer.future();
        co_return co_await future;
    }
    Task<> ensureEventSubscription() override { co_return; }
    /// Like a real transport, a close fails the requests still waiting.
    Task<> close() override
    {
        // Set before the loop: a caller that resumes and asks again is then refused by request()
        // and cannot append to `calls` while it is being walked.
        closed = true;
        for (const auto& call : calls) {
            if (!call->answer.isCompleted())
                call->answer.fail(std::make_exception_ptr(
                    BeaconHubClientException(BeaconHubClientFailure::Closed)));
        }
        co_return;
    }

    /// The plugin's reply to call `index`, echoing its frame unless `reply` already holds them.
    void reply(size_t index, Json reply)
    {
        const Json& frame = calls.at(index)->frame;
        // A test that puts one of these keys into `reply` overrides the echo, which is how an
        // answer with the wrong plugin or request id is made.
        for (const char* key : { "plugin_id", "op", "request_id" }) {
            if (!reply.contains(key))
                reply[key] = frame[key];
        }
        // The hub-level result is a success even when the plugin's reply says "ok" false; a
        // refusal by the hub itself goes through refuse().
        calls[index]->answer.complete(
            { QString(), true, std::nullopt, std::make_shared<const Json>(std::move(reply)) });
    }
    /// "ok" true with `result`.
    void succeed(size_t index, Json result)
    {
        Json reply = Json::object();
        reply["ok"] = true;
        reply["result"] = std::move(result);
        // The local `reply` hides the method of that name, hence the explicit `this`.
        this->reply(index, std::move(reply));
    }
    /// The hub refuses the command.
    void refuse(size_t index, std::optional<QString> code)
    {
        calls.at(index)->answer.complete({ QString(), false, std::move(code), nullptr });
    }
    void failWith(size_t index, BeaconHubClientFailure failure)
    {
        calls.at(index)->answer.fail(std::make_exception_ptr(BeaconHubClientException(failure)));
    }
    QString requestId(size_t index) const
    {
        return QString::fromStdString(calls.at(index)->frame["request_id"].get<std::string>());
    }

    std::vector<std::shared_ptr<Call>> calls;
    bool closed = false;
};

/// The `acquire` of a shared hub connection: lends a fresh fake per call, or none.
struct ReportHubAcquireFake {
    // Gets one entry per acquire, including those that lend nothing, so its size counts the
    // connection attempts.
    std::vector<bool> forceRefreshes;
    std::vector<std::shared_ptr<ReportHubTransportFake>> lent;
    bool lendNothing = false;

    BeaconHubAcquire function()
    {
        // The closure holds a plain pointer to this fake, so the fake must outlive the gateway
        // that was given the function.
        return [this](bool forceRefresh) -> Task<std::shared_ptr<BeaconHubTransport>> {
            forceRefreshes.push_back(forceRefresh);
            if (lendNothing)
                co_return std::shared_ptr<BeaconHubTransport>();
            auto transport = std::make_shared<ReportHubTransportFake>();
            lent.push_back(transport);
            co_return transport;
        };
    }
    // Needs at least one transport lent, as back() on an empty vector is undefined. Earlier ones
    // stay reachable through `lent`.
    ReportHubTransportFake& last() { return *lent.back(); }
};

/// A canonical bundle text of version `versionId` and its envelope.
inline Json reportEnvelopeJson(const QString& reportId, const QString& versionId, qint64 versionNo = 1,
    std::optional<QString> shareId = std::nullopt, const QString& title = QStringLiteral("周报"))
{
    Json bundle = Json::parse(R"({"schema_version":1,"datasets":{},"footer":{},"sealed_at":"s",
        "data_as_of":"2025-03-01T08:30:00Z","locale":"zh-CN","timezone":"Asia/Shanghai",
        "truncated":false,"spec":{"blocks":[]},"display":{"blocks":{}}})");
    bundle["report_id"] = reportId.toStdString();
    bundle["version_id"] = versionId.toStdString();
    bundle["version_no"] = versionNo;
    bundle["title"] = title.toStdString();
    // The bundle is serialised once, and that one text is hashed, measured and embedded. A change
    // to `bundle` below this point would not reach the envelope.
    const std::string text = bundle.dump();
    Json envelope = Json::object();
    envelope["report_id"] = reportId.toStdString();
    envelope["version_id"] = versionId.toStdString();
    envelope["version_no"] = versionNo;
    envelope["schema_version"] = 1;
    envelope["sha256"] = QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha256)
                             .toHex()
                             .toStdString();
    // Counts UTF-8 bytes, not characters: the default title has two characters but adds 6 to the
    // size.
    envelope["size"] = text.size();
    envelope["bundle_json"] = text;
    // The key is left out when there is no share id, which the gateway's shared-bundle read
    // rejects.
    if (shareId)
        envelope["share_id"] = shareId->toStdString();
    return envelope;
}

/// Calls of one gateway operation, each waiting until the test settles it.
template<typename T>
struct ReportPendingCalls {
    struct Call {
        QString argument;
        Completer<T> answer;
    };
    std::vector<std::shared_ptr<Call>> calls;

    Task<T> push(QString argument)
    {
        auto call = std::make_shared<Call>(Call { std::move(argument), {} });
        calls.push_back(call);
        const auto future = call->answer.future();
        co_return co_await future;
    }
    // An index not yet reached makes at() throw std::out_of_range, so a test that answers too
    // early fails at once.
    void complete(size_t index, T value) { calls.at(index)->answer.complete(std::move(value)); }
    template<typename E>
    void fail(size_t index, E error)
    {
        // E is deduced from the argument, so the waiting caller gets an exception of exactly the
        // type the test passed.
        calls.at(index)->answer.fail(std::make_exception_ptr(std::move(error)));
    }
    size_t size() const { return calls.size(); }
    /// Fails every call still waiting, so no waiting coroutine is left behind.
    void failPending()
    {
        for (const auto& call : calls) {
            if (!call->answer.isCompleted())
                call->answer.fail(std::make_exception_ptr(std::runtime_error("test over")));
        }
    }
};

/// A gateway whose bundle, state and query calls wait for the test.
class ReportGatewayFake final : public ReportWorkspaceGateway {
public:
    // The first flag follows close(); the other two stay true.
    Task<ReportCapabilities> capabilities() override { co_return ReportCapabilities { available, true, true }; }
    Task<ReportPage> listReports(std::optional<QString>) override { co_return ReportPage {}; }
    Task<ReportDetail> getReport(QString) override { co_return ReportDetail {}; }
    Task<std::vector<ReportHistoryItem>> history(QString reportId) override
    {
        historyCalls.push_back(reportId);
        co_return std::vector<ReportHistoryItem> {};
    }
    Task<ReportBundleEnvelope> currentBundle(QString reportId) override { return bundles.push(reportId); }
    Task<ReportBundleEnvelope> sharedBundle(QString shareId) override
    {
        // The prefix lets a test tell a shared read from a current one, since both wait in
        // `bundles`.
        return bundles.push(QStringLiteral("share:") + shareId);
    }
    Task<ReportQueryState> queryState(QString reportId) override { return states.push(reportId); }
    Task<ReportQueryResult> queryReport(ReportQueryRequest request) override
    {
        // Recorded together with the push, so queryRequests[i] is the request behind queries call
        // i.
        queryRequests.push_back(request);
        return queries.push(request.requestId);
    }
    Task<ReportHistoryItem> rollback(QString reportId, QString) override { return rollbacks.push(reportId); }
    Task<ReportShareInfo> share(QString, QString) override { co_return ReportShareInfo {}; }
    Task<> revokeReport(QString) override { co_return; }
    Task<> revokeShare(QString) override { co_return; }
    // Calls still waiting are not failed here, unlike in the hub fake; failPending() does that.
    void close() override { available = false; }
    bool isAvailable() const override { return available; }

    /// Answers bundle call `index` with a verified envelope of `versionId`.
    void answerBundle(size_t index, const QString& reportId, const QString& versionId,
        std::optional<QString> shareId = std::nullopt, qint64 versionNo = 1)
    {
        // The share id comes before the version number in this method but after it in
        // reportEnvelopeJson, so the two swap places here.
        bundles.complete(index,
            ReportBundleEnvelope::fromJson(reportEnvelopeJson(reportId, versionId, versionNo, shareId)));
    }

    bool available = true;
    ReportPendingCalls<ReportBundleEnvelope> bundles;
    ReportPendingCalls<ReportQueryState> states;
    ReportPendingCalls<ReportQueryResult> queries;
    ReportPendingCalls<ReportHistoryItem> rollbacks;
    /// Fails every call still waiting (the end of a test whose callers are gone).
    void failPending()
    {
        bundles.failPending();
        states.failPending();
        queries.failPending();
        rollbacks.failPending();
    }
    std::vector<ReportQueryRequest> queryRequests;
    std::vector<QString> historyCalls;
};

} // namespace pelican::test
