// Pictures on the main road do not hang on the IM session: once the IM server rejects it, an
// image document of an assistant answer and a picture of the workbench home still load through
// the process's cache.

#include "app/home_page_view.h"
#include "assembly/home_im_runtime.h"
#include "assembly/home_page.h"
#include "core/json_read.h"
#include "core/spawn.h"
#include "media/file_cache/network_image_cache.h"
#include "media/file_cache/network_image_cache_scope.h"
#include "media/upload/doc_upload_client.h"
#include "protocol/assistant/assistant_doc_file_v1.h"
#include "state/assistant/assistant_doc_download_controller.h"
#include "road_harness.h"
#include "state/im/im_store.h"
#include "support/fake_http_server.h"
#include "support/test_images.h"
#include "ui/artifact/assistant_doc_file_card.h"
#include "ui/desktop/desktop_assistant_shell.h"
#include "ui/desktop/desktop_navigation_rail.h"
#include "ui/image/chat_image_bubble.h"
#include "ui/workbench/sdui_page.h"
#include "ui/workbench/widgets/sdui_widget_kit.h"

#include <QCryptographicHash>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

using test::Road;

// One minute for each wait of the test, since the pictures travel over real sockets.
constexpr int kPictureWaitMs = 60000;

/// A workbench home of one picture at `url`.
QByteArray pictureHome(const QString& url)
{
    Json root = Json::parse(R"({"w": "column", "c": [{"w": "image", "a": {"radius": 8}}]})");
    // Set on the parsed tree rather than spliced into the literal, so the JSON library escapes the
    // address. The path root, c, 0, a leads to the attributes of the column's one image.
    root["c"][0]["a"]["src"] = json::toStd(url);
    Json doc = Json::object();
    doc["page_id"] = "wb.home";
    doc["title"] = "工作台";
    doc["template"] = Json { { "hash", "pictures-home-1" }, { "root", root } };
    doc["data"] = Json { { "todo", Json { { "pending", 0 } } }, { "apps", Json::array() }, { "activity", Json::array() } };
    return QByteArray::fromStdString(doc.dump());
}

// Both pictures are served before the IM session ends but drawn only afterwards, so each one has
// to load with no session present. The checks on the session and the cache come in between, to
// prove that state before the first widget is built.
TEST(RoadPicturesTest, WithTheImSessionRejectedAnAnswersImageDocumentAndAWorkbenchPictureStillShow)
{
    Road road;
    ASSERT_NO_FATAL_FAILURE(road.signInToShell());
    DesktopAssistantShell* shell = road.shell();
    const QString base = DocUploadClient::defaultBaseUrls().front().toString();
    const QByteArray docPng = test::pngBytes(QSize(120, 80), Qt::blue);
    const QString docUrl = road.server().servePicture(docPng, base);
    const QString workbenchUrl = road.server().servePicture(test::pngBytes(QSize(200, 100), Qt::darkGreen), base);
    // Has to be in place before the click on the rail below, which opens the workbench expected to
    // show this page.
    road.server().http().route("GET", u"/wf/api/wb/apps"_s, test::FakeHttpReply::json(200, pictureHome(workbenchUrl)));

    // The IM server rejects the session: the room list answers 401 and the page ends the session.
    road.server().http().route("GET", u"/im/room.list.v2"_s,
        test::FakeHttpReply::json(401, R"({"code":"UNAUTHORIZED","error":"unauthorized"})"));
    ImRuntimeSession* im = road.home()->currentImSession();
    ASSERT_NE(im, nullptr);
    // The refresh runs on its own and its result is not looked at here; the 401 shows through the
    // runtime losing its session, which the next wait watches. After that wait the pointer taken
    // above is not used again.
    spawn(im->store->refresh());
    ASSERT_TRUE(test::runUntil([&] { return !road.home()->imRuntime()->hasSession(); }, kPictureWaitMs)) << road.describe();
    EXPECT_EQ(road.home()->session(), nullptr);
    EXPECT_EQ(NetworkImageCacheScope::maybeOf(shell), road.home()->imageCache()) << "the window keeps its pictures";

    // An image document of an answer, drawn in the shell.
    const QString sha256 = QString::fromLatin1(QCryptographicHash::hash(docPng, QCryptographicHash::Sha256).toHex());
    // Size and digest are taken from the same bytes that are served at the address, so the
    // description matches what arrives.
    const AssistantDocFileV1 doc(u"doc-answer"_s, u"色卡.png"_s, u"image/png"_s, docPng.size(), sha256, docUrl);
    auto* card = new AssistantDocFileCard(doc, AssistantDocDownloadSnapshot {}, [] { }, {}, shell);
    card->move(40, 40);
    // Qt keeps a child hidden when it is added to a parent that is already visible, so it is shown
    // explicitly.
    card->show();
    auto* bubble = card->findChild<ChatImageBubble*>();
    ASSERT_NE(bubble, nullptr);
    ASSERT_TRUE(test::runUntil([&] { return bubble->phase() == ChatImageBubble::Phase::Ready; }, kPictureWaitMs))
        << "phase " << int(bubble->phase()) << "\n" << road.describe();
    road.shot(u"pictures_answer_document"_s);

    // The workbench home's picture.
    DesktopRailItem* entry = shell->rail()->item(DesktopWorkspaceMode::Workbench);
    ASSERT_NE(entry, nullptr);
    QTest::mouseClick(entry, Qt::LeftButton);
    SduiNetworkImage* picture = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        QWidget* holder = shell->inputs().workbenchPage;
        auto* page = holder ? holder->findChild<SduiPage*>() : nullptr;
        picture = page ? page->findChild<SduiNetworkImage*>() : nullptr;
        // A failed load also ends the wait, so it is reported at the check below instead of after
        // the full minute. The pointer is looked up afresh on each pass and is not null once the
        // wait succeeds.
        return picture && (picture->isLoaded() || picture->hasFailed());
    }, kPictureWaitMs)) << road.describe();
    EXPECT_TRUE(picture->isLoaded());
    road.shot(u"pictures_workbench"_s);
    // The shell is the card's parent and would delete it after an early return; deleting it here
    // also takes it off the shell's children.
    delete card;
}

} // namespace
} // namespace pelican
