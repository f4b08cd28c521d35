// Agent devices and sessions on the main road: a person who may use agents signs in, the hub
// link opens with its ticket and projects the workshop computer with a running Claude session
// and a finished Codex session; each transcript reads as its family's messages, the session's
// file arrives whole and checked, and speech to text answers on the hub's speech token. The next
// person to sign in sees none of it.

#include "road_harness.h"
#include "assembly/home_page.h"
#include "net/agents/hub_client.h"
#include "net/voice/asr_client.h"
#include "protocol/agents/transcript_parse_entry.h"
#include "stand_in/stand_in_agents.h"
#include "support/fake_http_server.h"
#include "state/agents/agent_mode_controller.h"
#include "state/agents/agent_session_file_client.h"
#include "state/agents/truth_store.h"
#include "core/json_object.h"
#include "core/json_read.h"

#include <QFile>
#include <QMap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican::agent_hub_road {
namespace {

using test::Road;
using test::StandInAgentHub;

constexpr int kGuardMs = 60000;

const DeviceState* workshop(Road& road)
{
    static std::vector<DeviceState> devices;
    devices = road.home() && road.home()->truthStore() ? road.home()->truthStore()->observedDevices()
                                                       : std::vector<DeviceState> {};
    for (const DeviceState& d : devices) {
        if (d.deviceId == QLatin1String(StandInAgentHub::kDeviceId))
            return &d;
    }
    return nullptr;
}

/// The transcript of `sessionId` as the hub link brings it: the last `tailBytes` bytes.
QString fetchTranscript(HubClient& hub, const QString& sessionId, const QString& source, qint64 tailBytes)
{
    QString text;
    bool done = false;
    const QString corrId = u"bf-test-"_s + sessionId;
    const auto id = hub.addEnvelopeListener([&](const Envelope& e) {
        if (e.corrId != corrId || !e.payload)
            return;
        if (e.kind == u"transcript_chunk"_s)
            text += QString::fromStdString(json::fieldOrNull(*e.payload, "bytes").get<std::string>());
        else if (e.kind == u"command_result"_s)
            done = json::fieldOrNull(*e.payload, "ok") == true;
    });
    Envelope request;
    request.deviceId = QString::fromLatin1(StandInAgentHub::kDeviceId);
    request.sessionId = sessionId;
    request.kind = u"request_transcript"_s;
    request.corrId = corrId;
    request.payload = std::make_shared<const Json>(Json { { "source", json::toStd(source) }, { "tail_bytes", tailBytes } });
    hub.send(request);
    test::runUntil([&] { return done; }, kGuardMs);
    hub.removeEnvelopeListener(id);
    return done ? text : QString();
}

TEST(AgentHubRoad, TheAgentPersonSeesTheWorkshopDeviceItsSessionsTranscriptsFileAndSpeech)
{
    Road road;
    road.server().agentHub().setEnabled(true);
    ASSERT_NO_FATAL_FAILURE(road.signInToShell());

    ASSERT_TRUE(test::runUntil([&] { return workshop(road) && workshop(road)->live; }, kGuardMs)) << road.describe();
    const DeviceState device = *workshop(road);
    EXPECT_EQ(device.label, QString::fromUtf8(StandInAgentHub::kDeviceLabel));
    EXPECT_TRUE(device.controllable);
    ASSERT_EQ(device.sessions.size(), 2u);
    QMap<QString, SessionSnapshot> byId;
    for (const SessionSnapshot& s : device.sessions)
        byId.insert(s.sessionId, s);
    ASSERT_TRUE(byId.contains(QString::fromLatin1(StandInAgentHub::kRunningSession)));
    ASSERT_TRUE(byId.contains(QString::fromLatin1(StandInAgentHub::kIdleSession)));
    EXPECT_EQ(byId[QString::fromLatin1(StandInAgentHub::kRunningSession)].source, u"claude"_s);
    EXPECT_EQ(byId[QString::fromLatin1(StandInAgentHub::kRunningSession)].state, u"running"_s);
    EXPECT_EQ(byId[QString::fromLatin1(StandInAgentHub::kIdleSession)].source, u"codex"_s);
    EXPECT_EQ(byId[QString::fromLatin1(StandInAgentHub::kIdleSession)].state, u"idle"_s);

    HubClient* hub = road.home()->mode()->hubClient();
    ASSERT_TRUE(hub && hub->isConnected());

    // Each family's transcript, whole and from a tail that starts inside a character, parses.
    struct Case {
        const char* session;
        const char* source;
        qint64 tail;
        qsizetype messages;
    };
    for (const Case& c : { Case { StandInAgentHub::kRunningSession, "claude", 1 << 20, 3 },
             Case { StandInAgentHub::kIdleSession, "codex", 1 << 20, 2 },
             Case { StandInAgentHub::kIdleSession, "codex", 200, 1 } }) {
        SCOPED_TRACE(std::string(c.session) + " tail " + std::to_string(c.tail));
        const QString session = QString::fromLatin1(c.session);
        const QString text = fetchTranscript(*hub, session, QString::fromLatin1(c.source), c.tail);
        ASSERT_FALSE(text.isEmpty());
        EXPECT_TRUE(StandInAgentHub::transcript(session).endsWith(text.toUtf8()));
        const ParsedTranscript parsed = parseAgentTranscript(text, QString::fromLatin1(c.source), 300);
        EXPECT_EQ(parsed.messages.size(), c.messages);
    }

    // The finished session's file, checked by the client's strict reader; a path it never wrote is not found.
    AgentSessionFileClient files(hub);
    const AgentSessionFileResponse file = test::await(files.read(QString::fromLatin1(StandInAgentHub::kDeviceId),
        AgentSessionFileRequest { u"codex"_s, QString::fromUtf8(StandInAgentHub::kFilePath) },
        QString::fromLatin1(StandInAgentHub::kIdleSession)));
    ASSERT_TRUE(file.data.has_value());
    EXPECT_EQ(file.data->bytes, StandInAgentHub::fileBytes());
    const AgentSessionFileResponse missing = test::await(files.read(QString::fromLatin1(StandInAgentHub::kDeviceId),
        AgentSessionFileRequest { u"codex"_s, u"/Users/designer/none.md"_s }, QString::fromLatin1(StandInAgentHub::kIdleSession)));
    ASSERT_TRUE(missing.failure.has_value());
    EXPECT_EQ(*missing.failure, AgentSessionFileFailure::NotFound);

    // Speech to text on the person's own speech token and the base derived from the hub.
    QTemporaryDir dir(u"/tmp/agenthub-road-XXXXXX"_s);
    const QString wav = dir.filePath(u"voice.wav"_s);
    QFile out(wav);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    // Bytes past one read of the server's socket, every byte value among them.
    QByteArray recording = QByteArray("RIFF") + QByteArray(40, '\0');
    for (int i = 0; recording.size() < 96 * 1024; ++i)
        recording.append(char(i * 7 % 256));
    out.write(recording);
    out.close();
    const auto asr = AsrClient::forHub(hub->config());
    const AsrResult heard = test::await(asr->transcribe(wav, 2000));
    EXPECT_TRUE(heard.ok) << heard.message.value_or(QString()).toStdString();
    EXPECT_EQ(heard.text, QString::fromUtf8(StandInAgentHub::kRecognisedText));
    // The upload's form arrived whole: its fields and the recording as it was written.
    const QList<test::FakeHttpRecord> uploads = road.server().http().requests();
    const auto upload = std::find_if(uploads.rbegin(), uploads.rend(),
        [](const test::FakeHttpRecord& r) { return r.path == u"/api/v1/create-meeting/transcribe"_s; });
    ASSERT_NE(upload, uploads.rend());
    QMap<QByteArray, test::FakeHttpRecord::Part> parts;
    for (const test::FakeHttpRecord::Part& part : upload->parts)
        parts.insert(part.name, part);
    EXPECT_EQ(parts.value("audio_format").data, "wav");
    EXPECT_EQ(parts.value("sample_rate").data, "16000");
    EXPECT_EQ(parts.value("file").fileName, u"voice.wav"_s);
    EXPECT_EQ(parts.value("file").contentType, "audio/wav");
    EXPECT_EQ(parts.value("file").data, recording);
    const AsrResult refused = test::await(AsrClient(hub->config().asrBaseUrl, u"asr-guess"_s).transcribe(wav, 2000));
    EXPECT_FALSE(refused.ok);

    // The next person has agents but no devices: nothing of the first person's is shown, not
    // even from the cache of the last snapshot.
    ASSERT_NO_FATAL_FAILURE(road.signOut());
    EXPECT_TRUE(road.home()->truthStore()->observedDevices().empty());
    const test::StandInPerson wang = test::StandInFixture::standard().others.front();
    ASSERT_NO_FATAL_FAILURE(road.chooseCrmSignIn());
    ASSERT_NO_FATAL_FAILURE(road.requestCode(wang.mobile));
    ASSERT_NO_FATAL_FAILURE(road.enterCodeAndSignIn());
    ASSERT_NO_FATAL_FAILURE(road.waitForShellAs(wang, { u"r-fabric"_s, u"r-wang"_s }));
    ASSERT_TRUE(test::runUntil(
        [&] { return road.home()->mode()->hubClient() && road.home()->mode()->hubClient()->isConnected(); }, kGuardMs))
        << road.describe();
    test::drainEvents();
    EXPECT_TRUE(road.home()->truthStore()->observedDevices().empty());

    road.expectNoSecretInTheLogs();
}

} // namespace
} // namespace pelican::agent_hub_road
