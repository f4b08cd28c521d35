/*
 * Checks the queue that keeps recorded or imported audio on disk until it is uploaded and
 * registered. Drafts are prepared, given file bytes, then sent: the scripted uploader returns a
 * document id, the fake gateway registers it, and the draft and its file go away. An index file
 * mirrors the list, so the tests compare memory, index and audio files after success, failure and
 * reload. The queue keeps one directory per gateway and principal, and the fixture creates and
 * loads it on first use.
 */
#include "core/files.h"
#include "core/json_object.h"
#include "scribe/scribe_client.h"
#include "scribe/scribe_queue.h"
#include "support/atomic_write_refusal.h"
#include "support/thread_pool_hold.h"
#include "support/fake_clock.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QUrlQuery>

#include "scribe_test_support.h"

using namespace Qt::Literals::StringLiterals;

namespace pelican {
namespace {

using test::FakeHttpReply;
using test::FakeHttpServer;

/// The queue's upload function over a scripted uploader.
struct QueueUploadScript {
    // Counts started uploads and also numbers the returned ids, so the first upload gives doc-1.
    int calls = 0;
    bool fail = false;
    bool hold = false;
    // Created only when a held upload starts, so a test may complete it only after sending; before
    // that it is null.
    std::shared_ptr<Completer<>> gate;
    QStringList contentTypes;
};

// The script is taken by value as a shared pointer, so the suspended coroutine keeps it alive
// whatever happens to the queue.
Task<QString> queueFakeUpload(std::shared_ptr<QueueUploadScript> script, QString path,
    QString contentType, std::function<void(double)> onProgress)
{
    Q_UNUSED(path);
    // Raised before holding or failing, so attempts that never finish are counted too.
    ++script->calls;
    script->contentTypes.append(contentType);
    onProgress(0.5);
    if (script->hold) {
        script->gate = std::make_shared<Completer<>>();
        // The local copy keeps this upload's completer alive across the wait, even if a later
        // upload replaces the one in the script.
        const auto gate = script->gate;
        co_await gate->future();
    }
    if (script->fail)
        throw StateError(u"refused"_s);
    co_return u"doc-%1"_s.arg(script->calls);
}

// Form encoding writes a space as a plus sign, which QUrlQuery does not undo, so the pluses are
// replaced before parsing. A real plus arrives as %2B and is decoded only afterwards, so it is
// kept.
QString queueJsonParamOf(const test::FakeHttpRecord& record)
{
    const QUrlQuery form(QString::fromUtf8(record.body).replace(u'+', u' '));
    return form.queryItemValue(u"jsonParam"_s, QUrl::FullyDecoded);
}

class ScribeQueueTest : public ::testing::Test {
protected:
    // Both variants reach the same fake server; only the spelling of the host differs, which is
    // enough to make a different gateway. The lambda reads the current flag at each call, so
    // changing it affects clients that already exist.
    std::unique_ptr<ScribeClient> makeClient(const QString& sub, bool production = false)
    {
        const QUrl gateway = production ? server.localhostUrl(test::kScribeGatewayPath)
                                        : server.url(test::kScribeGatewayPath);
        return std::make_unique<ScribeClient>(u"sess-1"_s, gateway, [this] { return current; }, sub,
            test::scribeLoopbackHosts(server));
    }
    // The queue gets the client as a plain pointer, so the client must outlive it. Scripts are
    // shared, which lets a test change the uploader after the queue was built.
    std::unique_ptr<ScribeQueue> makeQueue(ScribeClient* on)
    {
        auto upload = [script = uploads](QString path, QString type, std::function<void(double)> progress) {
            return queueFakeUpload(script, std::move(path), std::move(type), std::move(progress));
        };
        auto prepare = [probe = probe](QString path) { return prepareScribeAudio(std::move(path), probe); };
        return std::make_unique<ScribeQueue>(on, support.path(), upload, prepare);
    }
    // Loading happens on the first call only. A test that wants its own index on disk must write
    // it before calling this.
    ScribeQueue& queue()
    {
        if (!m_queue) {
            m_queue = makeQueue(client.get());
            test::await(m_queue->load());
        }
        return *m_queue;
    }
    // The bytes are written after preparing because the queue chooses the path. The returned
    // pointer is the queue's own draft, so state set by a later send can be read from it.
    ScribeDraftPtr addDraft(qsizetype bytes, ScribeDraftOptions options = {})
    {
        auto draft = test::await(queue().prepare(u"周会"_s, std::nullopt, options));
        test::writeBytes(draft->path, bytes);
        return draft;
    }
    // Uses the queue directly, so queue() must have been called before. An absent index file reads
    // as JSON null, which differs from the empty array stored after the last draft is gone.
    Json index() const { return Json::parse(readFileIfPresent(m_queue->indexPath()).value_or("null").toStdString()); }
    void gatewayAnswers(FakeHttpReply reply) { server.route("POST", test::kScribeGatewayPath, std::move(reply)); }

