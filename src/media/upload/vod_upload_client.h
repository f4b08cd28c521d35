#pragma once

#include "core/task.h"
#include "media/upload/vod_http_transport.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace pelican {

class ActivityRegistry;
class ImFileUploadResult;
class VodSignCache;
class VodUploadException;
struct ImUploadRequest;
struct VodApplyOutcome;

/// What the upload prepared before the PUT: the signature the apply request used, its answer and
/// the video type.
struct VodPreparedUpload {
    QString signature;
    std::shared_ptr<const VodApplyOutcome> apply;
    QString videoType;
    /// "VodPreparedUpload(videoType=mp4)".
    QString toString() const;
};

/// Stores one local video in cloud video on demand: the signature (shared, cached), ApplyUploadUGC,
/// the COS PUT of the file and CommitUploadUGC. Every request runs under one time budget on a
/// monotonic clock, bounded per attempt and retried only when it never connected; the PUT and the
/// commit fail as ambiguous once they may have reached the server. UI thread only; the client
/// keeps no state between uploads beyond the shared signature cache.
class VodUploadClient {
public:
    /// Monotonic milliseconds (the process stopwatch by default).
    using Elapsed = std::function<qint64()>;
    /// Wall clock in whole epoch seconds, for signing the PUT.
    using NowSeconds = std::function<qint64()>;

    /// What tests replace; production leaves every field empty.
    struct Inputs {
        /// Default: `defaultVodSignCache()`. Must outlive every upload.
        VodSignCache* signCache = nullptr;
        /// Default: the process's monotonic clock.
        Elapsed elapsed {};
        /// Default: the process clock (`clock()`).
        NowSeconds nowSeconds {};
        /// The signature URL setting; default the build's `PELICAN_VOD_SIGN_URL`.
        std::optional<QString> signUrlSetting {};
    };

    /// A client over the production transport.
    static VodUploadClient production(ActivityRegistry& registry, VodUploadTimeouts timeouts = {});

    VodUploadClient(ActivityRegistry& registry, VodUploadTimeouts timeouts,
        std::shared_ptr<VodHttpTransport> transport);
    VodUploadClient(ActivityRegistry& registry, VodUploadTimeouts timeouts,
        std::shared_ptr<VodHttpTransport> transport, Inputs options);

    /// Uploads `request.filePath` (its length must equal `request.expectedSize`, which is
    /// required) as the canonical video type `request.mime`. Result: storage `Vod` with the file
    /// id, the file's length and the play URL. Failures: `VodUploadException`; a missing
    /// `expectedSize` is an `ArgumentError`. Holds a `vodUpload` activity lease while it runs.
    Task<ImFileUploadResult> upload(ImUploadRequest request) const;

    const VodUploadTimeouts& timeouts() const;

    struct Env;

private:
    std::shared_ptr<const Env> m_env;
};

/// The Chinese text shown for a failed cloud video upload.
QString vodUploadFailureText(const VodUploadException& failure);

/// Milliseconds since the process stopwatch started (on its first use); never goes back.
qint64 vodProcessElapsedMs();

/// The type sent to ApplyUploadUGC: the canonical extension of a name that routes to cloud video
/// ("mpg" gives "mpeg"); none for every other name.
std::optional<QString> vodVideoTypeOf(const QString& fileName);

} // namespace pelican
