/*
 * Checks how a document download ends, mostly against a transport that plays answers written in
 * advance and once against a loopback HTTPS server. A test registers an answer per URL, starts a
 * download, then compares the outcome, the snapshot kept per document and conversation, the files
 * under the temporary root and the live leases in the registry. Downloads that must be caught half
 * way wait at a gate inside the transport, which release() opens and an abort makes fail. The
 * stall test moves a fake clock, so it does not wait thirty real seconds.
 */
#include "activity/activity_registry.h"
#include "core/completer.h"
#include "state/assistant/assistant_doc_download_controller.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/fake_http_server.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace pelican {
namespace assistant_doc_download_test {

const QString kHost = u"https://docs.orbel.example"_s;

// Gives the digest as 64 lowercase hex digits, the form in which the tests hand it to
// AssistantDocFileV1.
QString sha256Hex(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Size and digest come from `body`, so the document is consistent in itself and a test provokes a
// mismatch by serving other bytes. The default name has non-ASCII characters, which the first test
// expects unchanged at the end of the local path.
AssistantDocFileV1 docOf(const QByteArray& body, const QString& path = u"/d1"_s, const QString& name = u"周报.xlsx"_s,
    std::optional<qint64> size = std::nullopt)
{
    return AssistantDocFileV1(u"d1"_s, name, u"application/octet-stream"_s, size.value_or(body.size()),
        sha256Hex(body), kHost + path);
}

/// One scripted answer: a head, then body chunks; `holdAfter` chunks are sent before the body
/// waits for `release()` (or an abort).
struct ScriptedAnswer {
    // 200 is the one status for which the transport sends a body; with another one it stops after
    // the head and ignores `chunks` and `holdAfter`.
    int status = 200;
    // Without a value the head announces no length.
    std::optional<qint64> contentLength;
    // Handed on unresolved, so the controller has to cope with relative targets such as /r1 as
    // well as absolute URLs.
    std::optional<QString> location;
    QList<QByteArray> chunks;
    // -1 never holds. With two chunks, 1 holds between them and 2 holds after the last one, before
    // the request ends.
    int holdAfter = -1;
};

ScriptedAnswer statusAnswer(int code, std::optional<QString> location = std::nullopt)
{
    ScriptedAnswer answer;
    answer.status = code;
    answer.location = std::move(location);
    return answer;
}

// `contentLength` is independent of the chunks, so a test can announce 11 bytes and send 10.
ScriptedAnswer chunkedAnswer(QList<QByteArray> chunks, int holdAfter = -1, std::optional<qint64> contentLength = std::nullopt)
{
    ScriptedAnswer answer;
    answer.chunks = std::move(chunks);
    answer.holdAfter = holdAfter;
    answer.contentLength = contentLength;
    return answer;
}

// Answers requests from `answers` and records what was asked. The chunks go out in one go unless
// the answer holds; a held request stays suspended until the test calls release() or the
// controller calls the abort function it was given.
class ScriptedDocTransport final : public AssistantDocTransport {
public:
    Task<AssistantDocResponseHead> get(
        QUrl url, HeadFn onHead, ChunkFn onChunk, std::function<void(AbortFn)> setAbort) override
    {
        // Recorded before the closed check, so a request refused after close() would still show up
        // here.
        requested.append(url.toString());
        if (closed)
            throw AssistantDocDownloadException(AssistantDocDownloadFailure::unavailable);
        // Works on a copy, so a test may replace the entry while a request is held. A URL without
        // an entry answers 404.
        const ScriptedAnswer answer = answers.value(url.toString(), statusAnswer(404));
        // Shared by this coroutine, the abort function and `held`, since each of them may need it
        // after another has let go.
        auto gate = std::make_shared<Completer<>>();
        // Lives on the heap because the abort function may be called after this coroutine and its
        // locals are gone.
        auto open = std::make_shared<bool>(true);
        // Registered before the head is delivered, so the controller can already abort from within
        // onHead or onChunk.
        setAbort([this, gate, open] {
            // An abort after the request has ended is neither counted nor acted on, which lets the
            // tests demand an exact number in `aborts`.
            if (!*open)
                return;
            ++aborts;
            // Like a socket: the request ends later, from the event loop.
            QTimer::singleShot(0, [gate] {
                gate->fail(std::make_exception_ptr(AssistantDocDownloadException(AssistantDocDownloadFailure::unavailable)));
            });
        });
        // Marks the request as ended on each way out of the coroutine: a normal return, an
        // exception from the gate or a callback, or destruction of the suspended frame.
        struct Close {
            std::shared_ptr<bool> open;
            ~Close() { *open = false; }
        } close { open };
        AssistantDocResponseHead head { answer.status, answer.contentLength, answer.location };
        onHead(head);
        if (answer.status != 200)
            co_return head;
        for (int i = 0; i < answer.chunks.size(); ++i) {
            // Reached with i chunks already sent: for holdAfter 1 the first chunk is out and the
            // second waits.
            if (i == answer.holdAfter) {
                // Published just before suspending, so a test that sees `held` set knows that the
                // earlier chunks have been delivered.
                held = gate;
                co_await gate->future();
            }
            onChunk(answer.chunks[i]);
        }
        // Covers a hold behind the last chunk, and a hold at 0 for an answer without chunks, which
        // the loop cannot reach. -1 fails this test too, because the size is signed.
        if (answer.holdAfter >= answer.chunks.size()) {
            held = gate;
            co_await gate->future();
        }
        co_return head;
    }
    void close() override { closed = true; }

    // Lets the held request go on. Taking the gate out of `held` makes a second call do nothing
    // and lets the next runUntil() wait for a new hold. An abort leaves `held` set, so a test that
    // holds again after one must clear it first.
    void release()
    {
        if (auto gate = std::exchange(held, nullptr))
            gate->complete();
    }

    QMap<QString, ScriptedAnswer> answers;
    QStringList requested;
    std::shared_ptr<Completer<>> held;
    // Counts abort calls that arrived while their request was still open.
    int aborts = 0;
    bool closed = false;
};

// The members are built in this order and destroyed in reverse. make() uses `dir`, `registry` and
// `transport`, so the controller has to stay last: it is then created after them and goes before
// them.
class AssistantDocDownloadTest : public ::testing::Test {
protected:
    test::FakeClock clock;
    test::TempDir dir;
    ActivityRegistry registry;
    std::shared_ptr<ScriptedDocTransport> transport = std::make_shared<ScriptedDocTransport>();
    std::unique_ptr<AssistantDocDownloadController> controller = make();

    // Builds a controller on the fixture's registry, transport and folder. The root name is a
    // parameter so that a test can try names the constructor refuses.
    std::unique_ptr<AssistantDocDownloadController> make(QString root = u"pelican_assistant_doc"_s)
    {
        AssistantDocDownloadController::Options options;
        options.temporaryRootName = std::move(root);
        options.transport = transport;
        // Captures the fixture, so a controller made here must not outlive it.
        options.temporaryDirectory = [this] { return dir.path(); };
        return std::make_unique<AssistantDocDownloadController>(&registry, u"provider:sable:u1"_s, options);
    }

    // Registers the answer for the document's URL, replacing an earlier one. A plain 200 answer
    // without chunks gets the body in two halves, 16 bytes as 8 and 8, so that progress can be
    // seen between them. Answers with their own chunks or another status are stored as given.
    void serve(const AssistantDocFileV1& doc, const QByteArray& body, ScriptedAnswer answer = {})
    {
        if (answer.chunks.isEmpty() && answer.status == 200)
            answer.chunks = { body.left(body.size() / 2), body.mid(body.size() / 2) };
        transport->answers.insert(doc.url(), answer);
    }

    // Starts the download and waits for its outcome; tests that must act during a download call
    // download() themselves.
    AssistantDocDownloadOutcome fetch(const AssistantDocFileV1& doc, const QString& conversation = u"c1"_s)
    {
        return test::await(controller->download(doc, conversation));
    }

    // Lists the names of files exactly one folder below the root, where downloads land. A leftover
    // .part file would appear as well, so an empty list shows that a failed download cleaned up. A
    // missing root gives an empty list too.
    QStringList filesUnderRoot()
    {
        QStringList out;
        QDir root(controller->temporaryRoot());
        for (const QString& sub : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            for (const QString& f : QDir(root.filePath(sub)).entryList(QDir::Files))
                out.append(f);
        return out;
    }
};

TEST_F(AssistantDocDownloadTest, DownloadsIntoTheScopeFolderAndPublishesProgress)
{
    const QByteArray body = "0123456789abcdef";
    const AssistantDocFileV1 doc = docOf(body);
    serve(doc, body);
    QList<AssistantDocDownloadSnapshot> seen;
    // Reads the snapshot at the moment of each notification, because the steps in between are gone
    // once fetch() returns.
    QObject::connect(controller.get(), &ChangeNotifier::changed, [&] { seen.append(controller->snapshotOf(doc, u"c1"_s)); });
    int peakLeases = 0;
    // The lease is released again before the outcome is checked, so its existence can be seen only
    // by keeping the highest count.
    QObject::connect(&registry, &ChangeNotifier::changed, [&] { peakLeases = std::max(peakLeases, registry.liveLeaseCount()); });

    const AssistantDocDownloadOutcome outcome = fetch(doc);
    ASSERT_TRUE(outcome.localPath);
    EXPECT_FALSE(outcome.failure);
    EXPECT_TRUE(outcome.localPath->startsWith(controller->temporaryRoot() + u'/'));
    EXPECT_TRUE(outcome.localPath->endsWith(u"/周报.xlsx"_s));
    QFile file(*outcome.localPath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), body);
    // No partial file may remain beside the finished one.
    EXPECT_FALSE(QFile::exists(*outcome.localPath + u".part"_s));
    // Four is the start, two chunks and the end: 0, 8 and 16 bytes received, then ready.
    ASSERT_GE(seen.size(), 4);
    EXPECT_EQ(seen.first(), (AssistantDocDownloadSnapshot { AssistantDocDownloadPhase::downloading, 0, 16, {}, {} }));
    EXPECT_EQ(seen[1].receivedBytes, 8);
    EXPECT_EQ(seen.last(), (AssistantDocDownloadSnapshot { AssistantDocDownloadPhase::ready, 16, 16, outcome.localPath, {} }));
    EXPECT_EQ(peakLeases, 1);
    EXPECT_EQ(registry.liveLeaseCount(), 0);

    // The same document in another conversation has its own folder and state.
    const AssistantDocDownloadOutcome other = fetch(doc, u"c2"_s);
    ASSERT_TRUE(other.localPath);
    EXPECT_NE(*other.localPath, *outcome.localPath);
    EXPECT_EQ(controller->snapshotOf(doc, u"c1"_s).localPath, outcome.localPath);
    // Discarding in c2 must remove that copy and its state while the file of c1 stays.
    controller->discard(doc, u"c2"_s);
    EXPECT_FALSE(QFile::exists(*other.localPath));
    EXPECT_TRUE(QFile::exists(*outcome.localPath));
    EXPECT_EQ(controller->snapshotOf(doc, u"c2"_s), AssistantDocDownloadSnapshot::idle());
}

TEST_F(AssistantDocDownloadTest, FailuresByStatusSizeDigestAndAddress)
{
    const QByteArray body = "0123456789";
    // `requests` is 1 in each row: a failure is not retried, and a refused redirect target must
    // not be contacted at all.
    struct Case {
        const char* name;
        AssistantDocFileV1 doc;
        ScriptedAnswer answer;
        AssistantDocDownloadFailure failure;
        int requests;
    };
    // The document declares 10 bytes. An announced length of 11 or a body of 4 is an integrity
    // failure, while an eleventh byte received is oversize. "9876543210" has the right length, so
    // the digest alone can reveal it. The last three rows redirect to another host, to plain http
    // and to a URL with user info, and each ends as untrusted.
    const QList<Case> cases {
        { "404", docOf(body, u"/a"_s), statusAnswer(404), AssistantDocDownloadFailure::unavailable, 1 },
        { "503", docOf(body, u"/b"_s), statusAnswer(503), AssistantDocDownloadFailure::offline, 1 },
        { "content length differs", docOf(body, u"/c"_s), chunkedAnswer({ body }, -1, 11), AssistantDocDownloadFailure::integrity, 1 },
        { "body longer than declared", docOf(body, u"/d"_s), chunkedAnswer({ body, "x" }), AssistantDocDownloadFailure::oversize, 1 },
        { "body shorter", docOf(body, u"/e"_s), chunkedAnswer({ body.left(4) }), AssistantDocDownloadFailure::integrity, 1 },
        { "wrong digest", docOf(body, u"/f"_s), chunkedAnswer({ "9876543210" }), AssistantDocDownloadFailure::integrity, 1 },
        { "redirect without target", docOf(body, u"/g"_s), statusAnswer(302), AssistantDocDownloadFailure::unavailable, 1 },
        { "redirect off the trusted hosts", docOf(body, u"/h"_s), statusAnswer(301, u"https://evil.example/x"_s),
            AssistantDocDownloadFailure::untrusted, 1 },
        { "redirect to http", docOf(body, u"/i"_s), statusAnswer(307, u"http://docs.orbel.example/x"_s),
            AssistantDocDownloadFailure::untrusted, 1 },
        { "redirect with user info", docOf(body, u"/j"_s),
            statusAnswer(308, u"https://u:p@docs.orbel.example/x"_s), AssistantDocDownloadFailure::untrusted, 1 },
    };
    // The rows share one document id and conversation and differ in the path, so each download
    // after the first follows a failed one.
    for (const Case& c : cases) {
        transport->requested.clear();
        serve(c.doc, body, c.answer);
        const AssistantDocDownloadOutcome outcome = fetch(c.doc);
        EXPECT_FALSE(outcome.localPath) << c.name;
        EXPECT_EQ(outcome.failure, c.failure) << c.name;
        EXPECT_EQ(transport->requested.size(), c.requests) << c.name;
        const AssistantDocDownloadSnapshot snapshot = controller->snapshotOf(c.doc, u"c1"_s);
        EXPECT_EQ(snapshot.phase, AssistantDocDownloadPhase::failed) << c.name;
        EXPECT_EQ(snapshot.failure, c.failure) << c.name;
        EXPECT_TRUE(filesUnderRoot().isEmpty()) << c.name << " left " << filesUnderRoot().join(u',').toStdString();
    }
    EXPECT_EQ(registry.liveLeaseCount(), 0);
}

TEST_F(AssistantDocDownloadTest, SizeLimitIsTenMillionBytes)
{
    // The limit is decimal, 10,000,000 bytes, and inclusive: exactly that many still download,
    // here as chunks of 4,000,000 and 6,000,000.
    const QByteArray big(10000000, 'x');
    const AssistantDocFileV1 exact = docOf(big, u"/exact"_s);
    serve(exact, big, chunkedAnswer({ big.left(4000000), big.mid(4000000) }));
    EXPECT_TRUE(fetch(exact).localPath);
    // A larger document never passes the format, so it never reaches a download.
    EXPECT_THROW(docOf(QByteArray(10000001, 'x'), u"/over"_s), AssistantDocFormatException);
}

TEST_F(AssistantDocDownloadTest, RedirectsAreFollowedByHandUpToFive)
{
    const QByteArray body = "redirected";
    const AssistantDocFileV1 doc = docOf(body, u"/r0"_s);
    // Builds the chain /r0 to /r5. The targets are relative, so each has to be resolved against
    // the URL that answered.
    for (int i = 0; i < 5; ++i)
        transport->answers.insert(kHost + u"/r%1"_s.arg(i), statusAnswer(302, u"/r%1"_s.arg(i + 1)));
    transport->answers.insert(kHost + u"/r5"_s, chunkedAnswer({ body }));
    const AssistantDocDownloadOutcome followed = fetch(doc);
    EXPECT_TRUE(followed.localPath);
    // The first request and five redirects make six.
    EXPECT_EQ(transport->requested.size(), 6);
    EXPECT_EQ(transport->requested.last(), kHost + u"/r5"_s);

    transport->requested.clear();
    // One redirect more: /r5 now points to /r6, which would deliver the right body. The download
    // must give up after six requests without asking for it. That requests are made at all shows
    // that a finished download is not simply reused.
    transport->answers.insert(kHost + u"/r5"_s, statusAnswer(303, u"/r6"_s));
    transport->answers.insert(kHost + u"/r6"_s, chunkedAnswer({ body }));
    EXPECT_EQ(fetch(doc).failure, AssistantDocDownloadFailure::unavailable);
    EXPECT_EQ(transport->requested.size(), 6);

    // Plain http and user info are already refused when the document is built, so such an address
    // cannot reach the controller.
    for (const QString& url : { u"http://docs.orbel.example/d1"_s, u"https://u@docs.orbel.example/d1"_s }) {
        transport->requested.clear();
        EXPECT_THROW(AssistantDocFileV1(u"d1"_s, u"a.pdf"_s, u"application/pdf"_s, 1, sha256Hex("a"), url),
            AssistantDocFormatException);
    }
}

TEST_F(AssistantDocDownloadTest, CancelMidBodyClosesTheRequestAndLeavesNothing)
{
    const QByteArray body = "0123456789";
    const AssistantDocFileV1 doc = docOf(body);
    serve(doc, body, chunkedAnswer({ body.left(5), body.mid(5) }, 1));
    // Not awaited, because the request will hang after 5 bytes; the event loop is run just until
    // the hold is reached.
    auto running = controller->download(doc, u"c1"_s);
    ASSERT_TRUE(test::runUntil([&] { return transport->held != nullptr; }));
    EXPECT_EQ(controller->snapshotOf(doc, u"c1"_s).receivedBytes, 5);
    EXPECT_EQ(registry.liveLeaseCount(), 1);
    // A second call for the same document and conversation is refused while the first one runs,
    // and the checks below show the first one undisturbed.
    EXPECT_EQ(test::await(controller->download(doc, u"c1"_s)).failure, AssistantDocDownloadFailure::unavailable)
        << "one download per document";

    controller->cancel(doc, u"c1"_s);
    EXPECT_EQ(transport->aborts, 1);
    // The state is idle as soon as cancel() returns, although the transport ends the request later
    // from the event loop.
    EXPECT_EQ(controller->snapshotOf(doc, u"c1"_s), AssistantDocDownloadSnapshot::idle());
    const AssistantDocDownloadOutcome outcome = test::await(std::move(running));
    EXPECT_EQ(outcome.failure, AssistantDocDownloadFailure::unavailable);
    // The failure that arrives after the cancel must not turn the idle state into a failed one.
    EXPECT_EQ(controller->snapshotOf(doc, u"c1"_s), AssistantDocDownloadSnapshot::idle());
    EXPECT_TRUE(filesUnderRoot().isEmpty());
    EXPECT_EQ(registry.liveLeaseCount(), 0);

    // Nothing runs: cancel does nothing; a new download starts afresh.
    controller->cancel(doc, u"c1"_s);
    serve(doc, body);
    EXPECT_TRUE(fetch(doc).localPath);
}

TEST_F(AssistantDocDownloadTest, AStalledBodyFailsOfflineAfterThirtySeconds)
{
    const QByteArray body = "0123456789";
    const AssistantDocFileV1 doc = docOf(body);
    serve(doc, body, chunkedAnswer({ body.left(5), body.mid(5) }, 1));
    auto running = controller->download(doc, u"c1"_s);
    ASSERT_TRUE(test::runUntil([&] { return transport->held != nullptr; }));
    // One millisecond short of the 30,000 the body may stall; the next advance reaches the limit.
    clock.advance(29999);
    EXPECT_EQ(controller->snapshotOf(doc, u"c1"_s).phase, AssistantDocDownloadPhase::downloading);
    EXPECT_EQ(transport->aborts, 0);
    clock.advance(1);
    const AssistantDocDownloadOutcome outcome = test::await(std::move(running));
    // The aborted transport itself reports unavailable, so the controller has to remember that the
    // timeout was the cause and report offline.
    EXPECT_EQ(outcome.failure, AssistantDocDownloadFailure::offline);
    EXPECT_EQ(transport->aborts, 1);
    EXPECT_EQ(controller->snapshotOf(doc, u"c1"_s).failure, AssistantDocDownloadFailure::offline);
    EXPECT_TRUE(filesUnderRoot().isEmpty());
    EXPECT_EQ(registry.liveLeaseCount(), 0);
}

TEST_F(AssistantDocDownloadTest, DiscardAdoptBindingChangeAndDispose)
{
    const QByteArray body = "0123456789";
    const AssistantDocFileV1 doc = docOf(body);
    serve(doc, body);
    const QString managed = *fetch(doc).localPath;

    // A saved copy outside the root is adopted; the managed copy goes.
    const QString saved = dir.writeFile(u"saved.xlsx"_s, body);
    controller->adoptSavedCopy(doc, u"c1"_s, saved);
    EXPECT_FALSE(QFile::exists(managed));
    EXPECT_EQ(controller->snapshotOf(doc, u"c1"_s).localPath, saved);
    controller->discard(doc, u"c1"_s);
    EXPECT_TRUE(QFile::exists(saved)) << "the user's copy is never deleted";
    EXPECT_EQ(controller->snapshotOf(doc, u"c1"_s), AssistantDocDownloadSnapshot::idle());

    // A discard during the download keeps its late snapshots out.
    serve(doc, body, chunkedAnswer({ body.left(5), body.mid(5) }, 1));
    auto running = controller->download(doc, u"c1"_s);
    ASSERT_TRUE(test::runUntil([&] { return transport->held != nullptr; }));
    // Unlike cancel(), discard() lets the running request finish: the outcome still has a path,
    // but the snapshot must stay idle.
    controller->discard(doc, u"c1"_s);
    transport->release();
    EXPECT_TRUE(test::await(std::move(running)).localPath);
    EXPECT_EQ(controller->snapshotOf(doc, u"c1"_s), AssistantDocDownloadSnapshot::idle());

    // A change of conversation stops downloads and removes the root.
    serve(doc, body, chunkedAnswer({ body.left(5), body.mid(5) }, 1));
    auto second = controller->download(doc, u"c2"_s);
    ASSERT_TRUE(test::runUntil([&] { return transport->held != nullptr; }));
    // Ends the held download and drops the state of the other conversation as well. The controller
    // remains usable, as the fetch below shows.
    test::await(controller->bindingChanged());
    EXPECT_EQ(test::await(std::move(second)).failure, AssistantDocDownloadFailure::unavailable);
    EXPECT_FALSE(QDir(controller->temporaryRoot()).exists());
    EXPECT_EQ(controller->snapshotOf(doc, u"c1"_s), AssistantDocDownloadSnapshot::idle());

    serve(doc, body);
    EXPECT_TRUE(fetch(doc).localPath);
    int notified = 0;
    // Connected after the last successful fetch, so the count covers dispose() and the refused
    // download after it; neither may notify.
    QObject::connect(controller.get(), &ChangeNotifier::changed, [&] { ++notified; });
    controller->dispose();
    EXPECT_TRUE(transport->closed);
    EXPECT_FALSE(QDir(controller->temporaryRoot()).exists());
    EXPECT_EQ(test::await(controller->download(doc, u"c1"_s)).failure, AssistantDocDownloadFailure::unavailable);
    EXPECT_EQ(notified, 0);
    EXPECT_EQ(registry.liveLeaseCount(), 0);
}

TEST_F(AssistantDocDownloadTest, TemporaryRootNamesAreChecked)
{
    // Refused are a name without the pelican_ prefix, the bare prefix, a hyphen, and a path that
    // would lead out of the temporary directory.
    for (const QString& bad : { u"assistant_doc"_s, u"pelican_"_s, u"pelican_a-b"_s, u"pelican_../x"_s })
        EXPECT_THROW(make(bad), ArgumentError) << bad.toStdString();
    EXPECT_NO_THROW(make(u"pelican_sheet_preview_1"_s));
}

// Sends the build's document host to the loopback server; every other host passes as it is.
class LoopbackDocTransport final : public AssistantDocTransport {
public:
    explicit LoopbackDocTransport(quint16 port)
        : m_port(port)
    {
    }
    Task<AssistantDocResponseHead> get(
        QUrl url, HeadFn onHead, ChunkFn onChunk, std::function<void(AbortFn)> setAbort) override
    {
        // `url` is this function's own copy, so the controller goes on checking and resolving
        // against the original host. The redirect to localhost passes through with its port.
        if (url.host() == u"docs.orbel.example"_s) {
            url.setHost(u"127.0.0.1"_s);
            url.setPort(m_port);
        }
        return m_inner.get(std::move(url), std::move(onHead), std::move(onChunk), std::move(setAbort));
    }
    void close() override { m_inner.close(); }

private:
    IoAssistantDocTransport m_inner;
    quint16 m_port;
};

// Once over real HTTPS: a redirect to another host name, checked by the injected host test.
TEST(AssistantDocDownloadHttpsTest, StreamsOverHttpsThroughARedirect)
{
    test::FakeHttpServer server { test::FakeHttpServer::Scheme::Https };
    test::TempDir dir;
    ActivityRegistry registry;
    // 200,003 bytes, sent as 100,000 and 100,003. The different tail makes a cut or swapped body
    // visible.
    const QByteArray body = QByteArray(200000, 'z') + "end";
    server.route("GET", u"/d1"_s, test::FakeHttpReply::redirect(302, server.localhostUrl(u"/blob"_s).toEncoded()));
    server.route("GET", u"/blob"_s, test::FakeHttpReply::chunked({ body.left(100000), body.mid(100000) }));
    server.route("GET", u"/gone"_s, test::FakeHttpReply::text(410, "gone"));
    AssistantDocDownloadController::Options options;
    options.transport = std::make_shared<LoopbackDocTransport>(server.port());
    options.temporaryDirectory = [&] { return dir.path(); };
    // Replaces the host test for this controller. Both names are needed: the first for the
    // document, localhost for the redirect target.
    options.trustedHost = [](const QString& host) { return host == u"docs.orbel.example"_s || host == u"localhost"_s; };
    AssistantDocDownloadController controller(&registry, u"p"_s, options);

    const AssistantDocFileV1 doc(
        u"d1"_s, u"a.bin"_s, u"application/octet-stream"_s, body.size(), sha256Hex(body), kHost + u"/d1"_s);
    const AssistantDocDownloadOutcome outcome = test::await(controller.download(doc, u"c1"_s));
    ASSERT_TRUE(outcome.localPath) << (outcome.failure ? assistantDocDownloadFailureName(*outcome.failure).toStdString() : "");
    QFile file(*outcome.localPath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), body);
    // One request for /d1 and one for /blob.
    ASSERT_EQ(server.requestCount(), 2);
    EXPECT_EQ(server.lastRequest().path, u"/blob"_s);
    // Size and digest refer to the plain bytes, so the server is asked not to compress them.
    EXPECT_EQ(server.lastRequest().header("Accept-Encoding"), "identity");

    // Size and digest match the 4 bytes the server sends with its 410, so nothing but the status
    // can make this download fail.
    const AssistantDocFileV1 gone(
        u"d2"_s, u"b.bin"_s, u"application/octet-stream"_s, 4, sha256Hex("gone"), kHost + u"/gone"_s);
    EXPECT_EQ(test::await(controller.download(gone, u"c1"_s)).failure, AssistantDocDownloadFailure::unavailable);
    EXPECT_EQ(registry.liveLeaseCount(), 0);
}

} // namespace assistant_doc_download_test
} // namespace pelican
