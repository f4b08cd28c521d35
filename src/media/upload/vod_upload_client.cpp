/*
 * Carries one video upload from the local file to a committed cloud URL: preflight checks,
 * signature, apply, PUT of the bytes, commit. vodRunUpload awaits these in order, and each network
 * step goes through vodRunStep, which bounds it by the shared VodDeadline, retries it when no
 * connection came about and turns its failure into a VodUploadException. That exception's
 * ambiguous flag and code lead vodUploadFailureText to the message for the user. Settings,
 * transport, clocks and signature cache sit in a shared Env that the steps only read, so an upload
 * can outlive the client object.
 */
#include "media/upload/vod_upload_client.h"

#include "activity/activity_registry.h"
#include "core/clock.h"
#include "core/completer.h"
#include "core/errors.h"
#include "core/task_timeout.h"
#include "media/files/im_upload_route.h"
#include "media/upload/im_file_upload_result.h"
#include "media/upload/im_upload_cancel_token.h"
#include "media/upload/im_upload_request.h"
#include "media/upload/vod_http_client_transport.h"
#include "media/upload/vod_sign.h"
#include "media/upload/vod_sign_cache.h"
#include "media/upload/vod_storage_requests.h"
#include "media/upload/vod_upload_exception.h"

#include "build_config.h"

#include <QElapsedTimer>
#include <QFileInfo>

#include <array>

using namespace Qt::StringLiterals;

namespace pelican {

// The signature cache is a plain pointer: whoever passes one in must keep it until the last upload
// has ended. The registry is a QPointer and reads as null once it is destroyed, which vodRunUpload
// checks.
struct VodUploadClient::Env {
    QPointer<ActivityRegistry> registry;
    VodUploadTimeouts timeouts;
    std::shared_ptr<VodHttpTransport> transport;
    VodSignCache* signCache = nullptr;
    Elapsed elapsed;
    NowSeconds nowSeconds;
    QString signUrlSetting;
};

namespace {

// 100 * 1024 * 1024; a file of exactly this size still passes.
constexpr qint64 kVodMaxBytes = 104857600;

using VodEnv = std::shared_ptr<const VodUploadClient::Env>;
using VodToken = std::shared_ptr<ImUploadCancelToken>;

// The upload's one time budget, on the monotonic clock.
struct VodDeadline {
    VodUploadClient::Elapsed elapsed;
    qint64 startMs = 0;
    qint64 budgetMs = 0;

