// The composition root as the process builds it: from process start against the stand-in, once
// signed in, every hook and collaborator the screens take from the home page, its person's
// session, the IM runtime's session and the desktop shell's session adapter is there, and the
// file access and actions they hand out reach the system's launcher and the runner's reveal.

#include "app/home_page_view.h"
#include "assembly/home_im_runtime.h"
#include "assembly/home_page.h"
#include "assembly/home_workbench.h"
#include "assembly/session.h"
#include "core/method_channel.h"
#include "media/file_cache/im_file_access.h"
#include "media/file_cache/im_file_actions.h"
#include "media/upload/doc_upload_client.h"
#include "protocol/im/im_file_meta.h"
#include "road_harness.h"
#include "support/url_open_recorder.h"
#include "ui/desktop/desktop_assistant_shell.h"
#include "ui/desktop/desktop_session_adapter.h"
#include "ui/room/message/room_view_contract.h"
#include "ui/room/page/room_message_actions.h"
#include "ui/room/page/room_page.h"
#include "ui/room/page/room_timeline_openers.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

namespace pelican {
namespace road_wiring {

// How many members an aggregate has: the most initialisers it takes from a value that becomes
// anything. A struct that gains a member changes the count, and the tables below say what to do.
struct AnyMember {
    template <typename T>
        requires(!detail::isRequired<T>)
    operator T() const;
};

template <typename T, std::size_t... I>
constexpr bool takesInitialisers(std::index_sequence<I...>)
{
    return requires { T { (void(I), AnyMember {})... }; };
}

template <typename T, std::size_t N = 48>
constexpr std::size_t memberCount()
{
    if constexpr (N == 0)
        return 0;
    else if constexpr (takesInitialisers<T>(std::make_index_sequence<N> {}))
        return N;
    else
        return memberCount<T, N - 1>();
}

namespace {

using test::Road;

/// One hook or collaborator: its name, who fills it, and whether it is there.
struct Given {
    const char* name;
    const char* filledBy;
    std::function<bool()> given;
};

void expectAllGiven(const std::vector<Given>& table)
{
    for (const Given& entry : table)
        EXPECT_TRUE(entry.given()) << entry.name << " is empty; it is filled by " << entry.filledBy;
}

TEST(RoadWiringTest, EveryHookAndCollaboratorTheScreensTakeIsThereOnceSignedInAndTheFileRoadsReachTheSystem)
{
    test::UrlOpenRecorder launcher { { u"file"_s } };
    Road road;
    ASSERT_NO_FATAL_FAILURE(road.signInToShell());
    HomePage* home = road.home();

    // The screen's hooks, as the home page reads them.
    const HomePageViewHooks& h = home->viewHooks();
    const std::vector<Given> hooks {
        { "chooseSableTenant", "the home view", [&] { return bool(h.chooseSableTenant); } },
        { "toast", "the home view", [&] { return bool(h.toast); } },
        { "persistentNotice", "the home view", [&] { return bool(h.persistentNotice); } },
        { "hideNotice", "the home view", [&] { return bool(h.hideNotice); } },
        { "popPrincipalRoutes", "the home view", [&] { return bool(h.popPrincipalRoutes); } },
        { "confirmLogout", "the home view", [&] { return bool(h.confirmLogout); } },
        { "pushNativeRoute", "the shell inputs", [&] { return bool(h.pushNativeRoute); } },
        { "showPersonPicker", "the shell inputs", [&] { return bool(h.showPersonPicker); } },
        { "showFromDirectPicker", "the shell inputs", [&] { return bool(h.showFromDirectPicker); } },
        { "fileActionsPlatform", "the shell inputs (save dialog, launcher: the rooms' and the assistant's)",
            [&] { return h.fileActionsPlatform != nullptr; } },
        { "pickerPlatform", "the shell inputs (file dialog: the rooms', the profile card's, the assistant's, the meeting import's)",
            [&] { return h.pickerPlatform != nullptr; } },
        { "screenCapturer", "the shell inputs (region capture)", [&] { return h.screenCapturer != nullptr; } },
        { "voiceRecorder", "the shell inputs (microphone)", [&] { return bool(h.voiceRecorder); } },
        { "openWorkbenchLink", "the shell inputs", [&] { return bool(h.openWorkbenchLink); } },
        { "pushSessionPage", "the shell inputs", [&] { return bool(h.pushSessionPage); } },
        { "provisionRoomAgent", "the shell inputs", [&] { return bool(h.provisionRoomAgent); } },
    };
    expectAllGiven(hooks);
    // Left empty while nothing offers it: no consent store is made, so the account menu has no
    // entry. Once one is, the screen must open its page.
    EXPECT_TRUE(!home->isAiDataConsentAvailable() || h.openAiDataConsentPage) << "openAiDataConsentPage";
    EXPECT_EQ(bool(road.shell()->inputs().onOpenAiDataConsent), home->isAiDataConsentAvailable());
    static_assert(memberCount<HomePageViewHooks>() == 17,
        "a new hook of the screen: add it to the table above, with what fills it");
    // The native meeting pages get the screen's file dialog with their route.
    static_assert(memberCount<HomeNativeRoute>() == 7,
        "a new part of a native route: hand it from the home page's hooks, as the picker is");

    // The IM runtime's session: its file access, over the home page's file actions.
    ImRuntimeSession* im = home->currentImSession();
    ASSERT_NE(im, nullptr);
    // The read coordinator comes once the first room list is in.
    ASSERT_TRUE(test::runUntil([&] { return im->readCoordinator != nullptr; })) << road.describe();
    const std::vector<Given> imParts {
        { "im.fileCache", "the home page (the principal's cache)", [&] { return im->fileCache != nullptr; } },
        { "im.fileAccess", "the IM runtime", [&] { return im->fileAccess != nullptr; } },
        { "im.store", "the IM runtime", [&] { return im->store != nullptr; } },
        { "im.stickers", "the IM runtime", [&] { return im->stickers != nullptr; } },
        { "im.workspace", "the home page (desktop workspace)", [&] { return im->workspace && im->workspace->controller(); } },
    };
    expectAllGiven(imParts);

    // The person's session and the platform services it lends the screens.
    Session* session = home->session();
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(&session->im(), im);
    const std::vector<Given> services {
        { "Session.fileActions", "the screen's save dialog and launcher", [&] { return session->fileActions() != nullptr; } },
        { "Session.pickers", "the screen's file dialog", [&] { return session->pickers() != nullptr; } },
        { "Session.screenCapturer", "the screen's region capture", [&] { return session->screenCapturer() != nullptr; } },
        { "Session.voiceRecorder", "the screen's microphone", [&] { return bool(session->voiceRecorder()); } },
        { "Session.composerHeight", "the home page (one store)", [&] { return session->composerHeight() != nullptr; } },
        { "Session.largeTextReader", "the home page (reader bridge)", [&] { return session->largeTextReader() != nullptr; } },
        { "Session.openWorkbenchLink", "the screen's opener", [&] { return session->canOpenWorkbenchLinks(); } },
        { "Session.clipboard", "the session", [&] { return session->clipboard() != nullptr; } },
        { "Session.voice", "the session", [&] { return session->voice() != nullptr; } },
        { "Session.channels", "the process's runner", [&] { return session->channels() != nullptr; } },
        { "Session.identityApi", "the stored app session", [&] { return session->identityApi() != nullptr; } },
        { "Session.workspace", "the IM runtime", [&] { return session->workspace() != nullptr; } },
        { "Session.stickers", "the IM runtime", [&] { return session->stickers() != nullptr; } },
    };
    expectAllGiven(services);
    EXPECT_EQ(session->fileCache(), im->fileAccess.get()) << "one file access per IM session";
    EXPECT_EQ(session->store(), im->store.get());
    static_assert(memberCount<SessionInputs>() == 13,
        "a new part of the session: add it to the table above, with what fills it");

    // What the shell and its session adapter hand the room pages: the same session's parts.
    const DesktopAssistantShellInputs& shell = road.shell()->inputs();
    ASSERT_TRUE(shell.imSession);
    DesktopSessionAdapter& adapter = DesktopSessionAdapter::of(*session);
    EXPECT_EQ(shell.imSession.data(), &adapter);
    EXPECT_EQ(shell.fileCache, im->fileAccess.get());
    EXPECT_EQ(shell.imWorkspace, session->workspace());
    ASSERT_TRUE(adapter.timelineServices());
    const RoomPageInputs room = adapter.roomPageInputs();
    const RoomTimelineOpenerInputs& timeline = *adapter.timelineServices();
    const std::vector<Given> handed {
        { "shell.onRetryIm", "the shell inputs", [&] { return bool(shell.onRetryIm); } },
        { "shell.onOpenDownloadFolder", "the home view", [&] { return bool(shell.onOpenDownloadFolder); } },
        { "shell.assistant", "the home view", [&] { return shell.assistant != nullptr; } },
        { "room.fileCache is the session's", "the session adapter", [&] { return room.fileCache == im->fileAccess.get(); } },
        { "room.timelineServices", "the session adapter", [&] { return room.timelineServices == adapter.timelineServices(); } },
        { "room.voiceRecorder", "the session adapter (the screen's microphone)", [&] { return bool(room.voiceRecorder); } },
        { "room.openWorkbenchLink", "the session adapter (the screen's opener)", [&] { return bool(room.openWorkbenchLink); } },
        { "room.messageActions.largeTextReader", "the session adapter",
            [&] { return room.messageActions.largeTextReader == session->largeTextReader(); } },
        { "room.messageActions.clipboard", "the session adapter", [&] { return room.messageActions.clipboard != nullptr; } },
        { "timeline.fileActions are the session's", "the session adapter",
            [&] { return timeline.fileActions == session->fileActions(); } },
        { "timeline.voice", "the session adapter", [&] { return timeline.voice == session->voice(); } },
    };
    expectAllGiven(handed);

    // The IM session's file access opens and reveals through the system: a document downloaded
    // into the cache goes to the launcher and to the runner's reveal.
    const QByteArray bytes("%PDF-1.4\n%%EOF\n");
    const QString url = road.server().servePicture(bytes, DocUploadClient::defaultBaseUrls().front().toString());
    ImFileMeta pdf;
    pdf.docId = url.section(u"id="_s, 1);
    pdf.url = url;
    pdf.name = u"装箱单.pdf"_s;
    pdf.size = bytes.size();
    pdf.mime = u"application/pdf"_s;
    const std::optional<QString> path = test::await(im->fileAccess->download(pdf));
    ASSERT_TRUE(path) << "the document downloads";
    EXPECT_TRUE(test::await(im->fileAccess->open(*path, pdf.mime))) << "the IM session's file access opens";
    ASSERT_EQ(launcher.opened().size(), 1);
    EXPECT_EQ(launcher.opened().front(), QUrl::fromLocalFile(*path));
    const QString reveal = QString::fromLatin1(ImFileActions::kRevealChannel);
    road.channels().answer(reveal, u"reveal"_s, CodecValue(true));
    EXPECT_TRUE(test::await(im->fileAccess->reveal(*path))) << "the IM session's file access reveals";
    ASSERT_EQ(road.channels().calls(reveal, u"reveal"_s).size(), 1);
    // The session's own file actions (the room pages' save and open) reach the same system.
    EXPECT_TRUE(test::await(session->fileActions()->openImFile(*path, pdf.mime)));
    EXPECT_EQ(launcher.opened().size(), 2);
    EXPECT_TRUE(test::await(session->fileActions()->revealImFile(*path)));
    EXPECT_EQ(road.channels().calls(reveal, u"reveal"_s).size(), 2);
}

} // namespace
} // namespace road_wiring
} // namespace pelican
