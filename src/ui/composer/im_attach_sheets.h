#pragma once

#include "core/task.h"
#include "media/files/im_file_pickers.h"
#include "media/files/local_file.h"
#include "media/files/pending_image.h"
#include "ui/composer/camera_capture_session.h"

#include <QList>
#include <QWidget>

#include <optional>

namespace pelican {

/// The attach sheet of the room composer ("从相册选择", "拍照", "选择文件（可多选）"): the chosen
/// files, empty when nothing was chosen or anything failed (the user is told on the window's
/// snack bar while `context` is still shown). `camera` opens the in-app camera (the system
/// camera when empty).
Task<QList<LocalFile>> showImAttachSheet(
    QWidget* context, ImFilePickers pickers, CameraSessionFactory camera = {});

/// The system file picker with feedback: files over 100 MB are left out with one notice, and a
/// failing picker gives an empty list and a red notice.
Task<QList<LocalFile>> pickImFilesWithFeedback(QWidget* context, ImFilePickers pickers);

/// The camera-or-album sheet for one avatar image; none when dismissed or failed.
Task<std::optional<LocalFile>> showAvatarSheet(QWidget* context, ImFilePickers pickers);

/// Camera shots written to "<temp>/im-img-<now ms>-<i>.<ext>" as owned temporary files, in
/// order; an image whose write fails is skipped.
QList<LocalFile> imagesToTempLocalFiles(const QList<PendingImage>& images);

/// The sheet content itself (for the gallery): one row per choice, then the size note when
/// `withNote`, and a "取消" row when `withCancel`.
struct ImSheetChoice {
    QString key;
    QString label;
    QString icon; ///< "album", "camera" or "folder"
    QString answer;
};
QWidget* buildImChoiceSheet(const QList<ImSheetChoice>& choices, bool withNote, bool withCancel);
QList<ImSheetChoice> imAttachSheetChoices();
QList<ImSheetChoice> imAvatarSheetChoices();

} // namespace pelican