    // Started at 1000 with a budget of 60000, a reading of 21000 leaves 40000 ms. The result is
    // zero or negative once the budget is spent, so callers compare with <= 0.
    qint64 remaining() const { return startMs + budgetMs - elapsed(); }
    // A step bound of 15000 with 4000 ms left becomes 4000.
    qint64 clamp(qint64 ms) const { return std::min(ms, remaining()); }
};

// One try of a step: the abort function of its request once the transport opened it.
struct VodAttempt {
    VodAbort abort;
};
using VodAttemptPtr = std::shared_ptr<VodAttempt>;

struct VodStep {
    QString stage;
    qint64 boundMs;
    // Holds for a timeout and for an unclassified failure; a request that never connected is
    // reported as not ambiguous whatever stands here.
    bool ambiguous;
    QString timeoutCode;
    QString unreachableCode;
    QString otherCode;
};

VodStep vodSignStep(const VodUploadTimeouts& t)
{
    return { u"sign"_s, t.responseMs, false, u"vod_sign_timeout"_s, u"vod_sign_unreachable"_s,
        u"vod_sign_failed"_s };
}
VodStep vodApplyStep(const VodUploadTimeouts& t)
{
    return { u"apply"_s, t.responseMs, false, u"vod_apply_timeout"_s, u"vod_apply_unreachable"_s,
        u"vod_apply_failed"_s };
}
VodStep vodPutStep(const VodUploadTimeouts& t)
{
    // Bytes may have arrived before the failure, so a put or commit that breaks off leaves the
    // result unknown; sign and apply store no video and can be repeated.
    return { u"put"_s, t.putMs, true, u"vod_put_timeout"_s, u"vod_put_unreachable"_s,
        u"vod_put_failed"_s };
}
VodStep vodCommitStep(const VodUploadTimeouts& t)
{
    return { u"commit"_s, t.responseMs, true, u"vod_commit_timeout"_s,
        u"vod_commit_unreachable"_s, u"vod_commit_failed"_s };
}

void vodCheckCancelled(const VodToken& token)
{
    if (token && token->isCancelled())
        throw VodUploadException::cancelled();
}

[[noreturn]] void vodFailPreflight(const char* code)
{
    throw VodUploadException(QString::fromLatin1(code), u"preflight"_s, false);
}

// Waits `ms`, or less when the token is cancelled meanwhile.
Task<> vodSleepCancellable(qint64 ms, VodToken token)
{
    // Cancellation ends the wait with a normal return, not an exception, so the caller has to
    // check the token afterwards, as vodRunStep does.
    if (token && token->isCancelled())
        co_return;
    Completer<> woke;
    Timer timer;
    timer.start(ms, [woke]() mutable { woke.complete(); });
    ImUploadCancelRegistration listening;
    if (token)
        listening.remove = token->addListener([woke]() mutable { woke.complete(); });
    const SharedFuture<> wait = woke.future();
    co_await wait;
}

enum class VodAttemptEnd { NotEstablished, TimedOut, Failed };

// Bounds, retries and classifies every request of the upload.
template <typename T>
Task<T> vodRunStep(VodStep step, VodToken token, VodDeadline deadline,
    std::array<qint64, 3> retryDelaysMs, std::function<Task<T>(VodAttemptPtr)> action)
{
    // attempt starts at 0 and retryDelaysMs holds three entries, so there are four tries at most
    // and the index stays within 0 to 2. A delay that would use up the remaining budget ends the
    // retries early.
    for (int attempt = 0;; ++attempt) {
        vodCheckCancelled(token);
        // Checked before each try, because clamp() would otherwise hand withTimeout a bound of
        // zero or less. Not ambiguous: the earlier tries of this step, if any, never connected.
        if (deadline.remaining() <= 0)
            throw VodUploadException(u"vod_flow_deadline_exceeded"_s, step.stage, false);
        // A new object for each try, so the abort function belongs to this try's request alone.
        const auto current = std::make_shared<VodAttempt>();
        // The handlers only record the outcome: C++ allows no co_await inside a catch block, and a
        // retry has to sleep.
        VodAttemptEnd end = VodAttemptEnd::Failed;
        try {
            auto bounded = withTimeout(action(current), deadline.clamp(step.boundMs));
            co_return co_await std::move(bounded);
        } catch (const VodUploadException&) {
            // Already classified, by a status check or a parser, with its own code and ambiguous
            // flag.
            throw;
        } catch (const VodRequestNotEstablished&) {
            end = VodAttemptEnd::NotEstablished;
        } catch (const TimeoutError&) {
            end = VodAttemptEnd::TimedOut;
        } catch (...) {
            end = VodAttemptEnd::Failed;
        }
        if (end != VodAttemptEnd::NotEstablished) {
            // The try may have failed before the transport handed over an abort function. Where
            // there is one, it is called before the failure goes out, so that a timed-out request
            // does not run on unwatched.
            if (current->abort)
                current->abort();
            throw VodUploadException(end == VodAttemptEnd::TimedOut ? step.timeoutCode : step.otherCode,
                step.stage, step.ambiguous);
        }
        // Never connected: nothing reached the server, so another attempt is safe.
        if (attempt >= 3 || retryDelaysMs[attempt] >= deadline.remaining())
            throw VodUploadException(step.unreachableCode, step.stage, false);
        auto sleep = vodSleepCancellable(retryDelaysMs[attempt], token);
        co_await std::move(sleep);
        vodCheckCancelled(token);
    }
}

// The hook shares ownership of the attempt, so it has valid storage to write to even if the
// transport calls it after vodRunStep has left the attempt.
VodAbortHook vodKeepAbort(VodAttemptPtr attempt)
{
    return [attempt](VodAbort abort) { attempt->abort = std::move(abort); };
}

// How a control step judges a status outside 200 to 299.
struct VodStatusRule {
    QString code;
    QString stage;
    /// 500 and above: the server may have acted on the request.
    bool ambiguousFrom500 = false;
};

// One control request (a GET without `body`, else a JSON POST) and its parsed 2xx answer.
template <typename T>
Task<T> vodControl(VodEnv env, QUrl url, std::optional<QByteArray> body, VodAttemptPtr attempt,
    VodStatusRule rule, T (*parse)(const QString&))
{
    auto request = body ? env->transport->postJson(url, *body, vodKeepAbort(attempt))
                        : env->transport->get(url, vodKeepAbort(attempt));
    const VodHttpAnswer answer = co_await std::move(request);
    // A commit answered with 404 is a plain refusal, one answered with 503 is ambiguous; sign and
    // apply are not ambiguous in either case.
    if (answer.status < 200 || answer.status > 299)
        throw VodUploadException(
            rule.code, rule.stage, rule.ambiguousFrom500 && answer.status >= 500, answer.status);
    // The parser throws from inside the step's action, so a rejected envelope passes through
    // vodRunStep without a retry.
    co_return parse(answer.body);
}

Task<bool> vodPut(VodEnv env, VodPutRequest request, std::shared_ptr<const VodApplyOutcome> apply,
    VodAttemptPtr attempt)
{
    // Signed anew for every attempt.
    request.authorization = apply->authorizationAt(env->nowSeconds());
    auto put = env->transport->putStream(std::move(request), vodKeepAbort(attempt));
    const int status = co_await std::move(put);
    if (status < 200 || status > 299)
        throw VodUploadException(u"vod_put_http_error"_s, u"put"_s, status >= 500, status);
    co_return true;
}

Task<VodApplyOutcome> vodApplyStepRun(VodEnv env, VodToken token, VodDeadline deadline,
    QString signature, QString videoName, QString videoType)
{
    const QByteArray body = vodApplyRequestBody(signature, videoName, videoType);
    auto step = vodRunStep<VodApplyOutcome>(vodApplyStep(env->timeouts), token, deadline,
        env->timeouts.retryDelaysMs, [env, body](VodAttemptPtr attempt) {
            return vodControl<VodApplyOutcome>(env, QUrl(vodApiUrl(u"ApplyUploadUGC"_s)), body,
                attempt, { u"vod_apply_http_error"_s, u"apply"_s, false }, &parseVodApplyResponse);
        });
    co_return co_await std::move(step);
}

Task<VodSignLease> vodSignature(VodEnv env, VodToken token, VodDeadline deadline, QUrl url)
{
    // Captures this upload's token and deadline, so the fetch ends with this upload even when
    // others have joined it; ensureLive is what lets them tell and carry on.
    VodSignCache::Fetch fetch = [env, token, deadline, url] {
        return vodRunStep<QString>(vodSignStep(env->timeouts), token, deadline,
            env->timeouts.retryDelaysMs,
            [env, url](VodAttemptPtr attempt) {
                return vodControl<QString>(env, url, std::nullopt, attempt,
                    { u"vod_sign_http_error"_s, u"sign"_s, false }, &parseVodSignResponse);
            });
    };
    VodSignCache::Liveness ensureLive = [token, deadline] {
        vodCheckCancelled(token);
        if (deadline.remaining() <= 0)
            throw VodUploadException(u"vod_flow_deadline_exceeded"_s, u"sign"_s, false);
    };
    auto lease = env->signCache->get(std::move(fetch), std::move(ensureLive));
    co_return co_await std::move(lease);
}

Task<VodPreparedUpload> vodPrepare(
    VodEnv env, VodToken token, VodDeadline deadline, QString fileName)
{
    vodCheckCancelled(token);
    // Address and type are settled before the first request, so an upload that cannot succeed
    // costs no network traffic.
    const auto url = resolveVodSignUrl(env->signUrlSetting);
    if (!url)
        vodFailPreflight("vod_sign_url_untrusted");
    const auto videoType = vodVideoTypeOf(fileName);
    if (!videoType)
        vodFailPreflight("vod_video_type_undetermined");
    const QString videoName = vodVideoName(fileName);

    auto first = vodSignature(env, token, deadline, QUrl(*url));
    VodSignLease lease = co_await std::move(first);
    vodCheckCancelled(token);
    try {
        auto apply = vodApplyStepRun(env, token, deadline, lease.signature, videoName, *videoType);
        VodApplyOutcome outcome = co_await std::move(apply);
        co_return VodPreparedUpload { lease.signature,
            std::make_shared<const VodApplyOutcome>(std::move(outcome)), *videoType };
    } catch (const VodUploadException& e) {
        // Only a cached signature may have gone stale; a fresh one refused is final.
        if (e.code() != u"vod_apply_sign_rejected"_s || !lease.fromCache)
            throw;
    }
    // One second round, outside the try: whatever it throws is final, so a refusal cannot loop.
    // Without the invalidation the cache would hand out the refused signature again while it
    // counts as fresh. The round also stands here because a catch block cannot co_await.
    env->signCache->invalidate();
    vodCheckCancelled(token);
    auto second = vodSignature(env, token, deadline, QUrl(*url));
    lease = co_await std::move(second);
    auto apply = vodApplyStepRun(env, token, deadline, lease.signature, videoName, *videoType);
    VodApplyOutcome outcome = co_await std::move(apply);
    co_return VodPreparedUpload { lease.signature,
        std::make_shared<const VodApplyOutcome>(std::move(outcome)), *videoType };
}

// The length of the whole upload, measured once before any request.
qint64 vodAnchorLength(const QString& path, qint64 expectedSize)
{
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile())
        vodFailPreflight("vod_missing_file");
    const qint64 length = info.size();
    if (length < 1)
        vodFailPreflight("vod_empty_file");
    // The order decides the message: a file that grew past the limit since its size was taken is
    // reported as changed, not as too large.
    if (length != expectedSize)
        vodFailPreflight("vod_length_drift");
    if (length > kVodMaxBytes)
        vodFailPreflight("vod_too_large");
    return length;
}

Task<ImFileUploadResult> vodRunUpload(VodEnv env, ImUploadRequest request)
{
    const VodToken token = request.cancelToken;
    vodCheckCancelled(token);
    // The budget starts here and covers all that follows, including the wait for a signature
    // another upload is fetching and the sleeps between tries.
    const VodDeadline deadline { env->elapsed, env->elapsed(), env->timeouts.totalMs };
    // Lives in the coroutine frame, so it is held to the end of the upload, whether that is a
    // result or an exception.
    ActivityLease lease;
    if (env->registry)
        lease = env->registry->acquire(ActivitySite::VodUpload);
    // upload() has refused a request without expectedSize, so the dereference is valid.
    const qint64 length = vodAnchorLength(request.filePath, *request.expectedSize);
    if (!isImVideoMime(request.mime))
        vodFailPreflight("vod_mime_untrusted");

    auto preparing = vodPrepare(env, token, deadline, request.fileName);
    const VodPreparedUpload prepared = co_await std::move(preparing);

    VodPutRequest put;
    put.uri = QUrl(prepared.apply->putUri());
    put.contentType = request.mime;
    put.bytes = length;
    put.securityToken = prepared.apply->token;
    put.cancelToken = token;
    put.filePath = request.filePath;
    if (request.onProgress)
        put.onProgress = request.onProgress;
    // The lambda keeps put and copies it for each attempt; vodPut then fills in the authorization
    // and moves its own copy, so the next attempt starts from an unsigned one.
    auto putting = vodRunStep<bool>(vodPutStep(env->timeouts), token, deadline,
        env->timeouts.retryDelaysMs, [env, put, apply = prepared.apply](VodAttemptPtr attempt) {
            return vodPut(env, put, apply, attempt);
        });
    co_await std::move(putting);

    // Signature and session key come from the same VodPreparedUpload: after a second round in
    // vodPrepare, the commit goes out with the signature that was accepted, not the refused one.
    const QByteArray commitBody
        = vodCommitRequestBody(prepared.signature, prepared.apply->vodSessionKey);
    auto committing = vodRunStep<VodCommitOutcome>(vodCommitStep(env->timeouts), token, deadline,
        env->timeouts.retryDelaysMs, [env, commitBody](VodAttemptPtr attempt) {
            return vodControl<VodCommitOutcome>(env, QUrl(vodApiUrl(u"CommitUploadUGC"_s)),
                commitBody, attempt, { u"vod_commit_http_error"_s, u"commit"_s, true },
                &parseVodCommitResponse);
        });
    const VodCommitOutcome commit = co_await std::move(committing);
    co_return ImFileUploadResult::vod(commit.fileId, length, commit.url);
}

} // namespace

