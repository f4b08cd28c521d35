/*
 * Drives a store of device and session snapshots, and two file stores kept per principal, through
 * their public calls. Live frames enter by applyFullSnapshot and saved ones by
 * applyCachedSnapshot; the tests then compare what may be observed with what may be controlled.
 * Binding a namespace yields a lease, which dismissals, title overrides and attaching a file store
 * must present. Each test gets a new temporary directory and store, so nothing carries over on
 * disk. The file tests write raw bytes to the path a store reports and check what a later load
 * makes of them.
 */
#include "core/files.h"
#include "core/json_object.h"
#include "core/json_read.h"
#include "log/log.h"
#include "core/platform_paths.h"
#include "protocol/agents/hub_envelope.h"
#include "state/agents/agent_list_preferences_store.h"
#include "state/agents/dismissed_session_store.h"
#include "state/agents/truth_store.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/json_test_helpers.h"
#include "state/truth_frames.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

using test::truthFrame;
using test::truthProjection;

// The result has one running session, s1 from claude, whose mtime is the value that dismissals are
// compared with. A null kind leaves the key out of the device object instead of writing a JSON
// null.
Json truthSnapshot(const QString& id, qint64 mtime = 100, bool controllable = true,
    const char* kind = nullptr, const QString& cwd = u"/w"_s)
{
    Json device = { { "device_id", id.toStdString() }, { "label", "L" }, { "controllable", controllable } };
    if (kind)
        device["kind"] = kind;
    return { { "device", device },
        { "sessions", Json::array({ { { "session_id", "s1" }, { "cwd", cwd.toStdString() }, { "source", "claude" },
            { "state", "running" }, { "subject", "orig" }, { "mtime", mtime } } }) } };
}

QStringList truthIds(const std::vector<DeviceState>& devices)
{
    QStringList ids;
    for (const auto& d : devices)
        ids.append(d.deviceId);
    return ids;
}

class TruthStoreTest : public ::testing::Test {
protected:
    // Puts the same id in the frame and in the snapshot's device, since a frame where the two
    // differ is refused. Returns the store's verdict, which tests may ignore when they only need
    // the device present.
    bool apply(const QString& id, qint64 mtime = 100, bool controllable = true)
    {
        return store.applyFullSnapshot(truthFrame(u"full_snapshot"_s, id, truthSnapshot(id, mtime, controllable)));
    }

    // Members are built in this order and destroyed in reverse, so the path override is in force
    // before the namespaces and the store exist and until they are gone.
    test::TempDir dir;
    PlatformPathsOverride paths { dir.path() };
    // Both namespaces use the same provider and differ only in the user id, so a check that tells
    // them apart must look at the principal.
    PrincipalCacheNamespace ns = PrincipalCacheNamespace::forProvider(BusinessProviderCode::Birch, u"u1"_s);
    PrincipalCacheNamespace other = PrincipalCacheNamespace::forProvider(BusinessProviderCode::Birch, u"u2"_s);
    TruthStore store;
};

TEST_F(TruthStoreTest, SnapshotsNeedMatchingDeviceIds)
{
    // Three refusals: a frame without a device id, a frame for b carrying device a, and a snapshot
    // whose device has no id.
    EXPECT_FALSE(store.applyFullSnapshot(truthFrame(u"full_snapshot"_s, {}, truthSnapshot(u"a"_s))));
    EXPECT_FALSE(store.applyFullSnapshot(truthFrame(u"full_snapshot"_s, u"b"_s, truthSnapshot(u"a"_s))));
    EXPECT_FALSE(store.applyFullSnapshot(truthFrame(u"full_snapshot"_s, u"a"_s, test::parse(R"({"device":{}})"))));
    // A refused frame leaves no trace: no live snapshot counts as seen, and the revision checked
    // below is 2 from the two accepted frames alone.
    EXPECT_FALSE(store.liveSnapshotSeen());
    EXPECT_TRUE(apply(u"a"_s));
    // A repeat with the same content is still accepted and moves the revision from 1 to 2.
    EXPECT_TRUE(apply(u"a"_s));
    EXPECT_EQ(store.snapshotRevision(u"a"_s), 2);
    EXPECT_TRUE(store.canObserveDevice(u"a"_s));
    EXPECT_TRUE(store.canControlSession(u"a"_s, u"claude"_s, u"s1"_s));
    EXPECT_TRUE(isThinking(*store.session(u"a"_s, u"claude"_s, u"s1"_s)));
}

