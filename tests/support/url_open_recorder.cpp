#include "support/url_open_recorder.h"

#include <QDesktopServices>

namespace pelican::test {

UrlOpenRecorder::UrlOpenRecorder()
{
    QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open");
}

UrlOpenRecorder::~UrlOpenRecorder()
{
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
}

void UrlOpenRecorder::open(const QUrl& url)
{
    m_opened.append(url);
}

} // namespace pelican::test
