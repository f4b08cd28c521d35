/*
 * Builds a save dialog from the caller's folder, name and file type and waits for its answer;
 * addresses go straight to the desktop's default application.
 */
#include "ui/platform/qt_im_file_actions_platform.h"

#include "ui/platform/qt_file_dialog_choice.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>

namespace pelican {

QtImFileActionsPlatform::QtImFileActionsPlatform(QWidget* parent)
    : m_parent(parent)
{
}

Task<std::optional<QString>> QtImFileActionsPlatform::pickSaveDestination(
    std::optional<QString> startFolder, QString suggestedName, QString typeLabel, QString extension)
{
    QWidget* owner = m_parent ? m_parent : QApplication::activeWindow();
    auto* dialog = new QFileDialog(owner);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    // AnyFile accepts a name that does not exist yet, as a new save needs.
    dialog->setFileMode(QFileDialog::AnyFile);
    if (startFolder)
        dialog->setDirectory(*startFolder);
    dialog->selectFile(suggestedName);
    // The extension carries its leading dot: "PDF" and ".pdf" give the filter "PDF (*.pdf)", and
    // mid(1) gives "pdf" as the suffix for a name typed without one.
    dialog->setNameFilter(typeLabel + QStringLiteral(" (*") + extension + u')');
    dialog->setDefaultSuffix(extension.mid(1));
    auto choosing = qtFileDialogChoice(dialog);
    const QStringList files = co_await std::move(choosing);
    if (files.isEmpty())
        co_return std::nullopt;
    co_return files.first();
}

bool QtImFileActionsPlatform::launch(const QUrl& url)
{
    return QDesktopServices::openUrl(url);
}

} // namespace pelican
