#include "app/main.h"

#include "core/method_channel.h"
#include "ui/kit/style/font_families.h"

#include <QApplication>
#include <QEvent>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <optional>

#include "push_stand_in.h"
#include "reader_window.h"
#include "stand_in_channels.h"

namespace {

// "--notification-opened=<JSON object>" plays a notification tapped before the app started.
std::optional<pelican::CodecValue> openedNotificationArgument(const QStringList& arguments)
{
    const QString prefix = QStringLiteral("--notification-opened=");
    for (const QString& argument : arguments) {
        if (!argument.startsWith(prefix))
            continue;
        const QJsonDocument document = QJsonDocument::fromJson(argument.mid(prefix.size()).toUtf8());
        if (!document.isObject())
            return std::nullopt;
        pelican::CodecMap payload;
        const QJsonObject object = document.object();
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (it->isString())
                payload.insert(pelican::CodecValue(it.key()), pelican::CodecValue(it->toString()));
            else if (it->isDouble())
                payload.insert(pelican::CodecValue(it.key()), pelican::CodecValue(qint64(it->toDouble())));
            else if (it->isBool())
                payload.insert(pelican::CodecValue(it.key()), pelican::CodecValue(it->toBool()));
        }
        return pelican::CodecValue(std::move(payload));
    }
    return std::nullopt;
}

/// A measuring hook of the first start benchmark: with "PELICAN_QUIT_AFTER_FIRST_FRAME" set the
/// process writes "first frame" to its standard output once the window has painted for the
/// first time, and ends. A value other than "1" names the widget whose first paint counts
/// instead (the sign-in form's button, say).
class QuitAfterFirstFrame : public QObject {
public:
    QuitAfterFirstFrame(QWidget* window, QString widgetName)
        : QObject(window)
        , m_name(std::move(widgetName))
    {
        if (m_name.isEmpty())
            window->installEventFilter(this);
        else
            qApp->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !m_painted && (m_name.isEmpty() || watched->objectName() == m_name)) {
            m_painted = true;
            // Once this paint has reached the screen, before work queued behind it.
            QTimer::singleShot(0, qApp, [] {
                std::fputs("first frame\n", stdout);
                std::fflush(stdout);
                QCoreApplication::exit(0);
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QString m_name;
    bool m_painted = false;
};

} // namespace

// The Linux stand-in host: makes the application object, the window and the native ends of
// the method channels, then runs the app.
int main(int argc, char** argv)
{
    // Read while the application comes up: the first frame waits for it otherwise.
    pelican::startReadingFontConfig();
    pelican::GuardedApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("pelican"));
    QApplication::setOrganizationName(QStringLiteral("orbel"));
    // Declared before the window so that both outlive everything the app hangs on it.
    pelican::ChannelHost channels;
    QWidget window;
    window.resize(1280, 800);
    if (qEnvironmentVariableIsSet("PELICAN_QUIT_AFTER_FIRST_FRAME")) {
        const QString name = qEnvironmentVariable("PELICAN_QUIT_AFTER_FIRST_FRAME");
        new QuitAfterFirstFrame(&window, name == QStringLiteral("1") ? QString() : name);
    }
    pelican::ReaderWindow reader(&window);
    pelican::registerStandInChannels(channels, reader);
    pelican::PushStandIn push(channels);
    if (const auto opened = openedNotificationArgument(QApplication::arguments()))
        push.deliver(QStringLiteral("notificationOpened"), *opened);
    pelican::AppHost host;
    host.channels = &channels;
    host.window = &window;
    pelican::runApp(host);
    const int code = QApplication::exec();
    // The app's objects live on the window; nothing may call a native end after this.
    channels.setNativeHandler(QStringLiteral("com.orbel.pelican/desktop_large_text_reader"), {});
    return code;
}
