/*
 * Turns what the system dialog, gallery and camera hand back into `LocalFile`s, size-gated results
 * or in-memory `PendingImage`s. The public pickers are thin: each starts a helper coroutine that
 * runs the platform call, mostly inside `imGuarded`, and then converts the answer. `pick` and
 * `pickImages` go to `imOpenFiles` directly, without the guard. The helpers take the platform as a
 * shared pointer by value, so a running task keeps it alive even when the `ImFilePickers` is gone.
 * The guard is a raw pointer and must outlive the tasks that use it.
 */
#include "media/files/im_file_pickers.h"

#include "activity/external_activity_resume_guard.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/file_system_error.h"
#include "core/files.h"
#include "media/files/im_file_types.h"

#include <QFileInfo>

namespace pelican {

namespace {

constexpr int kImCameraMaxDimension = 2048;
constexpr int kImAvatarMaxDimension = 512;

ImFileTypeGroup imImageTypeGroup()
{
    return { QStringLiteral("图片"),
        { QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg"),
            QStringLiteral("gif"), QStringLiteral("webp") } };
}

// Throws for a missing path and for a directory, so a returned size is that of a file.
std::int64_t imPickedFileLength(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile())
        throw FileSystemError(QStringLiteral("picked file cannot be measured"));
    return info.size();
}

RangeError imPickedImageTooLarge() { return RangeError(QStringLiteral("文件超过 100MB 限制")); }

// Never holds more than one byte over the limit of a picked file.
QByteArray imPickedFileBytes(const QString& path)
{
    BoundedFileRead read = readFileBounded(path, kImFileMaxBytes);
    switch (read.status) {
    case BoundedFileRead::Status::Ok:
        break;
    case BoundedFileRead::Status::TooLarge:
        throw imPickedImageTooLarge();
    case BoundedFileRead::Status::Missing:
        throw FileSystemError(QStringLiteral("picked image cannot be opened"));
    case BoundedFileRead::Status::Unreadable:
        throw FileSystemError(QStringLiteral("picked image cannot be read"));
    }
    // A member of a local is not moved implicitly; without `std::move` up to 100 MiB would be
    // copied.
    return std::move(read.bytes);
}

QByteArray imPickedImageBytes(const ImPickedFile& entry)
{
    // Tests for the optional, not for content: bytes that are present but empty are returned as
    // they are and the file is not read.
    if (!entry.bytes)
        return imPickedFileBytes(entry.path);
    // Bytes in memory skip the bounded read, so the limit is checked here: 104857600 bytes pass,
    // 104857601 throw.
    if (entry.bytes->size() > kImFileMaxBytes)
        throw imPickedImageTooLarge();
    return *entry.bytes;
}

// Conversion is part of this task, so under `imGuarded` the files are also measured inside the
// guarded action, and a file that cannot be measured fails the task.
Task<QList<LocalFile>> imOpenFiles(
    std::shared_ptr<ImPickerPlatform> platform, std::optional<ImFileTypeGroup> group)
{
    auto picking = platform->openFiles(std::move(group));
    const QList<ImPickedFile> picked = co_await std::move(picking);
    co_return toLocalFiles(picked);
}

template <typename T>
Task<T> imGuarded(ExternalActivityResumeGuard* guard, std::function<Task<T>()> action)
{
    auto running = guard->run<T>(std::move(action));
    co_return co_await std::move(running);
}

Task<ImFilePickResult> imGatedOpen(ExternalActivityResumeGuard* guard,
    std::shared_ptr<ImPickerPlatform> platform, std::optional<ImFileTypeGroup> group)
{
    auto picking = imGuarded<QList<LocalFile>>(
        guard, [platform, group] { return imOpenFiles(platform, group); });
    const QList<LocalFile> files = co_await std::move(picking);
    co_return gateImFiles(files);
}

Task<ImFilePickResult> imGatedGallery(
    ExternalActivityResumeGuard* guard, std::shared_ptr<ImPickerPlatform> platform)
{
    auto picking = imGuarded<QList<ImPickedFile>>(
        guard, [platform] { return platform->pickGallery(true); });
    const QList<ImPickedFile> picked = co_await std::move(picking);
    co_return gateImFiles(toLocalFiles(picked));
}

Task<QList<PendingImage>> imPendingFromGallery(
    ExternalActivityResumeGuard* guard, std::shared_ptr<ImPickerPlatform> platform)
{
    auto picking = imGuarded<QList<ImPickedFile>>(
        guard, [platform] { return platform->pickGallery(false); });
    const QList<ImPickedFile> picked = co_await std::move(picking);
    co_return toPendingImages(picked);
}

// `platform` stays in this frame until the answer arrives, so the object outlives the picker call
// running on it.
Task<std::optional<ImPickedFile>> imPickOneImage(ExternalActivityResumeGuard* guard,
    std::shared_ptr<ImPickerPlatform> platform, ImImageSource source, int maxDimension)
{
    auto picking = imGuarded<std::optional<ImPickedFile>>(guard,
        [platform, source, maxDimension] { return platform->pickImage(source, maxDimension); });
    co_return co_await std::move(picking);
}

Task<QList<PendingImage>> imPendingFromCamera(
    ExternalActivityResumeGuard* guard, std::shared_ptr<ImPickerPlatform> platform)
{
    auto picking
        = imPickOneImage(guard, std::move(platform), ImImageSource::Camera, kImCameraMaxDimension);
    const std::optional<ImPickedFile> picked = co_await std::move(picking);
    // An answer without a path counts as cancelled, even when it carries bytes.
    if (!picked || picked->path.isEmpty())
        co_return QList<PendingImage> {};
    co_return toPendingImages({ *picked });
}

Task<std::optional<LocalFile>> imPickAvatar(ExternalActivityResumeGuard* guard,
    std::shared_ptr<ImPickerPlatform> platform, ImImageSource source)
{
    auto picking = imPickOneImage(guard, std::move(platform), source, kImAvatarMaxDimension);
    const std::optional<ImPickedFile> picked = co_await std::move(picking);
    if (!picked || picked->path.isEmpty())
        co_return std::nullopt;
    co_return avatarLocalFile(*picked);
}

} // namespace

