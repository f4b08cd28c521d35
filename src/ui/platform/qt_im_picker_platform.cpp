/*
 * Serves file, gallery and single-image picks through one kind of open dialog. The public methods
 * choose a type group and whether several files may be taken; the helpers turn the group into a
 * name filter, open the dialog over a guarded parent pointer, wait for the paths and wrap them as
 * picked files. A cancelled dialog comes out as an empty list, or as none for a single image.
 */
#include "ui/platform/qt_im_picker_platform.h"

#include "media/files/im_upload_route.h"
#include "ui/platform/qt_file_dialog_choice.h"

#include <QApplication>
#include <QFileDialog>
#include <QPointer>

namespace pelican {

namespace {

// Extensions come without a dot here: the label "图片" with png and jpg becomes "图片 (*.png *.jpg)".
QString qtPickerFilter(const ImFileTypeGroup& group)
{
    QStringList patterns;
    for (const auto& ext : group.extensions)
        patterns.append(QStringLiteral("*.") + ext);
    return group.label + QStringLiteral(" (") + patterns.join(u' ') + u')';
}

// Opens a modal dialog and answers the chosen paths; empty when it was cancelled.
Task<QStringList> qtPickPaths(QPointer<QWidget> parent, QStringList filters, bool several)
{
    // The active window stands in when no parent was given or the widget has been destroyed
    // meanwhile.
    QWidget* owner = parent ? parent.data() : QApplication::activeWindow();
    auto* dialog = new QFileDialog(owner);
    dialog->setFileMode(several ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    if (!filters.isEmpty())
        dialog->setNameFilters(filters);
    return qtFileDialogChoice(dialog);
}

QList<ImPickedFile> qtPicked(const QStringList& paths)
{
    QList<ImPickedFile> picked;
    for (const auto& path : paths)
        picked.append({ path, std::nullopt, std::nullopt });
    return picked;
}

ImFileTypeGroup qtGalleryGroup(bool withVideos)
{
    ImFileTypeGroup group { QStringLiteral("图片"),
        { QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg"),
            QStringLiteral("gif"), QStringLiteral("webp"), QStringLiteral("bmp"),
            QStringLiteral("heic") } };
    if (withVideos) {
        group.label = QStringLiteral("图片和视频");
        group.extensions += imVideoExtensions();
    }
    return group;
}

Task<QList<ImPickedFile>> qtOpenFiles(
    QPointer<QWidget> parent, std::optional<ImFileTypeGroup> group)
{
    // Without a group the list stays empty, and qtPickPaths() then sets no name filter on the
    // dialog.
    QStringList filters;
    if (group)
        filters.append(qtPickerFilter(*group));
    auto picking = qtPickPaths(parent, filters, true);
    co_return qtPicked(co_await std::move(picking));
}

Task<std::optional<ImPickedFile>> qtPickOneImage(QPointer<QWidget> parent)
{
    auto picking = qtPickPaths(parent, { qtPickerFilter(qtGalleryGroup(false)) }, false);
    const QStringList paths = co_await std::move(picking);
    if (paths.isEmpty())
        co_return std::nullopt;
    co_return ImPickedFile { paths.first(), std::nullopt, std::nullopt };
}

} // namespace

QtImPickerPlatform::QtImPickerPlatform(QWidget* parent)
    : m_parent(parent)
{
}

Task<QList<ImPickedFile>> QtImPickerPlatform::openFiles(std::optional<ImFileTypeGroup> group)
{
    return qtOpenFiles(QPointer<QWidget>(m_parent), std::move(group));
}

Task<QList<ImPickedFile>> QtImPickerPlatform::pickGallery(bool withVideos)
{
    return qtOpenFiles(QPointer<QWidget>(m_parent), qtGalleryGroup(withVideos));
}

Task<std::optional<ImPickedFile>> QtImPickerPlatform::pickImage(ImImageSource source, int)
{
    // This method is no coroutine, so the empty answer comes from a small one called on the spot;
    // the lambda captures nothing that could go away before it resumes.
    if (source == ImImageSource::Camera)
        return []() -> Task<std::optional<ImPickedFile>> { co_return std::nullopt; }();
    return qtPickOneImage(QPointer<QWidget>(m_parent));
}

} // namespace pelican
