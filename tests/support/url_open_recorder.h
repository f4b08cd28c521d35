#pragma once

#include <QList>
#include <QObject>
#include <QUrl>

namespace pelican::test {

/// Takes the place of the system browser for http and https while it lives: every address the
/// app hands to `QDesktopServices::openUrl` is recorded instead of opened.
class UrlOpenRecorder : public QObject {
    Q_OBJECT
public:
    UrlOpenRecorder();
    ~UrlOpenRecorder() override;

    const QList<QUrl>& opened() const { return m_opened; }

public Q_SLOTS:
    void open(const QUrl& url);

private:
    QList<QUrl> m_opened;
};

} // namespace pelican::test