    test::FakeClock clock;
    FakeHttpServer server { FakeHttpServer::Scheme::Https };
    test::TempDir support;
    bool current = true;
    std::shared_ptr<QueueUploadScript> uploads = std::make_shared<QueueUploadScript>();
    std::shared_ptr<test::FakeDurationProbe> probe = std::make_shared<test::FakeDurationProbe>();
    // The initialiser calls makeClient, which reads the server, so the server has to be declared
    // above.
    std::unique_ptr<ScribeClient> client = makeClient(u"staff:42"_s);
    // Declared last so that it is destroyed first, while the client it points to still exists.
    std::unique_ptr<ScribeQueue> m_queue;
};

TEST_F(ScribeQueueTest, EachPrincipalOnEachGatewayHasItsOwnDirectory)
{
    const auto other = makeClient(u"staff:7"_s);
    const auto production = makeClient(u"staff:42"_s, true);
    // The directory name is the SHA-256, in hex, of the gateway address and the principal joined
    // by a bar, so changing either one changes the directory.
    const QString expected = support.path() + u"/scribe/"_s
        + QString::fromLatin1(QCryptographicHash::hash(
            (client->gateway().toString() + u"|staff:42"_s).toUtf8(), QCryptographicHash::Sha256)
                                  .toHex());
    EXPECT_EQ(queue().directory(), expected);
    // Gives the first queue content; without it the empty lists below would prove nothing.
    addDraft(200);

    auto otherQueue = makeQueue(other.get());
    auto productionQueue = makeQueue(production.get());
    test::await(otherQueue->load());
    test::await(productionQueue->load());
    EXPECT_NE(otherQueue->directory(), queue().directory());
    EXPECT_NE(productionQueue->directory(), queue().directory());
    EXPECT_TRUE(otherQueue->drafts().isEmpty());
    EXPECT_TRUE(productionQueue->drafts().isEmpty());
}

TEST_F(ScribeQueueTest, IndexHoldsExactlyTheStoredKeysInOrder)
{
    // The draft key is the clock's time in microseconds, and the file name repeats it.
    clock.setNowMicros(1767294245123456);
    ScribeDraftOptions options;
    options.recording = true;
    const auto draft = test::await(queue().prepare(u"周会"_s, 31, options));
    EXPECT_EQ(draft->key, u"1767294245123456"_s);
    EXPECT_EQ(draft->path, queue().directory() + u"/1767294245123456.m4a"_s);
    // Compared as text rather than as parsed JSON, so the order of the keys, the missing spaces
    // and the explicit nulls are part of the stored format.
    const std::string expected = R"([{"key":"1767294245123456","path":")" + draft->path.toStdString()
        + R"(","title":"周会","meetingId":31,"durationSec":0,"docId":null,"recording":true,)"
          R"("needsPreparation":false,"originalPath":null}])";
    EXPECT_EQ(readFileIfPresent(queue().indexPath()).value_or(QByteArray()).toStdString(), expected);
}

