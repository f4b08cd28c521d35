/*
 * Tests the Beacon Hub credential, the store that keeps one per staff member, and the file reader
 * behind its bootstrap. A credential can come from secure storage, from a service ticket or from a
 * configuration file under HOME; a file's credential is saved so that later calls find it in
 * storage. The last two sources carry an installation id that the store keeps under its own key
 * and shares between staff members. The fixture points HOME at a temporary directory, so that
 * files of the real user are not read. Bad stored or file data reads as no credential, while a bad
 * staff id passed by the caller throws.
 */
#include "auth/credentials/beacon_hub_credential_store.h"
#include "auth/credentials/owner_only_file.h"
#include "core/errors.h"
#include "core/memory_secure_store.h"
#include "support/event_loop.h"
#include "support/json_test_helpers.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <functional>

using namespace Qt::Literals::StringLiterals;

namespace pelican {
namespace {

using test::messageOf;
using Op = MemorySecureStore::Op;

const QString kHub = u"wss://beacon.example/ws"_s;
constexpr auto kOwnerOnly = QFile::ReadOwner | QFile::WriteOwner;

// A valid credential in which just the staff id varies, so that a mismatch between record and key
// can be built easily.
BeaconHubCredential credential(const QString& staffId = u"42"_s)
{
    return BeaconHubCredential::make(u"c-1"_s, kHub, u"i-1"_s, staffId, u"tok"_s);
}

/// Points HOME somewhere else for one test.
class HomeScope {
public:
    // Whether HOME was set is kept apart from its value, because qgetenv returns an empty array
    // both for an unset and for an empty variable.
    explicit HomeScope(const QByteArray& home)
        : m_had(qEnvironmentVariableIsSet("HOME"))
        , m_old(qgetenv("HOME"))
    {
        qputenv("HOME", home);
    }
    ~HomeScope()
    {
        // Scopes may be nested, as each puts back the value it found; they must end in reverse
        // order, which block scope ensures.
        if (m_had)
            qputenv("HOME", m_old);
        else
            qunsetenv("HOME");
    }

private:
    bool m_had;
    QByteArray m_old;
};

// Returns void because the fatal ASSERT macros need that; they end just this helper, not the
// calling test.
void writeFile(const QString& path, const QByteArray& bytes, QFile::Permissions mode = kOwnerOnly)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    file.close();
    // The mode is set explicitly, since a new file's mode otherwise depends on the umask of the
    // process.
    ASSERT_TRUE(file.setPermissions(mode));
}

TEST(BeaconHubCredentialTest, ValidatesEveryFieldInOrder)
{
    // The whole text is compared, so the order of the keys is pinned along with their names.
    EXPECT_EQ(credential().toJson().dump(),
        R"({"hub_url":"wss://beacon.example/ws","client_id":"c-1","token":"tok","instance_id":"i-1","staff_id":"42"})");
    // The token is the one field that the text form replaces.
    EXPECT_EQ(credential().toString(),
        u"BeaconHubCredential(hubUrl: wss://beacon.example/ws, clientId: c-1, instanceId: i-1, "
        u"staffId: 42, token: <redacted>)"_s);
    // Unencrypted ws is accepted for loopback hosts; the first case below shows it refused for
    // another host.
    for (const auto& url :
        { u"ws://localhost:9000/ws"_s, u"ws://127.0.0.1/ws"_s, u"ws://[::1]:8/ws"_s })
        EXPECT_NO_THROW(BeaconHubCredential::make(u"c"_s, url, u"i"_s, u"1"_s, u"t"_s))
            << url.toStdString();

    // Takes the hub first, unlike BeaconHubCredential::make, which takes the client first. The
    // inner lambda captures by value because the parameters are gone by the time messageOf runs
    // it.
    const auto make
        = [](QString hub, QString client, QString instance, QString staff, QString token) {
              return [=] { BeaconHubCredential::make(client, hub, instance, staff, token); };
          };
    // Each row but the last has one bad field. The long URL has 10 + 2040 = 2050 characters and
    // gets the message about the field rather than the one about URL form, so length is checked
    // first. In the last row the hub, client and staff id are all bad, and the hub is the one
    // reported.
    const std::pair<std::function<void()>, QString> cases[] = {
        { make(u"ws://hub.example/ws"_s, u"c"_s, u"i"_s, u"1"_s, u"t"_s),
            u"invalid Beacon Hub URL"_s },
        { make(u"wss://hub.example/ws/"_s, u"c"_s, u"i"_s, u"1"_s, u"t"_s),
            u"invalid Beacon Hub URL"_s },
        { make(u"wss://hub.example/ws?x=1"_s, u"c"_s, u"i"_s, u"1"_s, u"t"_s),
            u"invalid Beacon Hub URL"_s },
        { make(u"wss://u@hub.example/ws"_s, u"c"_s, u"i"_s, u"1"_s, u"t"_s),
            u"invalid Beacon Hub URL"_s },
        { make(u"https://hub.example/ws"_s, u"c"_s, u"i"_s, u"1"_s, u"t"_s),
            u"invalid Beacon Hub URL"_s },
        { make(u"wss://h/ws"_s + QString(2040, u'x'), u"c"_s, u"i"_s, u"1"_s, u"t"_s),
            u"invalid hubUrl"_s },
        { make(kHub, u" c"_s, u"i"_s, u"1"_s, u"t"_s), u"invalid clientId"_s },
        { make(kHub, u"c"_s, u"i"_s, u"1"_s, u"t\tt"_s), u"invalid token"_s },
        { make(kHub, u"c"_s, u"i"_s, u"1"_s, QString(4097, u't')), u"invalid token"_s },
        { make(kHub, u"c"_s, u"i\x7f"_s, u"1"_s, u"t"_s), u"invalid instanceId"_s },
        { make(kHub, u"c"_s, u"i"_s, u"0"_s, u"t"_s), u"invalid staffId"_s },
        { make(kHub, u"c"_s, u"i"_s, u"007"_s, u"t"_s), u"invalid staffId"_s },
        { make(kHub, u"c"_s, u"i"_s, u"12a"_s, u"t"_s), u"invalid staffId"_s },
        { make(u"bad"_s, u" c"_s, u"i"_s, u"0"_s, u"t"_s), u"invalid Beacon Hub URL"_s },
    };
    for (const auto& [fn, message] : cases)
        EXPECT_EQ(messageOf(fn), message);
    // The longest accepted token: 4096 characters pass, while the row with 4097 above fails.
    EXPECT_NO_THROW(BeaconHubCredential::make(u"c"_s, kHub, u"i"_s, u"12"_s, QString(4096, u't')));
}

class BeaconHubCredentialStoreTest : public ::testing::Test {
protected:
    std::optional<BeaconHubCredential> load(const QString& staffId)
    {
        return test::await(store.load(staffId));
    }
    // This is the file that is looked at first; the legacy path comes second.
    QString bootstrapPath() const { return home.filePath(u".compass/beacon-hub/config.json"_s); }
    QString legacyPath() const { return home.filePath(u".compass/beacon/config.json"_s); }
    // A complete, valid file whose ids and token differ from those of credential(), so that a test
    // can tell which source an answer came from.
    QByteArray bootstrapJson(const char* staffId = "42") const
    {
        return QByteArray(
                   R"({"hub_url":"ws://localhost:7000/ws","client_id":"helper-c","token":"helper-t",)")
            + R"("instance_id":"helper-i","user_id":"u-42","staff_id":")" + staffId + R"("})";
    }

    // The order of these members matters: `store` uses `secure`, and `homeScope` uses the path of
    // `home`. On the way out HOME is restored before the directory is removed. The store is built
    // while HOME still has its outer value, so the bootstrap tests hold just when the paths are
    // looked up later, during the call.
    MemorySecureStore secure;
    BeaconHubCredentialStore store { secure, kHub };
    test::TempDir home;
    HomeScope homeScope { home.path().toUtf8() };
};

TEST_F(BeaconHubCredentialStoreTest, SavedCredentialLoadsBackForItsStaffMemberOnly)
{
    EXPECT_TRUE(test::await(store.save(credential())));
    EXPECT_EQ(secure.peek(u"pelican:beacon-hub:crm:staff:42"_s),
        QString::fromUtf8(credential().toJson().dump()));
    EXPECT_EQ(load(u"42"_s), credential());
    // No record for a valid staff id is an ordinary empty answer, whereas "042" below is a mistake
    // of the caller and throws.
    EXPECT_FALSE(load(u"43"_s));
    EXPECT_EQ(messageOf([&] { test::await(store.load(u"042"_s)); }), u"invalid staffId"_s);
}

TEST_F(BeaconHubCredentialStoreTest, MalformedRecordsReadAsNoneAndStay)
{
    // The records are a credential of staff 43 under the key of 42, one without staff_id, one with
    // an unknown key, one whose staff_id is a number, and plain text. The shape must match
    // exactly, and the staff id inside must match the key.
    const QString key = BeaconHubCredentialStore::keyFor(u"42"_s);
    const QString records[] = {
        QString::fromUtf8(credential(u"43"_s).toJson().dump()),
        u"{\"hub_url\":\"wss://beacon.example/ws\",\"client_id\":\"c\",\"token\":\"t\",\"instance_id\":\"i\"}"_s,
        u"{\"hub_url\":\"wss://beacon.example/ws\",\"client_id\":\"c\",\"token\":\"t\",\"instance_id\":\"i\",\"staff_id\":\"42\",\"x\":\"y\"}"_s,
        u"{\"hub_url\":\"wss://beacon.example/ws\",\"client_id\":\"c\",\"token\":\"t\",\"instance_id\":\"i\",\"staff_id\":42}"_s,
        u"not json"_s,
    };
    for (const auto& record : records) {
        secure.put(key, record);
        EXPECT_FALSE(load(u"42"_s)) << record.toStdString();
        // A refused record is left as it was; load() does not delete or rewrite it.
        EXPECT_EQ(secure.peek(key), record);
    }
    secure.put(key, QString::fromUtf8(credential().toJson().dump()));
    // The record is valid again here, so the empty answer comes from the failed read alone.
    secure.setFailure(key, Op::Read);
    EXPECT_FALSE(load(u"42"_s));
    secure.setFailure(key, Op::Write);
    EXPECT_FALSE(test::await(store.save(credential())));
}

// A ticket supplies just the token. The hub is the store's default, the client id is derived from
// the staff id ("42" gives "pelican-staff-42"), and the instance id is created once and then kept.
TEST_F(BeaconHubCredentialStoreTest, ServiceTicketUsesTheKeptInstallationId)
{
    const auto first = test::await(store.fromServiceTicket(u"42"_s, u"ticket-1"_s));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->clientId, u"pelican-staff-42"_s);
    EXPECT_EQ(first->hubUrl, kHub);
    EXPECT_EQ(first->token, u"ticket-1"_s);
    // The id is 48 lower-case hex digits, which is 24 bytes.
    EXPECT_TRUE(QRegularExpression(u"^pelican-[0-9a-f]{48}$"_s).match(first->instanceId).hasMatch())
        << first->instanceId.toStdString();
    EXPECT_EQ(secure.peek(BeaconHubCredentialStore::installationIdKey()), first->instanceId);

    // Another store object and another staff member still get the same id, because it is read back
    // from the shared storage.
    BeaconHubCredentialStore another(secure, kHub);
    EXPECT_EQ(
        test::await(another.fromServiceTicket(u"7"_s, u"t"_s))->instanceId, first->instanceId);
    // A ticket that cannot serve as a token gives no credential, but an invalid staff id throws.
    EXPECT_FALSE(test::await(store.fromServiceTicket(u"42"_s, u"bad\ttoken"_s)));
    EXPECT_EQ(messageOf([&] { test::await(store.fromServiceTicket(u"0"_s, u"t"_s)); }),
        u"invalid staffId"_s);
}

TEST_F(BeaconHubCredentialStoreTest, UnkeepableInstallationIdFallsBackToOneEphemeralId)
{
    // The id seems to be written but is lost, so the store cannot promise that it will be the same
    // next time and marks it as ephemeral.
    secure.setDropWrites(BeaconHubCredentialStore::installationIdKey());
    const auto a = test::await(store.fromServiceTicket(u"42"_s, u"t"_s));
    const auto b = test::await(store.fromServiceTicket(u"42"_s, u"t"_s));
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(
        QRegularExpression(u"^pelican-ephemeral-[0-9a-f]{48}$"_s).match(a->instanceId).hasMatch());
    // The fallback is made once per store object and reused, so one running program does not
    // appear as a new instance on each call.
    EXPECT_EQ(a->instanceId, b->instanceId);

    // A stored id that is no opaque text is not used either.
    MemorySecureStore broken;
    broken.put(BeaconHubCredentialStore::installationIdKey(), u"bad\nid"_s);
    BeaconHubCredentialStore other(broken, kHub);
    EXPECT_TRUE(test::await(other.fromServiceTicket(u"42"_s, u"t"_s))
                    ->instanceId.startsWith(u"pelican-ephemeral-"_s));
    // The second store has made its own fallback: ephemeral ids are not shared between store
    // objects.
    EXPECT_NE(test::await(other.fromServiceTicket(u"42"_s, u"t"_s))->instanceId, a->instanceId);
}

TEST_F(BeaconHubCredentialStoreTest, BootstrapFileIsReadOnceStoredAndPresentsTheInstallationId)
{
    // HOME points at the temporary directory, so this is where the store finds its file.
    writeFile(bootstrapPath(), bootstrapJson());
    const auto found = test::await(store.loadOrBootstrap(u"42"_s));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->hubUrl, u"ws://localhost:7000/ws"_s);
    EXPECT_EQ(found->clientId, u"helper-c"_s);
    EXPECT_EQ(found->token, u"helper-t"_s);
    // Hub, client and token are taken from the file, but its "helper-i" is dropped in favour of
    // this installation's own id.
    EXPECT_EQ(found->instanceId, secure.peek(BeaconHubCredentialStore::installationIdKey()));
    EXPECT_NE(found->instanceId, u"helper-i"_s);
    EXPECT_EQ(load(u"42"_s), found) << "saved under the staff key";

    // The stored credential now wins over the file.
    QFile::remove(bootstrapPath());
    // With the file gone, the equal answer can just come from secure storage.
    EXPECT_EQ(test::await(store.loadOrBootstrap(u"42"_s)), found);
}

TEST_F(BeaconHubCredentialStoreTest, LegacyFileUsesTheDefaultHub)
{
    // The older format has a base_url instead of a hub URL and no instance_id. The base_url is not
    // used as the hub, and a null identity_path is accepted.
    writeFile(legacyPath(),
        R"({"base_url":"https://old.example","client_id":"c-old","token":"t-old","user_id":"u-42",)"
        R"("staff_id":"42","identity_path":null})");
    const auto found = test::await(store.loadOrBootstrap(u"42"_s));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->hubUrl, kHub);
    EXPECT_EQ(found->clientId, u"c-old"_s);
    EXPECT_EQ(found->token, u"t-old"_s);
}

