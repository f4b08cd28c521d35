#include "road_harness.h"

#include "app/app_root.h"
#include "app/entry_internal.h"
#include "app/home_page_view.h"
#include "assembly/home_im_runtime.h"
#include "assembly/home_page.h"
#include "auth/credentials/beacon_hub_credential_store.h"
#include "auth/identity/auth_build_settings.h"
#include "core/json_object.h"
#include "core/json_write.h"
#include "core/memory_secure_store.h"
#include "log/log.h"
#include "log/log_store.h"
#include "media/upload/doc_upload_client.h"
#include "net/assistant/sable_ai_transport.h"
#include "net/im/im_config.h"
#include "protocol/im/im_file_meta.h"
#include "protocol/im/im_file_url_policy.h"
#include "support/fake_http_server.h"
#include "state/identity/identity_coordinator.h"
#include "state/im/conversation_rows.h"
#include "state/im/im_store.h"
#include "state/room/room_chat_controller.h"
#include "support/gallery.h"
#include "support/qt_printers.h"
#include "ui/desktop/desktop_account_menu.h"
#include "ui/desktop/desktop_assistant_panel.h"
#include "ui/desktop/desktop_assistant_shell.h"
#include "ui/desktop/desktop_im_sidebar.h"
#include "ui/desktop/desktop_messages_pane.h"
#include "ui/kit/overlays/modal_route.h"
#include "ui/kit/lists/painted_list_view.h"
#include "ui/kit/controls/styled_button.h"
#include "ui/room/page/room_composer_host.h"
#include "ui/room/message/room_message_row.h"
#include "ui/room/page/room_page.h"
#include "ui/room/page/room_timeline_view.h"
#include "ui/signin/login_page.h"
#include "update/package_info_source.h"
#include "update/update_wiring.h"
#include "update/windows_update_engine.h"
#include "stand_in/stand_in_samples.h"
#include "activity/activity_registry.h"
#include "ui/desktop/desktop_assistant_composer.h"

#include <QApplication>
#include <QCheckBox>
#include <QDirIterator>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QNetworkProxy>
#include <QRegularExpression>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican::test {

namespace {

/// Long enough for a debug build on a busy machine; the road never waits on it.
constexpr int kStepGuardMs = 60000;

/// The cloud VOD's media host of the videos the road's peers send.
QString vodMediaHost() { return u"1500004242."_s + imVodMediaDomain(); }

/// The host names of the servers the build itself talks to; the stand-in's certificate
/// covers them, so the client reaches the stand-in through its proxy as it would the real ones.
QStringList buildHosts()
{
    QStringList hosts;
    QStringList urls { AuthBuildSettings::defaultAgentHubUrl(), AuthBuildSettings::defaultBeaconHubUrl(),
        AuthBuildSettings::crmGatewayUrl(), AuthBuildSettings::userCenterUrl(), ImConfig::fromBuildDefine().baseUrl,
        AuthBuildSettings::birchApiUrl(), sableAiBaseUrl() };
    // The document service the sent files go to.
    for (const QUrl& base : DocUploadClient::defaultBaseUrls())
        urls.append(base.toString());
    // Only the host part counts, so several URLs on one host add one name. A URL without a host,
    // such as an empty setting, adds nothing.
    for (const QString& url : std::as_const(urls)) {
        const QString host = QUrl(url).host();
        if (!host.isEmpty() && !hosts.contains(host))
            hosts.append(host);
    }
    // This host is part of no base URL above, so it is added by hand; without it the certificate
    // would not cover the links postVideoFromPeer sends.
    hosts.append(vodMediaHost());
    return hosts;
}

/// A secret as it may stand in a line: a mobile number also with a space or a dash after any of
/// its digits (the sign-in field shows it as 3-4-4).
QRegularExpression secretPattern(const QString& secret)
{
    // Only a secret of exactly eleven digits is treated as a mobile number; anything else is
    // matched literally, with its special characters escaped.
    static const QRegularExpression digits(u"^[0-9]{11}$"_s);
    if (!digits.match(secret).hasMatch())
        return QRegularExpression(QRegularExpression::escape(secret));
    // Each digit is followed by an optional space or dash, so digits 138 become "1[ -]?3[ -]?8"
    // and match "138", "1 38" and "13-8" alike.
    QString pattern;
    for (const QChar digit : secret)
        pattern += digit + u"[ -]?"_s;
    // Drops the optional separator after the last digit; "[ -]?" is five characters long.
    pattern.chop(5);
    return QRegularExpression(pattern);
}

} // namespace