QList<LocalFile> toLocalFiles(const QList<ImPickedFile>& picked)
{
    QList<LocalFile> files;
    for (const auto& entry : picked) {
        if (entry.path.isEmpty())
            continue;
        LocalFile file;
        file.path = entry.path;
        file.name = fileNameOfPath(entry.path);
        // A reported size is taken as it is, 0 included; the disk is asked only when there is
        // none. One failed measurement throws and drops the whole list.
        file.size = entry.size ? *entry.size : imPickedFileLength(entry.path);
        file.mime = mimeOfName(file.name);
        files.append(std::move(file));
    }
    return files;
}

QList<PendingImage> toPendingImages(const QList<ImPickedFile>& picked)
{
    // Read once, so the batch shares one time and the index alone keeps its names apart: at
    // 1700000000000 a PNG in second place becomes "1700000000000-1.png".
    const std::int64_t now = clock().nowMillis();
    QList<PendingImage> images;
    for (qsizetype i = 0; i < picked.size(); ++i) {
        const auto& entry = picked[i];
        PendingImage image;
        // An entry without a path is not skipped here, unlike in `toLocalFiles`; its extension is
        // then "jpg".
        image.ext = extOfPath(entry.path);
        image.bytes = imPickedImageBytes(entry);
        image.fileName = attachFilename(int(i), image.ext, now);
        images.append(std::move(image));
    }
    return images;
}

// Only the name is new: `path` still points at the picked file. "/tmp/Me.PNG" picked at
// 1700000000000 is named "avatar-1700000000000.png" and gets "image/png" from that name. The size
// comes from the disk, whatever the picker reported.
LocalFile avatarLocalFile(const ImPickedFile& picked)
{
    LocalFile file;
    file.path = picked.path;
    file.name = QStringLiteral("avatar-") + QString::number(clock().nowMillis()) + u'.'
        + extOfPath(picked.path);
    file.size = imPickedFileLength(picked.path);
    file.mime = mimeOfName(file.name);
    return file;
}

ImFilePickers::ImFilePickers(std::shared_ptr<ImPickerPlatform> platform)
    : ImFilePickers(std::move(platform), ExternalActivityResumeGuard::shared())
{
}

ImFilePickers::ImFilePickers(
    std::shared_ptr<ImPickerPlatform> platform, ExternalActivityResumeGuard& guard)
    : m_platform(std::move(platform))
    , m_guard(&guard)
{
    // Looks at the member because `platform` has been moved from and is null by now.
    if (!m_platform)
        throw ArgumentError(QStringLiteral("platform"), QStringLiteral("must be set"));
}

Task<QList<LocalFile>> ImFilePickers::pick() const { return imOpenFiles(m_platform, std::nullopt); }

Task<QList<LocalFile>> ImFilePickers::pickImages() const
{
    return imOpenFiles(m_platform, imImageTypeGroup());
}

Task<QList<LocalFile>> ImFilePickers::pickOfGroup(ImFileTypeGroup group) const
{
    // The lambda captures the platform and not `this`, so the picker object may go away while the
    // dialog is open. `group` is copied on each call because captures are const there.
    const std::shared_ptr<ImPickerPlatform> platform = m_platform;
    return imGuarded<QList<LocalFile>>(
        m_guard, [platform, group = std::move(group)] { return imOpenFiles(platform, group); });
}

Task<ImFilePickResult> ImFilePickers::pickFiles() const
{
    return imGatedOpen(m_guard, m_platform, std::nullopt);
}

Task<ImFilePickResult> ImFilePickers::pickImageFiles() const
{
    return imGatedOpen(m_guard, m_platform, imImageTypeGroup());
}

Task<ImFilePickResult> ImFilePickers::pickImMediaFromGallery() const
{
    return imGatedGallery(m_guard, m_platform);
}

Task<QList<PendingImage>> ImFilePickers::pickFromGallery() const
{
    return imPendingFromGallery(m_guard, m_platform);
}

Task<QList<PendingImage>> ImFilePickers::pickFromCamera() const
{
    return imPendingFromCamera(m_guard, m_platform);
}

Task<std::optional<LocalFile>> ImFilePickers::pickAvatarFromGallery() const
{
    return imPickAvatar(m_guard, m_platform, ImImageSource::Gallery);
}

Task<std::optional<LocalFile>> ImFilePickers::pickAvatarFromCamera() const
{
    return imPickAvatar(m_guard, m_platform, ImImageSource::Camera);
}

} // namespace pelican
