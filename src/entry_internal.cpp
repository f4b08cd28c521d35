#include "entry_internal.h"

#include "main.h"

#include <QWidget>

namespace pelican {

void startEntry(const AppHost& host)
{
    if (host.window) {
        host.window->setWindowTitle(QStringLiteral("鹈鹕AI"));
        host.window->show();
    }
}

} // namespace pelican