Road::Road()
    : Road(Options {})
{
}

// Prepares the surroundings only; the client does not run until start() or restart() calls
// launch(). The secure store is made here once and handed to every launch, which is what lets a
// restart find what the earlier run stored.
Road::Road(Options road)
    : m_secureStore(std::make_shared<MemorySecureStore>())
    , m_samples(road.samples)
{
    // The log state is shared by the whole process, so lines left by an earlier test are cleared
    // before this one writes its own.
    Log::resetForTesting();
    StandInServer::Options options;
    options.tlsHosts = buildHosts();
    options.samples = road.samples;
    // The same first base URL is used when servedPicture builds its links, so both sides agree on
    // where documents live.
    options.documentBase = DocUploadClient::defaultBaseUrls().front().toString();
    m_server = std::make_unique<StandInServer>(std::move(options));
    // The port is known only once the server exists, so this follows its creation. The proxy is
    // set for the application as a whole, which is why the destructor has to take it back.
    QNetworkProxy::setApplicationProxy(
        QNetworkProxy(QNetworkProxy::HttpProxy, u"127.0.0.1"_s, m_server->proxyPort()));
    m_window = std::make_unique<QWidget>();
    m_window->resize(1280, 800);
    // The host holds plain pointers to the channels and the window; Road owns both, and restart()
    // must renew the window pointer when it replaces the window.
    m_host.channels = &m_channels;
    m_host.window = m_window.get();
}

Road::~Road()
{
    // The client goes first, while the servers it talks to still answer its goodbyes.
    m_window.reset();
    // Runs what the closing window left in the event queue while the server is still there. The
    // proxy is then cleared before the server goes, so later requests are not sent to a closed
    // port.
    drainEvents();
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    m_server.reset();
    drainEvents();
    Log::resetForTesting();
}

// Takes effect at the next launch(), which reads the flag, so call it before start() or restart().
void Road::useUpdateEngine() { m_updateEngine = true; }

// Null until launch() has found the application in the window, and again while restart() is
// replacing it.
HomePage* Road::home() const { return m_app ? m_app->homePage() : nullptr; }

HomePageView* Road::view() const { return m_app ? m_app->homePageView() : nullptr; }

// Null unless the view shows the sign-in screen, so it doubles as the condition to poll. Ask again
// after a screen change instead of keeping the pointer.
LoginPage* Road::loginPage() const
{
    HomePageView* v = view();
    return v && v->shownScreen() == HomeScreen::SignIn ? qobject_cast<LoginPage*>(v->currentScreen()) : nullptr;
}

// Null on every screen but the shell, including before the client is launched, so callers can poll
// it as they do loginPage().
DesktopAssistantShell* Road::shell() const
{
    HomePageView* v = view();
    return v && v->shownScreen() == HomeScreen::Shell ? qobject_cast<DesktopAssistantShell*>(v->currentScreen())
                                                      : nullptr;
}

void Road::start()
{
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_TRUE(runUntil([&] { return loginPage() != nullptr; }, kStepGuardMs)) << describe();
    loginPage()->activateWindow();
}

// Plays a process end and a new start on the same machine: the secure store, the server and the
// proxy stay, while the window, the application and the log state are made anew. It does not wait
// for a screen, since either sign-in or the shell may follow; the caller waits for the one it
// expects.
void Road::restart()
{
    // The process ends: its log lines reach the files, its window and everything on it go.
    await(Log::flush(), kStepGuardMs);
    // The application lives in the window's object tree, so this pointer is cleared before the
    // window is destroyed and home() and view() answer null meanwhile.
    m_app = nullptr;
    m_shown.reset();
    m_window.reset();
    drainEvents();
    Log::resetForTesting();
    m_window = std::make_unique<QWidget>();
    m_window->resize(1280, 800);
    m_host.window = m_window.get();
    ASSERT_NO_FATAL_FAILURE(launch());
}

