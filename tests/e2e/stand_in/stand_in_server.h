#pragma once

#include "core/json.h"
#include "stand_in/stand_in_fixture.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace pelican::test {

class FakeHttpServer;
struct FakeHttpRecord;
struct FakeHttpReply;
class FakeWsServer;
class StandInAgentHub;
class StandInFront;
class StandInGarment;
class StandInRoomAgents;
class StandInArtifacts;
class StandInReports;
class StandInWorkbench;

/// A loopback stand-in of the servers of the client's main road, on one TLS address of
/// 127.0.0.1: the CRM sign-in beside the agent hub ("/auth/send-captcha", "/auth/login", one
/// fixed code), the identity gateway ("/vantor/api.do": me, token exchange), the IM server
/// under "/im" (room list, history pages, read marks, recall, socket tickets) with its room
/// channel ("/im/ws"), group management and room agents (`StandInRoomAgents`), and the Beacon hub
/// ("/ws") whose assistant answers every question with
/// Markdown (a table, a flowchart and a link) in a turn of several event frames. State starts from a
/// `StandInFixture` and lives as long as the server. The sockets run on the thread that made the
/// server, which must run an event loop; the HTTP calls are answered on the HTTP server's threads.
class StandInServer : public QObject {
    Q_OBJECT
public:
    struct Options {
        /// 0: any free port (tests); a build directory points at a fixed one.
        quint16 port = 0;
        StandInFixture fixture = StandInFixture::standard();
        /// Host names the certificate covers besides 127.0.0.1: those of a client built for the
        /// real servers, which then reaches the stand-in through `proxyPort`.
        QStringList tlsHosts;
        /// Adds the filled room (`StandInSamples`): every kind of message, a sticker favourite,
        /// a conversation group and an announcement; the program's stand-in has it.
        bool samples = false;
        /// The document service base the sample files are served under (default: this
        /// server's "/doc/"); a client built for the real servers has its own.
        QString documentBase;
        /// The signed-in person may use agents: the agent-session hub and speech to text answer
        /// (`StandInAgentHub`); the program's stand-in has it.
        bool agentHub = false;
    };

    /// The one SMS code that signs anybody of the fixture in.
    static constexpr auto kSignInCode = "246810";
    static constexpr qint64 kTokenSeconds = 3600;

    /// Any free port, the standard fixture.
    StandInServer();
    explicit StandInServer(Options options, QObject* parent = nullptr);
    ~StandInServer() override;

    quint16 port() const;
    /// An HTTP proxy on 127.0.0.1 that tunnels every host to this server.
    quint16 proxyPort() const;
    /// "https://127.0.0.1:<port>": the agent hub's sign-in base.
    QString origin() const;
    QString identityApiUrl() const;
    QString imBaseUrl() const;
    QString beaconHubUrl() const;
    /// The TLS certificate (PEM) a client must trust; made anew by every process.
    QByteArray certificatePem() const;
    /// The build settings (CMake cache names and values) that point a client build here.
    QList<QPair<QString, QString>> buildSettings() const;
    const StandInPerson& signInPerson() const;
    /// The answer to an assistant question: the same table and flowchart, then a line naming it.
    static QString assistantAnswer(const QString& question);
    /// The update feed's release and the installer it names (its SHA-256 is in the feed).
    static constexpr auto kUpdateVersion = "2.5.0";
    static constexpr int kUpdateBuild = 60;
    static QByteArray installerBytes();
    /// GETs of that installer so far.
    int installerDownloads() const;