QString VodPreparedUpload::toString() const
{
    return u"VodPreparedUpload(videoType="_s + videoType + u')';
}

qint64 vodProcessElapsedMs()
{
    // Started by the first call, so the readings count from there and only their differences mean
    // something; VodDeadline uses them that way.
    static const QElapsedTimer stopwatch = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return stopwatch.elapsed();
}

std::optional<QString> vodVideoTypeOf(const QString& fileName)
{
    const ImMediaRoute route = routeImUpload(fileName);
    if (route.route != ImUploadRoute::Vod || !route.video)
        return std::nullopt;
    return route.video->ext;
}

VodUploadClient VodUploadClient::production(ActivityRegistry& registry, VodUploadTimeouts timeouts)
{
    return VodUploadClient(registry, timeouts, makeVodHttpTransport(timeouts));
}

VodUploadClient::VodUploadClient(ActivityRegistry& registry, VodUploadTimeouts timeouts,
    std::shared_ptr<VodHttpTransport> transport)
    : VodUploadClient(registry, timeouts, std::move(transport), Inputs())
{
}

VodUploadClient::VodUploadClient(ActivityRegistry& registry, VodUploadTimeouts timeouts,
    std::shared_ptr<VodHttpTransport> transport, Inputs options)
{
    auto env = std::make_shared<Env>();
    env->registry = &registry;
    env->timeouts = timeouts;
    env->transport = std::move(transport);
    env->signCache = options.signCache ? options.signCache : &defaultVodSignCache();
    env->elapsed = options.elapsed ? std::move(options.elapsed) : Elapsed(&vodProcessElapsedMs);
    env->nowSeconds = options.nowSeconds
        ? std::move(options.nowSeconds)
        : NowSeconds([] { return clock().nowMicros() / 1000000; });
    // A setting that is given wins, whatever its content; otherwise the value comes from the build
    // configuration.
    env->signUrlSetting
        = options.signUrlSetting ? *options.signUrlSetting : QString::fromUtf8(PELICAN_VOD_SIGN_URL);
    m_env = std::move(env);
}

