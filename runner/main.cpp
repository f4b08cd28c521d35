#include "main.h"

#include <QApplication>
#include <QWidget>

// The Linux stand-in host: makes the application object and the window, then runs the app.
int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("pelican"));
    QApplication::setOrganizationName(QStringLiteral("orbel"));
    QWidget window;
    window.resize(1280, 800);
    pelican::AppHost host;
    host.window = &window;
    pelican::runApp(host);
    return QApplication::exec();
}
