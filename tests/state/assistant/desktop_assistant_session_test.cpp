/*
 * Tests the session that ties the assistant's composer to its controller, the shell frame,
 * uploads, paste and drop, report sharing and document downloads. The fixture runs a real
 * controller and history store against fakes whose answers can be held back. A typical test calls
 * loaded(), starts a session coroutine with spawn, pumps the event loop until a fake shows that
 * the wanted step was reached, checks the state there, and then releases the answer. Callbacks
 * handed to the session write into fixture fields, which the tests read. The last three tests need
 * no fixture and check plain rule functions with tables of inputs.
 */
#include "activity/activity_registry.h"
#include "activity/activity_registry_scope.h"
#include "core/files.h"
#include "core/platform_paths.h"
#include "core/spawn.h"
#include "media/file_cache/im_file_actions.h"
#include "media/files/clipboard_access.h"
#include "media/files/im_file_types.h"
#include "media/files/im_upload_preflight.h"
#include "media/upload/doc_upload_client.h"
#include "media/upload/doc_upload_exception.h"
#include "media/upload/im_media_upload_client.h"
#include "state/artifact/unavailable_artifact_access.h"
#include "state/assistant/assistant_controller.h"
#include "state/assistant/assistant_fakes.h"
#include "state/assistant/desktop_assistant_session.h"
#include "state/assistant/json_assistant_history_store.h"
#include "state/report/report_gateway_exception.h"
#include "state/report/report_test_fixtures.h"
#include "state/shell/desktop_assistant_rules.h"
#include "state/shell/desktop_shell_frame.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

// The PNG signature followed by filler: enough for a check of the leading bytes, but not a picture
// that could be decoded.
const QByteArray kPng = QByteArray::fromHex("89504e470d0a1a0a") + QByteArray(40, 'p');
const QByteArray kBmp = "BM" + QByteArray(40, 'b');

/// Document uploads that fail for the names in `failing` and else wait for `gate` when set.
struct SessionUploads {
    QSet<QString> failing;
    std::optional<Completer<bool>> gate;
    // Filled before the gate and the failure check, so a test can wait for an upload to have begun
    // while it is still held.
    QStringList started;

    // The document closure keeps a pointer to this object, so the object must outlive every client
    // it hands out.
    std::shared_ptr<const ImMediaUploadClient> client()
    {
        auto doc = [this](ImUploadRequest request) -> Task<DocUploadResult> {
            started.append(request.fileName);
            if (gate) {
                const auto wait = gate->future();
                co_await wait;
            }
            // Checked after the gate, so a held upload can still be made to fail by adding its
            // name before the release.
            if (failing.contains(request.fileName))
                throw DocUploadException(u"doc_upload_rejected"_s, u"上传被拒绝"_s, false);
            co_return DocUploadResult { u"doc-"_s + request.fileName, u"https://docs.orbel.example/"_s + request.fileName };
        };
        // Video uploads ignore both the gate and the failing names. The request must carry an
        // expected size, since it is dereferenced without a check.
        auto vod = [](ImUploadRequest request) -> Task<ImFileUploadResult> {
            co_return ImFileUploadResult::vod(u"vod-"_s + request.fileName, *request.expectedSize, u"https://v.example/1"_s);
        };
        return std::make_shared<const ImMediaUploadClient>(doc, vod);
    }
};

// Both fields start empty, which the paste test uses as a clipboard that offers no image and no
// file.
class FakeClipboard final : public ImClipboard {
public:
    QByteArray imageBytes() override { return image; }
    QStringList filePaths() override { return files; }
    void setImageBytes(const QByteArray& bytes) override { image = bytes; }
    QByteArray image;
    QStringList files;
};

/// Capabilities as set (or a throw); shares wait for the test.
class SessionGateway final : public ReportWorkspaceGateway {
public:
    Task<ReportCapabilities> capabilities() override
    {
        // Counted before the throw, so failed calls count too. A test that waits for this number
        // knows only that the call began, not that the session has handled its result.
        ++capabilityCalls;
        if (throwCapabilities)
            throw std::runtime_error("offline");
        co_return caps;
    }
    // These one-line bodies contain no co_return, so they are ordinary functions that throw at the
    // call itself and not when a task is awaited.
    Task<ReportPage> listReports(std::optional<QString>) override { throw std::runtime_error("unused"); }
    Task<ReportDetail> getReport(QString) override { throw std::runtime_error("unused"); }
    Task<std::vector<ReportHistoryItem>> history(QString) override { throw std::runtime_error("unused"); }
    Task<ReportBundleEnvelope> currentBundle(QString) override { throw std::runtime_error("unused"); }
    Task<ReportBundleEnvelope> sharedBundle(QString) override { throw std::runtime_error("unused"); }
    Task<ReportQueryState> queryState(QString) override { throw std::runtime_error("unused"); }
    Task<ReportQueryResult> queryReport(ReportQueryRequest) override { throw std::runtime_error("unused"); }
    Task<ReportHistoryItem> rollback(QString, QString) override { throw std::runtime_error("unused"); }
    // The share stays unanswered until the test completes or fails it by its index in call order.
    // Only the room id is recorded.
    Task<ReportShareInfo> share(QString, QString roomId) override { return shares.push(roomId); }
    Task<> revokeReport(QString) override { co_return; }
    Task<> revokeShare(QString) override { co_return; }
    void close() override { }
    bool isAvailable() const override { return true; }

    ReportCapabilities caps { true, true, true };
    bool throwCapabilities = false;
    int capabilityCalls = 0;
    test::ReportPendingCalls<ReportShareInfo> shares;
};