// A projection is opened by a begin and closed by an end with the same number. Snapshots that
// arrive in between become the whole device set at the end.
TEST_F(TruthStoreTest, ProjectionReplacesTheDevicesAtItsEnd)
{
    store.bindNamespace(ns);
    apply(u"c"_s);
    store.applyCachedSnapshot(u"x"_s, truthSnapshot(u"x"_s), 5);
    // A cached device has no revision, yet it counts as observed: c and x make 2.
    EXPECT_EQ(store.snapshotRevision(u"x"_s), std::nullopt);
    EXPECT_EQ(store.observedDevices().size(), 2u);

    EXPECT_TRUE(store.applyFullSnapshot(truthProjection("projection_begin", 7)));
    apply(u"a"_s);
    apply(u"b"_s);
    // While the projection is open the visible list still has one entry although a and b have
    // arrived, and control of c is already withheld.
    EXPECT_FALSE(store.canControlDevice(u"c"_s));
    EXPECT_EQ(store.devices().size(), 1u);
    // An end numbered 6 does not close projection 7. The refusal leaves 7 open, so the matching
    // end on the next line still succeeds.
    EXPECT_FALSE(store.applyFullSnapshot(truthProjection("projection_end", 6)));
    EXPECT_TRUE(store.applyFullSnapshot(truthProjection("projection_end", 7)));
    // Neither the live c nor the cached x was sent again within the projection, so both are gone.
    EXPECT_EQ(truthIds(store.observedDevices()), (QStringList { u"a"_s, u"b"_s }));
    EXPECT_TRUE(store.canControlDevice(u"a"_s));

    // A number may be used again once its projection has ended. A begin for 8 while 7 is open
    // takes over, so the end for 7 comes too late and 8 stays open.
    EXPECT_TRUE(store.applyFullSnapshot(truthProjection("projection_begin", 7)));
    EXPECT_TRUE(store.applyFullSnapshot(truthProjection("projection_begin", 8)));
    EXPECT_FALSE(store.applyFullSnapshot(truthProjection("projection_end", 7)));
    EXPECT_TRUE(store.isProjectionOpen());
    EXPECT_FALSE(store.applyFullSnapshot(truthProjection("projection_begin", 0)));
}

// The revision of c goes 1 at its first snapshot, 2 when the empty projection removes it and 3
// when it returns. Counting on through the absence is what makes a rename based on revision 1
// fail, even though the device is there again.
TEST_F(TruthStoreTest, VanishedDeviceRevisionMovesSoOldRenamesFail)
{
    const auto lease = store.bindNamespace(ns);
    apply(u"c"_s);
    store.applyFullSnapshot(truthProjection("projection_begin", 1));
    store.applyFullSnapshot(truthProjection("projection_end", 1));
    apply(u"c"_s);
    EXPECT_EQ(store.snapshotRevision(u"c"_s), 3);
    EXPECT_FALSE(store.installSessionTitleOverride(u"c"_s, 1, lease, u"s1"_s, u"claude"_s, u"T"_s));
    EXPECT_TRUE(store.installSessionTitleOverride(u"c"_s, 3, lease, u"s1"_s, u"claude"_s, u"T"_s));
    EXPECT_EQ(store.session(u"c"_s, u"claude"_s, u"s1"_s)->subject, u"T"_s);
    // A title override lasts only until the next full snapshot, which brings back the subject the
    // device reports.
    apply(u"c"_s);
    EXPECT_EQ(store.session(u"c"_s, u"claude"_s, u"s1"_s)->subject, u"orig"_s);
}

