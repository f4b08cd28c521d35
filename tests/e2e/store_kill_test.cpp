// A client killed while it writes a store: started again, the store reads back the state before
// that write or the state it was writing, never a torn mix or nothing.

#include "auth/identity/principal_cache_namespace.h"
#include "core/platform_paths.h"
#include "state/im/im_failed_send_store.h"
#include "store_kill/store_probes.h"
#include "support/event_loop.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QProcess>
#include <QSet>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

/// The writes each round lets through before the kill: the kill lands in the write after.
constexpr int kWritesBeforeKill[] = { 1, 3, 6, 10 };

/// Temporary files a write left behind: the kill came in the middle of it.
int temporaryFiles(const QString& root)
{
    int n = 0;
    for (QDirIterator it(root, { u"*.tmp"_s }, QDir::Files, QDirIterator::Subdirectories); it.hasNext(); it.next())
        ++n;
    return n;
}

TEST(StoreKillTest, AStoreKilledMidWriteReadsBackTheStateBeforeOrTheOneItWrote)
{
    test::TempDir root;
    PlatformPathsOverride paths(root.path());
    int interrupted = 0;
    for (const QString& name : test::storeProbeNames()) {
        SCOPED_TRACE(name.toStdString());
        const auto probe = test::makeStoreProbe(name);
        ASSERT_TRUE(probe);
        EXPECT_EQ(test::await(probe->read()), QString()) << "nothing written yet";
        qint64 kept = 0;
        for (const int writes : kWritesBeforeKill) {
            QProcess writer;
            writer.setProgram(QCoreApplication::applicationDirPath() + u'/'
                              + QStringLiteral(PELICAN_STORE_WRITER));
            writer.setArguments({ u"--root"_s, root.path(), u"--store"_s, name, u"--from"_s, QString::number(kept) });
            writer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            writer.start();
            // Each line is a state the store has kept.
            qint64 reported = kept;
            int seen = 0;
            const auto readReports = [&] {
                while (writer.canReadLine()) {
                    bool ok = false;
                    const qint64 k = writer.readLine().trimmed().toLongLong(&ok);
                    ASSERT_TRUE(ok);
                    ASSERT_EQ(k, reported + 1) << "the writer goes one state at a time";
                    reported = k;
                    ++seen;
                }
            };
            ASSERT_TRUE(test::runUntil(
                [&] {
                    readReports();
                    return seen >= writes || writer.state() == QProcess::NotRunning;
                },
                60000));
            ASSERT_EQ(writer.state(), QProcess::Running) << "the writer ended on its own";
            writer.kill();
            ASSERT_TRUE(writer.waitForFinished(30000));
            EXPECT_EQ(writer.exitStatus(), QProcess::CrashExit);
            // States it kept between the last read and its death.
            readReports();
            interrupted += temporaryFiles(root.path()) > 0;

            const QString back = test::await(probe->read(), 30000);
            ASSERT_TRUE(back == probe->fingerprint(reported) || back == probe->fingerprint(reported + 1))
                << "read back \"" << back.toStdString() << "\" after state " << reported;
            kept = back == probe->fingerprint(reported) ? reported : reported + 1;
        }
    }
    // Not asserted (timing decides), but a run where no kill caught a write proves less.
    ::testing::Test::RecordProperty("kills_inside_a_write", interrupted);
}

TEST(StoreKillTest, TwoClientProcessesOverOneProfileKeepEachOthersUnsentMessages)
{
    test::TempDir root;
    PlatformPathsOverride paths(root.path());
    constexpr int kEach = 60;
    QProcess writers[2];
    for (int i = 0; i < 2; ++i) {
        writers[i].setProgram(QCoreApplication::applicationDirPath() + u'/' + QStringLiteral(PELICAN_STORE_WRITER));
        writers[i].setArguments({ u"--root"_s, root.path(), u"--store"_s, u"failed_sends"_s, u"--from"_s,
            QString::number(i * 1000), u"--count"_s, QString::number(kEach) });
        writers[i].setProcessChannelMode(QProcess::ForwardedErrorChannel);
        writers[i].start();
    }
    for (QProcess& writer : writers) {
        ASSERT_TRUE(writer.waitForFinished(120000));
        EXPECT_EQ(writer.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(writer.exitCode(), 0);
    }
    ImFailedSendStore fresh(PrincipalCacheNamespace::forProvider(BusinessProviderCode::Crm, u"staff:1001"_s));
    QSet<QString> ids;
    for (const ImFailedSend& send : test::await(fresh.load(u"r-failed"_s), 30000))
        ids.insert(send.clientMsgId);
    EXPECT_EQ(ids.size(), 2 * kEach) << "each process read the other's keeps before it wrote";
    for (int i = 0; i < 2; ++i) {
        for (int k = 1; k <= kEach; ++k)
            EXPECT_TRUE(ids.contains(u"mobile-%1"_s.arg(i * 1000 + k))) << i * 1000 + k;
    }
}

} // namespace
} // namespace pelican