/// Answers every address with its body; `holdNext` keeps the next body back until released or
/// aborted.
class DocTransport final : public AssistantDocTransport {
public:
    Task<AssistantDocResponseHead> get(QUrl url, HeadFn onHead, ChunkFn onChunk, std::function<void(AbortFn)> setAbort) override
    {
        ++requests;
        auto gate = std::make_shared<Completer<>>();
        // The abort function shares ownership of the gate, so it can be called even after the
        // request has ended.
        setAbort([gate] {
            // The failure is queued to the event loop, so the waiting download resumes later and
            // not inside the call that aborts it. Tests must therefore pump events after a cancel.
            QMetaObject::invokeMethod(qApp, [gate] {
                // A gate can be completed once only, so a second abort does nothing.
                if (!gate->isCompleted())
                    gate->fail(std::make_exception_ptr(AssistantDocDownloadException(AssistantDocDownloadFailure::unavailable)));
            }, Qt::QueuedConnection);
        });
        // An address that was not registered yields an empty body, still with status 200 and a
        // length of 0.
        const QByteArray body = bodies.value(url.toString());
        AssistantDocResponseHead head { 200, body.size(), std::nullopt };
        // The head is reported before the hold, so a held request looks like a download that has
        // started but received no data.
        onHead(head);
        if (holdNext) {
            // Cleared before waiting so that only this request is held and later ones pass
            // straight through. Aborting makes the co_await below throw, so no chunk is delivered.
            holdNext = false;
            const SharedFuture<> released = gate->future();
            co_await released;
        }
        onChunk(body);
        co_return head;
    }
    void close() override { }
    QHash<QString, QByteArray> bodies;
    bool holdNext = false;
    int requests = 0;
};

/// The save dialog answers `destination` (none: cancelled); launches are recorded.
class FilePlatform final : public ImFileActionsPlatform {
public:
    Task<std::optional<QString>> pickSaveDestination(std::optional<QString>, QString, QString, QString) override
    {
        ++dialogs;
        co_return std::optional<QString>(destination);
    }
    bool launch(const QUrl& url) override
    {
        // Stored as a local path, so tests can compare it directly with the save destination.
        launched.append(url.toLocalFile());
        return true;
    }
    std::optional<QString> destination;
    int dialogs = 0;
    QStringList launched;
};

/// The real controller (attachments on) over the real history file, a frame, and a session
/// whose notices, focus requests and dialogs are recorded.
struct SessionFixture : ::testing::Test {
    test::FakeClock clock;
    test::TempDir dir;
    // Comes after dir, whose path it takes, and before the store, so the override is already in
    // place when the store is built.
    PlatformPathsOverride paths { dir.path() };
    ActivityRegistry registry;
    QObject panel;
    ActivityRegistryScope* scope = new ActivityRegistryScope(&registry, &panel);
    SessionUploads uploads;
    FakeClipboard clipboard;
    std::shared_ptr<test::FakeSableService> service = std::make_shared<test::FakeSableService>();
    // Shared, because the start-up test builds a second repository on the same store.
    std::shared_ptr<JsonAssistantHistoryStore> store = std::make_shared<JsonAssistantHistoryStore>(
        PrincipalCacheNamespace::forProvider(BusinessProviderCode::Crm, u"s"_s));
    std::shared_ptr<SessionGateway> gateway = std::make_shared<SessionGateway>();
    std::unique_ptr<AssistantController> controller;
    DesktopShellFrame frame;
    std::unique_ptr<DesktopAssistantSession> session;
    QStringList notices;
    int focusRequests = 0;
    // Created when the share dialog is asked for, so having a value means that the dialog is open
    // and waits for an answer.
    std::optional<Completer<std::optional<QString>>> shareChoice;
    // When set by a test, image normalization waits for it and returns the result given there;
    // otherwise the file passes through unchanged.
    std::optional<Completer<NormalizedAssistantImage>> normalizeGate;
    QList<DesktopReportShareRequest> shareRequests;
    // Read when ports() builds the session's inputs, so a test must change it before calling
    // loaded() or makeSession().
    bool imRunning = true;
    std::shared_ptr<DocTransport> docTransport = std::make_shared<DocTransport>();
    std::shared_ptr<FilePlatform> filePlatform = std::make_shared<FilePlatform>();
    // Must stay below filePlatform, from which it is initialized.
    ImFileActions fileActions { filePlatform, nullptr };
    QStringList savedNotices;

    SessionFixture()
    {
        // The guard answers true throughout, so the session check never blocks access in these
        // tests.
        auto access = std::make_shared<SessionGuardedArtifactAccess>(UnavailableArtifactAccess::instance(), [] { return true; });
        auto repository = std::make_shared<AssistantRepository>(service, true, &registry, store, 120000, access);
        controller = std::make_unique<AssistantController>(
            std::move(repository), u"principal"_s, BusinessProviderCode::Crm, &registry);
        controller->setMediaUploader(uploads.client());
        DesktopShellFrameInputs in;
        // The frame gets the controller's address as its key, so each controller in these tests
        // has a distinct one.
        in.assistantKey = controller.get();
        in.analysisEnabled = true;
        // With reports available the frame accepts the reports mode, which the capability test
        // needs to enter before it can be forced out.
        in.reportsAvailable = true;
        in.imWorkspacePresent = true;
        frame.start(in);
    }
    // The order matters. The session goes first because it holds a plain pointer to the
    // controller. Failing the pending shares then lets coroutines still suspended in share()
    // finish, and the controller is disposed last.
    ~SessionFixture() override
    {
        session.reset();
        gateway->shares.failPending();
        controller->dispose();
    }

