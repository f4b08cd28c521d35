/*
 * Builds and validates the client identity, then renders it as request headers. The factories go
 * through the same constructor, so an object that exists has passed the checks.
 */
#include "net/im/room_client_metadata.h"

#include "core/errors.h"

#include <algorithm>

namespace pelican {

namespace {

// [a-z0-9._-]{1,64}. By hand: the app makes its metadata at start, where compiling a pattern
// costs more than the check.
bool isToken(const QString& text)
{
    // The empty test is needed because all_of is true for an empty range.
    return !text.isEmpty() && text.size() <= 64
        && std::all_of(text.cbegin(), text.cend(), [](QChar c) {
               // Upper case is refused: "1.0.0-beta" passes, "1.0.0-Beta" does not.
               return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'.' || c == u'_'
                   || c == u'-';
           });
}

} // namespace

RoomClientMetadata::RoomClientMetadata(qint64 build, QString version)
    : m_client(QStringLiteral("pelican"))
    , m_version(std::move(version))
    , m_build(build)
{
    // Tests the members, because the version parameter has already been moved from.
    if (!isToken(m_client) || !isToken(m_version) || m_build <= 0)
        throw FormatError(QStringLiteral("invalid Room client metadata"));
}

RoomClientMetadata RoomClientMetadata::package(const QString& buildNumber, const QString& version)
{
    bool ok = false;
    // Base 10 is fixed, so "0x1F" does not parse.
    qint64 build = buildNumber.toLongLong(&ok, 10);
    // Zero is outside the valid range, so the constructor throws for it.
    if (!ok)
        build = 0;
    return RoomClientMetadata(build, version);
}

RoomClientMetadata RoomClientMetadata::fallback()
{
    return RoomClientMetadata(1, QStringLiteral("1.0.0"));
}

QList<QPair<QString, QString>> RoomClientMetadata::headers() const
{
    return { { QStringLiteral("X-Room-Client"), m_client }, { QStringLiteral("X-Room-Version"), m_version },
        { QStringLiteral("X-Room-Build"), QString::number(m_build) } };
}

} // namespace pelican
