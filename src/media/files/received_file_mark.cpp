/*
 * Passes a file and its source address to markFileFromInternet, or to a test's marker when one is
 * set, and logs a warning when no mark was written.
 */
#include "media/files/received_file_mark.h"

#include "log/log.h"
#include "native/zone_mark.h"

#include <QUrl>

namespace pelican {

namespace {

// Empty until a test sets it; an empty marker tests false, which leads markReceivedFile to the
// system call.
ReceivedFileMarker& testMarker()
{
    static ReceivedFileMarker marker;
    return marker;
}

} // namespace

bool markReceivedFile(const QString& path, const QString& sourceUrl)
{
    bool marked = false;
    if (const ReceivedFileMarker& marker = testMarker()) {
        marked = marker(path, sourceUrl);
    } else {
        // Encoded, so a host or path outside ASCII is recorded rather than dropped.
        const QByteArray url = sourceUrl.isEmpty() ? QByteArray() : QUrl(sourceUrl).toEncoded();
        marked = markFileFromInternet(path.toStdU16String(), url.toStdString());
    }
    if (!marked)
        Log::w(QStringLiteral("file-mark"), QStringLiteral("mark of origin not written"));
    return marked;
}

void setReceivedFileMarkerForTesting(ReceivedFileMarker marker)
{
    testMarker() = std::move(marker);
}

} // namespace pelican