TEST_F(ScribeQueueTest, LoadDropsForeignFilesAndRecoversAnInterruptedRecording)
{
    test::TempDir elsewhere;
    const QString foreign = elsewhere.filePath(u"x.m4a"_s);
    test::writeBytes(foreign, 200);
    auto seed = makeQueue(client.get());
    const QString dir = seed->directory();
    ASSERT_TRUE(QDir().mkpath(dir));
    const QString mine = dir + u"/1.m4a"_s;
    // Only the last entry belongs to the queue. The first points outside the directory, the second
    // climbs out of it through dot-dot parts, and the third has a fitting path but an original
    // file elsewhere.
    const std::string text = R"([
        {"key":"0","path":")" + foreign.toStdString() + R"(","title":"a","meetingId":null,"durationSec":1,"docId":null,"recording":false,"needsPreparation":false,"originalPath":null},
        {"key":"9","path":")" + dir.toStdString() + R"(/sub/../../x.m4a","title":"b","meetingId":null,"durationSec":1,"docId":null,"recording":false,"needsPreparation":false,"originalPath":null},
        {"key":"2","path":")" + (dir + u"/2.mp3"_s).toStdString() + R"(","title":"c","meetingId":null,"durationSec":1,"docId":null,"recording":false,"needsPreparation":true,"originalPath":")" + foreign.toStdString() + R"("},
        {"key":"1","path":")" + mine.toStdString() + R"(","title":"d","meetingId":5,"durationSec":"40","docId":"doc-9","recording":true,"needsPreparation":1,"originalPath":null}
    ])";
    // Has to land before the first queue() call below, since that call loads the index.
    ASSERT_TRUE(writeFileAtomic(seed->indexPath(), QByteArray::fromStdString(text)));

    ASSERT_EQ(queue().drafts().size(), 1);
    const auto draft = queue().drafts()[0];
    EXPECT_EQ(draft->title, u"d"_s);
    EXPECT_EQ(draft->meetingId, 5);
    // The duration was stored as the text "40" and still reads as a number, whereas the 1 in
    // needsPreparation is not a boolean and reads as false.
    EXPECT_EQ(draft->durationSec, 40);
    EXPECT_EQ(draft->docId, u"doc-9"_s);
    // The index said true, but after a restart nothing is recording any more; the flag is cleared
    // and the message tells the user to listen before uploading.
    EXPECT_FALSE(draft->recording);
    EXPECT_FALSE(draft->needsPreparation);
    EXPECT_EQ(draft->message, u"上次录音意外中断，文件已保留；请试听后上传"_s);
    // Loading also writes the repaired list back, so the dropped entries and the old recording
    // flag do not return next time.
    const Json stored = index();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]["recording"], false);
    // Dropping an entry must not delete the file it named, because that file is not the queue's
    // own.
    EXPECT_TRUE(QFileInfo::exists(foreign));
}

TEST_F(ScribeQueueTest, UnreadableIndexFailsTheLoadAndStaysAsItIs)
{
    auto probeQueue = makeQueue(client.get());
    ASSERT_TRUE(QDir().mkpath(probeQueue->directory()));
    // In turn: an object instead of a list, an element that is no object, an entry without a
    // title, a meeting id given as text, and text that is not JSON. One bad entry fails the whole
    // load instead of being skipped.
    for (const QByteArray& text : { QByteArray(R"({"key":"1"})"), QByteArray("[1]"),
             QByteArray(R"([{"key":"1","path":"p"}])"),
             QByteArray(R"([{"key":"1","path":"p","title":"t","meetingId":"3"}])"),
             QByteArray("not json") }) {
        ASSERT_TRUE(writeFileAtomic(probeQueue->indexPath(), text));
        // A new queue for each text, so that one failed load cannot influence the next.
        auto fresh = makeQueue(client.get());
        EXPECT_NE(test::scribeFailure(fresh->load()), u"<no failure>"_s) << text.constData();
        // Byte equality shows that a failed load does not overwrite the index with an empty list.
        EXPECT_EQ(readFileIfPresent(probeQueue->indexPath()), text);
    }
}

