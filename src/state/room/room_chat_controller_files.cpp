/*
 * Takes a local file from the first checks to a message in the room. An accepted file becomes a
 * queued echo, is uploaded when a slot is free, has its upload result encoded as metadata and goes
 * out over the room channel; failures settle on the same echo, which decides whether a retry is
 * possible. m_echoes holds the rows and m_activeUploads the ids with a running upload, and the two
 * must agree. Because waits and callbacks can change the list, echoes are looked up again by
 * client message id afterwards.
 */
#include "state/room/room_chat_controller.h"

#include "activity/activity_registry.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/spawn.h"
#include "core/task_timeout.h"
#include "core/text.h"
#include "log/log.h"
#include "media/upload/doc_upload_client.h"
#include "media/upload/doc_upload_exception.h"
#include "media/files/im_file_pick_result.h"
#include "media/upload/im_file_upload_result.h"
#include "media/upload/im_media_upload_client.h"
#include "media/upload/im_upload_cancel_token.h"
#include "media/files/im_upload_preflight.h"
#include "media/upload/im_upload_request.h"
#include "media/files/im_upload_route.h"
#include "media/upload/vod_upload_client.h"
#include "media/upload/vod_upload_exception.h"
#include "net/im/im_room_channel.h"
#include "protocol/im/im_file_meta.h"

#include <QFile>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

QString roomMediaRouteFailureText(const QString& code)
{
    if (code == u"im_media_vod_not_wired"_s)
        return u"视频上传未正确配置，请联系管理员"_s;
    return imMediaUploadFailureText(code);
}

// Resolving means all bytes are sent but the result is still awaited. An empty phase equals
// neither value, so an echo without one is not running.
bool roomUploadIsRunningPhase(const std::optional<ImFileSendPhase>& phase)
{
    return phase == ImFileSendPhase::Uploading || phase == ImFileSendPhase::Resolving;
}

} // namespace

ImFileMetaTooLongException::ImFileMetaTooLongException()
    : PelicanError(u"ImFileMetaTooLongException"_s)
{
}

RoomUploaders defaultRoomUploaders(ActivityRegistry& registry)
{
    DocUploadOptions docOptions;
    docOptions.activityRegistry = &registry;
    const DocUploadClient doc(std::move(docOptions));
    const VodUploadClient vod = VodUploadClient::production(registry, VodUploadTimeouts {});
    // Held by shared pointer so that copies of the media function share one client.
    auto media = std::make_shared<const ImMediaUploadClient>(ImMediaUploadClient::over(doc, vod));
    RoomUploaders out;
    out.inlineImage = [doc](ImUploadRequest request) { return doc.upload(std::move(request)); };
    out.media = [media](ImUploadRequest request) { return media->upload(std::move(request)); };
    return out;
}

// Builds the message content for an uploaded file. Video storage takes the mime from the route,
// while doc storage takes it from the file and adds dimensions and the voice or sticker kind.
// Throws if the result does not fit the file or the encoded text is too long.
QString buildMediaFileMetaEncoded(const LocalFile& file, const ImFileUploadResult& result)
{
    ImFileMeta meta;
    meta.url = result.url();
    meta.name = file.name;
    meta.size = result.uploadedBytes();
    if (result.storage() == ImFileStorage::Vod) {
        // Voice kind and duration are written only in the doc branch, so a voice file stored as
        // video would lose them.
        if (file.isVoice())
            throw StateError(u"voice file meta requires a doc upload result"_s);
        const auto route = routeImUpload(file.name, file.mime);
        if (!route.video || route.video->mime.isEmpty())
            throw StateError(u"vod file meta requires a canonical video mime"_s);
        meta.vodFileId = result.resourceId();
        meta.mime = route.video->mime;
    } else {
        meta.docId = result.resourceId();
        meta.mime = file.mime;
        if (file.width)
            meta.w = *file.width;
        if (file.height)
            meta.h = *file.height;
        if (file.isVoice()) {
            meta.kind = u"voice"_s;
            meta.durationMs = file.durationMs;
        } else if (file.isSticker()) {
            meta.kind = u"sticker"_s;
        }
    }
    QString encoded = meta.encode();
    // Measured in UTF-8 bytes, not QString units: a common Chinese character is one unit but three
    // bytes, so such file names reach the limit sooner.
    if (utf8ByteLength(encoded) > ImFileMeta::kMaxContentBytes)
        throw ImFileMetaTooLongException();
    return encoded;
}