TEST_F(TruthStoreTest, CachedDevicesAreLookOnly)
{
    store.bindNamespace(ns);
    apply(u"a"_s);
    // Cached data must not replace a live device, so the working directory stays /w and not
    // /cached.
    store.applyCachedSnapshot(u"a"_s, truthSnapshot(u"a"_s, 1, true, nullptr, u"/cached"_s), 5);
    EXPECT_EQ(store.observedSession(u"a"_s, u"claude"_s, u"s1"_s)->cwd, u"/w"_s);
    // A cached snapshot whose device is not an object is dropped without an entry, which leaves a
    // and y as the 2 observed devices.
    store.applyCachedSnapshot(u"z"_s, test::parse(R"({"device":1})"), 5);
    store.applyCachedSnapshot(u"y"_s, truthSnapshot(u"y"_s), 9);
    const auto observed = store.observedDevices();
    ASSERT_EQ(observed.size(), 2u);
    EXPECT_FALSE(observed[1].live);
    // The snapshot itself says controllable, but an entry from the cache is never offered for
    // control. Its savedAt is the 9 passed in with it.
    EXPECT_FALSE(observed[1].controllable);
    EXPECT_EQ(observed[1].savedAt, 9);
    EXPECT_FALSE(store.canControlDevice(u"y"_s));
    EXPECT_TRUE(store.canObserveDevice(u"y"_s));
    EXPECT_EQ(truthIds(store.devices()), QStringList { u"a"_s });
}

TEST_F(TruthStoreTest, ListsSortAndHideDismissedAndBeaconHost)
{
    const auto lease = store.bindNamespace(ns);
    for (const auto* id : { u"a1", u"wm-2", u"wm-10" })
        apply(QString::fromUtf16(id));
    store.applyFullSnapshot(truthFrame(u"full_snapshot"_s, u"bh"_s, truthSnapshot(u"bh"_s, 1, true, "beacon_host")));
    // The wm- devices come before a1, and wm-10 before wm-2, so the digits are not ordered as
    // ascending numbers. The beacon host is left out of this list and has its own accessor.
    EXPECT_EQ(truthIds(store.devices()), (QStringList { u"wm-10"_s, u"wm-2"_s, u"a1"_s }));
    EXPECT_EQ(store.beaconHost()->deviceId, u"bh"_s);

    // Dismissing at 100 hides the session whose mtime is 100, while its device stays listed with
    // no sessions. A snapshot with mtime 101 is newer than the dismissal and shows the session
    // again.
    EXPECT_TRUE(store.dismiss(u"a1"_s, u"claude"_s, u"s1"_s, 100, lease));
    EXPECT_TRUE(store.devices()[2].sessions.empty());
    apply(u"a1"_s, 101);
    EXPECT_EQ(store.devices()[2].sessions.size(), 1u);

    store.clear();
    EXPECT_FALSE(store.dismiss(u"a1"_s, u"claude"_s, u"s1"_s, 100, lease));
}

TEST_F(TruthStoreTest, BindingRules)
{
    // There is no lease to hand out before a namespace is bound, so asking for one throws.
    EXPECT_THROW(store.namespaceLease(), StateError);
    const auto first = store.bindNamespace(ns);
    apply(u"a"_s);
    // Binding the same namespace again changes nothing: the generation and the devices are kept,
    // so leases already given out stay good.
    const auto again = store.bindNamespace(ns);
    EXPECT_EQ(again.generation, first.generation);
    EXPECT_EQ(store.observedDevices().size(), 1u);
    // Moving to another principal must go through switchNamespace, which voids the earlier lease
    // and drops the devices so that none show up under the new principal.
    EXPECT_THROW(store.bindNamespace(other), StateError);
    const auto switched = store.switchNamespace(other);
    EXPECT_FALSE(store.accepts(first));
    EXPECT_TRUE(store.accepts(switched));
    EXPECT_TRUE(store.observedDevices().empty());
    TruthStore another;
    another.bindNamespace(other);
    // A lease belongs to the store that issued it. Another store bound to the same namespace does
    // not accept it.
    EXPECT_FALSE(another.accepts(switched));
}

