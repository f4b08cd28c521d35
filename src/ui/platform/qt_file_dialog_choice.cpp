/*
 * Turns a dialog's signals into one awaited answer: handlers for its finish and its destruction
 * are connected before it opens, and both feed the completer whose future the coroutine waits on.
 */
#include "ui/platform/qt_file_dialog_choice.h"

#include "core/completer.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QPointer>

namespace pelican {

Task<QStringList> qtFileDialogChoice(QFileDialog* opened)
{
    QPointer<QFileDialog> dialog = opened;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    Completer<QStringList> chosen;
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, chosen](int result) mutable {
        // selectedFiles() can name something even after a cancel, so the result code decides.
        chosen.complete(result == QDialog::Accepted ? dialog->selectedFiles() : QStringList {});
    });
    // Closed without a result (its window went away): nothing was chosen.
    QObject::connect(dialog, &QObject::destroyed, QCoreApplication::instance(),
        [chosen]() mutable { chosen.complete(QStringList {}); });
    dialog->open();
    auto waiting = chosen.future();
    co_return co_await waiting;
}

} // namespace pelican