    // Builds a fresh set of inputs on each call. The callbacks capture the fixture, so a session
    // made from them must not outlive it.
    DesktopAssistantSessionInputs ports()
    {
        DesktopAssistantSessionInputs p;
        p.notice = [this](const QString& text) { notices.append(text); };
        p.focusComposer = [this] { ++focusRequests; };
        p.clipboard = &clipboard;
        p.normalize = [this](LocalFile file) -> Task<NormalizedAssistantImage> {
            if (normalizeGate) {
                const auto wait = normalizeGate->future();
                co_return co_await wait;
            }
            co_return NormalizedAssistantImage { file, false };
        };
        // Writes the bytes to a fixed name in the temporary folder, so a second paste uses the
        // same path. The file is marked as an owned temporary, as opposed to a file the user
        // picked.
        p.writeClipboardImage = [this](QByteArray bytes) -> Task<std::optional<LocalFile>> {
            LocalFile f;
            f.path = dir.writeFile(u"im-paste.png"_s, bytes);
            f.name = u"im-paste.png"_s;
            f.size = bytes.size();
            f.mime = u"image/png"_s;
            f.ownedTemporary = true;
            co_return f;
        };
        p.chooseShareRoom = [this](DesktopReportShareRequest request) -> Task<std::optional<QString>> {
            shareRequests.append(request);
            // Replaces any earlier choice, so each dialog has its own unanswered completer.
            shareChoice.emplace();
            // The future is held in a local because tests reset shareChoice right after completing
            // it, possibly before this coroutine resumes.
            const auto wait = shareChoice->future();
            co_return co_await wait;
        };
        // An unset callback is how the session learns that messaging is not running. The empty
        // list returned here still counts as running, which is why the share tests get as far as
        // the dialog.
        if (imRunning)
            p.forwardTargets = [] { return QList<RoomForwardTarget> {}; };
        p.reportGateway = gateway;
        p.activityRegistry = &registry;
        p.fileActions = &fileActions;
        p.savedNotice = [this](const QString& path) { savedNotices.append(path); };
        p.docDownloads.transport = docTransport;
        p.docDownloads.temporaryDirectory = [this] { return dir.path(); };
        // Accepts each host, so the example addresses used by the download test are not refused.
        p.docDownloads.trustedHost = [](const QString&) { return true; };
        return p;
    }
    // Can be called again to replace the session. The new one is constructed before the old one is
    // destroyed, so both exist for a moment on the same controller.
    void makeSession()
    {
        session = std::make_unique<DesktopAssistantSession>(controller.get(), ports(), &panel);
        session->attachFrame(&frame);
    }
    // Brings the fixture to a settled start: history loaded, session attached, first capability
    // answer handled. Values in gateway->caps that should apply from the start must be set before
    // this call.
    void loaded()
    {
        test::await(controller->initialization());
        makeSession();
        test::runUntil([&] { return gateway->capabilityCalls > 0; });
        // The call counter rises before the answer is delivered, so one more pass over the event
        // loop lets the session take it in.
        QCoreApplication::processEvents();
    }
    // The size can be stated apart from the bytes, so a tiny file on disk can claim to be a large
    // one.
    LocalFile file(const QString& name, const QByteArray& bytes, std::optional<qint64> size = {})
    {
        LocalFile f;
        f.path = dir.writeFile(name, bytes);
        f.name = name;
        f.size = size.value_or(bytes.size());
        f.mime = mimeOfNameForTest(name);
        return f;
    }
    // Knows only the two image endings. Other names, such as a.pdf, get an empty type.
    static QString mimeOfNameForTest(const QString& name)
    {
        if (name.endsWith(u".png"_s))
            return u"image/png"_s;
        if (name.endsWith(u".bmp"_s))
            return u"image/bmp"_s;
        return {};
    }
    // Leaves the display name empty and passes the size only when given, so the session has to
    // derive the name from the path and, without a size, ask the disk. The final true marks the
    // item as a file.
    DesktopDroppedItem dropped(const QString& name, const QByteArray& bytes, std::optional<qint64> size = {})
    {
        return { dir.writeFile(name, bytes), QString(), size, true };
    }
    int draftCount() const { return registry.snapshot().draftCount; }
};

TEST_F(SessionFixture, SendClearsOnCommitAndRefusesWhileSending)
{
    loaded();
    EXPECT_FALSE(session->canSend()) << "blank text and no drafts";
    session->setComposerText(u"  本周销量  "_s);
    EXPECT_TRUE(session->canSend());
    spawn(session->sendDraft());
    ASSERT_TRUE(test::runUntil([&] { return !service->pending.isEmpty(); }));
    // The spaces around the text are trimmed before it is sent.
    EXPECT_EQ(service->requests.last().text, u"本周销量"_s);
    EXPECT_TRUE(session->composerText().isEmpty()) << "cleared when the question committed";

    session->setComposerText(u"第二个"_s);
    EXPECT_FALSE(session->canSend()) << "the conversation is sending";
    spawn(session->sendDraft());
    // Gives the refused send a chance to run, so that the count of one request below means
    // something.
    QCoreApplication::processEvents();
    EXPECT_EQ(service->requests.size(), 1);
    EXPECT_EQ(session->composerText(), u"第二个"_s);
    const QString id = service->requests.last().clientMessageId;
    service->answer(id, test::replyFor(id));
    // The text typed during the first send is still in the composer, so sending becomes possible
    // as soon as the answer arrives.
    ASSERT_TRUE(test::runUntil([&] { return session->canSend(); }));
}

// A staged image is enough to send, even with a blank composer. The request then carries an empty
// text instead of being refused.
TEST_F(SessionFixture, ImageDraftAloneSendsAnEmptyText)
{
    loaded();
    ASSERT_EQ(controller->addImageDrafts({ file(u"a.png"_s, kPng) }).accepted, 1);
    EXPECT_TRUE(session->canSend());
    spawn(session->sendDraft());
    ASSERT_TRUE(test::runUntil([&] { return !service->pending.isEmpty(); }));
    EXPECT_TRUE(service->requests.last().text.isEmpty());
}