QString imFileUploadFailureText(const std::exception& error)
{
    if (const auto* vod = dynamic_cast<const VodUploadException*>(&error))
        return vodUploadFailureText(*vod);
    if (dynamic_cast<const DocUploadException*>(&error))
        return docUploadFailureText(error);
    if (const auto* media = dynamic_cast<const ImMediaUploadException*>(&error))
        return roomMediaRouteFailureText(media->code());
    // An error of no known upload type is logged by tag, and the user sees a general text instead
    // of its message.
    Log::w(u"im-upload"_s, u"unexpected failure "_s + imUploadUnknownFailureTag(error));
    return u"上传失败，请稍后重试"_s;
}

RoomUploaders& RoomChatController::uploaders()
{
    // Created on first use, so the factory is not consulted until something is uploaded.
    if (!m_uploaders) {
        m_uploaders = std::make_shared<RoomUploaders>(
            m_uploadersFactory ? m_uploadersFactory() : defaultRoomUploaders(activityRegistry()));
    }
    return *m_uploaders;
}

// Returns a pointer into m_echoes, or null if the id is not listed. Adding or removing echoes can
// invalidate it, so look it up again after a wait or a callback.
RoomPendingEcho* RoomChatController::echoWithId(const QString& clientMsgId)
{
    for (auto& echo : m_echoes) {
        if (echo.clientMsgId == clientMsgId)
            return &echo;
    }
    return nullptr;
}

// Deletes the source only if the application made it; a file the user picked is left alone. The
// flag is cleared before removal, so a second call does nothing even when the removal failed.
void RoomChatController::retireOwnedSource(LocalFile& file)
{
    if (!file.ownedTemporary)
        return;
    file.ownedTemporary = false;
    QFile target(file.path);
    if (target.exists() && !target.remove())
        Log::w(u"im.room"_s, u"owned source cleanup failed (FileSystemError)"_s);
}

void RoomChatController::releaseEcho(RoomPendingEcho& echo)
{
    if (echo.timer)
        echo.timer->cancel();
    // The token is taken out of the echo before it is cancelled, so a release that comes back in
    // here finds none.
    if (auto token = std::exchange(echo.cancelToken, nullptr))
        token->cancel();
    if (echo.file)
        retireOwnedSource(*echo.file);
}

// Returns true once the file is queued, not once it is sent. The first check that fails supplies
// the notice, and a rejected temporary file is deleted because no echo will own it.
bool RoomChatController::sendFile(LocalFile file, std::function<void(const ImFileUploadResult&)> onUploaded)
{
    if (m_disposed)
        return false;
    const QString prefix = u"file rejected room="_s + m_roomId;
    std::optional<QString> notice;
    QString reason;
    if (!gateImFiles({ file }).oversized.isEmpty()) {
        notice = u"文件超过 100MB 限制"_s;
        reason = u" size="_s + QString::number(file.size);
    } else if (file.size <= 0) {
        notice = u"文件为空，无法发送"_s;
        reason = u" reason=empty"_s;
    } else if (auto name = imFileNamePreflightError(file)) {
        notice = std::move(name);
        reason = u" reason=invalid_name"_s;
    } else if (auto voice = imVoicePreflightError(file)) {
        notice = std::move(voice);
        reason = u" reason=invalid_voice"_s;
    } else if (auto sticker = imStickerPreflightError(file)) {
        notice = std::move(sticker);
        reason = u" reason=invalid_sticker"_s;
    } else {
        const auto route = routeImLocalFile(file);
        if (route.route == ImUploadRoute::UnsupportedVideo) {
            notice = route.message.value_or(u"暂不支持该视频格式"_s);
            reason = u" reason=unsupported_video"_s;
        } else if (route.route == ImUploadRoute::Doc) {
            // The format check applies to the doc route alone; a supported video goes by the other
            // route and skips it.
            if (auto format = docServiceUploadPreflightError(file.name)) {
                notice = std::move(format);
                reason = u" reason=doc_service_format"_s;
            }
        }
    }
    if (notice) {
        retireOwnedSource(file);
        m_fileNotice = std::move(notice);
        Log::w(u"im.room"_s, prefix + reason);
        notifyChanged();
        return false;
    }
    m_fileNotice.reset();
    notifyOutgoingMessageIntent();
    // Checked again because listeners to the notification may dispose of the controller, and then
    // nothing may be queued.
    if (m_disposed)
        return false;
    enqueueFile(std::move(file), std::move(onUploaded));
    return true;
}