TEST_F(BeaconHubCredentialStoreTest, UnsafeOrMalformedBootstrapFilesAreIgnored)
{
    QByteArray padded = bootstrapJson();
    // Fills up to one byte over the limit: size + (limit - size + 1) = limit + 1. Blanks after the
    // JSON leave it valid, so the size is the sole reason to refuse it.
    padded += QByteArray(BeaconHubCredentialStore::kMaxBootstrapBytes - padded.size() + 1, ' ');
    const std::pair<QByteArray, QFile::Permissions> files[] = {
        { bootstrapJson(), kOwnerOnly | QFile::ReadGroup | QFile::ReadOther },
        { bootstrapJson(), kOwnerOnly | QFile::ExeOwner },
        { bootstrapJson(), QFile::ReadOwner },
        { padded, kOwnerOnly },
        { QByteArray(), kOwnerOnly },
        { QByteArray(bootstrapJson()).replace("u-42", "u-\xff"), kOwnerOnly },
        { bootstrapJson("43"), kOwnerOnly },
        { QByteArray(bootstrapJson()).replace(R"("user_id":"u-42")", R"("user_id":"u-42","x":"y")"),
            kOwnerOnly },
        { QByteArray(bootstrapJson()).replace(R"("token":"helper-t")", R"("token":null)"),
            kOwnerOnly },
        { QByteArray(bootstrapJson()).replace("helper-i", " "), kOwnerOnly },
        { QByteArray(bootstrapJson()).replace("ws://localhost:7000/ws", "ws://hub.example/ws"),
            kOwnerOnly },
    };
    for (const auto& [bytes, mode] : files) {
        writeFile(bootstrapPath(), bytes, mode);
        EXPECT_FALSE(test::await(store.loadOrBootstrap(u"42"_s))) << bytes.left(80).toStdString();
    }
    // Nothing from a refused file may reach secure storage, where later calls would prefer it to
    // any file.
    EXPECT_FALSE(secure.peek(BeaconHubCredentialStore::keyFor(u"42"_s)));

    // Exactly the size limit is still read.
    QByteArray full = bootstrapJson();
    // Here the sum is size + (limit - size), exactly the limit, which is still allowed.
    full += QByteArray(BeaconHubCredentialStore::kMaxBootstrapBytes - full.size(), ' ');
    writeFile(bootstrapPath(), full);
    EXPECT_TRUE(test::await(store.loadOrBootstrap(u"42"_s)));
}