TEST_F(SessionFixture, SwitchDuringUploadKeepsTextTypedAfterIt)
{
    loaded();
    // A conversation with history to switch to.
    session->setComposerText(u"先问一句"_s);
    spawn(session->sendDraft());
    ASSERT_TRUE(test::runUntil([&] { return !service->pending.isEmpty(); }));
    const QString first = controller->currentConversationId();
    service->answer(service->requests.last().clientMessageId, test::replyFor(service->requests.last().clientMessageId));
    ASSERT_TRUE(test::runUntil([&] { return !controller->isSending(); }));
    // Leaves the answered conversation behind as the one to switch back to, and makes an empty one
    // current for the send with the attachment.
    controller->newConversation();

    // Holds the document upload open, so the switch happens between pressing send and the question
    // being committed.
    uploads.gate.emplace();
    const QString second = controller->currentConversationId();
    ASSERT_EQ(controller->addFileDrafts({ file(u"a.pdf"_s, "pdf") }).accepted, 1);
    session->setComposerText(u"带附件的问题"_s);
    spawn(session->sendDraft());
    ASSERT_TRUE(test::runUntil([&] { return !uploads.started.isEmpty(); }));
    ASSERT_TRUE(controller->selectConversation(first));
    // Lets the session learn of the switch before the composer is checked.
    QCoreApplication::processEvents();
    EXPECT_TRUE(session->composerText().isEmpty()) << "a switch clears the composer";
    session->setComposerText(u"新打的字"_s);
    uploads.gate->complete(true);
    // Waits until the other conversation has stopped sending, so anything the old send might do to
    // the composer has already happened.
    ASSERT_TRUE(test::runUntil([&] { return !controller->isConversationSending(second); }));
    EXPECT_EQ(session->composerText(), u"新打的字"_s) << "the earlier send's commit clears nothing";
}

TEST_F(SessionFixture, FailedSecondOfThreeUploadsNamesPositionTwo)
{
    loaded();
    uploads.failing.insert(u"b.pdf"_s);
    // Positions in the notice count from 1: b.pdf has index 1 in this list and is reported as
    // attachment 2.
    ASSERT_EQ(controller->addFileDrafts({ file(u"a.pdf"_s, "a"), file(u"b.pdf"_s, "b"), file(u"c.pdf"_s, "c") }).accepted, 3);
    session->setComposerText(u"三个附件"_s);
    test::await(session->sendDraft());
    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(notices[0].startsWith(u"第 2 个附件发送失败："_s)) << notices[0].toStdString();
    // The session shows the notice itself and removes it from the controller, so it cannot be
    // shown a second time.
    EXPECT_FALSE(controller->imageSendNotice()) << "taken off the controller";
    // Nothing was committed, so the text stays for another try and the composer is asked to take
    // the focus once.
    EXPECT_EQ(session->composerText(), u"三个附件"_s);
    EXPECT_EQ(focusRequests, 1);
}

TEST_F(SessionFixture, DraftLeaseFollowsTrimmedText)
{
    loaded();
    EXPECT_EQ(draftCount(), 0);
    // Spaces alone do not count as a draft, matching the trimming done on send.
    session->setComposerText(u"   "_s);
    EXPECT_EQ(draftCount(), 0);
    session->setComposerText(u"草稿"_s);
    session->setComposerText(u"草稿二"_s);
    EXPECT_EQ(draftCount(), 1) << "one lease however often the text changes";
    session->setComposerText(QString());
    EXPECT_EQ(draftCount(), 0);
    session->setComposerText(u"又写了"_s);
    // Destroys the session while it still holds a lease for unsent text. The registry outlives it
    // and must drop back to zero.
    session.reset();
    EXPECT_EQ(draftCount(), 0) << "disposal closes the lease";
}

TEST_F(SessionFixture, StartUpOpensAFreshConversationUnlessTheUserChoseAMode)
{
    // Both runs use a controller of their own and not the fixture's, because the initial load has
    // to be caught while it is still pending.
    for (const bool chose : { false, true }) {
        auto history = std::make_shared<test::FakeRemoteHistory<test::FakeAnsweringService>>();
        // Keeps the remote conversation list from arriving, which holds initialization open while
        // the test selects a mode.
        history->listGate.emplace();
        auto access = std::make_shared<SessionGuardedArtifactAccess>(UnavailableArtifactAccess::instance(), [] { return true; });
        auto repository = std::make_shared<AssistantRepository>(history, true, &registry, store, 120000, access);
        auto held = std::make_unique<AssistantController>(std::move(repository), u"p2"_s, BusinessProviderCode::Crm, &registry);
        AssistantMessage asked;
        asked.id = u"m1"_s;
        // The old conversation contains one message, so an empty current conversation can only be
        // the fresh one.
        asked.conversationId = u"old"_s;
        asked.role = AssistantMessageRole::User;
        asked.markdown = u"旧问题"_s;
        asked.createdAt = 1;
        const AssistantConversation old = AssistantConversation::make(u"old"_s, u"旧"_s, 1, 2, { asked }, {});
        DesktopShellFrame shellFrame;
        DesktopShellFrameInputs in;
        in.assistantKey = held.get();
        in.imWorkspacePresent = true;
        shellFrame.start(in);
        DesktopAssistantSession s(held.get(), ports(), &panel);
        s.attachFrame(&shellFrame);
        bool done = false;
        // The pointers are passed as parameters and not captured. The closure is a temporary that
        // dies at the end of this statement, while the coroutine frame keeps its own copies of
        // parameters.
        spawn([](DesktopAssistantSession* s, bool* done) -> Task<> {
            co_await s->openNewConversationAfterInitialization();
            *done = true;
        }(&s, &done));
        const auto before = shellFrame.mode();
        if (chose) {
            ASSERT_TRUE(shellFrame.selectMode(DesktopWorkspaceMode::Assistant, true));
        }
        history->listGate->complete({ old });
        ASSERT_TRUE(test::runUntil([&] { return done; }));
        // The load makes the newest conversation current; a fresh one replaces it unless the
        // user chose a mode meanwhile.
        EXPECT_EQ(held->currentConversation().messages.isEmpty(), !chose);
        // Opening the fresh conversation must not move the frame to another mode by itself.
        EXPECT_EQ(shellFrame.mode(), chose ? DesktopWorkspaceMode::Assistant : before);
        // The session is disposed before the controller it points to, the same order as in the
        // fixture's destructor.
        s.dispose();
        held->dispose();
    }
}

