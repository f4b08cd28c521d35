#include "main.h"

#include "core/method_channel.h"

#include <QApplication>
#include <QWidget>

#include "reader_window.h"
#include "stand_in_channels.h"

// The Linux stand-in host: makes the application object, the window and the native ends of
// the method channels, then runs the app.
int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("pelican"));
    QApplication::setOrganizationName(QStringLiteral("orbel"));
    // Declared before the window so that both outlive everything the app hangs on it.
    pelican::ChannelHost channels;
    QWidget window;
    window.resize(1280, 800);
    pelican::ReaderWindow reader(&window);
    pelican::registerStandInChannels(channels, reader);
    pelican::AppHost host;
    host.channels = &channels;
    host.window = &window;
    pelican::runApp(host);
    const int code = QApplication::exec();
    // The app's objects live on the window; nothing may call a native end after this.
    channels.setNativeHandler(QStringLiteral("com.orbel.pelican/desktop_large_text_reader"), {});
    return code;
}
