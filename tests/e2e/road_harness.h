#pragma once

#include "core/platform_paths.h"
#include "app/app_root.h"
#include "core/completer.h"
#include "stand_in/stand_in_server.h"
#include "state/room/room_chat_row.h"
#include "support/event_loop.h"
#include "support/fake_channel_host.h"
#include "support/fake_clock.h"

#include <QList>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <string>
#include <optional>

#include "app/main.h"

namespace pelican {

class DesktopAssistantPanel;
class DesktopAssistantShell;
class HomePage;
class HomePageView;
class LoginPage;
class MemorySecureStore;
class RoomChatController;
class RoomComposerHost;
class RoomMessageRow;
class RoomPage;
class UpdateWiring;

namespace test {

/// The whole client on the main road: the real app through its process start (`startEntry`,
/// which `runApp` calls) in an offscreen window, against the stand-in servers on loopback.
/// The client keeps the build's own server addresses and reaches the stand-in through its
/// proxy, trusting the certificate the stand-in made for those names; only the keychain (a
/// memory store), the update feed and the media runtime are left out. Real sockets throughout;
/// virtual time only moves where a step waits for a time-out.
///
/// The steps assert as they go: call them under ASSERT_NO_FATAL_FAILURE. With
/// PELICAN_GALLERY_DIR set, `shot` writes the window of each step there.
class Road {
public:
    struct Options {
        /// The stand-in also holds its filled room "春季订货会筹备" (`StandInSamples`), its files
        /// served by the build's document service.
        bool samples = false;
    };

    Road();
    explicit Road(Options options);
    ~Road();
    Road(const Road&) = delete;
    Road& operator=(const Road&) = delete;

    StandInServer& server() { return *m_server; }
    FakeClock& clock() { return m_clock; }
    /// Moves virtual time `stepMs` at a time until `done` (a reconnect's backoff, a poll, an
    /// echo's time-out), at most `limitMs`.
    bool advanceUntil(const std::function<bool()>& done, qint64 limitMs, qint64 stepMs);
    MemorySecureStore& secureStore() { return *m_secureStore; }
    /// The runner's channels as the app gets them: unscripted calls fail as a runner without
    /// the handler would.
    FakeChannelHost& channels() { return m_channels; }
    QWidget& window() { return *m_window; }
    CompassMobileApp* app() const { return m_app; }
    HomePage* home() const;
    HomePageView* view() const;
    /// The screens, when they are the one shown.
    LoginPage* loginPage() const;
    DesktopAssistantShell* shell() const;
    QString mobile() const { return m_server->signInPerson().mobile; }

    /// The next launches run the Windows update engine against the stand-in's update feed
    /// (installs go to the runner's channel, which has no handler).
    void useUpdateEngine();

    // The road, step by step.
    /// Process start up to the sign-in screen.
    void start();
    /// Process start up to the root app shown, whatever screen it shows.
    void launch();
    /// The process ends and starts again (`launch`) over the same files and secure store.
    void restart();
    /// The CRM tab of the sign-in screen.
    void chooseCrmSignIn();
    /// Types the mobile number (the stand-in's person's unless given), accepts the terms and
    /// sends the code; the code is on its way.
    void requestCode(const QString& mobile = {});
    /// Types the stand-in's code and clicks "登录" (or presses Enter in the code field).
    void enterCodeAndSignIn(bool withEnter = false);
    /// Waits until the sign-in screen gave way to the next one, the identity is the stand-in's
    /// person and the IM runtime has fetched the room list.
    void waitForSignedIn();
    /// The same for `person`, whose IM runtime lists `rooms` (in any order).
    void waitForSignedInAs(const StandInPerson& person, const QStringList& rooms);
    /// The same, then the signed-in shell in the focused window.
    void waitForShell();
    void waitForShellAs(const StandInPerson& person, const QStringList& rooms);
    /// Process start through the CRM sign-in with the code, up to the shell listing the
    /// standard fixture's three rooms (and the filled room when the stand-in holds it).
    void signInToShell();
    /// The user's window comes to the front: rooms shown in it count as read.
    void focusWindow();
    /// "退出登录" from the account menu: Escape on its question keeps the person signed in, Enter
    /// confirms; back at a fresh sign-in screen with nobody's state left in memory or in the
    /// secure store (the installation's own hub id stays).
    void signOut();

