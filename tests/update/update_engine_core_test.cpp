/*
 * Drives an update engine core through whole check cycles against a loopback server, a virtual
 * clock and a temporary storage root, then compares its snapshots, its files and the requests it
 * sent. A test scripts the server, builds a core with makeCore, starts it, moves the clock to the
 * next timer and waits in settle for the check with the expected revision to end. The state
 * handler appends each snapshot it receives to one list, and the install hook records its paths
 * and answers with a preset outcome. Server, clock, folders and both records are shared by all
 * cores of one test, so loops over cases clear or rewrite what the next case depends on.
 */
#include "update/update_engine_core.h"
#include "update/windows_update_engine.h"

#include <QDir>
#include <QFileInfo>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <algorithm>

#include "update_fixture.h"

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

using test::FakeHttpReply;

// The outcome is taken by value, so it lives in the coroutine frame and is fixed when the hook is
// called; a later change of installOutcome affects the next call, not this task. Keeping the
// coroutine outside the hook's lambda also means that it depends on no lambda captures.
Task<InstallOutcome> answerWith(InstallOutcome outcome) { co_return outcome; }

class UpdateEngineCoreTest : public test::UpdateFixture {
protected:
    // The defaults give a core of build 57 that passes the package check, draws 0.5 for every
    // jitter and accepts installers of up to 64 bytes. Tests override just the value they are
    // about.
    std::unique_ptr<UpdateEngineCore> makeCore(QString build = u"57"_s,
        QString packageName = u"compass_mobile"_s, std::deque<double> random = { 0.5 },
        qint64 limit = kLimit)
    {
        // The package check accepts one name, so any other packageName yields a refused core. The
        // two file name functions are those of the Windows engine, which is why the tests can
        // expect names such as pelican-setup-58.exe on disk.
        UpdateEngineCore::Inputs hooks {
            .packageCheck
            = [](const PackageInfo& info) { return info.packageName == u"compass_mobile"_s; },
            .installerFileName = &WindowsUpdateEngine::installerFileNameFor,
            .installerBuildNumber = &WindowsUpdateEngine::installerBuildNumber,
            .requestInstall =
                [this](QString path) {
                    // The path is recorded before the answer is made, so installPaths counts
                    // failed install requests too.
                    installPaths.append(path);
                    return answerWith(installOutcome);
                },
        };
        auto package = std::make_shared<FixedPackageInfoSource>(
            PackageInfo { std::move(packageName), u"2.3.0"_s, std::move(build) });
        // The FixedRandom is a temporary, but the function from source() shares ownership of its
        // values, so the core can keep drawing after this statement.
        auto core = std::make_unique<UpdateEngineCore>(settings(limit), std::move(hooks),
            std::move(package), test::FixedRandom(std::move(random)).source());
        // Set before the core is handed out, so the first snapshot published during start() is
        // recorded too. The handler writes into the fixture, so the core must not outlive the test
        // body.
        core->setStateChangedHandler([this](const UpdateSnapshot& s) { seen.push_back(s); });
        return core;
    }

