#pragma once

#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>

namespace pelican::test {

/// Takes the place of the system's default applications for `schemes` (the browser's http and
/// https unless told) while it lives: every address the app hands to `QDesktopServices::openUrl`
/// in them is recorded instead of opened; "file" stands in for the launcher of local files.
class UrlOpenRecorder : public QObject {
    Q_OBJECT
public:
    explicit UrlOpenRecorder(QStringList schemes = { QStringLiteral("http"), QStringLiteral("https") });
    ~UrlOpenRecorder() override;

    const QList<QUrl>& opened() const { return m_opened; }
    void clear() { m_opened.clear(); }

public Q_SLOTS:
    void open(const QUrl& url);

private:
    QStringList m_schemes;
    QList<QUrl> m_opened;
};

} // namespace pelican::test
