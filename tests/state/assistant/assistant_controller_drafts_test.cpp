/*
 * Takes image and file drafts through an AssistantController: staging, upload during send, the
 * request to the service, and removal of temporary copies. Two fakes hold the work at chosen
 * points: FakeUploads keeps document uploads waiting until answer(), and the fake service keeps a
 * request until it is answered. A test therefore calls send without awaiting it, checks the state
 * in between, releases the uploads, answers the request and only then awaits the send. Files,
 * history and platform paths all live in one temporary directory.
 */
#include "activity/activity_registry.h"
#include "core/platform_paths.h"
#include "media/upload/doc_upload_client.h"
#include "media/upload/doc_upload_exception.h"
#include "media/upload/im_media_upload_client.h"
#include "media/upload/im_upload_cancel_token.h"
#include "media/upload/im_upload_request.h"
#include "state/artifact/unavailable_artifact_access.h"
#include "state/assistant/assistant_controller.h"
#include "state/assistant/assistant_fakes.h"
#include "state/assistant/json_assistant_history_store.h"
#include "state/report/report_canvas_controller.h"
#include "state/report/report_test_fixtures.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace pelican {
namespace assistant_controller_drafts_test {

// Begins with the PNG signature, followed by filler. The JPEG and BMP samples below are likewise a
// real file start and padding, not whole pictures.
const QByteArray kPng = QByteArray::fromHex("89504e470d0a1a0a") + QByteArray(40, 'p');
const QByteArray kJpeg = QByteArray::fromHex("ffd8ffe0") + QByteArray(40, 'j');
const QByteArray kBmp = "BM" + QByteArray(40, 'b');

/// The document and video legs of a real router: each upload waits for the test unless
/// `autoAnswer`; a cancelled token fails it from the event loop, as a socket would.
struct FakeUploads {
    // Names from both legs in the order they began, including uploads that are then refused.
    QStringList started;
    QMap<QString, Completer<DocUploadResult>> pending;
    QSet<QString> failing;
    bool autoAnswer = true;

    // The request is taken by value so that it lives in the coroutine while it waits. self is a
    // plain pointer, so the FakeUploads must outlive every upload begun through it.
    static Task<DocUploadResult> docLeg(FakeUploads* self, ImUploadRequest request)
    {
        self->started.append(request.fileName);
        // Checked ahead of autoAnswer, so a listed name is refused at once even when other uploads
        // wait.
        if (self->failing.contains(request.fileName))
            throw DocUploadException(u"doc_upload_rejected"_s, u"upload"_s, false);
        const DocUploadResult result { u"doc-"_s + request.fileName, u"https://docs.orbel.example/"_s + request.fileName };
        if (self->autoAnswer)
            co_return result;
        Completer<DocUploadResult> done;
        self->pending.insert(request.fileName, done);
        // Held as a local across the co_await, so it lasts as long as the upload waits.
        ImUploadCancelRegistration registration;
        registration.remove = request.cancelToken->addListener([done]() mutable {
            QTimer::singleShot(0, [done]() mutable {
                // The timer fires on a later turn of the event loop, and answer() may have
                // completed the upload by then. Finishing it a second time must be avoided.
                if (!done.future().isFinished())
                    done.fail(std::make_exception_ptr(DocUploadException::cancelled()));
            });
        });
        co_return co_await done.future();
    }
    // Never waits and never looks at failing, so video uploads succeed whatever a test sets. The
    // request must carry an expected size, which is read unchecked.
    static Task<ImFileUploadResult> vodLeg(FakeUploads* self, ImUploadRequest request)
    {
        self->started.append(request.fileName);
        co_return ImFileUploadResult::vod(u"vod-"_s + request.fileName, *request.expectedSize, u"https://v.example/1"_s);
    }
    std::shared_ptr<const ImMediaUploadClient> client()
    {
        // Both functions capture this, so the client must not be used after the FakeUploads is
        // gone.
        return std::make_shared<const ImMediaUploadClient>(
            [this](ImUploadRequest r) { return docLeg(this, std::move(r)); },
            [this](ImUploadRequest r) { return vodLeg(this, std::move(r)); });
    }
    void answer(const QString& name)
    {
        // Takes the entry out, so a name can be answered once for each upload that waits. The
        // upload has to be waiting already, which needs autoAnswer off.
        auto done = pending.take(name);
        done.complete(DocUploadResult { u"doc-"_s + name, u"https://docs.orbel.example/"_s + name });
    }
};

// Member order carries meaning here. The controller's initializer runs loaded(), which uses the
// paths, registry, uploads, service and store, so all of them must stay declared above it. Being
// last, it is also destroyed first.
class AssistantDraftsTest : public ::testing::Test {
protected:
    test::FakeClock clock;
    test::TempDir dir;
    PlatformPathsOverride paths { dir.path() };
    ActivityRegistry registry;
    FakeUploads uploads;
    std::shared_ptr<test::FakeSableService> service = std::make_shared<test::FakeSableService>();
    std::shared_ptr<JsonAssistantHistoryStore> store = std::make_shared<JsonAssistantHistoryStore>(
        PrincipalCacheNamespace::forProvider(BusinessProviderCode::Crm, u"s"_s));

