/*
 * Checks the update code's value types and pure functions by feeding them fixed input and
 * comparing the result. The two readers treat bad input in opposite ways: the announcement parser
 * refuses a whole feed over one broken rule, while the snapshot reader replaces a bad value with a
 * default and keeps the rest. The remaining tests fix the state names and order, the installer
 * file names and the title shown for a found version. The tests share only the builders at the
 * top, which produce feed text from fragments of JSON members, so each test can run alone and in
 * any order.
 */
#include "core/codec_value.h"
#include "update/announcement.h"
#include "update/update_snapshot.h"
#include "update/update_store.h"
#include "update/windows_update_engine.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

// Meets the digest rule at its exact length: 64 hexadecimal digits. The refusal cases cut it to 63
// or swap its last digit.
const QByteArray kSha(64, 'a');

// Adds only the outer braces, so callers must place the commas between members themselves.
QByteArray feed(const QByteArray& members) { return "{" + members + "}"; }

// The text ends without a comma, so a caller can append further members starting with one. The
// spaces around the version are deliberate: they make the trimming visible.
QByteArray validMembers()
{
    return R"("version":" 2.4.0 ","buildNumber":60,"changelog":"","forceUpdate":false,)"
           R"("windows":{"url":"https://dl.example/pelican-setup-60.exe","sha256":")"
        + kSha + R"("})";
}

TEST(UpdateStateTest, OrderAndNamesAreTheContract)
{
    // Both the integer value and the name are compared, so inserting or reordering an enumerator
    // fails here even if the names still match.
    const struct {
        UpdateState state;
        int position;
        const char16_t* name;
        bool busy;
    } cases[] = {
        { UpdateState::Idle, 0, u"idle", false },
        { UpdateState::Checking, 1, u"checking", true },
        { UpdateState::Found, 2, u"found", true },
        { UpdateState::Downloading, 3, u"downloading", true },
        { UpdateState::ReadyToInstall, 4, u"readyToInstall", true },
        { UpdateState::Latest, 5, u"latest", false },
        { UpdateState::CheckFailed, 6, u"checkFailed", false },
        { UpdateState::VerifyFailed, 7, u"verifyFailed", false },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(int(c.state), c.position);
        EXPECT_EQ(updateStateName(c.state), QString::fromUtf16(c.name));
        EXPECT_EQ(parseUpdateState(QString::fromUtf16(c.name)), c.state);
        EXPECT_EQ(isBusyUpdateState(c.state), c.busy);
    }
    // Names match by exact case, and empty text yields no state rather than falling back to Idle.
    EXPECT_EQ(parseUpdateState(u"Idle"_s), std::nullopt);
    EXPECT_EQ(parseUpdateState(u""_s), std::nullopt);
}

TEST(AnnouncementTest, ParsesTheValidFeedAndTrimsTheVersion)
{
    // The extra member shows that unknown keys are ignored rather than refused.
    const auto a = Announcement::parse(feed(validMembers() + R"(,"other":[1,2])"));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->version, u"2.4.0"_s);
    EXPECT_EQ(a->buildNumber, 60);
    EXPECT_EQ(a->url, u"https://dl.example/pelican-setup-60.exe"_s);
    EXPECT_EQ(a->sha256, QString::fromLatin1(kSha));
    EXPECT_FALSE(a->forceUpdate);
    // Covers the accepted variants the first feed lacks: plain http, upper-case hexadecimal
    // digits, a version without dots and a forced update.
    EXPECT_TRUE(Announcement::parse(feed(
        R"("version":"1","buildNumber":1,"changelog":"x","forceUpdate":true,"windows":{"url":"http://h/x","sha256":")"
        + QByteArray(32, 'F') + QByteArray(32, '0') + R"("})")));
}