TEST_F(SessionFixture, DropsStageInOrderWithTheirNotices)
{
    loaded();
    // The limits for images and for other files are separate: two images and four documents stage
    // 2 and 3. However many items go over a limit, it gives one notice, as with six images, where
    // two are refused.
    const struct {
        const char* what;
        QList<std::pair<const char*, QByteArray>> files;
        int images;
        int others;
        QStringList notices;
    } cases[] = {
        { "six images", { { "1.png", kPng }, { "2.png", kPng }, { "3.png", kPng }, { "4.png", kPng }, { "5.png", kPng }, { "6.png", kPng } },
            4, 0, { u"一条消息最多 4 张图片"_s } },
        { "two images, four documents",
            { { "1.png", kPng }, { "2.png", kPng }, { "a.pdf", "a" }, { "b.pdf", "b" }, { "c.pdf", "c" }, { "d.pdf", "d" } }, 2, 3,
            { u"一条消息最多 3 个文件"_s } },
        { "bmp", { { "p.bmp", kBmp } }, 0, 0, { u"暂不支持该图片格式"_s } },
        { "text", { { "notes.txt", "t" } }, 0, 0,
            { *docServiceUploadPreflightError(u"notes.txt"_s) } },
    };
    for (const auto& c : cases) {
        // A new conversation starts without drafts, so files staged by the case before do not use
        // up this one's limits.
        controller->newConversation();
        notices.clear();
        QList<DesktopDroppedItem> items;
        for (const auto& [name, bytes] : c.files)
            items.append(dropped(QString::fromUtf8(name), bytes));
        test::await(session->handleDrop(items));
        EXPECT_EQ(controller->currentImageDrafts().size(), c.images) << c.what;
        EXPECT_EQ(controller->currentFileDrafts().size(), c.others) << c.what;
        EXPECT_EQ(notices, c.notices) << c.what;
    }
}

TEST_F(SessionFixture, DroppedNamesAreTheLastSegmentAndSizesMeetTheLimit)
{
    loaded();
    const QString path = dir.writeFile(u"报价单.pdf"_s, "pdf");
    // One usable item without name or size, one without a path, and one flagged as not being a
    // file.
    test::await(session->handleDrop({ { path, QString(), std::nullopt, true }, { QString(), QString(), 1, true },
        { path, QString(), 1, false } }));
    ASSERT_EQ(controller->currentFileDrafts().size(), 1) << "items without a path or not files are skipped";
    EXPECT_EQ(controller->currentFileDrafts()[0].file.name, u"报价单.pdf"_s) << "not the whole path";
    // The three bytes of "pdf" were written to the file, and no size was supplied with the drop.
    EXPECT_EQ(controller->currentFileDrafts()[0].file.size, 3) << "the size read from disk";

    controller->newConversation();
    notices.clear();
    // 100 MB is 100 * 1024 * 1024 = 104857600 bytes. Exactly that is accepted and one byte more is
    // refused. The stated sizes decide, as both files hold a single byte.
    test::await(session->handleDrop({ dropped(u"exact.pdf"_s, "x", 104857600), dropped(u"over.pdf"_s, "y", 104857601) }));
    ASSERT_EQ(controller->currentFileDrafts().size(), 1);
    EXPECT_EQ(controller->currentFileDrafts()[0].file.name, u"exact.pdf"_s);
    EXPECT_EQ(notices, QStringList { u"文件超过 100MB"_s });
}

TEST_F(SessionFixture, PastesTakeImagesOneAtATime)
{
    loaded();
    // False tells the caller that the paste was not taken as an image or file, so it should do the
    // ordinary text paste.
    EXPECT_FALSE(test::await(session->handlePasteIntent())) << "plain text goes to the text paste";
    EXPECT_TRUE(controller->currentImageDrafts().isEmpty());

    clipboard.image = kPng;
    // Holds the first paste inside normalization, so a second one can be tried while it is in
    // progress.
    normalizeGate.emplace();
    bool first = false;
    bool firstDone = false;
    spawn([](DesktopAssistantSession* s, bool* answer, bool* done) -> Task<> {
        *answer = co_await s->handlePasteIntent();
        *done = true;
    }(session.get(), &first, &firstDone));
    ASSERT_TRUE(test::runUntil([&] { return session->pasteInProgress(); }));
    EXPECT_FALSE(test::await(session->handlePasteIntent())) << "a second paste meanwhile is a text paste";
    LocalFile pasted;
    // The same path that writeClipboardImage writes to, so the released result refers to the
    // pasted image.
    pasted.path = dir.filePath(u"im-paste.png"_s);
    pasted.name = u"im-paste.png"_s;
    pasted.size = kPng.size();
    pasted.mime = u"image/png"_s;
    pasted.ownedTemporary = true;
    normalizeGate->complete(NormalizedAssistantImage { pasted, false });
    ASSERT_TRUE(test::runUntil([&] { return firstDone; }));
    EXPECT_TRUE(first);
    // One draft, although two pastes were tried: the second staged nothing.
    EXPECT_EQ(controller->currentImageDrafts().size(), 1);
    EXPECT_FALSE(session->pasteInProgress());
}

