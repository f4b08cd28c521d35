#pragma once

#include "core/task.h"
#include "media/upload/im_upload_failure.h"
#include "media/files/im_upload_route.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace pelican {

class DocUploadClient;
class ImFileUploadResult;
class VodUploadClient;
struct DocUploadResult;
struct ImUploadRequest;

/// A file the router refuses before any network traffic, or a video leg answer it cannot
/// trust. Never ambiguous. Stages: "route", "preflight", "vod".
class ImMediaUploadException : public ImUploadFailure {
public:
    ImMediaUploadException(QString code, QString stage);
    /// "code=... stage=... ambiguous=false".
    QString safeDiagnostic() const override;
};

/// The one entry through which room messages and assistant attachments are uploaded: routes a
/// file by its name to the document service or to cloud video on demand, refuses what cannot be
/// sent, checks the size measured when the file was chosen, and answers one uniform result.
/// Stateless; UI thread only.
class ImMediaUploadClient {
public:
    using DocLeg = std::function<Task<DocUploadResult>(ImUploadRequest)>;
    using VodLeg = std::function<Task<ImFileUploadResult>(ImUploadRequest)>;
    /// A file's length, -1 when it does not exist.
    using FileLength = std::function<qint64(const QString&)>;

    static constexpr qint64 kMaxBytes = 104857600;

    /// `fileLength` defaults to `imStatFileLength`.
    ImMediaUploadClient(DocLeg docUpload, VodLeg vodUpload, FileLength fileLength = {});
    /// The router over the two uploaders (both are cheap to copy) and the file system.
    static ImMediaUploadClient over(DocUploadClient docUpload, VodUploadClient vodUpload);

    /// Uploads `request.filePath` under `request.fileName`; `request.expectedSize` is required.
    /// Failures: `ImMediaUploadException`, or the leg's own failure unchanged.
    Task<ImFileUploadResult> upload(ImUploadRequest request) const;

private:
    DocLeg m_docUpload;
    VodLeg m_vodUpload;
    FileLength m_fileLength;
};

/// The router's name checks: an unsupported video ("route"), a blank name or one of 256 code
/// points or more ("preflight"); none when the name passes.
std::optional<ImMediaUploadException> imMediaPreflightError(
    ImUploadRoute route, const QString& fileName);

/// The user text of an `ImMediaUploadException` code; "上传失败，请稍后重试" for any other.
QString imMediaUploadFailureText(const QString& code);

/// The length of an existing file, -1 when there is none.
qint64 imStatFileLength(const QString& path);

/// Whether videos and voice notes can be played in the app.
enum class ImMediaRuntimeAvailability { Available, Unavailable };
/// "ImMediaRuntimeAvailability.available" / "ImMediaRuntimeAvailability.unavailable".
QString toString(ImMediaRuntimeAvailability availability);
/// The process-wide value: `Unavailable` until `initializeImMediaRuntime` set it.
ImMediaRuntimeAvailability imMediaRuntimeAvailability();

/// Whether a Qt Multimedia backend plugin (the one with the key `backend` when not empty) sits
/// in the "multimedia" folder of one of `pluginRoots`, by its metadata: nothing is loaded.
bool imMediaBackendInstalled(const QStringList& pluginRoots, const QString& backend);
/// Set by the media module's registration: whether a player has a backend.
void provideQtMediaPlayerProbe(std::function<bool()> probe);

/// Brings up the media playback runtime once at start-up (`initialise` throws when it cannot;
/// default: an installed backend plugin, or else a player probe), stores the availability,
/// then awaits `onReady` with it. A failure
/// only logs "im.media" "runtime unavailable"; it is never raised.
Task<ImMediaRuntimeAvailability> initializeImMediaRuntime(
    std::function<Task<>(ImMediaRuntimeAvailability)> onReady,
    std::function<void()> initialise = {});

} // namespace pelican