TEST_F(BeaconHubCredentialStoreTest, FailedSaveStillAnswersAndMissingInstallationIdGivesNone)
{
    writeFile(bootstrapPath(), bootstrapJson());
    // Saving is a convenience for the next call; when it fails, the credential just read is still
    // returned.
    secure.setFailure(BeaconHubCredentialStore::keyFor(u"42"_s), Op::Write);
    EXPECT_TRUE(test::await(store.loadOrBootstrap(u"42"_s)));

    MemorySecureStore dropping;
    dropping.setDropWrites(QString());
    // This store cannot keep an installation id. Bootstrapping then gives nothing, unlike
    // fromServiceTicket, which goes on with an ephemeral id.
    BeaconHubCredentialStore noId(dropping, kHub);
    EXPECT_FALSE(test::await(noId.loadOrBootstrap(u"42"_s)));
}

TEST_F(BeaconHubCredentialStoreTest, BootstrapPathsNeedAnAbsolutePosixHome)
{
    // The order is the order of preference: the current file comes before the legacy one.
    EXPECT_EQ(BeaconHubCredentialStore::defaultDesktopBootstrapPaths(),
        (QStringList { bootstrapPath(), legacyPath() }));
    for (const QByteArray& value :
        { QByteArray("  "), QByteArray("relative/home"), QByteArray("C:\\Users\\me") }) {
        // Lives for one pass of the loop, so each value replaces the fixture's HOME and is undone
        // before the next.
        HomeScope other(value);
        EXPECT_TRUE(BeaconHubCredentialStore::defaultDesktopBootstrapPaths().isEmpty())
            << value.data();
    }
    // Blanks around an otherwise absolute path are cut, while a HOME of nothing but blanks counts
    // as none.
    HomeScope padded(" /home/me ");
    EXPECT_EQ(BeaconHubCredentialStore::defaultDesktopBootstrapPaths().first(),
        u"/home/me/.compass/beacon-hub/config.json"_s);
}