TEST_F(ScribeQueueTest, SendUploadsRegistersAndRemovesTheDraft)
{
    // The id is sent as text here and as a number elsewhere; both must read as a number.
    gatewayAnswers(test::scribeOk(R"({"id":"77"})"));
    const auto draft = test::await(queue().prepare(u"周会"_s, 31));
    test::writeBytes(draft->path, 500);
    draft->durationSec = 65;
    QList<double> progress;
    // Collects the progress at each change signal, since the uploader reports 0.5 only once and
    // the value may have moved on by the time the send ends.
    QObject::connect(&queue(), &ScribeQueue::changed, &queue(), [&] { progress.append(draft->progress); });
    EXPECT_EQ(test::await(queue().send(draft)), 77);
    EXPECT_TRUE(progress.contains(0.5));
    EXPECT_EQ(uploads->contentTypes, QStringList { u"audio/mp4"_s });
    // The whole parameter text is fixed, including key order. It ties together the document id
    // from the uploader, the title and meeting from prepare, and the duration set on the draft.
    EXPECT_EQ(queueJsonParamOf(server.lastRequest()),
        uR"({"app_session":"sess-1","operation":"upload","params":{"docId":"doc-1","title":"周会","durationSec":65,"meetingRecordId":31}})"_s);
    EXPECT_TRUE(queue().drafts().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(draft->path));
    EXPECT_EQ(index(), Json::array());
    EXPECT_FALSE(queue().isSending());
}

TEST_F(ScribeQueueTest, RetryAfterAGatewayFailureReusesTheStoredDocument)
{
    // The upload succeeds and only the registration fails. With an empty msg the draft gets the
    // general text instead.
    gatewayAnswers(FakeHttpReply::json(200, R"({"code":9,"msg":""})"));
    const auto draft = addDraft(500);
    EXPECT_EQ(test::await(queue().send(draft)), std::nullopt);
    EXPECT_EQ(draft->message, u"操作未完成，请重试"_s);
    EXPECT_EQ(draft->docId, u"doc-1"_s);
    // The id is in the index as well, so it does not depend on this queue object staying alive.
    EXPECT_EQ(index()[0]["docId"], "doc-1");

    gatewayAnswers(test::scribeOk(R"({"id":5})"));
    EXPECT_EQ(test::await(queue().send(draft)), 5);
    // Still one upload after two sends: the second went straight to registration with doc-1.
    EXPECT_EQ(uploads->calls, 1);
    EXPECT_TRUE(queueJsonParamOf(server.lastRequest()).contains(u"\"docId\":\"doc-1\""_s));
    EXPECT_TRUE(queue().drafts().isEmpty());
}

TEST_F(ScribeQueueTest, UploadSizeLimitsAreInclusive)
{
    gatewayAnswers(test::scribeOk(R"({"id":1})"));
    struct Case {
        qint64 bytes;
        std::optional<QString> message;
    };
    // 128 bytes and kMaxUploadBytes itself pass; one byte less or one byte more is refused with
    // its own message.
    const Case cases[] = {
        { 127, u"录音文件不完整，请保留文件并重新选择音频"_s },
        { 128, std::nullopt },
        { ScribeQueue::kMaxUploadBytes, std::nullopt },
        { ScribeQueue::kMaxUploadBytes + 1, u"音频超过 100 MB，请分段后上传"_s },
    };
    for (const Case& c : cases) {
        const auto draft = test::await(queue().prepare(u"t"_s, std::nullopt));
        QFile file(draft->path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(c.bytes)); // sparse: no 100 MiB written
        file.close();
        const auto sent = test::await(queue().send(draft));
        // A case without an expected message must yield an id, and a case with one must not.
        EXPECT_EQ(sent.has_value(), !c.message) << c.bytes;
        EXPECT_EQ(draft->message, c.message) << c.bytes;
        // Sent drafts have already left the queue; refused ones stay and are removed here.
        if (c.message)
            test::await(queue().discard(draft));
    }
    // No file is written for this draft, and a missing file gets the same message as one that is
    // too short.
    const auto missing = test::await(queue().prepare(u"t"_s, std::nullopt));
    EXPECT_EQ(test::await(queue().send(missing)), std::nullopt);
    EXPECT_EQ(missing->message, u"录音文件不完整，请保留文件并重新选择音频"_s);
}