// Builds the entry's inputs and starts the client in the current window. It returns once the entry
// task has finished and the log store is open; which screen is shown is left to the caller.
void Road::launch()
{
    EntryInputs parts;
    // By default there is no update controller; the block below replaces this wiring only when
    // useUpdateEngine() was called.
    parts.updateWiring = [](ChannelHost*) -> Task<UpdateController*> { co_return nullptr; };
    if (m_updateEngine) {
        // A wiring per process start, as the process has one.
        m_updates = std::make_unique<UpdateWiring>(&activityRegistry(), [](ChannelHost* channels) {
            // The engine gets the same fixed package as the client below, so both see one version.
            // Its exit does nothing, because a real one would end the test process.
            WindowsUpdateEngine::Options o;
            o.package = std::make_shared<FixedPackageInfoSource>(PackageInfo { u"compass_mobile"_s, u"2.4.0"_s, u"58"_s });
            o.exit = [](int) { };
            return std::make_unique<WindowsUpdateEngine>(channels, o);
        });
        // The lambda holds a plain pointer, so m_updates must keep the wiring alive for as long as
        // the client may call it.
        parts.updateWiring = [updates = m_updates.get()](ChannelHost* channels) { return updates->ensureWindows(channels); };
    }
    // Media start-up is replaced by an empty function, so these runs do not initialise it.
    parts.initialiseMedia = [] { };
    parts.package = std::make_shared<FixedPackageInfoSource>(PackageInfo { u"compass_mobile"_s, u"2.4.0"_s, u"58"_s });
    // The log store is the real one: its files are what the log scan reads.
    parts.home.secureStore = m_secureStore;
    // The task is kept in a member because it is polled here and has to outlive this function;
    // restart() drops it before the window.
    m_shown = startEntry(m_host, std::move(parts));
    ASSERT_TRUE(runUntil([&] { return m_shown->isFinished(); }, kStepGuardMs));
    m_app = m_window->findChild<CompassMobileApp*>();
    ASSERT_NE(m_app, nullptr);
    EXPECT_EQ(m_window->windowTitle(), u"鹈鹕AI"_s);
    // The store may open after the entry task is done, so it is polled for. Without it logLines()
    // would find no files to read.
    EXPECT_TRUE(runUntil([] { return Log::hasStore(); }, kStepGuardMs)) << "the log files were opened";
}

// Does nothing when the CRM tab is already chosen. While waiting, the page is looked up again in
// each pass, so a page replaced by the tab change is not read through an old pointer.
void Road::chooseCrmSignIn()
{
    LoginPage* page = loginPage();
    ASSERT_NE(page, nullptr);
    if (page->model()->inputs().businessTab == LoginBusinessTab::Crm)
        return;
    auto* tab = page->findChild<QAbstractButton*>(u"login-business-tab-crm"_s);
    ASSERT_NE(tab, nullptr);
    QTest::mouseClick(tab, Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] {
        LoginPage* now = loginPage();
        return now && now->model()->inputs().businessTab == LoginBusinessTab::Crm;
    }));
    EXPECT_EQ(loginPage()->accountField()->placeholderText(), u"手机号"_s);
}

// Types the number, accepts the terms and asks for a code; an empty number stands for mobile().
// Needs the sign-in page to be shown and leaves it there, ready for enterCodeAndSignIn().
void Road::requestCode(const QString& number)
{
    LoginPage* page = loginPage();
    ASSERT_NE(page, nullptr);
    const QString typed = number.isEmpty() ? mobile() : number;
    page->accountField()->setFocus();
    QTest::keyClicks(page->accountField(), typed);
    // The model holds the bare digits, whatever grouping the field shows.
    EXPECT_EQ(page->model()->account(), typed);
    // The box is clicked only when unchecked, since a second click would take the consent back.
    if (!page->consentBox()->isChecked())
        QTest::mouseClick(page->consentBox(), Qt::LeftButton, {}, page->consentBox()->rect().center());
    ASSERT_TRUE(page->model()->legalAccepted());
    ASSERT_TRUE(page->sendCaptchaButton()->isEnabled());
    QTest::mouseClick(page->sendCaptchaButton(), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return !page->model()->isSendingCaptcha(); }, kStepGuardMs));
    ASSERT_EQ(page->model()->errorText(), std::nullopt);
    // The label is compared with the model's current countdown instead of a fixed number, so the
    // check holds at any second: a countdown of 59 expects "59s后重试".
    EXPECT_GT(page->model()->countdown(), 0);
    EXPECT_EQ(page->sendCaptchaButton()->text(), u"%1s后重试"_s.arg(page->model()->countdown()));
}

