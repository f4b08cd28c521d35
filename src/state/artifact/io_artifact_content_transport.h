#pragma once

#include "core/errors.h"
#include "core/life_guard.h"
#include "core/task.h"
#include "protocol/artifact/artifact_kinds.h"
#include "protocol/artifact/resolve_result_v1.h"
#include "state/artifact/artifact_cancellation_signal.h"

#include <QByteArray>

#include <functional>
#include <optional>
#include <set>

namespace pelican {

class RequestScope;
struct HttpResponse;

/// The failure of one content attempt; it never leaves the transfer controller.
class ArtifactContentException : public DomainException {
public:
    ArtifactContentException(ArtifactTransportErrorKind kind, bool retriable);
    ArtifactTransportErrorKind kind() const { return m_kind; }
    bool retriable() const { return m_retriable; }

private:
    ArtifactTransportErrorKind m_kind;
    bool m_retriable;
};

/// The head of one content answer. "Content-Range" counts only as
/// "bytes <first>-<last>/<total or *>" (decimal); any other form gives neither value.
struct ArtifactContentResponse {
    int statusCode = 0;
    std::optional<qint64> contentLength;
    std::optional<qint64> rangeStart;
    std::optional<qint64> rangeTotal;

    static ArtifactContentResponse fromHead(const HttpResponse& head);
};

/// The HTTP fetcher of artifact content: a fresh client per request, no redirects, a connection
/// time-out of 20 s and a body stall time-out of 30 s (a body that stops sending must not hold
/// its transfer, and every update install, for ever). UI thread only.
class IoArtifactContentTransport {
public:
    static constexpr qint64 kConnectTimeoutMs = 20000;
    static constexpr qint64 kBodyStallTimeoutMs = 30000;

    using HeadHandler = std::function<void(const ArtifactContentResponse&)>;
    using ChunkHandler = std::function<void(QByteArray)>;

    IoArtifactContentTransport();
    ~IoArtifactContentTransport();
    IoArtifactContentTransport(const IoArtifactContentTransport&) = delete;
    IoArtifactContentTransport& operator=(const IoArtifactContentTransport&) = delete;

    /// GETs the access URL (with "Range: bytes=<start>-" when `rangeStart` is given), hands the
    /// head to `onHead` and the body to `onChunk`; what they throw is rethrown. Socket failures,
    /// time-outs and a fired `signal` (which breaks the connection at once) fail with
    /// (unavailable, retriable); a closed transport with (unavailable, not retriable).
    Task<> get(ResolvedArtifactAccess access, std::optional<qint64> rangeStart,
        ArtifactCancellationSignal signal, HeadHandler onHead, ChunkHandler onChunk);
    /// Aborts running requests; later ones fail at once.
    void close();
    bool isClosed() const { return m_closed; }

private:
    std::set<RequestScope*> m_live;
    bool m_closed = false;
    LifeGuard m_life;
};

} // namespace pelican