    /// Where the client is, for a failure's message: the screen, a sign-in error, recent log lines.
    std::string describe() const;
    /// Writes the window to the gallery as "road_<step>".
    void shot(const QString& step);
    /// What the log holds once flushed: the lines of every file of the log store, then the lines
    /// still in memory. Fails when the store wrote no file.
    QStringList logLines();
    /// The log lines that carry a secret the stand-in issued or took (sessions, tokens, socket
    /// tickets, the sign-in code, mobile numbers, the latter also with separators in them).
    QStringList leakedSecrets();
    /// Fails the test with the lines of `leakedSecrets`, if any.
    void expectNoSecretInTheLogs();

private:
    TempDir m_root;
    PlatformPathsOverride m_paths { m_root.path() };
    FakeClock m_clock;
    std::unique_ptr<StandInServer> m_server;
    std::shared_ptr<MemorySecureStore> m_secureStore;
    FakeChannelHost m_channels;
    bool m_updateEngine = false;
    bool m_samples = false;
    std::unique_ptr<UpdateWiring> m_updates;
    std::unique_ptr<QWidget> m_window;
    AppHost m_host;
    std::optional<SharedFuture<CompassMobileApp*>> m_shown;
    QPointer<CompassMobileApp> m_app;
};

/// The member `staffId` sends the picture `png` of `size` pixels, named `name`, to `roomId`;
/// the stand-in's document service serves it at the address answered.
QString postPictureFromPeer(
    Road& road, const QString& roomId, qint64 staffId, const QString& name, const QByteArray& png, QSize size);

/// The member `staffId` forwards a chat record of two lines to `roomId`: the picture `png`
/// (named `name`, served by the document service) and a line of text. Answers the picture's address.
QString postBundleFromPeer(
    Road& road, const QString& roomId, qint64 staffId, const QString& name, const QByteArray& png, QSize size);

/// The member `staffId` sends the video `bytes` (an MP4 of `size` pixels), named `name`, to
/// `roomId` as a file of the cloud VOD; the stand-in serves it on the VOD's media host, which its
/// certificate covers. Answers the video's address.
QString postVideoFromPeer(
    Road& road, const QString& roomId, qint64 staffId, const QString& name, const QByteArray& bytes, QSize size);

/// The messages pane's open room: its page, controller and composer.
RoomPage* roomPage(Road& road);
RoomChatController* roomController(Road& road);
/// Opens the shell's account menu and presses its entry `label`, as a person does.
void pressAccountMenuEntry(Road& road, const QString& label);
/// The rows of the open room that are the signed-in person's and hold `text`.
QList<RoomChatRow> myRowsWith(Road& road, const QString& text);
RoomComposerHost* composer(Road& road);
/// The message rows the open room's timeline has built now, in its order.
QList<RoomMessageRow*> builtRows(Road& road);
/// Clicks the room's row in the room list and waits for its page with the history and composer.
void openRoom(Road& road, const QString& roomId);
/// Clicks the assistant's rail item and waits for its composer; sets `panel`.
void openAssistant(Road& road, DesktopAssistantPanel*& panel);
/// Types `text` into `editor` key by key, as an input method commits it.
void typeText(QWidget* editor, const QString& text);

/// A shown widget of the window named `name` (any name when empty): the pages, dialogs and
/// sheets over them.
template <typename T = QWidget> T* shownInWindow(Road& road, const QString& name = {})
{
    for (T* w : road.window().findChildren<T*>(name)) {
        if (w->isVisible())
            return w;
    }
    return nullptr;
}

} // namespace test
} // namespace pelican