const VodUploadTimeouts& VodUploadClient::timeouts() const { return m_env->timeouts; }

Task<ImFileUploadResult> VodUploadClient::upload(ImUploadRequest request) const
{
    // upload() is no coroutine, so a missing size throws at the call itself and not when the task
    // is awaited.
    if (!request.expectedSize)
        throw ArgumentError(u"expectedSize"_s, u"required for a cloud video upload"_s);
    return vodRunUpload(m_env, std::move(request));
}

QString vodUploadFailureText(const VodUploadException& failure)
{
    // Goes before the code table: vod_put_http_error from a 503 is ambiguous and ends here, while
    // from a 403 it reaches the refusal text further down. vodRunStep marks put and commit
    // timeouts as ambiguous, so the timeout texts need no entry for them.
    if (failure.ambiguous())
        return u"上传结果未知，请稍后在会话里确认，勿立即重试"_s;
    const QString& code = failure.code();
    const auto is = [&code](std::initializer_list<const char*> codes) {
        for (const char* c : codes) {
            if (code == QLatin1StringView(c))
                return true;
        }
        return false;
    };
    if (is({ "vod_missing_file" }))
        return u"本机视频无法读取，请重新选择"_s;
    if (is({ "vod_empty_file" }))
        return u"视频为空，无法发送"_s;
    if (is({ "vod_length_drift" }))
        return u"视频在发送前被修改，请重新选择"_s;
    if (is({ "vod_too_large" }))
        return u"视频超过 100MB 上限"_s;
    if (is({ "vod_mime_untrusted", "vod_video_type_undetermined" }))
        return u"不支持的视频格式，请更换文件"_s;
    if (is({ "vod_upload_cancelled" }))
        return u"已取消发送"_s;
    if (is({ "vod_sign_url_untrusted" }))
        return u"视频上传未正确配置，请联系管理员"_s;
    if (is({ "vod_sign_unreachable", "vod_apply_unreachable", "vod_put_unreachable",
            "vod_commit_unreachable" }))
        return u"网络未连通，请检查网络后重试"_s;
    if (is({ "vod_flow_deadline_exceeded" }))
        return u"上传超时，请检查网络后重试"_s;
    if (is({ "vod_request_aborted" }))
        return u"上传已中断，请重试"_s;
    if (is({ "vod_sign_timeout", "vod_apply_timeout" }))
        return u"视频服务响应超时，请稍后重试"_s;
    if (is({ "vod_sign_failed", "vod_apply_failed", "vod_sign_http_error", "vod_apply_http_error" }))
        return u"视频服务暂不可用，请稍后重试"_s;
    if (is({ "vod_sign_envelope_rejected", "vod_apply_sign_rejected", "vod_commit_envelope_rejected" })) {
        if (failure.serviceCode())
            return u"视频服务拒绝了本次上传（服务码 "_s + *failure.serviceCode() + u"）"_s;
        return u"视频服务拒绝了本次上传"_s;
    }
    // Answers that arrived but could not be used. A code added to a parser needs an entry in this
    // table, or it falls through to the general text at the end.
    if (is({ "vod_sign_missing", "vod_sign_malformed_envelope", "vod_sign_malformed_response",
            "vod_apply_malformed_envelope", "vod_apply_malformed_response",
            "vod_apply_missing_credential", "vod_apply_missing_session_key",
            "vod_bucket_incomplete", "vod_bucket_untrusted", "vod_region_missing",
            "vod_region_untrusted", "vod_storage_path_missing", "vod_storage_path_untrusted",
            "vod_commit_malformed_envelope", "vod_commit_malformed_response",
            "vod_commit_missing_file", "vod_commit_url_untrusted" }))
        return u"视频服务返回异常，请稍后重试"_s;
    if (is({ "vod_put_http_error", "vod_commit_http_error" }))
        return u"视频上传被拒绝，请重试"_s;
    return u"上传失败，请稍后重试"_s;
}

} // namespace pelican
