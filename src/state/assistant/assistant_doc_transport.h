#pragma once

#include "core/errors.h"
#include "core/life_guard.h"
#include "core/task.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>
#include <set>

namespace pelican {

class RequestScope;

/// Why a reply-document download failed.
enum class AssistantDocDownloadFailure { integrity, offline, oversize, storage, unavailable, untrusted };

/// "integrity", "offline", ...
QString assistantDocDownloadFailureName(AssistantDocDownloadFailure failure);

/// A download step failed for `failure`; it never leaves the download controller.
class AssistantDocDownloadException : public DomainException {
public:
    explicit AssistantDocDownloadException(AssistantDocDownloadFailure failure);
    AssistantDocDownloadFailure failure() const { return m_failure; }

private:
    AssistantDocDownloadFailure m_failure;
};

/// The head of one answer.
struct AssistantDocResponseHead {
    int status = 0;
    std::optional<qint64> contentLength;
    /// The "location" header; none when absent.
    std::optional<QString> location;
};

/// One GET of a reply document, redirects not followed. `onHead` sees the answer's head once
/// and may throw to refuse it; only a 200 answer's body reaches `onChunk`, piece by piece
/// (what it throws aborts the request and is rethrown); any other body is dropped unread.
/// `setAbort` receives the action that closes this request at once; it does nothing once `get`
/// has ended. UI thread only.
class AssistantDocTransport {
public:
    using HeadFn = std::function<void(const AssistantDocResponseHead&)>;
    using ChunkFn = std::function<void(QByteArray)>;
    using AbortFn = std::function<void()>;

    virtual ~AssistantDocTransport();
    /// Fails with `unavailable` once closed.
    virtual Task<AssistantDocResponseHead> get(
        QUrl url, HeadFn onHead, ChunkFn onChunk, std::function<void(AbortFn)> setAbort)
        = 0;
    /// Later requests fail at once; running ones are aborted.
    virtual void close() = 0;
};

/// The HTTP transport: a client of its own per request, a connection time-out of 20 s and a
/// body that may not stand still for 30 s. Socket failures and time-outs fail with `offline`,
/// a TLS failure with `untrusted`.
class IoAssistantDocTransport final : public AssistantDocTransport {
public:
    static constexpr qint64 kConnectTimeoutMs = 20000;
    static constexpr qint64 kStallTimeoutMs = 30000;

    IoAssistantDocTransport();
    ~IoAssistantDocTransport() override;

    Task<AssistantDocResponseHead> get(
        QUrl url, HeadFn onHead, ChunkFn onChunk, std::function<void(AbortFn)> setAbort) override;
    void close() override;

private:
    std::set<RequestScope*> m_live;
    bool m_closed = false;
    LifeGuard m_life;
};

} // namespace pelican