// Sends the sign-in by Enter or by the button and returns at once; waitForSignedIn() or
// waitForShell() checks the outcome.
void Road::enterCodeAndSignIn(bool withEnter)
{
    LoginPage* page = loginPage();
    ASSERT_NE(page, nullptr);
    page->secretField()->setFocus();
    // A field that already holds text is left alone, as typing would append to it; the next check
    // makes sure that text is the expected code.
    if (page->secretField()->text().isEmpty())
        QTest::keyClicks(page->secretField(), QString::fromLatin1(StandInServer::kSignInCode));
    EXPECT_EQ(page->model()->secretText(), QString::fromLatin1(StandInServer::kSignInCode));
    ASSERT_TRUE(page->loginButton()->isEnabled());
    if (withEnter)
        QTest::keyClick(page->secretField(), Qt::Key_Return);
    else
        QTest::mouseClick(page->loginButton(), Qt::LeftButton);
}

// State for a failure message. gtest evaluates a streamed message only when the assertion fails,
// so after a timed-out wait this shows where the client had got to.
std::string Road::describe() const
{
    QString out = u"screen "_s + QString::number(view() ? int(view()->shownScreen()) : -1);
    if (LoginPage* page = loginPage())
        out += u", sign-in error: "_s + page->model()->errorText().value_or(u"none"_s);
    // At most the last 30 lines: with 100 pending the slice starts at 70, with 12 at 0.
    out += u"\nrecent log lines:\n"_s + Log::pendingLines().mid(std::max<qsizetype>(0, Log::pendingLines().size() - 30)).join(u'\n');
    return out.toStdString();
}

void Road::waitForSignedIn()
{
    ASSERT_NO_FATAL_FAILURE(waitForSignedInAs(m_server->signInPerson(), {}));
}

void Road::waitForSignedInAs(const StandInPerson& person, const QStringList& expectedRooms)
{
    ASSERT_TRUE(runUntil([&] { return view() && view()->shownScreen() != HomeScreen::SignIn; }, kStepGuardMs))
        << describe();
    IdentityCoordinator* identity = home()->identity();
    ASSERT_TRUE(runUntil([&] { return identity->me().has_value(); }, kStepGuardMs)) << describe();
    EXPECT_EQ(identity->me()->principal.staffId, person.staffId);
    EXPECT_EQ(identity->selectedProviderCode(), BusinessProviderCode::Crm);
    ASSERT_TRUE(identity->providerRuntimeContext());
    EXPECT_EQ(identity->providerRuntimeContext()->displayName(), person.name);
    // The IM runtime has the stand-in's rooms, the latest message first.
    const auto rooms = [&] {
        QStringList ids;
        // A runtime, session or store that is not there yet gives an empty list, so the polls
        // below simply go on.
        const ImRuntimeSession* session = home()->imRuntime() ? home()->imRuntime()->current() : nullptr;
        if (session && session->store) {
            for (const ImRoomSummary& room : session->store->rooms())
                ids.append(room.roomId);
        }
        return ids;
    };
    const auto sorted = [](QStringList ids) {
        ids.sort();
        return ids;
    };
    // Only this case checks the order of the rooms. With samples or a given list, both sides are
    // sorted and only the set of ids has to agree.
    if (expectedRooms.isEmpty() && !m_samples) {
        ASSERT_TRUE(runUntil([&] { return rooms().size() == 3; }, kStepGuardMs)) << describe();
        EXPECT_EQ(rooms(), (QStringList { u"r-sample"_s, u"r-wang"_s, u"r-fabric"_s }));
        return;
    }
    if (expectedRooms.isEmpty()) {
        const QStringList all { u"r-sample"_s, u"r-wang"_s, u"r-fabric"_s, QString::fromLatin1(StandInSamples::kRoomId) };
        ASSERT_TRUE(runUntil([&] { return sorted(rooms()) == sorted(all); }, kStepGuardMs))
            << rooms().join(u',').toStdString() << "\n" << describe();
        return;
    }
    ASSERT_TRUE(runUntil([&] { return sorted(rooms()) == sorted(expectedRooms); }, kStepGuardMs))
        << rooms().join(u',').toStdString() << "\n" << describe();
}