TEST(AnnouncementTest, RefusesEveryBrokenRule)
{
    // A correct windows object, so the cases that append it can fail only through the member they
    // break.
    const QByteArray w = R"("windows":{"url":"https://h/x","sha256":")" + kSha + R"("})";
    // Leaves out the build number because each case using this prefix supplies its own; the cases
    // that break another leading member spell out the whole list.
    const QByteArray base = R"("version":"2.4.0","changelog":"","forceUpdate":false,)";
    // The build number must be written as a plain positive integer: 12.0 and 1e2 have whole values
    // and are still refused. The two digest cases separate length from content, as 63 digits are
    // too short, while 63 digits plus "g" have the right length but a character outside
    // hexadecimal. Near the end, a valid feed followed by "x" shows that trailing text spoils the
    // whole body.
    const QByteArray cases[] = {
        feed(base + R"("buildNumber":0,)" + w),
        feed(base + R"("buildNumber":-1,)" + w),
        feed(base + R"("buildNumber":12.5,)" + w),
        feed(base + R"("buildNumber":12.0,)" + w),
        feed(base + R"("buildNumber":1e2,)" + w),
        feed(base + R"("buildNumber":"60",)" + w),
        feed(R"("version":"2.4.0","buildNumber":60,"forceUpdate":false,)" + w),
        feed(R"("version":"2.4.0","buildNumber":60,"changelog":"","forceUpdate":"false",)" + w),
        feed(R"("version":"  ","buildNumber":60,"changelog":"","forceUpdate":false,)" + w),
        feed(R"("version":7,"buildNumber":60,"changelog":"","forceUpdate":false,)" + w),
        feed(base + R"("buildNumber":60,"windows":{"url":"ftp://h/x","sha256":")" + kSha + R"("})"),
        feed(base + R"("buildNumber":60,"windows":{"url":"https://h/x","sha256":")" + kSha.left(63)
            + R"("})"),
        feed(base + R"("buildNumber":60,"windows":{"url":"https://h/x","sha256":")" + kSha.left(63)
            + R"(g"})"),
        feed(base + R"("buildNumber":60,"windows":[])"),
        "[]",
        "not json",
        feed(validMembers()) + "x",
        "",
    };
    for (const QByteArray& body : cases)
        EXPECT_FALSE(Announcement::parse(body)) << body.constData();
}

TEST(UpdateSnapshotTest, InitialAndTextForm)
{
    UpdateSnapshot s = UpdateSnapshot::initial();
    EXPECT_EQ(s.availability, UpdateAvailability::Unavailable);
    EXPECT_EQ(s.state, UpdateState::Idle);
    EXPECT_TRUE(s.currentVersion.isEmpty());
    EXPECT_EQ(s.checkRevision, 0);
    EXPECT_FALSE(s.forceUpdate);
    s.availability = UpdateAvailability::Available;
    s.state = UpdateState::Downloading;
    s.currentVersion = u"2.3.0+57"_s;
    s.availableVersion = u"2.4.0+58"_s;
    s.progress = 0.5;
    s.checkRevision = 3;
    // An absent failure kind is printed as null. The force flag and the time of the last
    // successful check do not appear in this text.
    EXPECT_EQ(s.toString(),
        u"UpdateSnapshot(availability: available, state: downloading, currentVersion: 2.3.0+57, "
        "availableVersion: 2.4.0+58, progress: 0.5, checkRevision: 3, failureKind: null)"_s);

    // The failure copy changes the state but carries over the availability, the version found and
    // the revision, so a failed check does not erase what was known before.
    const UpdateSnapshot failed = s.failureCopy();
    EXPECT_EQ(failed.state, UpdateState::CheckFailed);
    EXPECT_EQ(failed.availability, UpdateAvailability::Available);
    EXPECT_EQ(failed.availableVersion, s.availableVersion);
    EXPECT_EQ(failed.checkRevision, 3);
}

