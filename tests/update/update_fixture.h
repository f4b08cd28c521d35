/*
 * Gives the update tests a common ground: a virtual clock, a temporary root for the platform
 * folders, a loopback server and helpers that build feeds and handle files. Tests derive from the
 * fixture, script the server's replies, and compare folder contents and request counts afterwards.
 * The paths and the feed fit together, so the default installer route, file name and build number
 * all speak of build 58. A separate random source replays chosen values, which makes jittered
 * delays exact.
 */
#pragma once

#include "core/platform_paths.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/fake_http_server.h"
#include "update/update_engine_settings.h"
#include "update/update_snapshot.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <deque>
#include <vector>

namespace pelican::test {

/// A fixed random source: the values in turn, the last one for ever after.
class FixedRandom {
public:
    // At least one value is needed, because the source reads the front without testing for an
    // empty queue.
    explicit FixedRandom(std::deque<double> values)
        : m_values(std::make_shared<std::deque<double>>(std::move(values)))
    {
    }
    // The returned function shares the queue with this object and with its own copies, so a draw
    // through one moves all of them on. Values 0.0 and 1.0 give 0.0, 1.0, 1.0 and so on.
    std::function<double()> source() const
    {
        return [values = m_values] {
            const double r = values->front();
            if (values->size() > 1)
                values->pop_front();
            return r;
        };
    }

private:
    std::shared_ptr<std::deque<double>> m_values;
};

/// The runner channel of the update engine.
inline const QString kUpdateChannel = QStringLiteral("com.orbel.pelican/update");

/// Virtual time, a storage root for every platform directory and a loopback server that serves
/// the feed and the installer.
class UpdateFixture : public ::testing::Test {
protected:
    // Small on purpose of the cases: bodies of 64 and 65 bytes are enough to test both sides of
    // the limit.
    static constexpr qint64 kLimit = 64;
    static inline const QString kFeedPath = QStringLiteral("/crm/pelican/windows/latest.json");
    static inline const QString kInstallerPath = QStringLiteral("/dl/pelican-setup-58.exe");

    UpdateEngineSettings settings(qint64 limit = kLimit) const
    {
        UpdateEngineSettings s;
        s.feedUrl = server.url(kFeedPath);
        s.maxInstallerBytes = limit;
        return s;
    }

    // Lower-case hex, 64 characters long, as the feed's digest field is filled by default.
    static QByteArray sha(const QByteArray& bytes)
    {
        return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
    }

    /// The feed of `build`, whose installer is served at `installerPath` (by default the
    /// installer's own path).
    QByteArray feed(qint64 build, const QByteArray& digest, bool force = false,
        const QString& installerPath = kInstallerPath) const
    {
        // The version text is fixed, so build 58 is announced as 2.4.0+58. The digest goes in
        // unescaped and unchecked, which lets tests send a malformed one.
        return "{\"version\":\"2.4.0\",\"buildNumber\":" + QByteArray::number(build)
            + ",\"changelog\":\"修复若干问题\",\"forceUpdate\":" + (force ? "true" : "false")
            + ",\"windows\":{\"url\":\"" + server.url(installerPath).toEncoded()
            + "\",\"sha256\":\"" + digest + "\"}}";
    }

    void serveFeed(const QByteArray& body)
    {
        server.route("GET", kFeedPath, FakeHttpReply::json(200, body));
    }

    QString updateDir() const { return root.path() + QStringLiteral("/cache/update"); }
    // Apart from the cache folder, so removing updateDir() does not touch a force marker under the
    // support folder.
    QString supportDir() const { return root.path() + QStringLiteral("/support"); }
    QString installerFile(qint64 build = 58) const
    {
        return updateDir() + QStringLiteral("/pelican-setup-") + QString::number(build)
            + QStringLiteral(".exe");
    }

    static void writeFile(const QString& path, const QByteArray& bytes)
    {
        // Creates missing parent folders first, because opening a file for writing does not. The
        // file is closed on return, so its bytes are there for the core to read.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    static QByteArray readFile(const QString& path)
    {
        QFile file(path);
        // A missing file and an empty one both give an empty array; tests that must tell them
        // apart check for existence as well.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QStringList updateDirEntries() const
    {
        // Sorted by name, so lists can be compared directly. A folder that does not exist gives an
        // empty list, just like an empty folder.
        return QDir(updateDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
    }

    int requestsTo(const QString& path) const
    {
        int count = 0;
        // Compares the path without its query, so feed requests count together although each
        // carries its own `ts` value.
        for (const auto& record : server.requests())
            count += record.path == path ? 1 : 0;
        return count;
    }

    static bool isSettled(UpdateState state)
    {
        // The states in which a check can end. Idle, Checking, Found and Downloading are missing,
        // since a check has yet to run or is still under way.
        return state == UpdateState::Latest || state == UpdateState::CheckFailed
            || state == UpdateState::VerifyFailed || state == UpdateState::ReadyToInstall;
    }

    FakeClock clock;
    TempDir root;
    // Must stay below root, whose path it takes on construction. Members are destroyed in reverse
    // order, so the override ends before the temporary folder goes.
    PlatformPathsOverride paths{root.path()};
    FakeHttpServer server;
};

} // namespace pelican::test