    // Starts the core and runs its first check (30 s later) to its end.
    void startAndCheck(UpdateEngineCore& core)
    {
        // The start must have ended before the clock moves, because the 30 s timer has to be armed
        // to be reached by the advance.
        test::await(core.start());
        clock.advance(30'000);
        settle(core, 1);
    }

    // Waits for the end of the check numbered `revision`. The state alone would not do: after an
    // earlier check it is already settled, and the wait would end at once with the old result. A
    // failed wait prints the snapshot; the ASSERT returns from this function, not from the calling
    // test.
    void settle(UpdateEngineCore& core, qint64 revision)
    {
        ASSERT_TRUE(test::runUntil([&] {
            return core.snapshot().checkRevision == revision && isSettled(core.snapshot().state);
        })) << core.snapshot().toString().toStdString();
    }

    // Reduces the recorded snapshots to their states without merging repeats. A download may
    // publish Downloading several times as its progress moves, so exact lists suit checks that
    // download nothing.
    std::vector<UpdateState> states() const
    {
        std::vector<UpdateState> out;
        for (const auto& s : seen)
            out.push_back(s.state);
        return out;
    }

    // Snapshots from every core of the test, in order of arrival. Tests that look at the front or
    // at a whole sequence clear it first when an earlier core or check has already added to it.
    std::vector<UpdateSnapshot> seen;
    QStringList installPaths;
    // Read when the hook runs, so a test can change it between two updateNow() calls on the same
    // core.
    InstallOutcome installOutcome = InstallOutcome::Failed;
};

TEST_F(UpdateEngineCoreTest, RefusedPackageNeverStarts)
{
    // A core that starts would delete this file in its cleanup, so finding it at the end shows
    // that a refused core leaves the folder untouched.
    writeFile(updateDir() + u"/notes.txt"_s, "x");
    auto core = makeCore(u"57"_s, u"other_app"_s);
    test::await(core->start());
    EXPECT_FALSE(core->isActive());
    EXPECT_EQ(core->snapshot(), UpdateSnapshot::initial());
    EXPECT_EQ(clock.pendingTimers(), 0);
    EXPECT_EQ(test::await(core->updateNow()), UpdateNowResult::Unavailable);
    EXPECT_FALSE(test::await(core->checkForUpdatesInBackground()));
    // 5,000,000 ms lies beyond both the 30 s first check and the longest jittered period of
    // 4,200,000 ms, so any timer armed by mistake would have fired and reached the server.
    clock.advance(5000'000);
    EXPECT_EQ(server.requestCount(), 0);
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(updateDirEntries(), QStringList { u"notes.txt"_s });
}

TEST_F(UpdateEngineCoreTest, BuildNumberTextShapesTheCurrentVersion)
{
    // The feed offers the same build as the local one, so a known build ends in Latest without any
    // download and the cases differ in the parsing of the build text alone.
    serveFeed(feed(57, sha("x")));
    const struct {
        const char16_t* build;
        const char16_t* version;
        bool known;
    } cases[] = {
        { u" 57 ", u"2.3.0+57", true },
        { u"57", u"2.3.0+57", true },
        { u"", u"2.3.0", false },
        { u"  ", u"2.3.0", false },
        { u"57a", u"2.3.0+57a", false },
    };
    // Blanks around the build are trimmed, and an empty build leaves out the plus sign. For "57a"
    // the text still appears in the version shown, as 2.3.0+57a, but it is no number, so the check
    // fails before it asks the server.
    for (const auto& c : cases) {
        seen.clear();
        // The server counts requests over all cases, so the unknown builds are compared with the
        // count from before their own core.
        const int before = server.requestCount();
        auto core = makeCore(QString::fromUtf16(c.build));
        startAndCheck(*core);
        const UpdateSnapshot s = core->snapshot();
        EXPECT_EQ(s.currentVersion, QString::fromUtf16(c.version));
        EXPECT_EQ(seen.front().state, UpdateState::Idle);
        if (c.known) {
            EXPECT_EQ(s.state, UpdateState::Latest);
        } else {
            EXPECT_EQ(s.state, UpdateState::CheckFailed);
            EXPECT_EQ(s.failureKind, u"localVersionUnknown"_s);
            EXPECT_EQ(server.requestCount(), before) << "no feed request without a local build";
        }
    }
}

TEST_F(UpdateEngineCoreTest, FirstCheckAfterThirtySecondsThenJitteredPeriods)
{
    serveFeed(feed(57, sha("x")));
    // The first draw arms the first period (factor 5/6), the second the next (factor 7/6).
    auto core = makeCore(u"57"_s, u"compass_mobile"_s, { 0.0, 1.0 });
    test::await(core->start());
    EXPECT_EQ(core->snapshot().state, UpdateState::Idle);
    clock.advance(29'999);
    EXPECT_EQ(core->snapshot().checkRevision, 0);
    clock.advance(1);
    settle(*core, 1);
    EXPECT_EQ(requestsTo(kFeedPath), 1);

    // The period is armed at the start and not after the first check. 30,000 ms have already
    // passed, so the second check is due 2,970,000 ms later, at 3,600,000 × 5/6 = 3,000,000 ms.
    // Stopping 1 ms short proves that it does not come early.
    clock.advance(3'000'000 - 30'000 - 1);
    EXPECT_EQ(core->snapshot().checkRevision, 1);
    clock.advance(1);
    settle(*core, 2);

    // The second period runs from the previous tick: 3,600,000 × 7/6 = 4,200,000 ms. Virtual time
    // stands still while settle waits, so the length of a check adds nothing.
    clock.advance(4'200'000 - 1);
    EXPECT_EQ(core->snapshot().checkRevision, 2);
    clock.advance(1);
    settle(*core, 3);
    EXPECT_EQ(requestsTo(kFeedPath), 3);
    // The exact list also proves that each check publishes Checking once and Latest once, and that
    // Idle does not return between checks.
    EXPECT_EQ(states(),
        (std::vector { UpdateState::Idle, UpdateState::Checking, UpdateState::Latest,
            UpdateState::Checking, UpdateState::Latest, UpdateState::Checking,
            UpdateState::Latest }));
}

TEST_F(UpdateEngineCoreTest, EtagThenNotModifiedReusesTheCachedBody)
{
    // One reply for each of the five checks below, in order: body with ETag, 304, body without
    // ETag, 304, error. The blanks around the first ETag must be gone when the engine sends it
    // back.
    server.routeSequence("GET", kFeedPath,
        { FakeHttpReply::json(200, feed(57, sha("x"))).withHeader("ETag", " \"v1\" "),
            FakeHttpReply::text(304, ""), FakeHttpReply::json(200, feed(57, sha("x"))),
            FakeHttpReply::text(304, ""), FakeHttpReply::json(500, "{}") });
    auto core = makeCore();
    startAndCheck(*core);
    const auto first = server.lastRequest();
    EXPECT_FALSE(first.hasHeader("if-none-match"));
    // The feed address carries the current virtual time as `ts`, so requests made at different
    // times have different addresses.
    EXPECT_EQ(QUrlQuery(QString::fromLatin1(first.query)).queryItemValue(u"ts"_s),
        QString::number(clock.nowMillis()));
    ASSERT_TRUE(core->snapshot().lastSuccessfulCheckAt);

    // Moving the clock makes the time of this check differ from the first one, so the comparison
    // below can tell whether a 304 renews lastSuccessfulCheckAt.
    clock.advance(60'000);
    EXPECT_EQ(test::await(core->updateNow()), UpdateNowResult::Accepted);
    settle(*core, 2);
    EXPECT_EQ(server.lastRequest().header("if-none-match"), "\"v1\"");
    EXPECT_EQ(core->snapshot().state, UpdateState::Latest) << "304 with a cached body is a success";
    EXPECT_EQ(core->snapshot().lastSuccessfulCheckAt, clock.nowLocal());

    // A fresh body without ETag clears the cached ETag (the body stays cached).
    EXPECT_TRUE(test::await(core->checkForUpdatesInBackground()));
    settle(*core, 3);
    // The third request went out before its reply dropped the ETag, so it still carries the old
    // one. The fourth is the first request without the header.
    EXPECT_EQ(server.lastRequest().header("if-none-match"), "\"v1\"");
    EXPECT_TRUE(test::await(core->checkForUpdatesInBackground()));
    settle(*core, 4);
    EXPECT_FALSE(server.lastRequest().hasHeader("if-none-match"));
    // The reply was a 304 although no ETag had been sent. It still succeeds, because a cached body
    // is enough to answer from.
    EXPECT_EQ(core->snapshot().state, UpdateState::Latest);

    const auto lastSuccess = core->snapshot().lastSuccessfulCheckAt;
    clock.advance(60'000);
    EXPECT_TRUE(test::await(core->checkForUpdatesInBackground()));
    settle(*core, 5);
    EXPECT_EQ(core->snapshot().state, UpdateState::CheckFailed);
    EXPECT_EQ(core->snapshot().failureKind, u"network"_s);
    EXPECT_EQ(core->snapshot().lastSuccessfulCheckAt, lastSuccess)
        << "a failed check keeps the last success";
}

// A 304 here carries no ETag of its own. Unlike a fresh 200 without one, it must leave the cached
// ETag in place, or the third request would go out without the condition.
TEST_F(UpdateEngineCoreTest, NotModifiedAgainAndAgainKeepsAnsweringWithTheCachedBody)
{
    server.routeSequence("GET", kFeedPath,
        { FakeHttpReply::json(200, feed(57, sha("x"))).withHeader("ETag", "\"v1\""), FakeHttpReply::text(304, ""),
            FakeHttpReply::text(304, "") });
    auto core = makeCore();
    startAndCheck(*core);
    for (int check = 2; check <= 3; ++check) {
        clock.advance(60'000);
        EXPECT_TRUE(test::await(core->checkForUpdatesInBackground()));
        settle(*core, check);
        EXPECT_EQ(server.lastRequest().header("if-none-match"), "\"v1\"");
        EXPECT_EQ(core->snapshot().state, UpdateState::Latest) << "check " << check;
    }
}

TEST_F(UpdateEngineCoreTest, BrokenFeedsFailWithTheirKind)
{
    // Failures in getting or decoding the text count as network, and those in its content as
    // announcementMalformed. The server error carries a valid feed for build 58, so its status
    // alone makes it fail. Bytes that are not UTF-8 fall in the first group, text that is not JSON
    // in the second.
    const struct {
        const char* name;
        FakeHttpReply reply;
        const char16_t* kind;
    } cases[] = {
        { "304 without cache", FakeHttpReply::text(304, ""), u"network" },
        { "server error", FakeHttpReply::json(500, feed(58, sha("x"))), u"network" },
        { "not found", FakeHttpReply::text(404, "missing"), u"network" },
        { "malformed UTF-8", FakeHttpReply::json(200, "{\"version\":\"\xff\"}"), u"network" },
        { "truncated", FakeHttpReply::broken(feed(58, sha("x"))), u"network" },
        { "not JSON", FakeHttpReply::json(200, "<html>"), u"announcementMalformed" },
        { "build 0", FakeHttpReply::json(200, feed(0, sha("x"))), u"announcementMalformed" },
        { "short digest", FakeHttpReply::json(200, feed(58, "abc")), u"announcementMalformed" },
    };
    for (const auto& c : cases) {
        server.route("GET", kFeedPath, c.reply);
        auto core = makeCore();
        startAndCheck(*core);
        EXPECT_EQ(core->snapshot().state, UpdateState::CheckFailed) << c.name;
        EXPECT_EQ(core->snapshot().failureKind, QString::fromUtf16(c.kind)) << c.name;
        EXPECT_EQ(core->snapshot().lastSuccessfulCheckAt, std::nullopt) << c.name;
        // No version may be announced from a rejected feed, even where the reply body names a
        // valid build, as in the server error case.
        EXPECT_EQ(core->snapshot().availableVersion, std::nullopt) << c.name;
    }
}

TEST_F(UpdateEngineCoreTest, CurrentBuildIsLatestAndEmptiesTheUpdateDirectory)
{
    serveFeed(feed(57, sha("x")));
    auto core = makeCore();
    test::await(core->start());
    // Written after the start, because the cleanup there would already take the .part file and
    // would keep installer 58 as newer than 57. What disappears below is therefore removed by the
    // check that ended in Latest.
    writeFile(installerFile(58), "old");
    writeFile(updateDir() + u"/pelican-setup-58.exe.part"_s, "part");
    QDir().mkpath(updateDir() + u"/folder"_s);
    clock.advance(30'000);
    settle(*core, 1);
    EXPECT_EQ(core->snapshot().state, UpdateState::Latest);
    EXPECT_FALSE(core->snapshot().forceUpdate);
    EXPECT_EQ(updateDirEntries(), QStringList { u"folder"_s }) << "directories stay";
}

TEST_F(UpdateEngineCoreTest, CleanupAtStartKeepsOnlyNewerInstallers)
{
    // With build 57, installers up to and including 57 go and 58 stays. Without a local build
    // nothing can be called older, so all three installers stay. Partial files, foreign files and,
    // where file names are case sensitive, the name ending in .EXE go in both cases.
    const struct {
        const char16_t* build;
        QStringList kept;
    } cases[] = {
        { u"57", { u"folder"_s, u"pelican-setup-58.exe"_s } },
        { u"",
            { u"folder"_s, u"pelican-setup-56.exe"_s, u"pelican-setup-57.exe"_s,
                u"pelican-setup-58.exe"_s } },
    };
    for (const auto& c : cases) {
        for (const char16_t* name :
            { u"pelican-setup-56.exe", u"pelican-setup-57.exe", u"pelican-setup-58.exe",
                u"pelican-setup-58.exe.part", u"notes.txt", u"pelican-setup-58.EXE" })
            writeFile(updateDir() + u'/' + QString::fromUtf16(name), "x");
        QDir().mkpath(updateDir() + u"/folder"_s);
        auto core = makeCore(QString::fromUtf16(c.build));
        test::await(core->start());
        EXPECT_EQ(updateDirEntries(), c.kept) << QString::fromUtf16(c.build).toStdString();
        // The second case has to begin with an empty folder, or leftovers of the first would mix
        // with its own files.
        QDir(updateDir()).removeRecursively();
    }
}

// The first screen waits for the start: with no update folder it needs no worker's round trip.
TEST_F(UpdateEngineCoreTest, StartWithoutAnUpdateFolderEndsAtOnce)
{
    ASSERT_FALSE(QFileInfo::exists(updateDir()));
    auto core = makeCore();
    // The task is examined before anything waits on it. Awaiting it first would also let a start
    // that needs the event loop pass.
    auto started = core->start();
    EXPECT_TRUE(started.isReady());
    EXPECT_EQ(core->snapshot().state, UpdateState::Idle);
    EXPECT_FALSE(QFileInfo::exists(updateDir()));
}

// One installer download and its expected end. A chunked body declares no size, so its length is
// known only by counting the bytes as they arrive, and no progress can be reported for it.
struct DownloadCase {
    const char* name;
    QByteArray body;
    bool chunked;
    bool rightDigest;
    UpdateState state;
    const char16_t* kind; // nullptr: none
};

// The core fixture already derives from the test base class, so the parameter comes in through the
// interface alone; TestWithParam would bring in a second test base.
class InstallerDownloadTest : public UpdateEngineCoreTest,
                              public ::testing::WithParamInterface<DownloadCase> { };

TEST_P(InstallerDownloadTest, EndsInItsStateAndLeavesNoPartialFile)
{
    const DownloadCase& c = GetParam();
    // A wrong digest is still a well-formed one, being the hash of other bytes, so the feed is
    // accepted and the failure comes from verifying the installer.
    serveFeed(feed(58, c.rightDigest ? sha(c.body) : sha("other")));
    if (c.chunked) {
        // Both halves are under the limit even for 65 bytes, which split into 32 and 33, so the
        // limit has to apply to the sum of the chunks.
        const qsizetype half = c.body.size() / 2;
        server.route(
            "GET", kInstallerPath, FakeHttpReply::chunked({ c.body.left(half), c.body.mid(half) }));
    } else {
        server.route(
            "GET", kInstallerPath, FakeHttpReply::text(200, c.body, "application/octet-stream"));
    }
    auto core = makeCore();
    startAndCheck(*core);
    const UpdateSnapshot s = core->snapshot();
    EXPECT_EQ(s.state, c.state) << s.toString().toStdString();
    // A digest mismatch is told by VerifyFailed alone and has no failure kind, whereas an
    // oversized installer adds installerTooLarge.
    EXPECT_EQ(s.failureKind, c.kind ? std::optional(QString::fromUtf16(c.kind)) : std::nullopt);
    EXPECT_EQ(s.availableVersion, u"2.4.0+58"_s);
    EXPECT_EQ(s.progress, std::nullopt);
    const bool ready = c.state == UpdateState::ReadyToInstall;
    EXPECT_EQ(
        updateDirEntries(), ready ? QStringList { u"pelican-setup-58.exe"_s } : QStringList {});
    if (ready) {
        EXPECT_EQ(readFile(installerFile()), c.body);
    }
    // The installer request is the last one made. Asking for identity keeps the bytes on the wire
    // equal to the file, so that the declared size fits both the limit and the progress.
    EXPECT_EQ(server.lastRequest().header("accept-encoding"), "identity");

    // Progress only with a declared size, never falling, ending at 1.
    std::vector<double> progress;
    for (const auto& snapshot : seen) {
        if (snapshot.state == UpdateState::Downloading && snapshot.progress)
            progress.push_back(*snapshot.progress);
    }
    if (ready && !c.chunked) {
        ASSERT_FALSE(progress.empty());
        EXPECT_EQ(progress.back(), 1.0);
    }
    if (c.chunked) {
        EXPECT_TRUE(progress.empty());
    }
    // An empty list counts as sorted, so this also holds for cases without progress; the checks
    // above decide where progress has to exist.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
}

// 64 bytes is exactly the fixture's limit and must pass, 65 must fail. The oversized cases carry
// the right digest, so size is their sole reason to fail, and the wrong digest cases have 10
// bytes, far from the limit.
INSTANTIATE_TEST_SUITE_P(Cases, InstallerDownloadTest,
    ::testing::Values(DownloadCase { "exactLimitDeclared", QByteArray(64, 'i'), false, true,
                          UpdateState::ReadyToInstall, nullptr },
        DownloadCase { "exactLimitChunked", QByteArray(64, 'i'), true, true,
            UpdateState::ReadyToInstall, nullptr },
        DownloadCase { "oneByteOverDeclared", QByteArray(65, 'i'), false, true,
            UpdateState::VerifyFailed, u"installerTooLarge" },
        DownloadCase { "oneByteOverChunked", QByteArray(65, 'i'), true, true,
            UpdateState::VerifyFailed, u"installerTooLarge" },
        DownloadCase {
            "wrongDigest", QByteArray(10, 'i'), false, false, UpdateState::VerifyFailed, nullptr },
        DownloadCase { "wrongDigestChunked", QByteArray(10, 'i'), true, false,
            UpdateState::VerifyFailed, nullptr }),
    [](const auto& info) { return std::string(info.param.name); });

// A transfer that does not complete ends in CheckFailed, unlike a complete file that fails its
// verification. A 206 is refused although it is a success status, since it stands for just a part
// of the file.
TEST_F(UpdateEngineCoreTest, DownloadFailuresAreCheckFailures)
{
    const struct {
        const char* name;
        FakeHttpReply reply;
    } cases[] = {
        { "missing", FakeHttpReply::text(404, "no") },
        { "partial content", FakeHttpReply::text(206, "abc") },
        { "truncated", FakeHttpReply::broken(QByteArray(20, 'i')) },
    };
    for (const auto& c : cases) {
        serveFeed(feed(58, sha(QByteArray(20, 'i'))));
        server.route("GET", kInstallerPath, c.reply);
        auto core = makeCore();
        startAndCheck(*core);
        EXPECT_EQ(core->snapshot().state, UpdateState::CheckFailed) << c.name;
        EXPECT_EQ(core->snapshot().failureKind, u"downloadFailed"_s) << c.name;
        EXPECT_EQ(updateDirEntries(), QStringList {}) << c.name;
    }
}

TEST_F(UpdateEngineCoreTest, InstallerBehindRedirectsDownloadsForcedOrNot)
{
    const QByteArray body(30, 'r');
    // The first hop has a relative Location and the second an absolute one, so the two-hop case
    // has to resolve both forms.
    server.route("GET", u"/dl/latest"_s, FakeHttpReply::redirect(302, "/dl/mirror"));
    server.route("GET", u"/dl/mirror"_s,
        FakeHttpReply::redirect(307, server.url(kInstallerPath).toEncoded()));
    server.route("GET", kInstallerPath, FakeHttpReply::text(200, body, "application/octet-stream"));
    const QString marker = supportDir() + u"/update/force_update_state.json"_s;
    const struct {
        const char* name;
        const char16_t* address;
        bool force;
    } cases[] = {
        { "one hop", u"/dl/mirror", false },
        { "one hop forced", u"/dl/mirror", true },
        { "two hops forced", u"/dl/latest", true },
    };
    for (const auto& c : cases) {
        // An installer left by the previous case would be reused without a request, and the count
        // of downloads below would not rise. The marker goes too, so that its presence afterwards
        // comes from this case.
        QDir(updateDir()).removeRecursively();
        QFile::remove(marker);
        seen.clear();
        serveFeed(feed(58, sha(body), c.force, QString::fromUtf16(c.address)));
        // The server's log spans all cases, so each one is measured against the count before its
        // own core.
        const int downloads = requestsTo(kInstallerPath);
        auto core = makeCore();
        startAndCheck(*core);
        const UpdateSnapshot s = core->snapshot();
        EXPECT_EQ(s.state, UpdateState::ReadyToInstall)
            << c.name << ' ' << s.toString().toStdString();
        EXPECT_EQ(s.forceUpdate, c.force) << c.name;
        EXPECT_EQ(QFileInfo::exists(marker), c.force) << c.name;
        EXPECT_EQ(requestsTo(kInstallerPath), downloads + 1) << c.name;
        EXPECT_EQ(readFile(installerFile()), body) << c.name;
        // The size declared by the final answer drives the progress, not a hop's.
        const auto last = std::find_if(seen.rbegin(), seen.rend(), [](const UpdateSnapshot& x) {
            return x.state == UpdateState::Downloading && x.progress;
        });
        ASSERT_NE(last, seen.rend()) << c.name;
        EXPECT_EQ(last->progress, 1.0) << c.name;
    }
}

TEST_F(UpdateEngineCoreTest, AnswersThatAreNotStreamedAreBounded)
{
    // More than 1 MiB, then the server holds the rest back: only a bound ends the read.
    const auto endless = [](int status) {
        // The first chunk is 1,048,577 bytes, one more than 1 MiB. Nothing moves the virtual clock
        // while settle waits, so the timeout for a silent server cannot end the read in place of
        // the bound.
        FakeHttpReply reply = FakeHttpReply::chunked({ QByteArray((1 << 20) + 1, 'h'), "more" })
                                  .heldBetweenChunks();
        // Set afterwards, so that the same endless body can serve as an error answer or as a
        // redirect hop.
        reply.status = status;
        return reply;
    };
    const QByteArray body(30, 'r');
    const struct {
        const char* name;
        FakeHttpReply feed;
        FakeHttpReply installer;
        const char16_t* kind;
    } cases[] = {
        { "feed error", endless(500), FakeHttpReply::text(200, body), u"network" },
        { "feed redirect hop", endless(302).withHeader("Location", "/elsewhere"),
            FakeHttpReply::text(200, body), u"network" },
        { "installer redirect hop", FakeHttpReply::json(200, feed(58, sha(body))),
            endless(302).withHeader("Location", "/elsewhere"), u"downloadFailed" },
    };
    for (const auto& c : cases) {
        server.route("GET", kFeedPath, c.feed);
        server.route("GET", kInstallerPath, c.installer);
        auto core = makeCore();
        startAndCheck(*core);
        EXPECT_EQ(core->snapshot().state, UpdateState::CheckFailed) << c.name;
        EXPECT_EQ(core->snapshot().failureKind, QString::fromUtf16(c.kind)) << c.name;
        EXPECT_EQ(updateDirEntries(), QStringList {}) << c.name;
    }
}

TEST_F(UpdateEngineCoreTest, ProgressMovesInSteps)
{
    const QByteArray body(600'000, 'p');
    serveFeed(feed(58, sha(body)));
    server.route("GET", kInstallerPath, FakeHttpReply::text(200, body, "application/octet-stream"));
    // The fixture's 64 byte limit would reject this body, so the limit is raised to 1 MiB for the
    // 600,000 bytes.
    auto core = makeCore(u"57"_s, u"compass_mobile"_s, { 0.5 }, 1 << 20);
    startAndCheck(*core);
    ASSERT_EQ(core->snapshot().state, UpdateState::ReadyToInstall);
    std::vector<double> progress;
    for (const auto& s : seen) {
        if (s.state == UpdateState::Downloading && s.progress)
            progress.push_back(*s.progress);
    }
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 1.0);
    // Neighbouring values lie at least one percent apart, here 6,000 bytes, which bounds the
    // number of snapshots a large installer can cause. The 1e-12 absorbs rounding in the
    // subtraction.
    for (std::size_t i = 1; i < progress.size(); ++i)
        EXPECT_GE(progress[i] - progress[i - 1], 0.01 - 1e-12);
}

TEST_F(UpdateEngineCoreTest, SilentChunkEndsTheDownloadAfterFifteenSeconds)
{
    const QByteArray body(40, 's');
    serveFeed(feed(58, sha(body)));
    server.route("GET", kInstallerPath,
        FakeHttpReply::chunked({ body.left(20), body.mid(20) }).heldBetweenChunks());
    auto core = makeCore();
    test::await(core->start());
    clock.advance(30'000);
    // Waits until the first 20 bytes are in the partial file and the server holds back the rest.
    // Moving the clock earlier could run out the time before that chunk had arrived, and the test
    // would measure something else.
    ASSERT_TRUE(test::runUntil([&] {
        return server.waiting() == 1 && QFileInfo(installerFile() + u".part"_s).size() == 20;
    }));
    // The limit applies to the silence after a chunk: at 14,999 ms the download is still running,
    // at 15,000 ms it fails and its partial file is removed.
    clock.advance(14'999);
    EXPECT_EQ(core->snapshot().state, UpdateState::Downloading);
    clock.advance(1);
    settle(*core, 1);
    EXPECT_EQ(core->snapshot().state, UpdateState::CheckFailed);
    EXPECT_EQ(core->snapshot().failureKind, u"downloadFailed"_s);
    EXPECT_EQ(updateDirEntries(), QStringList {});
}

TEST_F(UpdateEngineCoreTest, InstallerAlreadyInPlaceIsReusedOrReplaced)
{
    const QByteArray body(30, 'r');
    // The digest is announced in upper case, so the comparison with the file's hash must ignore
    // case.
    serveFeed(feed(58, sha(body).toUpper()));
    server.route("GET", kInstallerPath, FakeHttpReply::text(200, body, "application/octet-stream"));

    auto core = makeCore();
    test::await(core->start());
    writeFile(installerFile(), body);
    clock.advance(30'000);
    settle(*core, 1);
    EXPECT_EQ(core->snapshot().state, UpdateState::ReadyToInstall);
    // The file in place already has the announced digest, so the check goes from Found straight to
    // ReadyToInstall without asking for the installer.
    EXPECT_EQ(requestsTo(kInstallerPath), 0);
    EXPECT_EQ(states(),
        (std::vector { UpdateState::Idle, UpdateState::Checking, UpdateState::Found,
            UpdateState::ReadyToInstall }));

    writeFile(installerFile(), "tampered");
    EXPECT_EQ(test::await(core->checkForUpdatesInBackground()), false) << "ready is busy";
    seen.clear();
    // This answer to an install request makes the core run a new check instead of reporting a
    // failure. The check hashes the changed file again, finds a mismatch and downloads the
    // installer, which is why the revision becomes 2 and the call returns Accepted.
    installOutcome = InstallOutcome::InvalidArtifact;
    EXPECT_EQ(test::await(core->updateNow()), UpdateNowResult::Accepted);
    settle(*core, 2);
    EXPECT_EQ(installPaths, QStringList { installerFile() });
    EXPECT_EQ(core->snapshot().state, UpdateState::ReadyToInstall);
    EXPECT_EQ(requestsTo(kInstallerPath), 1) << "the tampered installer was downloaded again";
    EXPECT_EQ(readFile(installerFile()), body);
    EXPECT_EQ(seen.front().state, UpdateState::Checking);
}

TEST_F(UpdateEngineCoreTest, InstallOutcomesMapToAnswers)
{
    const QByteArray body(30, 'r');
    serveFeed(feed(58, sha(body)));
    auto core = makeCore();
    test::await(core->start());
    // The installer is put in place by hand, so the test needs no route for it and reaches
    // ReadyToInstall without a download.
    writeFile(installerFile(), body);
    clock.advance(30'000);
    settle(*core, 1);
    ASSERT_EQ(core->snapshot().state, UpdateState::ReadyToInstall);

    installOutcome = InstallOutcome::Failed;
    EXPECT_EQ(test::await(core->updateNow()), UpdateNowResult::InstallFailed);
    EXPECT_EQ(core->snapshot().state, UpdateState::ReadyToInstall) << "the user may try again";
    installOutcome = InstallOutcome::PermissionRequired;
    EXPECT_EQ(test::await(core->updateNow()), UpdateNowResult::InstallPermissionRequired);
    // Both calls reached the install hook, and neither started a new check, as the unchanged
    // revision shows.
    EXPECT_EQ(installPaths.size(), 2);
    EXPECT_EQ(core->snapshot().checkRevision, 1);
}

TEST_F(UpdateEngineCoreTest, UpdateNowWhileACycleRunsIsAlreadyUpdating)
{
    const QByteArray body(30, 'r');
    // Both replies are held until release(), which stops the cycle once in Checking and once in
    // Downloading, so the calls in between meet a running check for certain.
    server.route("GET", kFeedPath, FakeHttpReply::json(200, feed(58, sha(body))).held());
    server.route(
        "GET", kInstallerPath, FakeHttpReply::text(200, body, "application/octet-stream").held());
    auto core = makeCore();
    test::await(core->start());
    clock.advance(30'000);
    ASSERT_TRUE(test::runUntil([&] { return server.waiting() == 1; }));
    EXPECT_EQ(core->snapshot().state, UpdateState::Checking);
    EXPECT_EQ(test::await(core->updateNow()), UpdateNowResult::AlreadyUpdating);
    EXPECT_FALSE(test::await(core->checkForUpdatesInBackground()));
    server.release();
    // The state is tested along with the held request, so that it is surely the installer's and
    // not the feed's.
    ASSERT_TRUE(test::runUntil([&] {
        return server.waiting() == 1 && core->snapshot().state == UpdateState::Downloading;
    }));
    EXPECT_EQ(test::await(core->updateNow()), UpdateNowResult::AlreadyUpdating);
    server.release();
    settle(*core, 1);
    EXPECT_EQ(core->snapshot().state, UpdateState::ReadyToInstall);
    // The refused calls were not queued either: one cycle ran, and no second one follows it.
    EXPECT_EQ(core->snapshot().checkRevision, 1);
}

TEST_F(UpdateEngineCoreTest, PendingMarkerForcesAnImmediateCheck)
{
    // A marker for build 58 is newer than the local 57 and forces the update. One for 57 has been
    // fulfilled by the installed build, so the core starts as usual. A marker that cannot be read
    // counts as pending, so damage to the file does not lift the force.
    const struct {
        const char* name;
        QByteArray marker;
        bool forced;
    } cases[] = {
        { "pending newer", R"({"schemaVersion":1,"buildNumber":58})", true },
        { "pending installed", R"({"schemaVersion":1,"buildNumber":57})", false },
        { "unreadable", "{", true },
    };
    serveFeed(feed(57, sha("x")));
    for (const auto& c : cases) {
        seen.clear();
        writeFile(supportDir() + u"/update/force_update_state.json"_s, c.marker);
        auto core = makeCore();
        test::await(core->start());
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.front().state, c.forced ? UpdateState::Checking : UpdateState::Idle)
            << c.name;
        EXPECT_EQ(seen.front().forceUpdate, c.forced) << c.name;
        if (c.forced) {
            // The clock has not moved since the start, so this check did not wait for the usual 30
            // seconds.
            settle(*core, 1);
            EXPECT_EQ(core->snapshot().state, UpdateState::Latest);
            EXPECT_FALSE(core->snapshot().forceUpdate);
            EXPECT_FALSE(QFileInfo::exists(supportDir() + u"/update/force_update_state.json"_s))
                << "a current build clears the marker";
        } else {
            EXPECT_EQ(core->snapshot().checkRevision, 0) << c.name;
        }
    }
}

TEST_F(UpdateEngineCoreTest, ForcedBuildSavesTheMarkerOrFails)
{
    const QByteArray body(30, 'r');
    serveFeed(feed(58, sha(body), true));
    server.route("GET", kInstallerPath, FakeHttpReply::text(200, body, "application/octet-stream"));
    {
        // This core lives in its own block, so it is gone before the folder of its marker is
        // replaced below.
        auto core = makeCore();
        startAndCheck(*core);
        EXPECT_EQ(core->snapshot().state, UpdateState::ReadyToInstall);
        EXPECT_TRUE(core->snapshot().forceUpdate);
        EXPECT_EQ(readFile(supportDir() + u"/update/force_update_state.json"_s),
            QByteArray(R"({"schemaVersion":1,"buildNumber":58})"));
    }
    // The marker cannot be written: "update" under the support directory is a file.
    QDir(supportDir() + u"/update"_s).removeRecursively();
    writeFile(supportDir() + u"/update"_s, "x");
    auto core = makeCore();
    startAndCheck(*core);
    // Installer 58 from the first core is still in the cache folder, yet the check does not end in
    // ReadyToInstall: a forced build is not offered unless its marker could be saved. The version
    // is known all the same, because the feed had been read.
    EXPECT_EQ(core->snapshot().state, UpdateState::CheckFailed);
    EXPECT_EQ(core->snapshot().failureKind, u"forceStatePersistenceFailed"_s);
    EXPECT_EQ(core->snapshot().availableVersion, u"2.4.0+58"_s);
}

TEST_F(UpdateEngineCoreTest, ForcedRetriesDoubleAndResetAfterSuccess)
{
    writeFile(supportDir() + u"/update/force_update_state.json"_s,
        R"({"schemaVersion":1,"buildNumber":58})");
    server.route("GET", kFeedPath, FakeHttpReply::json(500, "{}"));
    auto core = makeCore(); // the fixed factor 0.5 puts every retry at its base delay
    test::await(core->start());
    settle(*core, 1);
    // Each failure doubles the wait, so revisions 2, 3 and 4 come after 45, 90 and 180 seconds.
    // The next wait is 360 seconds, and the check after it is revision 5.
    for (const qint64 delay : { 45'000, 90'000, 180'000 }) {
        const qint64 revision = core->snapshot().checkRevision;
        clock.advance(delay - 1);
        EXPECT_EQ(core->snapshot().checkRevision, revision) << delay;
        clock.advance(1);
        settle(*core, revision + 1);
        EXPECT_EQ(core->snapshot().state, UpdateState::CheckFailed);
        EXPECT_TRUE(core->snapshot().forceUpdate);
    }
    serveFeed(feed(57, sha("x")));
    clock.advance(360'000);
    settle(*core, 5);
    EXPECT_EQ(core->snapshot().state, UpdateState::Latest);
    EXPECT_FALSE(core->snapshot().forceUpdate);

    // Not forced any more: a failure is not retried before the periodic check.
    server.route("GET", kFeedPath, FakeHttpReply::json(500, "{}"));
    EXPECT_TRUE(test::await(core->checkForUpdatesInBackground()));
    settle(*core, 6);
    // Longer than any retry delay seen above. Together with the 675,000 ms already spent it makes
    // 1,675,000 ms, still short of the shortest period of 3,000,000 ms, so neither a retry nor a
    // periodic check may raise the revision.
    clock.advance(1'000'000);
    EXPECT_EQ(core->snapshot().checkRevision, 6);
}

TEST_F(UpdateEngineCoreTest, ForcedRetryJitterStaysWithinTwentyPercent)
{
    for (const double r : { 0.0, 1.0 }) {
        // The marker makes the core forced from its start, and so its failures are retried at all.
        writeFile(supportDir() + u"/update/force_update_state.json"_s,
            R"({"schemaVersion":1,"buildNumber":58})");
        server.route("GET", kFeedPath, FakeHttpReply::json(500, "{}"));
        auto core = makeCore(u"57"_s, u"compass_mobile"_s, { r });
        test::await(core->start());
        settle(*core, 1);
        // The base delay of 45,000 ms is scaled by 0.8 for a draw of 0 and by 1.2 for a draw of 1,
        // giving 36,000 and 54,000 ms.
        const qint64 delay = r == 0.0 ? 36'000 : 54'000;
        clock.advance(delay - 1);
        EXPECT_EQ(core->snapshot().checkRevision, 1) << r;
        clock.advance(1);
        settle(*core, 2);
    }
}

} // namespace
} // namespace pelican