TEST(UpdateSnapshotTest, FromMapReadsEachKeyLeniently)
{
    // Several values are out of shape on purpose: progress 1.5 is clamped to 1.0, revision 4.9
    // loses its fraction and becomes 4, and an empty failure kind reads as none.
    const CodecMap full {
        { CodecValue(u"state"_s), CodecValue(u"readyToInstall"_s) },
        { CodecValue(u"availability"_s), CodecValue(u"available"_s) },
        { CodecValue(u"currentVersion"_s), CodecValue(u"2.3.0+57"_s) },
        { CodecValue(u"availableVersion"_s), CodecValue(u"2.4.0+58"_s) },
        { CodecValue(u"progress"_s), CodecValue(1.5) },
        { CodecValue(u"lastSuccessfulCheckAt"_s), CodecValue(qint64(1767294245123)) },
        { CodecValue(u"checkRevision"_s), CodecValue(4.9) },
        { CodecValue(u"failureKind"_s), CodecValue(u""_s) },
        { CodecValue(u"forceUpdate"_s), CodecValue(true) },
    };
    const UpdateSnapshot s = UpdateSnapshot::fromMap(CodecValue(full));
    EXPECT_EQ(s.state, UpdateState::ReadyToInstall);
    EXPECT_EQ(s.availability, UpdateAvailability::Available);
    EXPECT_EQ(s.currentVersion, u"2.3.0+57"_s);
    EXPECT_EQ(s.availableVersion, u"2.4.0+58"_s);
    EXPECT_EQ(s.progress, 1.0);
    ASSERT_TRUE(s.lastSuccessfulCheckAt);
    EXPECT_EQ(s.lastSuccessfulCheckAt->toMSecsSinceEpoch(), 1767294245123);
    // Milliseconds since the epoch name an instant; the reader must present it in local time.
    EXPECT_EQ(s.lastSuccessfulCheckAt->timeSpec(), Qt::LocalTime);
    EXPECT_EQ(s.checkRevision, 4);
    EXPECT_EQ(s.failureKind, std::nullopt);
    EXPECT_TRUE(s.forceUpdate);

    // Supplies a valid state and availability around the key under test, because an unknown state
    // would turn the whole snapshot into a failure and hide how that key was read.
    const auto one = [](const char16_t* key, CodecValue value) {
        return UpdateSnapshot::fromMap(
            CodecValue(CodecMap { { CodecValue(u"state"_s), CodecValue(u"idle"_s) },
                { CodecValue(u"availability"_s), CodecValue(u"available"_s) },
                { CodecValue(QString::fromUtf16(key)), std::move(value) } }));
    };
    // NaN has no place in the range, so it gives no progress, whereas -2 is clamped to 0.0.
    // Numeric text is not converted.
    EXPECT_EQ(one(u"progress", CodecValue(std::nan(""))).progress, std::nullopt);
    EXPECT_EQ(one(u"progress", CodecValue(qint32(-2))).progress, 0.0);
    EXPECT_EQ(one(u"progress", CodecValue(u"0.5"_s)).progress, std::nullopt);
    EXPECT_EQ(one(u"checkRevision", CodecValue(u"7"_s)).checkRevision, 0);
    // 1e300 fits no integer type, so the revision falls back to 0 instead of going through an
    // overflowing conversion.
    EXPECT_EQ(one(u"checkRevision", CodecValue(1e300)).checkRevision, 0);
    EXPECT_EQ(one(u"checkRevision", CodecValue(qint32(9))).checkRevision, 9);
    EXPECT_EQ(one(u"currentVersion", CodecValue(qint32(9))).currentVersion, QString());
    EXPECT_EQ(one(u"forceUpdate", CodecValue(u"true"_s)).forceUpdate, false);
    EXPECT_EQ(one(u"failureKind", CodecValue(u"network"_s)).failureKind, u"network"_s);
    // Text without an offset is read as local time, which is what this QDateTime constructor also
    // assumes.
    EXPECT_EQ(
        one(u"lastSuccessfulCheckAt", CodecValue(u"2026-01-02T03:04:05"_s)).lastSuccessfulCheckAt,
        QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5)));
    EXPECT_EQ(one(u"lastSuccessfulCheckAt", CodecValue(u"yesterday"_s)).lastSuccessfulCheckAt,
        std::nullopt);
    // A boolean does not pass as the number 1, while a fractional count is cut to whole
    // milliseconds: 2000.9 becomes 2000.
    EXPECT_EQ(one(u"lastSuccessfulCheckAt", CodecValue(true)).lastSuccessfulCheckAt, std::nullopt);
    EXPECT_EQ(one(u"lastSuccessfulCheckAt", CodecValue(2000.9)).lastSuccessfulCheckAt,
        QDateTime::fromMSecsSinceEpoch(2000, Qt::LocalTime));
}