TEST_F(SessionFixture, CapabilityFailureDegradesAndLeavesTheReportsMode)
{
    // Reports can be viewed, but the other two capabilities are off, which is enough to disable
    // sharing with the server-side reason.
    gateway->caps = { true, false, false };
    loaded();
    EXPECT_TRUE(session->reportsWorkspaceAvailable());
    EXPECT_EQ(session->reportShareDisabledReason(), u"服务端分享能力暂不可用"_s);
    ASSERT_TRUE(frame.selectMode(DesktopWorkspaceMode::Reports));

    // Set after loading, so the first answer was good and a later refresh is what fails.
    gateway->throwCapabilities = true;
    const int before = gateway->capabilityCalls;
    clock.advance(DesktopAssistantSession::kCapabilityRefreshMs);
    // The counter rises before the failure is handled, so the second condition is needed to know
    // that the session has reacted.
    ASSERT_TRUE(test::runUntil([&] { return gateway->capabilityCalls > before && !session->reportsWorkspaceAvailable(); }));
    EXPECT_EQ(frame.mode(), DesktopWorkspaceMode::Assistant);
}

TEST_F(SessionFixture, ShareReasonsFollowCapabilitiesAndIm)
{
    // Has to come before loaded(), which builds the session's inputs.
    imRunning = false;
    loaded();
    EXPECT_FALSE(session->reportShareEnabled());
    // The gateway allows everything here, so the reason comes from the absence of messaging alone.
    EXPECT_EQ(session->reportShareDisabledReason(), u"消息功能未装配，暂时无法分享到群"_s);
    EXPECT_FALSE(test::await(session->shareReport(u"d"_s, u"rp1"_s, u"周报"_s, 3))) << "no dialog without IM";
    EXPECT_TRUE(shareRequests.isEmpty());
}

TEST_F(SessionFixture, ShareOutcomesAndTheirNotices)
{
    loaded();
    const auto info = [](const char* state, std::optional<QString> name) {
        ReportShareInfo i;
        i.shareId = u"s1"_s;
        i.roomId = u"room-9"_s;
        i.roomName = std::move(name);
        i.state = QString::fromLatin1(state);
        return i;
    };
    // Only the state room_accepted counts as delivered; room_pending returns false with a notice
    // of its own. A share without a room name falls back to the room id. A gateway exception shows
    // its own text, while other exceptions give a general one.
    const struct {
        std::function<void(size_t)> answer;
        bool delivered;
        QString notice;
    } cases[] = {
        { [&](size_t i) { gateway->shares.complete(i, info("room_accepted", std::nullopt)); }, true,
            u"已分享到「room-9」，群成员看到的始终是最新版本"_s },
        { [&](size_t i) { gateway->shares.complete(i, info("room_pending", u"面料群"_s)); }, false,
            u"报表还没送进「面料群」，群成员现在打不开"_s },
        { [&](size_t i) { gateway->shares.fail(i, ReportGatewayException(ReportErrorCode::notOwner, u"无权分享"_s, u"forbidden"_s, false)); },
            false, u"无权分享"_s },
        { [&](size_t i) { gateway->shares.fail(i, std::runtime_error("boom")); }, false, u"分享失败，请稍后重试"_s },
    };
    // The gateway keeps the shares of all cases, so the index goes on counting across them: the
    // third case waits for size 3 and then answers share 2.
    size_t index = 0;
    for (const auto& c : cases) {
        notices.clear();
        std::optional<bool> result;
        spawn([](DesktopAssistantSession* s, std::optional<bool>* out) -> Task<> {
            auto sharing = s->shareReport(u"2025-03-01"_s, u"rp1"_s, u"周报"_s, 3);
            *out = co_await std::move(sharing);
        }(session.get(), &result));
        ASSERT_TRUE(test::runUntil([&] { return shareChoice.has_value(); }));
        EXPECT_EQ(shareRequests.last().title, u"周报"_s);
        EXPECT_EQ(shareRequests.last().versionNo, 3);
        shareChoice->complete(u"room-9"_s);
        // Cleared so that the wait in the next round sees the newly opened dialog and not this
        // answered one.
        shareChoice.reset();
        ASSERT_TRUE(test::runUntil([&] { return gateway->shares.size() == index + 1; }));
        c.answer(index++);
        ASSERT_TRUE(test::runUntil([&] { return result.has_value(); }));
        EXPECT_EQ(*result, c.delivered) << c.notice.toStdString();
        EXPECT_EQ(notices, QStringList { c.notice });
    }

    // Dismissed dialog: nothing shared.
    std::optional<bool> dismissed;
    spawn([](DesktopAssistantSession* s, std::optional<bool>* out) -> Task<> {
        auto sharing = s->shareReport(u"d"_s, u"rp1"_s, u"周报"_s, 3);
        *out = co_await std::move(sharing);
    }(session.get(), &dismissed));
    ASSERT_TRUE(test::runUntil([&] { return shareChoice.has_value(); }));
    shareChoice->complete(std::nullopt);
    ASSERT_TRUE(test::runUntil([&] { return dismissed.has_value(); }));
    EXPECT_FALSE(*dismissed);
    // The count is still the four shares made by the table, so a dismissed dialog never reached
    // the gateway.
    EXPECT_EQ(gateway->shares.size(), index);
}