void Road::waitForShell()
{
    ASSERT_NO_FATAL_FAILURE(waitForShellAs(m_server->signInPerson(), {}));
}

// Checks the identity and the rooms first, then waits for the shell, and ends with the window
// active so that key events can follow.
void Road::waitForShellAs(const StandInPerson& person, const QStringList& rooms)
{
    ASSERT_NO_FATAL_FAILURE(waitForSignedInAs(person, rooms));
    ASSERT_TRUE(runUntil([&] { return shell() != nullptr; }, kStepGuardMs)) << describe();
    EXPECT_EQ(shell()->inputs().displayName, person.name);
    ASSERT_NO_FATAL_FAILURE(focusWindow());
}

// The whole way from a fresh start to a filled sidebar. The rooms are in the store before the
// sidebar lists them, hence the last wait: three rows, or four when the samples add their room.
void Road::signInToShell()
{
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(chooseCrmSignIn());
    ASSERT_NO_FATAL_FAILURE(requestCode());
    ASSERT_NO_FATAL_FAILURE(enterCodeAndSignIn());
    ASSERT_NO_FATAL_FAILURE(waitForShell());
    const qsizetype rows = m_samples ? 4 : 3;
    ASSERT_TRUE(runUntil([&] { return shell()->imSidebar() && shell()->imSidebar()->shownRows().size() == rows; }))
        << describe();
}

void Road::focusWindow()
{
    // The offscreen platform keeps its focus window across the window's hide and show and
    // sends no activation then, so the application is told which window is active.
    if (m_window->isActiveWindow())
        return;
    m_window->activateWindow();
    QApplication::setActiveWindow(m_window.get());
    ASSERT_TRUE(runUntil([&] { return m_window->isActiveWindow(); })) << "the window takes the focus";
}

// Asks the sign-out question twice: Escape must leave everything as it was, Enter must end the
// session and clear the person's data. Needs the shell, and ends on the sign-in page.
void Road::signOut()
{
    DesktopAssistantShell* s = shell();
    ASSERT_NE(s, nullptr);
    // "退出登录" from the account menu; its question shows with the focus in it.
    const auto ask = [&](QAbstractButton*& confirm) {
        ASSERT_NO_FATAL_FAILURE(pressAccountMenuEntry(*this, u"退出登录"_s));
        ASSERT_TRUE(runUntil([&] {
            // The button can exist before it is visible, so both are waited for. It comes back
            // through a parameter because gtest's fatal assertions need a function that returns
            // void.
            confirm = m_window->findChild<QAbstractButton*>(u"dialog-confirm"_s);
            return confirm && confirm->isVisible();
        }));
        EXPECT_EQ(confirm->text(), u"退出"_s);
        QWidget* dialog = ModalRoute::of(confirm);
        ASSERT_NE(dialog, nullptr);
        // press() sends its key to whatever has the focus, so a key sent before the focus is
        // inside the dialog would miss the question.
        ASSERT_TRUE(runUntil([&] { return QApplication::focusWidget() && dialog->isAncestorOf(QApplication::focusWidget()); }))
            << "the focus is in the question: active " << m_window->isActiveWindow() << " aw "
            << (QApplication::activeWindow() ? QApplication::activeWindow()->metaObject()->className() : "none") << " fw "
            << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none");
    };
    const auto press = [&](Qt::Key key) {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr) << "active " << m_window->isActiveWindow();
        QTest::keyClick(focus, key);
    };

    // Escape keeps the person signed in.
    QAbstractButton* confirm = nullptr;
    ASSERT_NO_FATAL_FAILURE(ask(confirm));
    shot(u"sign_out_question"_s);
    // Closing may hide the button or delete it. The guarded pointer turns null on deletion, so the
    // wait below accepts either.
    QPointer<QAbstractButton> asked = confirm;
    ASSERT_NO_FATAL_FAILURE(press(Qt::Key_Escape));
    ASSERT_TRUE(runUntil([&] { return !asked || !asked->isVisible(); })) << "Escape closes the question";
    // Lets queued work run first, so that a sign-out wrongly started by Escape would show in the
    // checks that follow. The shell must be the very same object, not a rebuilt one.
    drainEvents();
    ASSERT_EQ(shell(), s) << "still signed in";
    EXPECT_TRUE(home()->identity()->providerRuntimeContext());

    // Enter signs out.
    ASSERT_NO_FATAL_FAILURE(ask(confirm));
    ASSERT_NO_FATAL_FAILURE(press(Qt::Key_Return));
    ASSERT_TRUE(runUntil([&] { return loginPage() != nullptr; }, kStepGuardMs));

    IdentityCoordinator* identity = home()->identity();
    EXPECT_FALSE(identity->me());
    EXPECT_FALSE(identity->appSession());
    EXPECT_FALSE(identity->providerRuntimeContext());
    EXPECT_FALSE(identity->principalNamespace());
    // Passes when there is no IM runtime at all or when it has no session left.
    EXPECT_FALSE(home()->imRuntime() && home()->imRuntime()->hasSession());
    EXPECT_TRUE(loginPage()->accountField()->text().isEmpty());
    EXPECT_TRUE(loginPage()->secretField()->text().isEmpty());
    // The installation's own id stays: it names this machine to the hub, not a person.
    for (const QString& key : m_secureStore->keys())
        EXPECT_FALSE(key != BeaconHubCredentialStore::installationIdKey() && (key.startsWith(u"pelican:session:"_s) || key.startsWith(u"pelican:beacon-hub:"_s)
            || key.startsWith(u"pelican:legacy:crm:"_s)))
            << key.toStdString();
}

