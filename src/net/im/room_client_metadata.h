#pragma once

#include <QList>
#include <QPair>
#include <QString>

namespace pelican {

/// The client identification headers of every IM request and room connection.
class RoomClientMetadata {
public:
    /// Fails with `FormatError` "invalid Room client metadata" unless the version matches
    /// ^[a-z0-9._-]{1,64}$ and the build is above 0.
    RoomClientMetadata(qint64 build, QString version);

    /// From the package's build-number text and version; an unparsable build counts as 0.
    static RoomClientMetadata package(const QString& buildNumber, const QString& version);
    /// Client "pelican", version "1.0.0", build 1.
    static RoomClientMetadata fallback();

    const QString& client() const { return m_client; }
    const QString& version() const { return m_version; }
    qint64 build() const { return m_build; }
    /// "X-Room-Client", "X-Room-Version", "X-Room-Build", in that order.
    QList<QPair<QString, QString>> headers() const;
    bool operator==(const RoomClientMetadata&) const = default;

private:
    QString m_client;
    QString m_version;
    qint64 m_build;
};

} // namespace pelican