TEST_F(SessionFixture, ShellClosedMidShareAnswersTheRealOutcomeSilently)
{
    loaded();
    for (const bool accepted : { false, true }) {
        notices.clear();
        // Each round destroys its session halfway, so each needs a new one.
        makeSession();
        std::optional<bool> result;
        spawn([](DesktopAssistantSession* s, std::optional<bool>* out) -> Task<> {
            auto sharing = s->shareReport(u"d"_s, u"rp1"_s, u"周报"_s, 1);
            *out = co_await std::move(sharing);
        }(session.get(), &result));
        ASSERT_TRUE(test::runUntil([&] { return shareChoice.has_value(); }));
        shareChoice->complete(u"room-1"_s);
        shareChoice.reset();
        // In the second round the first round's answered share is still in the list, so a size
        // above zero is not enough. The newest call must also be unanswered.
        ASSERT_TRUE(test::runUntil([&] { return gateway->shares.size() > 0 && !gateway->shares.calls.back()->answer.isCompleted(); }));
        // Destroys the session while its share waits for the gateway. The coroutine must still run
        // to its end and return the real result without touching the session or showing a notice.
        session.reset();
        ReportShareInfo info;
        info.roomId = u"room-1"_s;
        info.state = accepted ? u"room_accepted"_s : u"room_pending"_s;
        gateway->shares.complete(gateway->shares.size() - 1, info);
        ASSERT_TRUE(test::runUntil([&] { return result.has_value(); }));
        EXPECT_EQ(*result, accepted) << "not true merely because the shell went away";
        EXPECT_TRUE(notices.isEmpty());
    }
}

TEST_F(SessionFixture, DocumentTapsDownloadSaveOpenAndCancel)
{
    loaded();
    const QByteArray body = "季度报告内容";
    // Computed from the body, so the size and hash in the document's description agree with what
    // the transport delivers.
    const QString sha = QString::fromLatin1(QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex());
    const AssistantDocFileV1 doc(u"d1"_s, u"季度报告.pdf"_s, u"application/pdf"_s, body.size(), sha, u"https://docs.orbel.example/d1"_s);
    docTransport->bodies.insert(doc.url(), body);
    const QString conversation = controller->currentConversationId();
    // The download state is looked up by document and conversation together, so the conversation
    // id is fixed at the start.
    const auto phase = [&] { return session->docDownloads()->snapshotOf(doc, conversation).phase; };

    // Save dialog cancelled: nothing kept, the card idle again.
    test::await(session->onDocFileTap(doc));
    EXPECT_EQ(notices, QStringList { u"未保存文件"_s });
    EXPECT_EQ(phase(), AssistantDocDownloadPhase::idle);
    EXPECT_EQ(docTransport->requests, 1);

    // Saved: the saved copy is the card's, and the next tap opens it without a download.
    filePlatform->destination = dir.filePath(u"saved/季度报告.pdf"_s);
    // The fake dialog only returns a path, so its folder is created here before the copy is saved.
    QDir().mkpath(dir.filePath(u"saved"_s));
    test::await(session->onDocFileTap(doc));
    // The cancelled save kept nothing, so this tap has to download again.
    EXPECT_EQ(docTransport->requests, 2);
    EXPECT_EQ(savedNotices, QStringList { *filePlatform->destination });
    EXPECT_EQ(phase(), AssistantDocDownloadPhase::ready);
    test::await(session->onDocFileTap(doc));
    EXPECT_EQ(docTransport->requests, 2);
    EXPECT_EQ(filePlatform->launched, QStringList { *filePlatform->destination });

    // Two quick taps on a fresh document: the second cancels the first.
    const AssistantDocFileV1 other(u"d2"_s, u"明细.pdf"_s, u"application/pdf"_s, body.size(), sha, u"https://docs.orbel.example/d2"_s);
    docTransport->bodies.insert(other.url(), body);
    // Keeps the first download in its downloading phase, where a second tap means cancel.
    docTransport->holdNext = true;
    notices.clear();
    bool firstDone = false;
    spawn([](DesktopAssistantSession* s, AssistantDocFileV1 d, bool* done) -> Task<> {
        auto tapping = s->onDocFileTap(std::move(d));
        co_await std::move(tapping);
        *done = true;
    }(session.get(), other, &firstDone));
    ASSERT_TRUE(test::runUntil([&] { return session->docDownloads()->snapshotOf(other, conversation).phase == AssistantDocDownloadPhase::downloading; }));
    test::await(session->onDocFileTap(other));
    // The abort is delivered through the event loop, so the first tap ends some time after the
    // second one has returned.
    ASSERT_TRUE(test::runUntil([&] { return firstDone; }));
    EXPECT_NE(session->docDownloads()->snapshotOf(other, conversation).phase, AssistantDocDownloadPhase::ready);
    // Both dialogs belong to the first document: the cancelled save and the completed one.
    EXPECT_EQ(filePlatform->dialogs, 2) << "no save dialog for a cancelled download";
    EXPECT_TRUE(notices.isEmpty());
}

TEST(DesktopAssistantRules, NoticeTextsAndQuickStartQuestions)
{
    // The reasons are joined in a fixed order, here count, size, format. For files, below, the
    // format comes first.
    EXPECT_EQ(desktopImageStageNoticeText({ 0, 1, 1, 1 }), u"一条消息最多 4 张图片；图片超过 100MB；暂不支持该图片格式"_s);
    // With nothing refused the text is empty, whatever the number accepted.
    EXPECT_EQ(desktopImageStageNoticeText({ 4, 0, 0, 0 }), QString());
    EXPECT_EQ(desktopFileStageNoticeText({ 0, 1, 1, 1 }, std::nullopt),
        u"文档服务暂不支持该文件格式，请压缩为 ZIP 后上传；一条消息最多 3 个文件；文件超过 100MB"_s);
    // A specific reason replaces the general format sentence, and two refused files still give one
    // sentence.
    EXPECT_EQ(desktopFileStageNoticeText({ 0, 0, 2, 0 }, u"暂不支持该视频格式"_s), u"暂不支持该视频格式"_s);
    AssistantPrompt builtIn { u"inventory_risk"_s, u"库存风险"_s, u"自己的问题"_s, {} };
    AssistantPrompt other { u"custom"_s, u"自定义"_s, u"自己的问题"_s, {} };
    // The built-in prompt id brings its own question and overrides the prompt's text; an id that
    // is not built in uses the text it carries.
    EXPECT_EQ(desktopQuickStartQuestion(builtIn), u"检查当前缺货和库存积压风险，按影响程度排序并给出可执行的处理方案"_s);
    EXPECT_EQ(desktopQuickStartQuestion(other), u"自己的问题"_s);
}