    // Returns a controller whose history may still be loading, which the test of early drafts
    // relies on. loaded() waits for the load to end.
    std::unique_ptr<AssistantController> make()
    {
        auto access = std::make_shared<SessionGuardedArtifactAccess>(
            UnavailableArtifactAccess::instance(), [] { return true; });
        auto repository = std::make_shared<AssistantRepository>(service, false, &registry, store, 120000, access);
        auto controller = std::make_unique<AssistantController>(
            std::move(repository), u"principal"_s, BusinessProviderCode::Sable, &registry);
        controller->setMediaUploader(uploads.client());
        return controller;
    }
    std::unique_ptr<AssistantController> controller = loaded();

    std::unique_ptr<AssistantController> loaded()
    {
        auto c = make();
        test::await(c->initialization());
        return c;
    }

    LocalFile file(const QString& name, const QByteArray& bytes, bool owned = false, std::optional<qint64> size = {})
    {
        LocalFile f;
        f.path = dir.writeFile(name, bytes);
        f.name = name;
        // The declared size may differ from the bytes written, so a test can claim 100 MiB without
        // creating such a file.
        f.size = size.value_or(bytes.size());
        f.ownedTemporary = owned;
        return f;
    }

    void answerLast()
    {
        // The request reaches the service only after pending events have run, and requests.last()
        // needs at least one to be there.
        test::drainEvents();
        const QString id = service->requests.last().clientMessageId;
        service->answer(id, test::replyFor(id));
    }
    // Goes back through the store, so it shows what was saved and not what the controller holds in
    // memory.
    QList<AssistantConversation> onDisk() { return test::await(store->load()).conversations; }
};

using Notice = AssistantImageStageNotice;

TEST_F(AssistantDraftsTest, StagingChecksKindSizeAndCountApart)
{
    EXPECT_EQ(controller->addImageDrafts({ file(u"first.png"_s, kPng) }), (Notice { 1, 0, 0, 0 }));
    QList<LocalFile> six;
    for (int i = 0; i < 6; ++i)
        six.append(file(u"p%1.png"_s.arg(i), kPng));
    // One image is already staged and four fit, so three of the six are taken and three are
    // counted as too many.
    EXPECT_EQ(controller->addImageDrafts(six), (Notice { 3, 0, 0, 3 }));

    const QString left = controller->currentConversationId();
    controller->newConversation();
    EXPECT_TRUE(controller->imageDraftsOf(left).isEmpty()) << "leaving an empty conversation drops its drafts";
    LocalFile missing;
    missing.path = dir.filePath(u"missing.png"_s);
    missing.name = u"missing.png"_s;
    missing.size = 10;
    // The size limit is inclusive: 104857600 bytes pass and one more byte fails.
    const QList<LocalFile> images {
        file(u"exact.png"_s, kPng, false, 104857600),
        file(u"over.png"_s, kPng, false, 104857601),
        file(u"picture.bmp"_s, kBmp),
        file(u"named.jpg"_s, kPng),
        missing,
        file(u"huge.bmp"_s, kBmp, false, 200000000),
        file(u"photo.jpeg"_s, kJpeg),
    };
    // 3 + 1 + 3 accounts for all seven files, each counted once. The huge BMP breaks two rules but
    // is counted under its kind, since the size count holds only over.png.
    EXPECT_EQ(controller->addImageDrafts(images), (Notice { 3, 1, 3, 0 }));

    const QList<LocalFile> files {
        file(u"notes.txt"_s, "text"), file(u"clip.mp4"_s, "mp4"), file(u"clip.m4v"_s, "m4v"),
        file(u"a.pdf"_s, "pdf"), file(u"b.docx"_s, "docx"), file(u"c.pdf"_s, "pdf"),
    };
    // Six files split into three accepted, two of a refused kind and one too many, so refused
    // kinds take up no place.
    EXPECT_EQ(controller->addFileDrafts(files), (Notice { 3, 0, 2, 1 }));
    // Images and files have separate limits: with three files staged there is still room for the
    // fourth image, and the fifth is refused.
    EXPECT_EQ(controller->addImageDrafts({ file(u"last.png"_s, kPng) }), (Notice { 1, 0, 0, 0 }));
    EXPECT_EQ(controller->addImageDrafts({ file(u"fifth.png"_s, kPng) }), (Notice { 0, 0, 0, 1 }));
    EXPECT_EQ(controller->currentImageDrafts().size(), 4);
    EXPECT_EQ(controller->currentFileDrafts().size(), 3);
    // Despite its name, imageDraftsOf returns images and files in one list, in the order they were
    // staged.
    const QList<AssistantImageDraft> all = controller->imageDraftsOf(controller->currentConversationId());
    EXPECT_TRUE(all.first().id.startsWith(u"imgdraft-"_s));
    EXPECT_NE(all[0].id, all[1].id);
    EXPECT_EQ(all.last().file.name, u"last.png"_s);
}

TEST_F(AssistantDraftsTest, RejectedOwnedCopiesAreDeletedUnlessAnAcceptedDraftUsesThem)
{
    // Fills three of the four image places, leaving one for the next call.
    ASSERT_EQ(controller->addImageDrafts({ file(u"a.png"_s, kPng), file(u"b.png"_s, kPng), file(u"c.png"_s, kPng) }).accepted, 3);
    const LocalFile shared = file(u"shared.png"_s, kPng, true);
    const LocalFile ownedBmp = file(u"owned.bmp"_s, kBmp, true);
    const LocalFile pickedBmp = file(u"picked.bmp"_s, kBmp);
    // The first copy of shared takes the last place and the second is one too many, while both
    // BMPs fail on kind. Refusing the second copy must not delete the file, because the accepted
    // draft has the same path.
    EXPECT_EQ(controller->addImageDrafts({ shared, shared, ownedBmp, pickedBmp }), (Notice { 1, 0, 2, 1 }));
    EXPECT_TRUE(QFile::exists(shared.path));
    EXPECT_FALSE(QFile::exists(ownedBmp.path));
    EXPECT_TRUE(QFile::exists(pickedBmp.path)) << "a file the user picked is never deleted";

    // While the conversation is sending nothing is staged and owned copies go at once.
    controller->newConversation();
    // Stays unfinished until answerLast(), so the calls below meet a conversation that is sending.
    auto sending = controller->send(u"问"_s);
    const LocalFile late = file(u"late.png"_s, kPng, true);
    EXPECT_EQ(controller->addImageDrafts({ late }), Notice {});
    EXPECT_EQ(controller->addFileDrafts({ file(u"late.pdf"_s, "pdf", true) }), Notice {});
    EXPECT_FALSE(QFile::exists(late.path));
    EXPECT_FALSE(QFile::exists(dir.filePath(u"late.pdf"_s)));
    answerLast();
    EXPECT_TRUE(test::await(std::move(sending)));
}

TEST_F(AssistantDraftsTest, UploadsRunTogetherAndAFailureKeepsTheDraftsAndTheirResults)
{
    uploads.autoAnswer = false;
    uploads.failing.insert(u"c.pdf"_s);
    controller->addImageDrafts({ file(u"a.png"_s, kPng), file(u"b.jpg"_s, kJpeg) });
    controller->addFileDrafts({ file(u"c.pdf"_s, "pdf"), file(u"v.mp4"_s, "video") });
    auto sending = controller->send(u"看图"_s);
    // Checked before any upload is answered, so they were all started without waiting for one
    // another.
    EXPECT_EQ(uploads.started, (QStringList { u"a.png"_s, u"b.jpg"_s, u"c.pdf"_s, u"v.mp4"_s }));
    EXPECT_TRUE(controller->isUploadingImages());
    EXPECT_TRUE(controller->sendingDisabled());
    EXPECT_EQ(controller->addImageDrafts({ file(u"x.png"_s, kPng) }), Notice {});
    // Answered in reverse order, so a result must be stored with its own draft and not by order of
    // arrival. c.pdf is refused without waiting, yet these later answers are still kept.
    uploads.answer(u"b.jpg"_s);
    uploads.answer(u"a.png"_s);
    EXPECT_FALSE(test::await(std::move(sending)));
    EXPECT_EQ(controller->imageSendNotice(),
        (AssistantImageSendNotice { 3, u"文件未被文档服务接受，请检查文件格式，或压缩为 ZIP 后重试"_s }));
    EXPECT_FALSE(controller->isUploadingImages());
    // While one upload has failed, no request goes out and the question does not enter the
    // conversation.
    EXPECT_TRUE(service->requests.isEmpty());
    EXPECT_EQ(controller->currentConversation().messageCount, 0);
    const QList<AssistantImageDraft> drafts = controller->imageDraftsOf(controller->currentConversationId());
    ASSERT_EQ(drafts.size(), 4);
    EXPECT_TRUE(drafts[0].uploadResult && drafts[1].uploadResult && drafts[3].uploadResult);
    EXPECT_FALSE(drafts[2].uploadResult);

    // The second send uploads only what has no result, then commits all of it.
    controller->clearImageSendNotice();
    uploads.failing.clear();
    uploads.started.clear();
    auto again = controller->send(u"看图"_s);
    EXPECT_EQ(uploads.started, QStringList { u"c.pdf"_s });
    uploads.answer(u"c.pdf"_s);
    test::drainEvents();
    ASSERT_EQ(service->requests.size(), 1);
    const AssistantRequest request = service->requests.first();
    // Each kind takes its own route: images become attachments, the PDF goes to inputDocFiles and
    // the video to inputVodFiles. The declared size of 3 is the length of the text "pdf".
    EXPECT_EQ(request.attachments.size(), 2);
    EXPECT_EQ(request.attachments.first().docId, u"doc-a.png"_s);
    ASSERT_EQ(request.inputDocFiles.size(), 1);
    EXPECT_EQ(request.inputDocFiles.first().docId, u"doc-c.pdf"_s);
    EXPECT_EQ(request.inputDocFiles.first().declaredSize, 3);
    ASSERT_EQ(request.inputVodFiles.size(), 1);
    EXPECT_EQ(request.inputVodFiles.first().vodFileId, u"vod-v.mp4"_s);
    EXPECT_EQ(request.inputVodFiles.first().mime, u"video/mp4"_s);
    const AssistantMessage question = controller->currentAssistantMessages().first();
    EXPECT_EQ(question.images.size(), 2);
    EXPECT_EQ(question.files.size(), 2);
    EXPECT_TRUE(question.files.last().isVod());
    // The drafts are gone once the question is in the conversation, before the reply has come.
    EXPECT_TRUE(controller->imageDraftsOf(controller->currentConversationId()).isEmpty());
    answerLast();
    EXPECT_TRUE(test::await(std::move(again)));
}

TEST_F(AssistantDraftsTest, RemovingAnUploadingDraftCancelsItAndDeletesItsCopyAfterwards)
{
    uploads.autoAnswer = false;
    const LocalFile pasted = file(u"pasted.png"_s, kPng, true);
    controller->addImageDrafts({ pasted });
    // An empty text can be sent because a draft is staged.
    auto sending = controller->send(u""_s);
    ASSERT_EQ(uploads.started.size(), 1);
    // The draft leaves the list at once, but the cancelled upload fails only from the event loop.
    // The copy can be deleted only after that, which is why the file is checked again once the
    // send has ended.
    controller->removeImageDraft(controller->currentImageDrafts().first().id);
    EXPECT_TRUE(controller->currentImageDrafts().isEmpty());
    EXPECT_TRUE(QFile::exists(pasted.path)) << "the upload still reads it";
    EXPECT_FALSE(test::await(std::move(sending)));
    EXPECT_FALSE(QFile::exists(pasted.path));
    EXPECT_TRUE(controller->imageSendNotice());
    EXPECT_TRUE(service->requests.isEmpty());

    // A draft removed while nothing uploads goes at once; a picked file stays.
    const LocalFile owned = file(u"owned.png"_s, kPng, true);
    // Differs from owned only in the ownedTemporary flag, which decides whether removal deletes
    // the file.
    const LocalFile picked = file(u"picked.png"_s, kPng);
    controller->addImageDrafts({ owned, picked });
    for (const AssistantImageDraft& d : controller->currentImageDrafts())
        controller->removeImageDraft(d.id);
    EXPECT_FALSE(QFile::exists(owned.path));
    EXPECT_TRUE(QFile::exists(picked.path));
}

TEST_F(AssistantDraftsTest, SentImagesStayUntilTheConversationIsLeftOrTheControllerFenced)
{
    const LocalFile pasted = file(u"pasted.png"_s, kPng, true);
    controller->addImageDrafts({ pasted });
    controller->addFileDrafts({ file(u"a.pdf"_s, "pdf") });
    // Blank text is stored as an empty question. The title then comes from the attachments, and
    // with an image and a file both present the image decides it.
    auto sending = controller->send(u"  "_s);
    answerLast();
    EXPECT_TRUE(test::await(std::move(sending)));
    const QString sent = controller->currentConversationId();
    EXPECT_EQ(controller->currentConversation().title, u"[图片]"_s);
    EXPECT_TRUE(QFile::exists(pasted.path)) << "the question shows it";
    const AssistantMessage question = controller->currentAssistantMessages().first();
    ASSERT_EQ(question.images.size(), 1);
    EXPECT_EQ(question.images.first().localPath, pasted.path);
    EXPECT_TRUE(question.images.first().ownsLocalFile);
    EXPECT_EQ(question.markdown, QString());

    // Leaving the conversation deletes the pasted copy, so the stored question must lose its local
    // path and ownership as well. The document id remains to identify the image.
    controller->newConversation();
    EXPECT_FALSE(QFile::exists(pasted.path));
    const AssistantConversation* left = nullptr;
    for (const AssistantConversation& c : controller->conversations())
        if (c.id == sent)
            left = &c;
    ASSERT_TRUE(left);
    const AssistantMessage kept = left->messages.first();
    EXPECT_EQ(kept.images.first().docId, u"doc-pasted.png"_s);
    EXPECT_FALSE(kept.images.first().localPath);
    EXPECT_FALSE(kept.images.first().ownsLocalFile);
    EXPECT_EQ(kept.files.size(), 1);
    // The question and its reply.
    EXPECT_EQ(left->messageCount, 2);

    // A file-only first question; then fencing retires what is staged.
    controller->addFileDrafts({ file(u"b.pdf"_s, "pdf") });
    auto fileOnly = controller->send(u""_s);
    answerLast();
    EXPECT_TRUE(test::await(std::move(fileOnly)));
    EXPECT_EQ(controller->currentConversation().title, u"[文件]"_s);
    const LocalFile staged = file(u"staged.png"_s, kPng, true);
    controller->addImageDrafts({ staged });
    controller->dispose();
    EXPECT_FALSE(QFile::exists(staged.path));
    EXPECT_TRUE(controller->imageDraftsOf(controller->currentConversationId()).isEmpty());
    test::await(controller->drain());
}

TEST_F(AssistantDraftsTest, ANewConversationAndAnImageDraftDuringTheLoadKeepTheHistory)
{
    QList<AssistantConversation> cached;
    for (const char* id : { "c1", "c2" }) {
        AssistantMessage m;
        m.id = u"m1"_s;
        m.conversationId = QString::fromLatin1(id);
        m.markdown = u"x"_s;
        m.createdAt = 1000000;
        cached.append(AssistantConversation::make(QString::fromLatin1(id), u"t"_s, 1000000, 2000000, { m }));
    }
    // Saved before the second controller is made, so that its load finds two conversations. The
    // fixture's own controller loaded earlier, from an empty store.
    ASSERT_TRUE(test::await(store->save(cached)).ok);
    auto during = make();
    // Makes sure the next steps really happen before the load ends; otherwise the test would prove
    // nothing about merging.
    ASSERT_TRUE(during->historyLoading());
    during->newConversation();
    const QString local = during->currentConversationId();
    EXPECT_EQ(during->addImageDrafts({ file(u"early.png"_s, kPng) }).accepted, 1);
    test::await(during->initialization());
    EXPECT_EQ(during->currentConversationId(), local);
    EXPECT_EQ(during->currentImageDrafts().size(), 1);
    // Only c1 and c2 are counted, so the new conversation, still without messages, is not part of
    // the history.
    EXPECT_EQ(during->orderedHistory().size(), 2) << "the stored conversations were taken in";

    auto sending = during->send(u"第一个问题"_s);
    answerLast();
    EXPECT_TRUE(test::await(std::move(sending)));
    QStringList saved;
    for (const AssistantConversation& c : onDisk())
        saved.append(c.id);
    // The save holds the new conversation first, then both stored ones, so starting early did not
    // overwrite the old history.
    EXPECT_EQ(saved, (QStringList { local, u"c1"_s, u"c2"_s }));
    EXPECT_EQ(service->requests.last().attachments.size(), 1);
}

TEST_F(AssistantDraftsTest, TheReportCanvasReadsTheRealController)
{
    auto gateway = std::make_shared<test::ReportGatewayFake>();
    {
        // Holds a plain pointer to the controller, so it must be destroyed before the controller
        // is.
        ReportCanvasController canvas(controller.get(), gateway);
        canvas.setAssistantForeground(true);
        auto sending = controller->send(u"做个报表"_s);
        test::drainEvents();
        EXPECT_TRUE(controller->isConversationSending(controller->currentConversationId()));
        ReportRefV1 ref;
        ref.reportId = u"rp1"_s;
        // Ties the report to the conversation that asked for it, and the canvas state is compared
        // with the same id below.
        ref.sourceConversationId = controller->currentConversationId();
        ref.statusText = u"ready"_s;
        ref.presentationHint = u"open_sidebar"_s;
        ref.title = u"周报"_s;
        const QString id = service->requests.last().clientMessageId;
        service->answer(id, AssistantReply(id, u"好了"_s, AssistantResultState::Success, 0, { u"L"_s }, {}, {}, ref));
        EXPECT_TRUE(test::await(std::move(sending)));
        // The reply carrying the report reference leads to exactly one bundle request, made with
        // the report's id.
        ASSERT_EQ(gateway->bundles.size(), 1u);
        EXPECT_EQ(gateway->bundles.calls[0]->argument, u"rp1"_s);
        EXPECT_EQ(canvas.state().source->sourceConversationId, controller->currentConversationId());
    }
    // Runs after the block has destroyed the canvas, so calls still waiting at the gateway fail
    // when their caller no longer exists.
    gateway->failPending();
}

} // namespace assistant_controller_drafts_test
} // namespace pelican