void RoomChatController::enqueueFile(LocalFile file, std::function<void(const ImFileUploadResult&)> onUploaded)
{
    RoomPendingEcho echo;
    echo.clientMsgId = mintClientMsgId();
    echo.createdAtMicros = clock().nowMicros();
    echo.heldMaxSeq = echoSeqFloor();
    // Kind and path are read before the file is moved into the echo below.
    echo.mediaKind = file.presentationKind();
    echo.msgType = u"file"_s;
    echo.localPreviewPath = file.path;
    echo.file = std::move(file);
    echo.onUploaded = std::move(onUploaded);
    echo.phase = ImFileSendPhase::Queued;
    // On disk before the upload starts: a file the application made is copied aside.
    keepEcho(echo);
    m_echoes.push_back(std::move(echo));
    pumpUploads();
    publish();
}

// Fills the free upload slots in list order. Stalled echoes are reclaimed first, so they do not
// stay on show as running.
void RoomChatController::pumpUploads()
{
    if (m_disposed)
        return;
    sweepStalledUploads();
    while (!m_disposed && m_activeUploads.size() < kMaxConcurrentUploads) {
        const auto next = std::find_if(m_echoes.begin(), m_echoes.end(), [&](const RoomPendingEcho& e) {
            return e.phase == ImFileSendPhase::Queued && !m_activeUploads.contains(e.clientMsgId);
        });
        if (next == m_echoes.end())
            return;
        // The loop relies on runUpload taking the echo out of Queued before spawn returns;
        // otherwise the search would find the same echo again and never end.
        spawn(runUpload(next->clientMsgId));
    }
}

// The id is taken by value, as the echo it came from may be gone before the upload ends.
Task<> RoomChatController::runUpload(QString id)
{
    auto* echo = echoWithId(id);
    if (!echo)
        co_return;
    if (!echo->file) {
        settleFileFailure(id, ImFileSendPhase::Failed, u"文件已不可用，可重发"_s);
        co_return;
    }
    const auto life = token();
    // Entered before the phase changes and before publishing. A pump or sweep in between then
    // counts this slot and does not take the echo for a stalled one.
    m_activeUploads.insert(id);
    auto cancelToken = std::make_shared<ImUploadCancelToken>();
    echo->cancelToken = cancelToken;
    echo->phase = ImFileSendPhase::Uploading;
    echo->progress = 0;
    // Copied because the echo may move or vanish during the wait, and the metadata is built from
    // this file afterwards.
    const LocalFile file = *echo->file;
    publish();

    const qint64 limitMs
        = routeImLocalFile(file).route == ImUploadRoute::Vod ? kVodOuterTimeoutMs : kDocOuterTimeoutMs;
    ImUploadRequest request;
    request.filePath = file.path;
    request.fileName = file.name;
    request.mime = file.mime;
    request.expectedSize = file.size;
    // Progress can still arrive after the controller is gone, so life is tested before this is
    // used.
    request.onProgress = [this, life, id](std::int64_t sent, std::int64_t total) {
        if (life)
            onUploadProgress(id, sent, total);
    };
    request.cancelToken = cancelToken;

    std::optional<ImFileUploadResult> result;
    std::exception_ptr failure;
    bool timedOut = false;
    // The handlers only record the outcome, so the life check and the release of the slot below
    // happen once for every ending.
    try {
        auto upload = uploaders().media(std::move(request));
        auto limited = withTimeout(std::move(upload), limitMs);
        result.emplace(co_await std::move(limited));
    } catch (const TimeoutError&) {
        timedOut = true;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!life)
        co_return;
    // Released before the echo is settled, since retryFile refuses an id that is still active.
    m_activeUploads.remove(id);
    if (m_disposed)
        co_return;

    // The server may have finished the upload even though no answer came in time. The echo becomes
    // ambiguous, which blocks a retry that could upload the file twice.
    if (timedOut) {
        cancelToken->cancel();
        settleFileFailure(id, ImFileSendPhase::Ambiguous, u"上传结果未知，请稍后在会话里确认，勿立即重试"_s);
    } else if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const ImUploadFailure& e) {
            // A cancelled upload is no failure to report, so its row is removed instead of being
            // marked.
            if (e.code() == "doc_upload_cancelled"_L1 || e.code() == "vod_upload_cancelled"_L1) {
                dropEcho(id);
            } else {
                Log::w(u"im.room"_s, u"file upload failed "_s + e.safeDiagnostic());
                settleFileFailure(
                    id, e.ambiguous() ? ImFileSendPhase::Ambiguous : ImFileSendPhase::Failed, imFileUploadFailureText(e));
            }
        } catch (const std::exception& e) {
            settleFileFailure(id, ImFileSendPhase::Failed, imFileUploadFailureText(e));
        } catch (...) {
            settleFileFailure(id, ImFileSendPhase::Failed, u"上传失败，请稍后重试"_s);
        }
    } else if (auto* done = echoWithId(id)) {
        // The upload is over, so a later cancel removes the row without signalling a finished
        // transfer.
        done->cancelToken.reset();
        done->uploadedResourceId = result->resourceId();
        std::optional<QString> encoded;
        try {
            encoded = buildMediaFileMetaEncoded(file, *result);
        } catch (const ImFileMetaTooLongException&) {
            settleFileFailure(id, ImFileSendPhase::Failed, u"文件名过长，无法发送"_s, true);
        } catch (const std::exception& e) {
            settleFileFailure(id, ImFileSendPhase::Failed, imFileUploadFailureText(e));
        }
        if (encoded) {
            // Filled text is what later tells retryFile that the file is uploaded and only the
            // message needs sending.
            done->text = *encoded;
            // Called through a copy, because the callback may remove the echo and with it the
            // stored function while it runs.
            if (auto callback = done->onUploaded) {
                try {
                    callback(*result);
                } catch (const std::exception& e) {
                    Log::w(u"im.room"_s, u"onUploaded callback failed ("_s + exceptionTypeName(e) + u")"_s);
                }
            }
            // The callback may have cancelled or reset the room.
            if (!m_disposed) {
                if (auto* still = echoWithId(id))
                    dispatchFileFrame(*still);
            }
        }
    }
    // Offers the freed slot to the next queued file, however this one ended.
    if (!m_disposed)
        pumpUploads();
}