TEST_F(TruthStoreTest, DismissalsPersistThroughTheAttachedStore)
{
    const auto lease = store.bindNamespace(ns);
    auto dismissed = std::make_shared<DismissedSessionStore>(ns);
    // A file store of another principal is refused even with a valid lease, so dismissals cannot
    // end up in the wrong namespace.
    EXPECT_FALSE(store.attachDismissedSessionStore(std::make_shared<DismissedSessionStore>(other), {}, lease));
    ASSERT_TRUE(store.attachDismissedSessionStore(dismissed, test::await(dismissed->load()), lease));
    apply(u"a"_s);
    store.dismiss(u"a"_s, u"claude"_s, u"s1"_s, 100, lease);
    // The event loop has to run before the file is read. A second store object then does the
    // reading, so the 100 does not come from the first object's memory.
    test::drainEvents();
    const auto loaded = test::await(DismissedSessionStore(ns).load());
    EXPECT_EQ(loaded.value(DismissedSessionStore::entryKey(u"a"_s, u"claude"_s, u"s1"_s)), 100);
}

TEST_F(TruthStoreTest, DismissedFileReadingRules)
{
    DismissedSessionStore dismissed(ns);
    // QFile does not create missing parent directories, so the folder must exist before the first
    // write.
    QDir().mkpath(QFileInfo(dismissed.filePath()).absolutePath());
    // A failed ASSERT in here leaves only the lambda, not the test. The file is closed when the
    // lambda returns, so its bytes are written out before the next load.
    const auto write = [&](const QByteArray& text) {
        QFile f(dismissed.filePath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    };
    // A different version, entries that are not an object, broken JSON and a root that is not an
    // object all load as empty instead of raising an error.
    for (const char* foreign : { R"({"version":2,"entries":{}})", R"({"version":1,"entries":[]})", "{", "[]" }) {
        write(foreign);
        EXPECT_TRUE(test::await(dismissed.load()).isEmpty()) << foreign;
    }
    // Entries are judged one by one. A key needs three non-empty parts joined by NUL and a value
    // that is whole and not negative, so only a, b, c with 5 survives, and the four bad entries do
    // not spoil it.
    write(QByteArray(R"({"version":1,"entries":{"a\u0000b\u0000c":5,"a\u0000b":1,"a\u0000\u0000c":1,"x\u0000y\u0000z":-1,"p\u0000q\u0000r":1.5}})"));
    const auto loaded = test::await(dismissed.load());
    EXPECT_EQ(loaded.keys(), QStringList { DismissedSessionStore::entryKey(u"a"_s, u"b"_s, u"c"_s) });

    // The two-part key and the value -3 do not come back after the save; only d, e, f does.
    test::await(dismissed.save({ { u"a\u0000b"_s, 1 }, { DismissedSessionStore::entryKey(u"d"_s, u"e"_s, u"f"_s), 7 },
        { DismissedSessionStore::entryKey(u"g"_s, u"h"_s, u"i"_s), -3 } }));
    EXPECT_EQ(test::await(dismissed.load()).size(), 1);
    test::await(dismissed.clear());
    EXPECT_FALSE(QFile::exists(dismissed.filePath()));
    // After clear() the same object writes no more: the save completes, but the file stays absent.
    test::await(dismissed.save({ { DismissedSessionStore::entryKey(u"d"_s, u"e"_s, u"f"_s), 7 } }));
    EXPECT_FALSE(QFile::exists(dismissed.filePath()));
    EXPECT_TRUE(test::await(dismissed.load()).isEmpty());
}

TEST_F(TruthStoreTest, AgentListPreferences)
{
    AgentListPreferencesStore prefs(ns);
    EXPECT_EQ(test::await(prefs.load()), AgentListPreferences {});
    QDir().mkpath(QFileInfo(prefs.filePath()).absolutePath());
    // Only the exact spelling switchDevice is read as that mode. Wrong case, a wrong type, text
    // that is not JSON and a root that is not an object each give the defaults.
    const std::pair<const char*, AgentListPreferences> cases[] = {
        { R"({"device_display_mode":"switchDevice","selected_device_id":"d1"})",
            { AgentDeviceDisplayMode::SwitchDevice, u"d1"_s } },
        { R"({"device_display_mode":"SwitchDevice","selected_device_id":""})", {} },
        { R"({"device_display_mode":3})", {} }, { "not json", {} }, { "[1]", {} },
    };
    for (const auto& [text, expected] : cases) {
        QFile f(prefs.filePath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
        // The file object lives until the end of the loop body, so it is closed by hand to flush
        // the text before the load.
        f.close();
        EXPECT_EQ(test::await(prefs.load()), expected) << text;
    }
    // An unset device id is left out of the JSON and not written as an empty string.
    EXPECT_EQ(AgentListPreferences {}.toJson().dump(), R"({"device_display_mode":"allDevices"})");
    QFile f(prefs.filePath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(R"({"device_display_mode":"switchDevice"})");
    f.close();
    test::await(prefs.clear());
    EXPECT_FALSE(QFile::exists(prefs.filePath()));
    EXPECT_EQ(test::await(prefs.load()), AgentListPreferences {});
}

TEST_F(TruthStoreTest, OversizedAgentFilesLoadAsDefaultAndAreLoggedWithoutContent)
{
    // Pending log lines are shared by the whole process, so they are cleared at the start for the
    // checks here and at the end for later tests.
    Log::resetForTesting();
    DismissedSessionStore dismissed(ns);
    AgentListPreferencesStore prefs(ns);
    // Valid documents padded with blanks to a given length.
    const auto padded = [](QByteArray json, qint64 size) {
        // Blanks after a JSON document are legal, so the length is the only thing that changes
        // between the accepted and the refused file.
        json.append(QByteArray(qsizetype(size) - json.size(), ' '));
        return json;
    };
    const QByteArray dismissedJson = R"({"version":1,"entries":{"dev-marker\u0000claude\u0000s1":5}})";
    const QByteArray prefsJson = R"({"device_display_mode":"switchDevice","selected_device_id":"dev-marker"})";
    // The limit is inclusive: a file of exactly kMaxFileBytes loads in full and logs nothing,
    // while one byte more gives the defaults and a log line.
    ASSERT_TRUE(writeFileDirect(dismissed.filePath(), padded(dismissedJson, DismissedSessionStore::kMaxFileBytes)));
    ASSERT_TRUE(writeFileDirect(prefs.filePath(), padded(prefsJson, AgentListPreferencesStore::kMaxFileBytes)));
    EXPECT_EQ(test::await(dismissed.load()).size(), 1) << "at the limit";
    EXPECT_EQ(test::await(prefs.load()).selectedDeviceId, u"dev-marker"_s) << "at the limit";
    EXPECT_TRUE(Log::pendingLines().isEmpty());

    ASSERT_TRUE(writeFileDirect(dismissed.filePath(), padded(dismissedJson, DismissedSessionStore::kMaxFileBytes + 1)));
    ASSERT_TRUE(writeFileDirect(prefs.filePath(), padded(prefsJson, AgentListPreferencesStore::kMaxFileBytes + 1)));
    EXPECT_TRUE(test::await(dismissed.load()).isEmpty());
    EXPECT_EQ(test::await(prefs.load()), AgentListPreferences {});
    const QString log = Log::pendingLines().join(u'\n');
    EXPECT_TRUE(log.contains(u"dismissed.json too large; read as empty"_s)) << log.toStdString();
    EXPECT_TRUE(log.contains(u"agent_list_preferences.json too large; read as default"_s));
    // Both files contain dev-marker, so finding it in the log would mean that file content had
    // leaked there.
    EXPECT_FALSE(log.contains(u"dev-marker"_s));
    Log::resetForTesting();
}

} // namespace
} // namespace pelican
