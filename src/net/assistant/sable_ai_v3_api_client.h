#pragma once

#include "auth/identity/sable_business_session.h"
#include "core/task.h"
#include "protocol/assistant/assistant_message.h"
#include "protocol/assistant/assistant_records.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace pelican {

/// A whole answer of the Sable AI v3 API.
struct SableAiV3Response {
    int status = 0;
    QString body;
};

/// One GET of the v3 API; fails with the HTTP client's failures.
using SableAiV3Get = std::function<Task<SableAiV3Response>(QUrl)>;

/// A GET on a new HTTP client (10 s to connect, "accept" JSON, the body read as strict UTF-8),
/// closed as soon as the exchange ends, whatever its outcome.
Task<SableAiV3Response> ioSableAiV3Get(QUrl url);

/// A remote conversation as the v3 list gives it. Times are epoch microseconds, UTC.
struct SableRemoteConversationSummary {
    QString conversationId;
    QString title;
    qint64 createdAt = 0;
    qint64 updatedAt = 0;
    std::optional<qint64> historyRevision;

    friend bool operator==(const SableRemoteConversationSummary&,
        const SableRemoteConversationSummary&) = default;
};

/// The session's domain-form base address: the selected one, then the offered ones, the first
/// whose host is a name rather than an IP address; none when all are IP addresses.
std::optional<QString> sableDomainFormBaseUrl(const SableBusinessSession& session);

/// Reads the Sable AI service's read-only v3 API: "/api/conversations", their messages and
/// "/api/analysis/templates". Every failure is soft: none and one warning (tag "sableai-v3")
/// naming the call, never the address or the session; malformed entries are skipped. UI
/// thread only.
class SableAiV3ApiClient {
public:
    static constexpr qint64 kTimeoutMs = 10000;

    /// Without a base address the built-in one.
    explicit SableAiV3ApiClient(
        QString baseUrl = {}, qint64 timeoutMs = kTimeoutMs, SableAiV3Get get = ioSableAiV3Get);

    /// One page of at most 100, in the server's order.
    Task<std::optional<QList<SableRemoteConversationSummary>>> listConversations(
        SableBusinessSession session) const;
    /// Completed messages with ids "sable-srv-" and the remote id, in the server's order.
    Task<std::optional<QList<AssistantMessage>>> fetchConversationMessages(
        SableBusinessSession session, QString conversationId) const;
    /// The first three accepted are primary, the rest more.
    Task<std::optional<QList<AssistantPrompt>>> fetchTemplates(SableBusinessSession session) const;

private:
    static Task<std::optional<Json>> getJson(QString base, qint64 timeoutMs, SableAiV3Get get,
        QString path, QList<std::pair<QString, QString>> query, QString label);

    QString m_baseUrl;
    qint64 m_timeoutMs;
    SableAiV3Get m_get;
};

} // namespace pelican
