/*
 * Routes an upload by file name to one of two callables, the document leg or the video leg, after
 * checks that need no network. The name is checked first, then the file's length on disk against
 * the size the caller expected, and the leg's answer becomes one common result. Separately, the
 * start-up code finds out whether media can be played and keeps the answer in a process-wide
 * value, which stays `Unavailable` until `initializeImMediaRuntime` has run.
 */
#include "media/upload/im_media_upload_client.h"

#include "core/errors.h"
#include "core/text.h"
#include "log/log.h"
#include "media/backend/qt_media_module.h"
#include "media/upload/doc_upload_client.h"
#include "media/upload/im_file_upload_result.h"
#include "media/upload/im_upload_request.h"
#include "media/upload/vod_upload_client.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QPluginLoader>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

ImMediaRuntimeAvailability g_imMediaAvailability = ImMediaRuntimeAvailability::Unavailable;

// A function-local static is built on first use, so a probe can be registered even while other
// static objects are still being initialised.
std::function<bool()>& playerProbeSlot()
{
    static std::function<bool()> probe;
    return probe;
}

[[noreturn]] void imMediaFail(const char* code, const char* stage)
{
    throw ImMediaUploadException(QString::fromLatin1(code), QString::fromLatin1(stage));
}

// The platform player must have a backend to play anything at all. Asking a player starts the
// backend, which on a fresh profile means GStreamer scanning all of its plugins first: half of
// the first start. An installed backend plugin answers as well; starting it then waits for the
// first player. Only without one does a player decide, which loads the media module.
void imMediaProbePlayer()
{
    if (imMediaBackendInstalled(
            QCoreApplication::libraryPaths(), qEnvironmentVariable("QT_MEDIA_BACKEND")))
        return;
    // A false answer has to become an exception, because `initializeImMediaRuntime` recognises
    // failure only by something being thrown.
    if (!callQtMedia(playerProbeSlot()))
        throw StateError(u"no media backend"_s);
}

// The parameters are taken by value so that the coroutine frame owns the callables and the
// request. With references, a client destroyed while a leg is still running would leave them
// dangling.
Task<ImFileUploadResult> imMediaRunUpload(ImMediaUploadClient::DocLeg docUpload,
    ImMediaUploadClient::VodLeg vodUpload, ImMediaUploadClient::FileLength fileLength,
    ImUploadRequest request)
{
    if (!request.expectedSize)
        throw ArgumentError(u"expectedSize"_s, u"required for a media upload"_s);
    const ImMediaRoute route = routeImUpload(request.fileName, request.mime);
    if (auto refused = imMediaPreflightError(route.route, request.fileName))
        throw *refused;
    // The order of the length checks decides which code is reported. A file of 500 bytes when
    // chosen that is now empty gives "im_media_empty", not "im_media_size_drift", and one that is
    // gone gives "im_media_missing_file".
    const qint64 length = fileLength(request.filePath);
    if (length < 0)
        imMediaFail("im_media_missing_file", "preflight");
    if (length == 0)
        imMediaFail("im_media_empty", "preflight");
    if (length != *request.expectedSize)
        imMediaFail("im_media_size_drift", "preflight");
    // The limit itself passes: 104857600 bytes are accepted, 104857601 are not.
    if (length > ImMediaUploadClient::kMaxBytes)
        imMediaFail("im_media_too_large", "preflight");

    // The document leg's answer has no byte count, so the length measured above is reported. An
    // empty id or URL in that answer makes the factory throw `ArgumentError`.
    if (route.route == ImUploadRoute::Doc) {
        auto leg = docUpload(std::move(request));
        const DocUploadResult doc = co_await std::move(leg);
        co_return ImFileUploadResult::doc(doc.docId, length, doc.url);
    }
    // The canonical type of the name, whatever the picker said.
    request.mime = route.video ? route.video->mime : request.mime;
    request.expectedSize = length;
    auto leg = vodUpload(std::move(request));
    ImFileUploadResult result = co_await std::move(leg);
    // The video leg builds its own result, so its storage and byte count are compared with what
    // was asked for. A leg that reports 900 bytes for a file measured at 1000 fails with
    // "im_media_length_drift".
    if (result.storage() != ImFileStorage::Vod)
        imMediaFail("im_media_vod_leg_wrong_storage", "vod");
    if (result.uploadedBytes() != length)
        imMediaFail("im_media_length_drift", "vod");
    co_return result;
}

} // namespace

QString imMediaUploadFailureText(const QString& code)
{
    // Built once, on the first call. The two "vod" stage codes have no entry and so get the
    // generic text.
    static const QHash<QString, QString> texts {
        { u"im_media_unsupported_video"_s, u"暂不支持该视频格式"_s },
        { u"im_media_name_empty"_s, u"文件名为空，无法发送"_s },
        { u"im_media_name_too_long"_s, u"文件名过长，请重命名后重试"_s },
        { u"im_media_missing_file"_s, u"本机文件无法读取，请重新选择"_s },
        { u"im_media_empty"_s, u"文件为空，无法发送"_s },
        { u"im_media_size_drift"_s, u"文件在发送前被修改，请重新选择"_s },
        { u"im_media_too_large"_s, u"文件超过 100MB 限制"_s },
    };
    return texts.value(code, u"上传失败，请稍后重试"_s);
}