    // Faults of the road.
    enum class SendFault {
        None,
        /// The room socket drops on the next "send" before the message is stored.
        DropBeforeStore,
        /// The message is stored, then the socket drops before its frame goes out.
        DropAfterStore,
    };
    void failNextSend(SendFault fault);
    /// An agent of a room answers a mention this long after it, in the room, with a status
    /// event on either side ("thinking", then "done" or "failed").
    static constexpr qint64 kAgentAnswerMs = 3000;
    /// The next mentioned agent's attempt fails (retryable); a mention whose text holds
    /// "失败一次" asks the same from the room.
    void failNextAgentAnswer();
    /// While stalled every HTTP answer waits before its head, room sockets take "send" frames
    /// without an answer and the Beacon hub answers no command; ending the stall lets the
    /// waiting HTTP answers go and answers the held frames.
    void setStalled(bool stalled);
    /// HTTP answers waiting in a stall.
    int stalledAnswers() const;
    /// The next answer of `path` ("/auth/login") breaks off: its head promises more body than
    /// comes before the connection closes.
    void dropNextAnswer(const QString& path);

    /// A lasting fault of one server, until it is set back to `None`.
    enum class Fault {
        None,
        /// HTTP answers wait before their head; socket frames go unanswered until the fault ends.
        Stall,
        /// HTTP answers break off mid-body; a socket drops on its next frame.
        Drop,
        /// HTTP 401; a socket is closed as unauthorized.
        Unauthorized,
        /// HTTP 503 from the server's gateway; a socket is closed as a server failure.
        ServerError,
    };
    /// The servers by the names `setFault` takes: "hub" (agent-hub sign-in and control), "identity",
    /// "usercenter", "im", "beacon", "doc", "vod", "workbench", "scribe", "speech", "sable", "birch",
    /// "update".
    static QStringList serverNames();
    /// The server whose routes hold `path` ("/im/room.list.v2" is "im"); empty for none.
    static QString serverOfPath(const QString& path);
    /// "stall", "drop", "401" or "5xx" (and "off"); none for another word.
    static std::optional<Fault> faultNamed(const QString& word);
    /// The end of the last stall lets every held answer go, as `setStalled(false)` does (an open
    /// Birch stream's waiting answer among them).
    void setFault(const QString& server, Fault fault);

    /// A message of the member `staffId` in `roomId`, delivered at once to the room's sockets.
    /// A "file" message carries the file metadata as `text`.
    void postFromPeer(const QString& roomId, qint64 staffId, const QString& text,
        const QString& msgType = QStringLiteral("text"));
    /// The next line of the sample room's talk, from one of the others in turn; the program
    /// says one every so often, so its rooms hear live messages.
    void postSampleChatter();
    /// A chat-record bundle of the member `staffId` in `roomId`: `previewJson` is its
    /// "bundle_preview" list, `detailJson` what "/message.forward.bundle.detail" answers for it.
    /// Answers the message id; 0 when the member may not post there.
    qint64 postBundleFromPeer(const QString& roomId, qint64 staffId, const QString& title, const QByteArray& previewJson,
        const QByteArray& detailJson);
    /// A message of the room's agent `agentId` ("agent:<id>", role "agent") in `roomId`: type "agent"
    /// with `envelope` ({"text":…, "notice":{…}, "report_ref":{…}}) as its content.
    void postFromAgent(const QString& roomId, const QString& agentId, const Json& envelope);
    /// The member `staffId` puts an emoji on message `msgId`; the room's sockets hear the new
    /// reaction revision.
    void reactFromPeer(const QString& roomId, qint64 staffId, qint64 msgId, const QString& emoji);

    // The document service ("/doc/": "v3/upload.do", "v3/urls.do") and its files.
    /// Keeps `bytes` as a document; answers the address it is served at under `base` (a
    /// document service base ending in "/doc/" that reaches this server).
    QString servePicture(const QByteArray& bytes, const QString& base);
    /// The bytes of the document `docId` (uploaded or served), empty when there is none.
    QByteArray document(const QString& docId) const;
    /// GETs of the document `docId`'s bytes so far.
    int documentDownloads(const QString& docId) const;

    /// Books a meeting of `staffId` whose recording is being transcribed, with `participants`
    /// ([{"name", "depName"}]); the meeting-minutes service lists it first. Answers its id.
    qint64 bookTranscribingMeeting(qint64 staffId, const QString& title, const Json& participants);

