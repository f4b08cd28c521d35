#pragma once

#include "core/completer.h"
#include "core/json.h"
#include "core/json_object.h"
#include "net/beacon/beacon_hub_client_exception.h"
#include "net/beacon/beacon_hub_transport.h"
#include "protocol/artifact/artifact_descriptor_v1.h"
#include "protocol/artifact/artifact_failure.h"
#include "state/artifact/artifact_access.h"

#include <QCryptographicHash>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace pelican::test {

/// A Beacon hub transport whose every command waits until the test answers it.
class ScriptedHubTransport final : public BeaconHubTransport {
public:
    // Shared between the list and the waiting coroutine, so the completer stays in place when the
    // list grows.
    struct Call {
        QString kind;
        Json payload;
        Completer<BeaconHubCommandResult> answer;
    };

    Task<BeaconHubCommandResult> request(QString kind, Json payload, qint64) override
    {
        // Only requests made after close() fail. Those already waiting stay pending until the test
        // answers them.
        if (closed)
            throw BeaconHubClientException(BeaconHubClientFailure::Closed);
        auto call = std::make_shared<Call>(Call { std::move(kind), std::move(payload), {} });
        // Recorded before the coroutine suspends, so the test can find the call in the list and
        // answer it. Indexes follow the order of requests.
        calls.push_back(call);
        const auto future = call->answer.future();
        co_return co_await future;
    }
    Task<> ensureEventSubscription() override { co_return; }
    Task<> close() override
    {
        ++closeCount;
        closed = true;
        co_return;
    }

    /// Answers call `index` with success and `data`.
    void answer(size_t index, Json data)
    {
        calls.at(index)->answer.complete(
            { calls[index]->kind, true, std::nullopt, std::make_shared<const Json>(std::move(data)) });
    }
    // Without a code the result is a bare failure. An index that was never requested throws
    // std::out_of_range, here as in answer().
    void fail(size_t index, std::optional<QString> code)
    {
        calls.at(index)->answer.complete({ calls[index]->kind, false, std::move(code), nullptr });
    }
    int count(const QString& kind) const
    {
        // Covers the whole history, so calls that were already answered count too.
        int n = 0;
        for (const auto& call : calls)
            n += call->kind == kind ? 1 : 0;
        return n;
    }

    std::vector<std::shared_ptr<Call>> calls;
    bool closed = false;
    int closeCount = 0;
};

/// {"contracts":[{"id":"artifact_contract_v1","revision":revision}]}.
inline Json statusWithContract(qint64 revision = 1)
{
    Json entry = Json::object();
    entry["id"] = "artifact_contract_v1";
    entry["revision"] = revision;
    Json status = Json::object();
    status["contracts"] = Json::array({ entry });
    return status;
}

/// A ready resolve answer for `url`.
inline Json readyData(const QString& url, std::optional<qint64> length = std::nullopt,
    bool range = false, const char* representation = "original",
    const char* contentType = "image/png", const char* purpose = "preview")
{
    Json data = Json::object();
    data["schema_version"] = 1;
    data["state"] = "ready";
    // Fixed, whatever id was requested. The preview controller tests use this same answer for an
    // artifact named b2.
    data["artifact_id"] = "a1";
    data["purpose"] = purpose;
    data["access_url"] = url.toStdString();
    data["expires_at"] = "2030-01-02T03:04:05Z";
    data["representation"] = representation;
    data["content_type"] = contentType;
    // A missing length is written as an explicit null. The test is on the optional and not on its
    // value, so a length of 0 is written as 0.
    data["content_length"] = length ? Json(*length) : Json();
    data["etag"] = nullptr;
    data["supports_range"] = range;
    return data;
}

/// A descriptor of `bytes`' SHA-256 with the given render type and capabilities.
inline ArtifactDescriptorV1 descriptorFor(const QByteArray& bytes,
    QString id = QStringLiteral("a1"), ArtifactRenderType type = ArtifactRenderType::Image,
    QList<ArtifactCapability> capabilities = { ArtifactCapability::Download, ArtifactCapability::Preview },
    QString mime = QStringLiteral("image/png"))
{
    // The declared size is at least 1, so empty bytes give a size of 1 together with the digest of
    // no bytes.
    return ArtifactDescriptorV1(std::move(id), QStringLiteral("图.png"), std::move(mime),
        std::max<qint64>(1, bytes.size()),
        QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()),
        type, std::move(capabilities));
}

/// An access with a negotiated contract whose answers the test scripts.
class FakeArtifactAccess final : public ArtifactAccess {
public:
    Task<ResolveResultV1> resolve(ArtifactResolveRequestV1 request) override
    {
        // Both records are made before the answer runs, so a resolve whose answer throws is
        // counted as well. The answer must be set first, because calling an empty std::function
        // throws.
        ++resolves;
        requests.push_back(request);
        co_return answer(request);
    }
    ArtifactContractSnapshot contract() override
    {
        return revision ? ArtifactContractSnapshot::negotiated(*revision)
                        : ArtifactContractSnapshot::empty();
    }
    Task<> close() override { co_return; }

    std::function<ResolveResultV1(const ArtifactResolveRequestV1&)> answer;
    // Resetting this makes contract() return the empty snapshot, but resolve() goes on answering.
    std::optional<qint64> revision = 1;
    int resolves = 0;
    std::vector<ArtifactResolveRequestV1> requests;
};

// Comparing whole values checks the kind and the retry flag in one expectation.
struct AccessFailure {
    ArtifactTransportErrorKind kind;
    bool retriable;
    bool operator==(const AccessFailure&) const = default;
};

} // namespace pelican::test