ImMediaUploadException::ImMediaUploadException(QString code, QString stage)
    : ImUploadFailure(std::move(code), std::move(stage), false)
{
}

QString ImMediaUploadException::safeDiagnostic() const
{
    return imUploadDiagnostic(code(), stage(), {}, false);
}

// Only an empty `fileLength` is replaced. Both legs must be callable, since invoking an empty
// `std::function` throws `std::bad_function_call`.
ImMediaUploadClient::ImMediaUploadClient(DocLeg docUpload, VodLeg vodUpload, FileLength fileLength)
    : m_docUpload(std::move(docUpload))
    , m_vodUpload(std::move(vodUpload))
    , m_fileLength(fileLength ? std::move(fileLength) : FileLength(&imStatFileLength))
{
}

// Each lambda owns its uploader, so the returned client does not depend on the arguments living
// on.
ImMediaUploadClient ImMediaUploadClient::over(DocUploadClient docUpload, VodUploadClient vodUpload)
{
    return ImMediaUploadClient(
        [doc = std::move(docUpload)](ImUploadRequest r) { return doc.upload(std::move(r)); },
        [vod = std::move(vodUpload)](ImUploadRequest r) { return vod.upload(std::move(r)); });
}

Task<ImFileUploadResult> ImMediaUploadClient::upload(ImUploadRequest request) const
{
    return imMediaRunUpload(m_docUpload, m_vodUpload, m_fileLength, std::move(request));
}

std::optional<ImMediaUploadException> imMediaPreflightError(
    ImUploadRoute route, const QString& fileName)
{
    // The route is judged before the name, so an unsupported video is reported as such even when
    // its name is also too long.
    if (route == ImUploadRoute::UnsupportedVideo)
        return ImMediaUploadException(u"im_media_unsupported_video"_s, u"route"_s);
    if (unicodeTrim(fileName).isEmpty())
        return ImMediaUploadException(u"im_media_name_empty"_s, u"preflight"_s);
    // Counts code points of the untrimmed name, not UTF-16 units: an emoji outside the basic plane
    // counts once, although `QString::size` gives 2. A name of 255 passes, 256 is refused.
    if (codePointCount(fileName) >= 256)
        return ImMediaUploadException(u"im_media_name_too_long"_s, u"preflight"_s);
    return std::nullopt;
}

qint64 imStatFileLength(const QString& path)
{
    const QFileInfo info(path);
    // A directory counts as missing too, so the -1 stays distinct from the 0 of an empty file.
    if (!info.exists() || !info.isFile())
        return -1;
    return info.size();
}

QString toString(ImMediaRuntimeAvailability availability)
{
    return availability == ImMediaRuntimeAvailability::Available
        ? u"ImMediaRuntimeAvailability.available"_s
        : u"ImMediaRuntimeAvailability.unavailable"_s;
}

ImMediaRuntimeAvailability imMediaRuntimeAvailability() { return g_imMediaAvailability; }

void provideQtMediaPlayerProbe(std::function<bool()> probe) { playerProbeSlot() = std::move(probe); }

bool imMediaBackendInstalled(const QStringList& pluginRoots, const QString& backend)
{
    // A root without a "multimedia" folder simply lists no files, and the search goes on with the
    // next root.
    for (const QString& root : pluginRoots) {
        const QDir dir(root + u"/multimedia"_s);
        for (const QString& file : dir.entryList(QDir::Files)) {
            // Read from the file without loading it: loading it and the libraries it needs
            // took a third of the start again.
            const QJsonObject meta = QPluginLoader(dir.filePath(file)).metaData();
            // A file that is not a Qt plugin has empty metadata, so its IID does not match and it
            // is skipped.
            if (meta.value(u"IID"_s).toString() != u"org.qt-project.Qt.QPlatformMediaPlugin"_s)
                continue;
            const QJsonArray keys = meta.value(u"MetaData"_s).toObject().value(u"Keys"_s).toArray();
            // With no backend named, a plugin listing any key will do; with "ffmpeg" named, only
            // one whose keys contain exactly that string counts.
            if (backend.isEmpty() ? !keys.isEmpty() : keys.contains(backend))
                return true;
        }
    }
    return false;
}

Task<ImMediaRuntimeAvailability> initializeImMediaRuntime(
    std::function<Task<>(ImMediaRuntimeAvailability)> onReady, std::function<void()> initialise)
{
    ImMediaRuntimeAvailability value = ImMediaRuntimeAvailability::Available;
    try {
        if (initialise)
            initialise();
        else
            imMediaProbePlayer();
    } catch (...) {
        Log::w(u"im.media"_s, u"runtime unavailable"_s);
        value = ImMediaRuntimeAvailability::Unavailable;
    }
    // Stored before `onReady` is called, so a callback that reads `imMediaRuntimeAvailability()`
    // already sees the new value. The callback runs outside the try block, so an exception of its
    // own does not change the availability.
    g_imMediaAvailability = value;
    if (onReady) {
        auto ready = onReady(value);
        co_await std::move(ready);
    }
    co_return value;
}

} // namespace pelican