// Waits for work that depends on the test clock: each pass polls for up to 200 ms of real time,
// then moves the clock one step. With a limit of 1000 and a step of 500 there are passes at 0, 500
// and 1000, so the clock moves 1500 in all before the last check. The step must be above zero, or
// the loop never reaches its limit.
bool Road::advanceUntil(const std::function<bool()>& done, qint64 limitMs, qint64 stepMs)
{
    for (qint64 waited = 0; waited <= limitMs; waited += stepMs) {
        if (test::runUntil(done, 200))
            return true;
        m_clock.advance(stepMs);
    }
    return done();
}

void Road::shot(const QString& step)
{
    // The gallery's render shows the window afresh, which costs it the activation and the
    // focus on this platform; the user's window keeps both.
    const bool active = m_window->isActiveWindow();
    // Guarded, because the widget may be gone by the time the picture is taken.
    const QPointer<QWidget> focus = QApplication::focusWidget();
    renderToGallery(*m_window, u"road_"_s + step);
    if (active) {
        ASSERT_NO_FATAL_FAILURE(focusWindow());
    }
    // Comes after the window is active again, since a widget has the keyboard focus only in the
    // active window.
    if (focus && !focus->hasFocus())
        focus->setFocus(Qt::OtherFocusReason);
}

// Collects every line the client logged, from the files and from memory. The files stay on disk
// across restart(), so lines from before it are included. Problems are reported with EXPECT, as
// gtest's fatal assertions cannot be used in a function that returns a value.
QStringList Road::logLines()
{
    await(Log::flush(), kStepGuardMs);
    QStringList lines;
    int files = 0;
    const QString dir = LogStore(PlatformPaths::applicationSupportDir()).rootDir();
    for (QDirIterator it(dir, { u"*.log"_s }, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        QFile file(it.next());
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
        lines += QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
        ++files;
    }
    // This check and the next keep the secret scan honest: with a wrong directory or empty files,
    // leakedSecrets() would find nothing and pass.
    EXPECT_GE(files, 1) << "no log file under " << dir.toStdString();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const QString& l) { return l.contains(u"[app] start"_s); }))
        << "the files hold the client's lines";
    return lines + Log::pendingLines();
}

// Returns the log lines that hold a secret the server has issued so far, so call it after the
// steps under test.
QStringList Road::leakedSecrets()
{
    QList<QRegularExpression> patterns;
    for (const QString& secret : m_server->issuedSecrets())
        patterns.append(secretPattern(secret));
    QStringList leaked;
    for (const QString& line : logLines()) {
        for (const QRegularExpression& pattern : patterns) {
            if (line.contains(pattern)) {
                leaked.append(line);
                // One match is enough; a line with two secrets is listed once.
                break;
            }
        }
    }
    return leaked;
}

