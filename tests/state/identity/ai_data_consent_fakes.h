/*
 * Stands in for the account side of AI data consent, so a test decides each answer and sees what
 * was asked. The test queues snapshots or failures first; get, grant and revoke then share one
 * path that records the call and uses up the oldest entry. A free helper builds the snapshots to
 * queue.
 */
#pragma once

#include "core/errors.h"
#include "state/identity/ai_data_consent_remote.h"

#include <QString>

#include <deque>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace pelican::test {

/// An account remote that answers from a script, one entry per call, and records each call.
class ScriptedConsentRemote final : public AiDataConsentRemote {
public:
    using Answer = std::function<AiDataConsentSnapshot()>;
    struct Call {
        QString op;
        // Empty for a get, and for a grant or revoke made without an expected revision.
        std::optional<qint64> expectedRevision;
    };

    Task<AiDataConsentSnapshot> aiConsentGet(QString) override { return next(QStringLiteral("get"), std::nullopt); }
    Task<AiDataConsentSnapshot> aiConsentGrant(std::optional<qint64> expected) override
    {
        return next(QStringLiteral("grant"), expected);
    }
    Task<AiDataConsentSnapshot> aiConsentRevoke(std::optional<qint64> expected) override
    {
        return next(QStringLiteral("revoke"), expected);
    }
    void close() override { ++closeCount; }

    void answer(AiDataConsentSnapshot snapshot)
    {
        script.push_back([snapshot] { return snapshot; });
    }
    void failWith(QString message)
    {
        script.push_back([message]() -> AiDataConsentSnapshot { throw StateError(message); });
    }
    int count(const QString& op) const
    {
        int n = 0;
        for (const auto& call : calls)
            n += call.op == op ? 1 : 0;
        return n;
    }

    std::deque<Answer> script;
    std::vector<Call> calls;
    int closeCount = 0;

private:
    Task<AiDataConsentSnapshot> next(QString op, std::optional<qint64> expected)
    {
        // Recorded before the script is checked, so a call with no entry left still shows up in
        // calls and count.
        calls.push_back({ op, expected });
        if (script.empty())
            throw StateError(QStringLiteral("unscripted consent call ") + op);
        // Taken off the script before it runs, so an entry that throws is used up too and the next
        // call gets the next one.
        Answer answer = std::move(script.front());
        script.pop_front();
        co_return answer();
    }
};

inline AiDataConsentSnapshot consentSnapshot(
    AiDataConsentStatus status, qint64 revision, std::optional<qint64> acceptedAt = std::nullopt)
{
    AiDataConsentSnapshot snapshot;
    snapshot.status = status;
    snapshot.revision = revision;
    snapshot.acceptedAtMicros = acceptedAt;
    return snapshot;
}

} // namespace pelican::test
