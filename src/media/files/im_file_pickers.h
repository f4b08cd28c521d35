#pragma once

#include "core/task.h"
#include "media/files/im_file_pick_result.h"
#include "media/files/local_file.h"
#include "media/files/pending_image.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>

namespace pelican {

class ExternalActivityResumeGuard;

/// One file as a system dialog or image picker hands it back.
struct ImPickedFile {
    QString path;
    /// The size the picker reports, when it does.
    std::optional<std::int64_t> size;
    /// The encoded bytes, when the picker holds them in memory.
    std::optional<QByteArray> bytes;
};

/// A type group offered by the file dialog ("图片" with its extensions).
struct ImFileTypeGroup {
    QString label;
    QStringList extensions;
};

enum class ImImageSource { Gallery, Camera };

/// The platform's file dialog and image picker. The desktop serves them with the system file
/// dialog; tests with fakes. Each call answers when the dialog closes; a cancelled dialog
/// answers an empty list (or none). Failures are the platform's own.
class ImPickerPlatform {
public:
    virtual ~ImPickerPlatform() = default;
    /// The system file dialog for several files; without a group every type is offered.
    virtual Task<QList<ImPickedFile>> openFiles(std::optional<ImFileTypeGroup> group) = 0;
    /// Several items of the gallery: images, and videos too when `withVideos`.
    virtual Task<QList<ImPickedFile>> pickGallery(bool withVideos) = 0;
    /// One image of the gallery or the camera, fitted by the picker within `maxDimension`
    /// pixels square (0: as it is).
    virtual Task<std::optional<ImPickedFile>> pickImage(ImImageSource source, int maxDimension)
        = 0;
};

/// Picked files as `LocalFile`s: entries without a path are skipped; the name is the last
/// segment of the path, the size the picker's or else the file's length, the media type the
/// name's. Throws `FileSystemError` when a length cannot be read.
QList<LocalFile> toLocalFiles(const QList<ImPickedFile>& picked);
/// Picked images as `PendingImage`s named "<now ms>-<index>.<ext>" (one time for the batch);
/// the picker's bytes, else the file's. Throws `FileSystemError` for an unreadable file and
/// `RangeError` "文件超过 100MB 限制" for an image over `kImFileMaxBytes` (a file is
/// read no further than one byte past that).
QList<PendingImage> toPendingImages(const QList<ImPickedFile>& picked);
/// A picked avatar named "avatar-<now ms>.<ext>" with the file's length. Throws
/// `FileSystemError` when the length cannot be read.
LocalFile avatarLocalFile(const ImPickedFile& picked);

/// Every way the client lets the user pick local files, over one platform picker. Each call
/// runs under the external-activity guard so the return from the dialog is not taken for a
/// return from the background. UI thread only; a copy shares the platform.
class ImFilePickers {
public:
    explicit ImFilePickers(std::shared_ptr<ImPickerPlatform> platform);
    ImFilePickers(std::shared_ptr<ImPickerPlatform> platform, ExternalActivityResumeGuard& guard);

    /// The system dialog for several files of any type, unguarded and ungated.
    Task<QList<LocalFile>> pick() const;
    /// The system dialog for several images ("图片": png, jpg, jpeg, gif, webp).
    Task<QList<LocalFile>> pickImages() const;
    /// The system dialog for several files of `group`, under the guard and ungated.
    Task<QList<LocalFile>> pickOfGroup(ImFileTypeGroup group) const;
    /// `pick` under the guard, gated by size.
    Task<ImFilePickResult> pickFiles() const;
    /// `pickImages` under the guard, gated by size.
    Task<ImFilePickResult> pickImageFiles() const;
    /// Several images and videos of the gallery, gated by size.
    Task<ImFilePickResult> pickImMediaFromGallery() const;
    /// Several gallery images as bytes, each at most `kImFileMaxBytes`.
    Task<QList<PendingImage>> pickFromGallery() const;
    /// One camera photo fitted within 2048 pixels; empty when cancelled.
    Task<QList<PendingImage>> pickFromCamera() const;
    /// One image fitted within 512 pixels, none when cancelled.
    Task<std::optional<LocalFile>> pickAvatarFromGallery() const;
    Task<std::optional<LocalFile>> pickAvatarFromCamera() const;

private:
    std::shared_ptr<ImPickerPlatform> m_platform;
    ExternalActivityResumeGuard* m_guard;
};

} // namespace pelican