// The reader takes a callback that it runs between its two checks of the file. The test uses it to
// alter the file at exactly that moment, with no need for threads or timing.
TEST(OwnerOnlyFileTest, FileChangedBetweenTheTwoChecksIsRefused)
{
    test::TempDir dir;
    const QString path = dir.filePath(u"config.json"_s);
    // Writes in place to the same path. When a time is given it is set last, so that the write
    // itself does not replace it.
    const auto rewrite = [&](const QByteArray& bytes, std::optional<QDateTime> modified) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        file.flush(); // a later flush would stamp the time again
        if (modified)
            file.setFileTime(*modified, QFileDevice::FileModificationTime);
    };
    // Each change is visible in a different property. "grown" goes from 7 bytes to 8; the next one
    // stays at 7 bytes and differs in its modification time; the third leaves content and size
    // alone and changes the mode.
    const std::pair<const char*, std::function<void()>> changes[] = {
        { "grown", [&] { rewrite("{\"a\":12}", std::nullopt); } },
        { "same size, new time",
            [&] { rewrite("{\"b\":1}", QDateTime(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC)); } },
        { "opened to others", [&] { QFile::setPermissions(path, kOwnerOnly | QFile::ReadOther); } },
        { "removed", [&] { QFile::remove(path); } },
    };
    for (const auto& [name, change] : changes) {
        // Restores content and mode before each case, because the previous change altered or
        // removed the file.
        writeFile(path, "{\"a\":1}");
        EXPECT_FALSE(readOwnerOnlyFile(path, 100, change)) << name;
    }
    writeFile(path, "{\"a\":1}");
    // The same call with a callback that does nothing succeeds, so the refusals above are due to
    // the changes.
    EXPECT_EQ(readOwnerOnlyFile(path, 100, [] {}), QByteArray("{\"a\":1}"));
    // The file has 7 bytes, one more than this limit; the answer is empty, not the first 6 bytes.
    EXPECT_FALSE(readOwnerOnlyFile(path, 6));
    EXPECT_FALSE(readOwnerOnlyFile(dir.path(), 100)) << "a directory";
}

} // namespace
} // namespace pelican
