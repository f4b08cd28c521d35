/*
 * While alive, takes over the given schemes in `QDesktopServices`, which calls the `open` slot by
 * its name; that slot appends each address to the list.
 */
#include "support/url_open_recorder.h"

#include <QDesktopServices>

namespace pelican::test {

UrlOpenRecorder::UrlOpenRecorder(QStringList schemes)
    : m_schemes(std::move(schemes))
{
    for (const QString& scheme : std::as_const(m_schemes))
        QDesktopServices::setUrlHandler(scheme, this, "open");
}

UrlOpenRecorder::~UrlOpenRecorder()
{
    for (const QString& scheme : std::as_const(m_schemes))
        QDesktopServices::unsetUrlHandler(scheme);
}

void UrlOpenRecorder::open(const QUrl& url)
{
    m_opened.append(url);
}

} // namespace pelican::test