    // What the server holds (for tests).
    QList<StandInMessage> messages(const QString& roomId) const;
    qint64 lastReadSeq(const QString& roomId) const;
    int openRoomSockets(const QString& roomId) const;
    int assistantTurns() const;
    /// Everything secret the server handed out or takes: sessions, tokens, socket tickets, the
    /// sign-in code and the mobile numbers. A client's logs must hold none of it.
    QStringList issuedSecrets() const;
    FakeHttpServer& http();
    FakeWsServer& ws();
    /// The garment trade's user centre beside the rest, for the same person.
    StandInGarment& garment();
    /// The group rooms' management view and agents, and the Beacon hub's room agent choices.
    StandInRoomAgents& roomAgents();
    /// The agent-session hub beside the Beacon hub on "/ws", and speech to text.
    StandInAgentHub& agentHub();
    /// The report service behind the Beacon hub's plugin channel.
    StandInReports& reports();
    /// The Beacon hub's artifacts, which an answer to a question about "附件" carries.
    StandInArtifacts& artifacts();
    /// The workbench server's pages and what was submitted to them.
    StandInWorkbench& workbench();
    /// A meeting `staffId` booked earlier with the meeting-minutes service (the fields of its
    /// "create"); answers its record id, 0 when the service refuses the booking.
    qint64 bookMeeting(qint64 staffId, const Json& booking);

Q_SIGNALS:
    /// A room socket of `roomId` is open and caught up.
    void roomSocketOpened(const QString& roomId);
    void assistantTurnFinished();

private:
    struct State;
    void installRoutes();
    void installDocumentRoutes();
    void addSamples(const QString& documentBase);
    void installUpdateRoutes();
    void installVideoSignRoute();
    void onSocketOpened(int connection);
    void onSocketText(int connection, const QString& text);
    void onSocketClosed(int connection);
    void onRoomFrame(int connection, const QString& roomId, qint64 staffId, const QString& text);
    void onBeaconFrame(int connection, const QString& text);
    void broadcast(const QString& roomId, const QString& frame);
    /// Lets held answers and frames go when nothing stalls any more.
    void releaseHeld();
    /// Stores `m` as the next message of `roomId` when `mayPost` lets its sender, and sends it
    /// to the room's sockets; answers its id (0: not posted).
    qint64 post(const QString& roomId, StandInMessage m, const std::function<bool(const StandInRoom&)>& mayPost);
    /// The same from any thread: the frames go out on the server's own.
    void broadcastLater(const QString& roomId, const QString& frame);
    void sendBeacon(int connection, const QString& kind, const QString& corrId, QByteArray payloadJson);
    /// The room's agents that `trigger` mentions start working on it.
    void answerMentions(const QString& roomId, const StandInMessage& trigger);
    /// After `kAgentAnswerMs` the agent's attempt ends: an answer and "done", or "failed".
    void finishAgentAttempt(const QString& roomId, const QString& agentId, const QString& invocationId, qint64 attempt,
        const StandInMessage& trigger, bool fail);

    std::unique_ptr<State> m_state;
    QByteArray m_certificatePem;
    std::unique_ptr<FakeHttpServer> m_http;
    std::unique_ptr<FakeWsServer> m_ws;
    StandInFront* m_front = nullptr;
    std::unique_ptr<StandInGarment> m_garment;
    std::unique_ptr<StandInRoomAgents> m_roomAgents;
    std::unique_ptr<StandInAgentHub> m_agentHub;
    std::unique_ptr<StandInReports> m_reports;
    std::unique_ptr<StandInArtifacts> m_artifacts;
    std::unique_ptr<StandInWorkbench> m_workbench;
    /// The wrapper of every HTTP answer: stalls, dropped answers and the servers' faults.
    std::function<std::function<FakeHttpReply(const FakeHttpRecord&)>(std::function<FakeHttpReply(const FakeHttpRecord&)>)>
        m_answer;
};

} // namespace pelican::test