void Road::expectNoSecretInTheLogs()
{
    const QStringList leaked = leakedSecrets();
    EXPECT_TRUE(leaked.isEmpty()) << leaked.join(u'\n').toStdString();
}

namespace {

/// The picture `png` served by the stand-in's document service, as a file message names it.
ImFileMeta servedPicture(Road& road, const QString& name, const QByteArray& png, QSize size)
{
    const QString url = road.server().servePicture(png, DocUploadClient::defaultBaseUrls().front().toString());
    ImFileMeta picture;
    // Takes everything after the first "id=", so a link ending in "?id=abc" gives "abc". The id
    // has to be the last part of the link.
    picture.docId = url.section(u"id="_s, 1);
    picture.url = url;
    picture.name = name;
    picture.size = png.size();
    picture.mime = u"image/png"_s;
    // The size is the caller's word; the picture's bytes are not read for it.
    picture.w = size.width();
    picture.h = size.height();
    return picture;
}

} // namespace

QString postPictureFromPeer(
    Road& road, const QString& roomId, qint64 staffId, const QString& name, const QByteArray& png, QSize size)
{
    const ImFileMeta picture = servedPicture(road, name, png, size);
    road.server().postFromPeer(roomId, staffId, picture.encode(), u"file"_s);
    return picture.url;
}

QString postBundleFromPeer(
    Road& road, const QString& roomId, qint64 staffId, const QString& name, const QByteArray& png, QSize size)
{
    const ImFileMeta picture = servedPicture(road, name, png, size);
    // The preview and the detail are separate texts describing the same two messages, a picture
    // and a reply. Names, wording and the count of 2 are written by hand, so change them together.
    const Json preview = Json::array({ Json { { "sender_display_name", "王芳" }, { "summary", "[图片]" } },
        Json { { "sender_display_name", "陈刚" }, { "summary", "色卡没问题，可以下单" } } });
    const Json items = Json::array({ Json { { "ordinal", 0 }, { "sender_display_name", "王芳" },
                                          { "sent_at", "2026-12-16T08:01:00Z" }, { "render_type", "file" },
                                          { "file_meta", picture.encodedObject() } },
        Json { { "ordinal", 1 }, { "sender_display_name", "陈刚" }, { "sent_at", "2026-12-16T08:02:00Z" },
            { "render_type", "text" }, { "text", "色卡没问题，可以下单" } } });
    const Json detail { { "title", "王芳和陈刚的聊天记录" }, { "count", 2 }, { "items", items } };
    road.server().postBundleFromPeer(
        roomId, staffId, u"王芳和陈刚的聊天记录"_s, json::writeCompact(preview), json::writeCompact(detail));
    return picture.url;
}

QString postVideoFromPeer(
    Road& road, const QString& roomId, qint64 staffId, const QString& name, const QByteArray& bytes, QSize size)
{
    static int videos = 0;
    // The counter lives as long as the process and is padded to four digits, so the first id ends
    // in 0001 and the twelfth in 0012. Each video thus gets a path of its own, even across several
    // roads.
    const QString fileId = u"52858907988664%1"_s.arg(++videos, 4, 10, QChar(u'0'));
    const QString path = u"/vod-"_s + fileId + u"/f0.mp4"_s;
    // The route is set before the message is posted, because the client may ask for the video as
    // soon as the message arrives.
    road.server().http().route("GET", path, FakeHttpReply::text(200, bytes, "video/mp4"));
    ImFileMeta video;
    video.vodFileId = fileId;
    video.url = u"https://"_s + vodMediaHost() + path;
    video.name = name;
    video.size = bytes.size();
    video.mime = u"video/mp4"_s;
    video.w = size.width();
    video.h = size.height();
    // A fixed length, whatever the given bytes hold.
    video.durationMs = 8000;
    road.server().postFromPeer(roomId, staffId, video.encode(), u"file"_s);
    return video.url;
}

RoomPage* roomPage(Road& road) { return road.shell() ? road.shell()->messagesPane()->roomPage() : nullptr; }