TEST_F(ScribeQueueTest, UploadFailureKeepsTheDraftWithTheGeneralMessage)
{
    uploads->fail = true;
    const auto draft = addDraft(500);
    EXPECT_EQ(test::await(queue().send(draft)), std::nullopt);
    // The uploader's own error text, refused, must not reach the draft.
    EXPECT_EQ(draft->message, u"上传未完成，录音已保留，可重试"_s);
    EXPECT_FALSE(draft->uploading);
    EXPECT_TRUE(QFileInfo::exists(draft->path));
    EXPECT_EQ(queue().drafts().size(), 1);
}

TEST_F(ScribeQueueTest, SendRefusesBusyDraftsAndASecondSend)
{
    gatewayAnswers(test::scribeOk(R"({"id":1})"));
    ScribeDraftOptions recording;
    recording.recording = true;
    ScribeDraftOptions staging;
    staging.staging = true;
    const auto recorded = addDraft(500, recording);
    const auto staged = addDraft(500, staging);
    // Drafts that are still recording or staging are turned away quietly: no id, no exception and
    // no upload.
    EXPECT_EQ(test::await(queue().send(recorded)), std::nullopt);
    EXPECT_EQ(test::await(queue().send(staged)), std::nullopt);
    EXPECT_EQ(uploads->calls, 0);

    uploads->hold = true;
    const auto first = addDraft(500);
    const auto second = addDraft(500);
    // The uploading flag is already set when the call returns its task, so no await is needed
    // before checking it.
    auto running = queue().send(first);
    EXPECT_TRUE(first->uploading);
    EXPECT_FALSE(queue().inFlight().isFinished());
    // While the first upload waits at its gate, a second send returns at once without an id and
    // without marking its draft with a message.
    EXPECT_EQ(test::await(queue().send(second)), std::nullopt);
    test::await(queue().discard(first)); // uploading: nothing happens
    EXPECT_TRUE(queue().drafts().contains(first));
    // The gate exists by now because the first upload reached its hold; completing it lets that
    // send run to its end.
    uploads->gate->complete();
    EXPECT_EQ(test::await(std::move(running)), 1);
    EXPECT_TRUE(queue().inFlight().isFinished());
    EXPECT_EQ(uploads->calls, 1);
    EXPECT_EQ(second->message, std::nullopt);
}

TEST_F(ScribeQueueTest, ImportsArePreparedOnceAndOthersWaitForConversion)
{
    gatewayAnswers(test::scribeOk(R"({"id":3})"));
    ScribeDraftOptions imported;
    imported.needsPreparation = true;
    imported.extension = u"mp3"_s;
    const auto mp3 = addDraft(500, imported);
    EXPECT_EQ(test::await(queue().send(mp3)), 3);
    // The probe ran once, on the draft's own file, and the request then carries the resulting
    // duration of 61.
    EXPECT_EQ(probe->probed, QStringList { mp3->path });
    EXPECT_TRUE(queueJsonParamOf(server.lastRequest()).contains(u"\"durationSec\":61"_s));
    EXPECT_EQ(uploads->contentTypes.last(), u"audio/mpeg"_s);

    imported.extension = u"flac"_s;
    const auto flac = addDraft(500, imported);
    EXPECT_EQ(test::await(queue().send(flac)), std::nullopt);
    EXPECT_EQ(flac->message, u"请先将此音频转换为 m4a 或 mp3，再导入"_s);
    // The flag stays set after the refusal, so the draft is not taken for one that is ready to
    // upload.
    EXPECT_TRUE(flac->needsPreparation);
    test::await(queue().discard(flac));
    EXPECT_TRUE(queue().drafts().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(flac->path));
}