void RoomChatController::onUploadProgress(const QString& clientMsgId, qint64 sent, qint64 total)
{
    if (m_disposed || total <= 0)
        return;
    auto* echo = echoWithId(clientMsgId);
    if (!echo || !roomUploadIsRunningPhase(echo->phase))
        return;
    const double fraction = std::clamp(double(sent) / double(total), 0.0, 1.0);
    // Whole percents limit publishing: going from 500 to 505 of 2000 bytes moves 0.25 to 0.2525,
    // still 25 percent, so nothing is published. Reaching the total switches to Resolving, which
    // publishes through the phase change.
    const auto percent = [](double f) { return int(std::floor(f * 100)); };
    const int before = percent(echo->progress);
    const auto phaseBefore = echo->phase;
    echo->progress = fraction;
    echo->phase = fraction >= 1.0 ? ImFileSendPhase::Resolving : ImFileSendPhase::Uploading;
    if (percent(fraction) != before || echo->phase != phaseBefore)
        publish();
}

// Sends the metadata of an uploaded file under the echo's own id and starts the wait for its
// confirmation. Without a channel that accepts it the echo fails at once but keeps its text, so a
// retry sends the message without another upload.
void RoomChatController::dispatchFileFrame(RoomPendingEcho& echo)
{
    if (echo.timer)
        echo.timer->cancel();
    echo.phase = ImFileSendPhase::Sending;
    echo.state = RoomRowState::Pending;
    echo.failureText.reset();
    echo.createdAtMicros = clock().nowMicros();
    // Kept again with its metadata: after a restart it is sent under its id, not uploaded again.
    keepEcho(echo);
    bool written = false;
    if (m_channel) {
        written = m_channel->send(echo.text, echo.clientMsgId, echo.mentions, u"file"_s,
            echo.replyTo ? std::optional<qint64>(echo.replyTo->msgId) : std::nullopt);
    }
    if (written) {
        // The timer captures the id rather than the echo, which may have moved or gone by the time
        // it fires.
        const QString id = echo.clientMsgId;
        echo.timer = std::make_shared<Timer>();
        echo.timer->start(kEchoTimeoutMs, [this, id] { onEchoTimeout(id); });
    } else {
        echo.state = RoomRowState::Failed;
        echo.phase = ImFileSendPhase::Failed;
        echo.failureText = u"发送失败，可重发"_s;
        Log::w(u"im.room"_s, u"file frame dropped room="_s + m_roomId + u" (no live channel)"_s);
    }
    publish();
}

