#pragma once

#include "core/clock.h"
#include "core/completer.h"
#include "media/upload/vod_http_transport.h"

#include <QString>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace pelican::test {

/// A cloud video transport that answers from a script, per kind of request ("sign", "apply",
/// "put", "commit"). A PUT reads its whole body stream, as the real transport does. Requests
/// still waiting when the test ends are failed by `failPending()`.
class ScriptedVodTransport final : public VodHttpTransport {
public:
    enum class Kind { Answer, NotEstablished, Hang, Broken };
    struct Reply {
        Kind kind = Kind::Answer;
        int status = 200;
        QString body;
        /// For `Answer`: the answer comes this much later on the ambient clock.
        qint64 delayMs = 0;
        /// Runs when the request is made (to change the file, move the monotonic clock, ...).
        std::function<void()> onRequest;

        static Reply ok(QString body, qint64 delayMs = 0) { return { Kind::Answer, 200, std::move(body), delayMs, {} }; }
        static Reply answer(int code, QString body = {}) { return { Kind::Answer, code, std::move(body), 0, {} }; }
        static Reply notEstablished() { return { Kind::NotEstablished, 0, {}, 0, {} }; }
        static Reply hang() { return { Kind::Hang, 0, {}, 0, {} }; }
        static Reply broken() { return { Kind::Broken, 0, {}, 0, {} }; }
        Reply then(std::function<void()> fn) &&
        {
            onRequest = std::move(fn);
            return std::move(*this);
        }
    };

    struct Call {
        QString kind;
        QString method;
        QUrl uri;
        QByteArray body;
        /// PUT only.
        QString contentType;
        QString authorization;
        QString securityToken;
        qint64 contentLength = 0;
        /// Monotonic fake time of the request, in ms.
        qint64 atMs = 0;
        bool aborted = false;
    };

    ~ScriptedVodTransport() override;

    /// Replies for one kind, used in order; the last one repeats once the others are used.
    void script(const QString& kind, std::vector<Reply> replies);
    int count(const QString& kind) const;
    const std::vector<Call>& calls() const { return m_calls; }
    std::vector<Call> callsOf(const QString& kind) const;
    /// Fails every request still waiting ("vod_request_aborted").
    void failPending();

    Task<VodHttpAnswer> get(QUrl uri, VodAbortHook onOpen) override;
    Task<VodHttpAnswer> postJson(QUrl uri, QByteArray body, VodAbortHook onOpen) override;
    Task<int> putStream(VodPutRequest request, VodAbortHook onOpen) override;

private:
    struct Pending {
        Completer<VodHttpAnswer> done;
        Timer timer;
        std::function<void()> removeCancel;
    };
    Reply next(const QString& kind);
    static QString kindOf(const QUrl& uri);
    Task<VodHttpAnswer> answer(size_t callIndex, Reply reply, VodAbortHook onOpen, QString stage,
        bool ambiguous, std::shared_ptr<ImUploadCancelToken> cancelToken = {});

    std::map<QString, std::deque<Reply>> m_script;
    std::vector<Call> m_calls;
    std::vector<std::shared_ptr<Pending>> m_pending;
};

} // namespace pelican::test