TEST(DesktopAssistantRules, SignatureValidation)
{
    const QString sixty(60, u'签');
    // One character outside the basic plane takes two UTF-16 units. Sixty of them have a QString
    // length of 120 but must count as 60, so the limit applies to code points.
    const QString astral = QString::fromUcs4(U"\U0001F600");
    // Blank text gives no value and no error. Text that breaks a rule is still returned trimmed
    // and counted beside its error. Control characters are looked for before trimming: a trailing
    // tab is gone from the value, and the count is 2, yet the error remains. U+2028 and U+0085 are
    // refused like a line break.
    const struct {
        QString text;
        std::optional<QString> normalized;
        int count;
        std::optional<QString> error;
    } cases[] = {
        { u"   "_s, std::nullopt, 0, std::nullopt },
        { u"  面料专家 "_s, u"面料专家"_s, 4, std::nullopt },
        { sixty, sixty, 60, std::nullopt },
        { sixty + u"多"_s, sixty + u"多"_s, 61, u"个性签名最多 60 个字符"_s },
        { astral.repeated(60), astral.repeated(60), 60, std::nullopt },
        { u"一行\n两行"_s, u"一行\n两行"_s, 5, u"个性签名不能包含换行或控制字符"_s },
        { u"结尾\t"_s, u"结尾"_s, 2, u"个性签名不能包含换行或控制字符"_s },
        { u"a"_s + QChar(0x2028) + u"b"_s, u"a"_s + QChar(0x2028) + u"b"_s, 3, u"个性签名不能包含换行或控制字符"_s },
        { u"x"_s + QChar(0x85), u"x"_s, 1, u"个性签名不能包含换行或控制字符"_s },
    };
    for (const auto& c : cases) {
        const auto v = validatePersonalSignature(c.text);
        EXPECT_EQ(v.normalized, c.normalized) << c.text.toStdString();
        EXPECT_EQ(v.count, c.count) << c.text.toStdString();
        EXPECT_EQ(v.error, c.error) << c.text.toStdString();
    }
}

TEST(DesktopAssistantRules, ArchivedHeightsAndDoubleClicks)
{
    // The values for 1, 3 and 5 fit 76 per row less 1: 3 * 76 - 1 = 227. Six rows would give 455
    // and are capped at 420, as are forty. An empty list has a height of its own, 88.
    const std::pair<int, int> heights[] = { { 0, 88 }, { 1, 75 }, { 3, 227 }, { 5, 379 }, { 6, 420 }, { 40, 420 } };
    for (const auto& [n, h] : heights)
        EXPECT_EQ(desktopArchivedListHeight(n), h) << n;

    using P = DesktopImmediateDoubleClick::Pointer;
    // Pointer times are in microseconds, so this factor lets the table be written in milliseconds.
    const qint64 ms = 1000;
    // The gaps named here run from the first release to the second: 250 - 50 = 200, 40 - 10 = 30
    // and 310 - 10 = 300. The 30 ms gap is too short, while exactly 300 still counts. The held
    // case keeps the second press down for 321 - 20 = 301 ms. A shift of 3 px in each direction is
    // tolerated; 150 px is not.
    const struct {
        const char* what;
        P firstDown, firstUp, secondDown, secondUp;
        bool expected;
    } clicks[] = {
        { "200 ms apart", { 1, 0, { 0, 0 }, 0 }, { 1, 0, { 0, 0 }, 50 * ms }, { 2, 0, { 3, 3 }, 200 * ms },
            { 2, 0, { 3, 3 }, 250 * ms }, true },
        { "30 ms apart", { 1, 0, { 0, 0 }, 0 }, { 1, 0, { 0, 0 }, 10 * ms }, { 2, 0, { 0, 0 }, 20 * ms },
            { 2, 0, { 0, 0 }, 40 * ms }, false },
        { "held over 300 ms", { 1, 0, { 0, 0 }, 0 }, { 1, 0, { 0, 0 }, 10 * ms }, { 2, 0, { 0, 0 }, 20 * ms },
            { 2, 0, { 0, 0 }, 321 * ms }, false },
        { "second click 150 px away", { 1, 0, { 0, 0 }, 0 }, { 1, 0, { 0, 0 }, 10 * ms }, { 2, 0, { 150, 0 }, 100 * ms },
            { 2, 0, { 150, 0 }, 110 * ms }, false },
        { "another device", { 1, 0, { 0, 0 }, 0 }, { 1, 0, { 0, 0 }, 10 * ms }, { 2, 1, { 0, 0 }, 100 * ms },
            { 2, 1, { 0, 0 }, 110 * ms }, false },
        { "exactly 300 ms", { 1, 0, { 0, 0 }, 0 }, { 1, 0, { 0, 0 }, 10 * ms }, { 2, 0, { 0, 0 }, 300 * ms },
            { 2, 0, { 0, 0 }, 310 * ms }, true },
    };
    for (const auto& c : clicks) {
        // A new detector for each case, so no earlier click is remembered; the first release alone
        // must never report a double click.
        DesktopImmediateDoubleClick d;
        d.down(c.firstDown, true);
        EXPECT_FALSE(d.up(c.firstUp)) << c.what;
        d.down(c.secondDown, true);
        EXPECT_EQ(d.up(c.secondUp), c.expected) << c.what;
    }
    DesktopImmediateDoubleClick d;
    d.down({ 1, 0, {}, 0 }, true);
    d.up({ 1, 0, {}, 10 * ms });
    d.down({ 2, 0, {}, 50 * ms }, false);
    EXPECT_FALSE(d.up({ 2, 0, {}, 60 * ms })) << "a secondary button forgets the click before";
}

} // namespace
} // namespace pelican