TEST(UpdateSnapshotTest, FromMapWithAnUnknownStateIsAnUnavailableFailure)
{
    // Each row claims to be available, so the Unavailable result can come only from the unreadable
    // state. The number 5 is the position of Latest, yet it is refused because states travel by
    // name.
    const struct {
        CodecValue state;
        const char16_t* availability;
    } cases[] = {
        { CodecValue(u"installing"_s), u"available" },
        { CodecValue(u"Latest"_s), u"available" },
        { CodecValue(qint32(5)), u"available" },
        { CodecValue(), u"available" },
    };
    for (const auto& c : cases) {
        const UpdateSnapshot s = UpdateSnapshot::fromMap(CodecValue(CodecMap {
            { CodecValue(u"state"_s), c.state },
            { CodecValue(u"availability"_s), CodecValue(QString::fromUtf16(c.availability)) } }));
        EXPECT_EQ(s.state, UpdateState::CheckFailed) << c.state.debugText().toStdString();
        EXPECT_EQ(s.availability, UpdateAvailability::Unavailable);
    }
    const UpdateSnapshot notMap = UpdateSnapshot::fromMap(CodecValue(u"x"_s));
    EXPECT_EQ(notMap.state, UpdateState::CheckFailed);
    // The reverse does not hold: a misspelt availability becomes Unavailable but leaves a readable
    // state untouched.
    const UpdateSnapshot other = UpdateSnapshot::fromMap(
        CodecValue(CodecMap { { CodecValue(u"state"_s), CodecValue(u"latest"_s) },
            { CodecValue(u"availability"_s), CodecValue(u"Available"_s) } }));
    EXPECT_EQ(other.state, UpdateState::Latest);
    EXPECT_EQ(other.availability, UpdateAvailability::Unavailable);
}

TEST(InstallerNamingTest, NameOfABuildReadsBackAndNothingElseDoes)
{
    EXPECT_EQ(WindowsUpdateEngine::installerFileNameFor(58), u"pelican-setup-58.exe"_s);
    EXPECT_EQ(WindowsUpdateEngine::installerBuildNumber(u"pelican-setup-58.exe"_s), 58);
    // Leading zeros are accepted, so a number read back does not always rebuild the same file
    // name: 007 gives 7, whose name has no zeros.
    EXPECT_EQ(WindowsUpdateEngine::installerBuildNumber(u"pelican-setup-007.exe"_s), 7);
    // The whole name must match, including case, so prefixes and suffixes such as ".part" are
    // refused. Digits must be ASCII, which rules out the Arabic-Indic ones, and twenty nines
    // exceed even a 64-bit integer.
    const char16_t* refused[] = {
        u"pelican-setup-58.EXE",
        u"pelican-setup-.exe",
        u"xpelican-setup-58.exe",
        u"pelican-setup-58.exe.part",
        u"pelican-setup-5a.exe",
        u"pelican-setup-٥٨.exe",
        u"pelican-setup-99999999999999999999.exe",
        u"Pelican-setup-58.exe",
        u"",
    };
    for (const char16_t* name : refused)
        EXPECT_EQ(WindowsUpdateEngine::installerBuildNumber(QString::fromUtf16(name)), std::nullopt)
            << QString::fromUtf16(name).toStdString();
}

TEST(UpdateStoreTest, FoundTitleNamesTheStore)
{
    EXPECT_EQ(foundTitle(UpdateStore::AppStore, u"2.4.0+60"_s),
        u"发现新版本 2.4.0+60，可前往 App Store 更新"_s);
    // A blank version counts as missing, just like nullopt below, so the title closes up without a
    // gap.
    EXPECT_EQ(
        foundTitle(UpdateStore::AppGallery, u" "_s), u"发现新版本，可前往 华为应用市场 更新"_s);
    EXPECT_EQ(
        foundTitle(UpdateStore::AppStore, std::nullopt), u"发现新版本，可前往 App Store 更新"_s);
}

} // namespace
} // namespace pelican