// The index is read and written on a worker, in the order of the calls.
TEST_F(ScribeQueueTest, TheIndexIsStoredOnAWorkerInCallOrder)
{
    // Loads the queue before the pool is held. Loading needs a worker too, so awaiting it inside
    // the hold would not finish.
    ScribeQueue& q = queue();
    ScribeDraftPtr first;
    {
        test::ThreadPoolHold hold;
        auto adding = q.prepare(u"早会"_s, std::nullopt);
        auto again = q.prepare(u"晚会"_s, std::nullopt);
        // Gives the event loop a chance to finish the first add too early, which the next two
        // checks would catch.
        test::drainEvents();
        EXPECT_FALSE(adding.isReady()) << "the write waits for a worker";
        EXPECT_FALSE(QFileInfo::exists(q.indexPath()));
        // Must come before the awaits, as both writes need the workers it frees.
        hold.release();
        first = test::await(std::move(adding));
        test::await(std::move(again));
    }
    ASSERT_TRUE(first);
    QFile index(q.indexPath());
    ASSERT_TRUE(index.open(QIODevice::ReadOnly));
    const Json stored = Json::parse(index.readAll().toStdString());
    ASSERT_EQ(stored.size(), 2u) << "the later snapshot landed last";
    EXPECT_EQ(stored[0]["title"], "早会");
    EXPECT_EQ(stored[1]["title"], "晚会");
}

TEST_F(ScribeQueueTest, FailedIndexWriteUndoesTheAddAndTheDiscard)
{
    // Added before the refusal starts, because adding a draft writes the index itself.
    const auto kept = addDraft(500);
    // Every write of the index fails.
    const test::AtomicWriteRefusal full(queue().indexPath());
    EXPECT_NE(test::scribeFailure(queue().prepare(u"t"_s, std::nullopt)), u"<no failure>"_s);
    EXPECT_EQ(queue().drafts().size(), 1);
    // When the index cannot be written, the discard has to fail as a whole: the draft is still
    // listed and its audio still on disk, so the list and the stored index agree.
    EXPECT_NE(test::scribeFailure(queue().discard(kept)), u"<no failure>"_s);
    EXPECT_TRUE(queue().drafts().contains(kept));
    EXPECT_TRUE(QFileInfo::exists(kept->path));
}

TEST_F(ScribeQueueTest, ContentTypesFollowTheExtension)
{
    // The extension is matched without regard to case, and a name without one falls back to
    // audio/mp4, the same type as m4a.
    EXPECT_EQ(ScribeQueue::contentTypeFor(u"a.MP3"_s), u"audio/mpeg"_s);
    EXPECT_EQ(ScribeQueue::contentTypeFor(u"a.wav"_s), u"audio/wav"_s);
    EXPECT_EQ(ScribeQueue::contentTypeFor(u"a.aac"_s), u"audio/aac"_s);
    EXPECT_EQ(ScribeQueue::contentTypeFor(u"a.amr"_s), u"audio/amr"_s);
    EXPECT_EQ(ScribeQueue::contentTypeFor(u"a.flac"_s), u"audio/flac"_s);
    EXPECT_EQ(ScribeQueue::contentTypeFor(u"a.m4a"_s), u"audio/mp4"_s);
    EXPECT_EQ(ScribeQueue::contentTypeFor(u"noext"_s), u"audio/mp4"_s);
}

TEST_F(ScribeQueueTest, AnInactiveSessionRefusesBeforeAnything)
{
    // The draft is made while the session is still active, since prepare refuses too once the flag
    // is off.
    const auto draft = addDraft(500);
    current = false;
    // Unlike a busy draft, which gives an empty result, a session that is no longer current makes
    // the task fail with a message, before the draft is marked as uploading.
    EXPECT_EQ(test::scribeFailure(queue().send(draft)), u"账号已切换，请重新打开奥贝笔录"_s);
    EXPECT_EQ(test::scribeFailure(queue().prepare(u"t"_s, std::nullopt)), u"账号已切换，请重新打开奥贝笔录"_s);
    EXPECT_FALSE(draft->uploading);
    EXPECT_EQ(uploads->calls, 0);
}

} // namespace
} // namespace pelican
