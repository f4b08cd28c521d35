#pragma once

#include "core/json.h"
#include "stand_in/stand_in_fixture.h"
#include "support/fake_http_server.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

namespace pelican::test {

/// What the agent-session hub asks of the rest of the stand-in.
struct StandInAgentHubAccess {
    /// Every HTTP answer passes through it (the stand-in's stalls and faults).
    std::function<FakeHttpServer::Responder(FakeHttpServer::Responder)> answer;
    /// The staff id a token of `audience` was issued to; 0 for none.
    std::function<qint64(const QString& token, const QString& audience)> tokenOwner;
    /// Sends a text frame on a socket of the stand-in's WebSocket server.
    std::function<void(int connection, const QString& text)> send;
    std::function<void(int connection, int code, const QString& reason)> close;
};

/// The agent-session hub and the speech-to-text service for the person who may use agents
/// (`compass`): one controllable workshop computer with a running Claude session and a finished
/// Codex session, their transcripts ("request_transcript") and one file of the Codex session
/// ("session_file_read"). The hub shares "/ws" with the Beacon hub; a "hello" with a
/// "compass-hub" token opens a link here, which then receives a projection of the person's
/// devices. Everybody else of the fixture has no devices. Thread-safe.
class StandInAgentHub {
public:
    static constexpr auto kDeviceId = "dev-workshop-mac";
    static constexpr auto kDeviceLabel = "版房 Mac mini";
    static constexpr auto kRunningSession = "sess-claude-bom";
    static constexpr auto kIdleSession = "sess-codex-quote";
    static constexpr auto kFilePath = "/Users/designer/orders/2027SS/交期表.md";
    static constexpr auto kRecognisedText = "把春款衬衫的交期提前三天";

    StandInAgentHub(FakeHttpServer& http, StandInFixture fixture, bool enabled, StandInAgentHubAccess access);

    /// Off: nobody has the agent capability, "compass-hub" is not exchanged (the test fixture).
    void setEnabled(bool enabled);
    bool enabled() const;
    /// The person's "compass" capability, hub user id, team role and speech token, when on.
    void addToMe(Json& me, qint64 staffId) const;
    /// The scopes of "compass-hub" and the wider "room-service" of a person with agents, when on.
    std::optional<QString> scopesOf(const QString& audience) const;

    /// A "hello" on "/ws" with a "compass-hub" token of `payload`: the link opens here and the
    /// projection goes out; false when the token is not one of this hub (the Beacon hub's turn).
    bool openLink(int connection, const Json& payload);
    bool holds(int connection) const;
    void onFrame(int connection, const QString& text);
    void onClosed(int connection);

    /// The transcript of a session of the signed-in person's device, as the agent writes it.
    static QByteArray transcript(const QString& sessionId);
    static QByteArray fileBytes();
    QStringList issuedSecrets() const;

private:
    struct Session {
        QString sessionId;
        QString source;
        QString state;
        QString subject;
        QString cwd;
        qint64 mtime = 0;
    };
    Json snapshotFrame(qint64 staffId) const;
    void sendEnvelope(int connection, const QString& kind, const QString& sessionId, const QString& corrId,
        Json payload, const QString& transcriptSource = {}) const;
    void answerTranscript(int connection, const QString& sessionId, const QString& corrId, const Json& payload);
    QString asrTokenOf(qint64 staffId) const;

    StandInFixture m_fixture;
    StandInAgentHubAccess m_access;
    std::atomic<bool> m_enabled;
    mutable std::mutex m_mutex;
    /// By connection: the staff id of the link.
    std::map<int, qint64> m_links;
    /// The signed-in person's sessions, as renames and closes leave them.
    QList<Session> m_sessions;
    qint64 m_projection = 0;
    /// Makes the speech tokens of this process its own.
    QString m_salt;
};

} // namespace pelican::test
