/*
 * Asks for a save path in a file dialog and hands URLs to the desktop's default handler. The
 * coroutine shows the dialog with open(), which returns at once, then suspends on a future that
 * the dialog's signals complete. An empty optional means the dialog was cancelled, closed or
 * destroyed.
 */
#include "ui/kit/qt_im_file_actions_platform.h"

#include "core/completer.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QPointer>

namespace pelican {

QtImFileActionsPlatform::QtImFileActionsPlatform(QWidget* parent)
    : m_parent(parent)
{
}

Task<std::optional<QString>> QtImFileActionsPlatform::pickSaveDestination(
    std::optional<QString> startFolder, QString suggestedName, QString typeLabel, QString extension)
{
    QWidget* owner = m_parent ? m_parent : QApplication::activeWindow();
    QPointer<QFileDialog> dialog = new QFileDialog(owner);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    if (startFolder)
        dialog->setDirectory(*startFolder);
    dialog->selectFile(suggestedName);
    // The extension carries its leading dot: ".txt" gives the filter part "(*.txt)", and mid(1)
    // below strips the dot for the suffix "txt".
    dialog->setNameFilter(typeLabel + QStringLiteral(" (*") + extension + u')');
    dialog->setDefaultSuffix(extension.mid(1));
    Completer<std::optional<QString>> chosen;
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, chosen](int result) mutable {
        const QStringList files = dialog->selectedFiles();
        if (result == QDialog::Accepted && !files.isEmpty())
            chosen.complete(std::optional<QString>(files.first()));
        else
            chosen.complete(std::optional<QString>());
    });
    // If the owner is deleted while the dialog is open, finished may not arrive, and this keeps
    // the coroutine from waiting forever. It also fires after a normal close, so the first
    // completion has to win.
    QObject::connect(dialog, &QObject::destroyed, QCoreApplication::instance(),
        [chosen]() mutable { chosen.complete(std::optional<QString>()); });
    dialog->open();
    auto waiting = chosen.future();
    co_return co_await waiting;
}

bool QtImFileActionsPlatform::launch(const QUrl& url)
{
    return QDesktopServices::openUrl(url);
}

} // namespace pelican