// Marks the echo failed and decides what remains for a retry. A plain failure keeps the source
// file and the stored record; a permanent or ambiguous one gives up both. Does nothing if the echo
// is gone, for example cancelled in the meantime.
void RoomChatController::settleFileFailure(
    const QString& clientMsgId, ImFileSendPhase phase, QString text, bool permanent)
{
    auto* echo = echoWithId(clientMsgId);
    if (!echo)
        return;
    if (echo->timer)
        echo->timer->cancel();
    echo->phase = phase;
    echo->state = RoomRowState::Failed;
    echo->failureText = std::move(text);
    // Once permanent, always permanent: a later failure without the flag does not make the echo
    // retriable again.
    echo->permanent = echo->permanent || permanent;
    if ((echo->permanent || phase == ImFileSendPhase::Ambiguous) && echo->file)
        retireOwnedSource(*echo->file);
    // Offered again only while it can be retried.
    if (echo->permanent || phase == ImFileSendPhase::Ambiguous)
        forgetFailedEcho(clientMsgId);
    Log::i(u"im.room"_s, u"file send settled room="_s + m_roomId + u" phase="_s + toString(phase).section(u'.', 1));
    publish();
}

// Fails echoes that show a running upload but have no entry in m_activeUploads, since no coroutine
// is left to finish them. Publishes once at the end rather than for each echo.
void RoomChatController::sweepStalledUploads()
{
    if (m_disposed)
        return;
    bool changed = false;
    for (auto& echo : m_echoes) {
        if (!roomUploadIsRunningPhase(echo.phase) || m_activeUploads.contains(echo.clientMsgId))
            continue;
        if (echo.timer)
            echo.timer->cancel();
        echo.phase = ImFileSendPhase::Failed;
        echo.state = RoomRowState::Failed;
        echo.failureText = u"上传中断，可重发"_s;
        Log::w(u"im.room"_s, u"upload zombie reclaimed room="_s + m_roomId);
        changed = true;
    }
    if (changed)
        publish();
}

void RoomChatController::cancelFileSend(const QString& clientMsgId)
{
    if (m_disposed)
        return;
    // The id may live in the echo itself, and cancelling can end the upload at once.
    const QString id = clientMsgId;
    auto* echo = echoWithId(id);
    if (!echo || echo->msgType != "file"_L1)
        return;
    // The local copy keeps the token alive while cancel runs, even if the echo is dropped during
    // the call.
    if (auto token = echo->cancelToken)
        token->cancel();
    dropEcho(id);
    Log::d(u"im.room"_s, u"file cancelled room="_s + m_roomId);
}

// An uploaded file is sent again under its old id; otherwise the echo is replaced by a new one
// with a new id and uploaded from the start. The index must be valid, as it is not checked.
void RoomChatController::retryFile(std::size_t index)
{
    RoomPendingEcho& echo = m_echoes[index];
    if (echo.phase == ImFileSendPhase::Ambiguous || echo.permanent || m_activeUploads.contains(echo.clientMsgId))
        return;
    if (echo.timer)
        echo.timer->cancel();
    // Text alone is not enough: it needs a resource id or must parse as file metadata. The parse
    // covers echoes restored after a restart, which carry no resource id.
    const bool uploaded = !echo.text.isEmpty()
        && (echo.uploadedResourceId.value_or(QString()).isEmpty() == false || ImFileMeta::fromContent(echo.text));
    if (uploaded) {
        // The notification may change the list, so the id is copied and the echo looked up again
        // instead of using the reference.
        const QString id = echo.clientMsgId;
        notifyOutgoingMessageIntent();
        if (auto* still = echoWithId(id))
            dispatchFileFrame(*still);
        return;
    }
    if (!echo.file) {
        settleFileFailure(echo.clientMsgId, ImFileSendPhase::Failed, u"文件已不可用，无法重发"_s);
        return;
    }
    LocalFile file = *echo.file;
    const QString oldId = echo.clientMsgId;
    // Erased without releaseEcho, which would delete a temporary source that the new attempt still
    // has to upload. The file and id are copied first because the reference ends here.
    m_echoes.erase(m_echoes.begin() + qsizetype(index));
    notifyOutgoingMessageIntent();
    if (!m_disposed)
        enqueueFile(std::move(file), {});
    // After the new attempt is kept: its copy is made from this one's before this one goes.
    forgetFailedEcho(oldId);
}

} // namespace pelican
