#pragma once

#include <QString>
#include <QUrl>

namespace pelican {

/// The fixed values of one update engine, passed in by its owner. Times in milliseconds.
struct UpdateEngineSettings {
    /// The update feed (https on the maker's document host).
    QUrl feedUrl;
    QString expectedPackageName = QStringLiteral("compass_mobile");
    qint64 firstCheckDelayMs = 30'000;
    qint64 checkIntervalMs = 3'600'000;
    /// The interval is multiplied by a factor uniform in 1 - jitter .. 1 + jitter.
    double intervalJitter = 1.0 / 6.0;
    /// For the head of every answer, the feed body and each installer chunk.
    qint64 networkTimeoutMs = 15'000;
    qint64 forcedRetryBaseMs = 45'000;
    qint64 forcedRetryMaxMs = 900'000;
    /// Exactly this size is allowed.
    qint64 maxInstallerBytes = 536'870'912;

    /// The values of the Windows build: the feed address and package name from the build
    /// settings, the rest as above.
    static UpdateEngineSettings windows();
};

} // namespace pelican