RoomChatController* roomController(Road& road)
{
    RoomPage* page = roomPage(road);
    return page ? page->controller() : nullptr;
}

// Opens the account menu and clicks the entry whose text equals the label exactly. The menu
// appears only after the button is clicked, so it is waited for.
void pressAccountMenuEntry(Road& road, const QString& label)
{
    DesktopAssistantShell* s = road.shell();
    ASSERT_NE(s, nullptr);
    DesktopAccountMenuButton* button = s->accountButton();
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return button->menu() != nullptr; }));
    QAbstractButton* entry = nullptr;
    for (QAbstractButton* e : button->menu()->entries()) {
        if (e->text() == label)
            entry = e;
    }
    ASSERT_NE(entry, nullptr) << label.toStdString();
    QTest::mouseClick(entry, Qt::LeftButton);
}

// Returns copies of the person's own rows with exactly this text, so a later change such as a new
// send state does not reach them; call it again on each poll. Empty when no room is open.
QList<RoomChatRow> myRowsWith(Road& road, const QString& text)
{
    QList<RoomChatRow> out;
    if (RoomChatController* room = roomController(road)) {
        for (const auto& row : *room->rows()) {
            if (row->mine && row->text == text)
                out.append(*row);
        }
    }
    return out;
}

// Covers only the items the timeline has widgets for at the moment, not the whole history. Items
// without a message row are skipped.
QList<RoomMessageRow*> builtRows(Road& road)
{
    QList<RoomMessageRow*> rows;
    RoomPage* page = roomPage(road);
    RoomTimelineView* timeline = page ? page->timeline() : nullptr;
    if (!timeline)
        return rows;
    for (int item : timeline->builtItems()) {
        QWidget* w = timeline->itemWidget(item);
        if (auto* row = w ? w->findChild<RoomMessageRow*>() : nullptr)
            rows.append(row);
    }
    return rows;
}

RoomComposerHost* composer(Road& road)
{
    RoomPage* page = roomPage(road);
    return page ? page->composerSlot()->findChild<RoomComposerHost*>() : nullptr;
}

// The panel comes back through a parameter because the fatal assertions need a void function. It
// is ready for typing only once its composer is visible.
void openAssistant(Road& road, DesktopAssistantPanel*& panel)
{
    DesktopAssistantShell* shell = road.shell();
    ASSERT_NE(shell, nullptr);
    auto* assistantItem = shell->findChild<QAbstractButton*>(u"desktop-workspace-assistant-segment"_s);
    ASSERT_NE(assistantItem, nullptr);
    QTest::mouseClick(assistantItem, Qt::LeftButton);
    panel = dynamic_cast<DesktopAssistantPanel*>(shell->inputs().assistant);
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(runUntil([&] { return panel->composer() && panel->composer()->isVisible(); })) << road.describe();
}

// Needs the shell to be shown already. Returns when the controller is on this room, its history is
// loaded and the composer exists, so a test can read rows or type straight away.
void openRoom(Road& road, const QString& roomId)
{
    DesktopImSidebar* sidebar = road.shell()->imSidebar();
    ASSERT_NE(sidebar, nullptr);
    auto* list = sidebar->list();
    QRect rect;
    // The list shows the room once the runtime fetched it.
    ASSERT_TRUE(runUntil([&] {
        // The rectangle is kept from the last pass, so the click below lands where the row was
        // when it was found.
        rect = list->rectOfKey(desktopImRowKey(conversationRowIdOf(roomId)));
        return rect.isValid();
    }, kStepGuardMs)) << roomId.toStdString();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
    ASSERT_TRUE(runUntil([&] { return roomController(road) && roomController(road)->roomId() == roomId; }))
        << road.describe();
    ASSERT_TRUE(runUntil([&] { return roomController(road)->historyLoaded(); }, 60000)) << road.describe();
    ASSERT_TRUE(runUntil([&] { return composer(road) != nullptr; }));
}

// Sends each character as a key press that carries only its text, with no key code.
// QTest::keyClicks goes through Latin-1, so it could not type Chinese. The events go straight to
// the editor, whether or not it got the focus.
void typeText(QWidget* editor, const QString& text)
{
    editor->setFocus();
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(editor, &press);
    }
    drainEvents();
}

} // namespace pelican::test
