/*
 * Keeps one room's announcement in step with the server by a coalescing read loop and a polled
 * write. Reads and writes both store their answers through acceptSnapshot, which guards the room
 * and the revision. A write starts only while canEdit holds, so a confirming read has to come
 * first. Coroutines take a life token at the start and touch no state once a reset has made it
 * stale. A write whose result is unknown stays in m_pendingRequest, so that repeating it reuses
 * its request id.
 */
#include "state/room/group_announcement_controller.h"

#include "core/clock.h"
#include "core/errors.h"
#include "core/shared_task.h"
#include "core/task_timeout.h"
#include "core/text.h"
#include "net/im/im_group_announcement_api.h"
#include "protocol/im/im_api_exception.h"

#include <QRandomGenerator>

#include <algorithm>
#include <exception>

namespace pelican {

namespace {

constexpr qint64 kAnnouncementMinRetryMs = 100;
constexpr qint64 kAnnouncementMaxRetryMs = 5000;

const QString& announcementLoadFailedText()
{
    static const QString text = QStringLiteral("群公告加载失败，请重试");
    return text;
}

const QString& announcementModifiedText()
{
    static const QString text = QStringLiteral("群公告已被修改，请查看最新公告后重新编辑");
    return text;
}

/// The answer says the user may no longer see or maintain the announcement.
bool announcementDenied(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const ImApiException& e) {
        // An HTTP status may be absent or say something else, so the error kind is tested as well;
        // either one is enough for a denial.
        const auto status = e.status();
        if (status && (*status == 401 || *status == 403 || *status == 404))
            return true;
        switch (e.kind()) {
        case ImErrorKind::SessionInvalid:
        case ImErrorKind::NotMember:
        case ImErrorKind::CapabilityDenied:
        case ImErrorKind::RoomDisbanded:
            return true;
        default:
            return false;
        }
    } catch (...) {
        return false;
    }
}

/// The server's machine code of an IM failure, or none for any other failure.
std::optional<QString> announcementServerCode(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const ImApiException& e) {
        return e.code();
    } catch (...) {
        return std::nullopt;
    }
}

bool sameAnnouncementMutation(const ImGroupAnnouncementSetRequest& a, const ImGroupAnnouncementSetRequest& b)
{
    // The request id is left out on purpose: the new request has none yet when it is compared with
    // the pending one.
    return a.content == b.content && a.expectedRevision == b.expectedRevision && a.richContent == b.richContent;
}

} // namespace

GroupAnnouncementController::GroupAnnouncementController(std::shared_ptr<ImGroupAnnouncementApi> api,
    QString roomId, GroupAnnouncementSettings settings, QObject* parent)
    : ControllerBase(parent)
    , m_api(std::move(api))
    , m_roomId(std::move(roomId))
    , m_settings(std::move(settings))
{
    if (!m_settings.requestIdFactory)
        m_settings.requestIdFactory = &GroupAnnouncementController::newRequestId;
}

GroupAnnouncementController::~GroupAnnouncementController()
{
    // The call resolves to this class's dispose(), and its guard makes it do nothing if the owner
    // has already disposed the controller.
    dispose();
}

QString GroupAnnouncementController::newRequestId()
{
    QByteArray bytes(16, Qt::Uninitialized);
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    return QString::fromLatin1(bytes.toHex());
}

bool GroupAnnouncementController::canEdit() const
{
    return !isDisposed() && !m_loading && m_permissionConfirmed && m_snapshot && m_snapshot->available
        && m_snapshot->canManage;
}

// ---- Reading --------------------------------------------------------------------------------

SharedFuture<> GroupAnnouncementController::refresh()
{
    if (isDisposed())
        return completedFuture();
    // Set before the loading test, so a call made during a running read is noted for another pass
    // even though it starts no loop of its own.
    m_refreshRequested = true;
    if (m_loading)
        return m_drain;
    m_loading = true;
    m_permissionConfirmed = false;
    // Moves once for each new loop, not for joined calls. runSubmit compares it with the value
    // taken at submit time to learn whether a refresh started meanwhile.
    ++m_refreshGeneration;
    const quint64 lifecycle = generation();
    auto drain = shareTask(drainRefresh());
    // A read that fails before it goes out ends the drain at once; it has cleaned up already.
    if (m_loading && generation() == lifecycle)
        m_drain = drain;
    notifyChanged();
    return drain;
}

Task<> GroupAnnouncementController::drainRefresh()
{
    const auto life = token();
    // The flag is cleared before the read goes out, so requests arriving during the await set it
    // again. Three calls during one read therefore cost one more pass, not three, and a failed
    // pass is followed by another in the same way.
    while (life.isCurrent() && m_refreshRequested) {
        m_refreshRequested = false;
        std::exception_ptr failure;
        try {
            auto read = withTimeout(m_api->groupAnnouncementGet(m_roomId), m_settings.requestTimeoutMs);
            const auto answer = co_await std::move(read);
            if (!life.isCurrent())
                co_return;
            acceptSnapshot(answer);
            m_error.reset();
            m_permissionConfirmed = true;
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure)
            continue;
        if (!life.isCurrent())
            co_return;
        m_permissionConfirmed = false;
        m_error = announcementLoadFailedText();
        // Only a denial removes the snapshot. After a timeout or network failure the last one
        // stays readable, but canEdit() is false because the permission is unconfirmed.
        if (announcementDenied(failure))
            m_snapshot.reset();
    }
    if (!life.isCurrent())
        co_return;
    m_loading = false;
    m_drain = {};
    notifyChanged();
}

void GroupAnnouncementController::acceptSnapshot(const ImGroupAnnouncementSnapshot& next, bool preservePermissions)
{
    if (next.roomId != m_roomId)
        throw FormatError(QStringLiteral("stale or foreign announcement snapshot"));
    if (!next.available) {
        ImGroupAnnouncementSnapshot unavailable;
        unavailable.roomId = m_roomId;
        // Content and rights are dropped but the highest revision is kept. With revision 7 held
        // and an unavailable answer at 5, the stored value is 7, so a late available answer at 6
        // is still rejected as stale.
        unavailable.revision = std::max(next.revision, m_snapshot ? m_snapshot->revision : 0);
        m_snapshot = std::move(unavailable);
        return;
    }
    if (m_snapshot && next.revision < m_snapshot->revision)
        throw FormatError(QStringLiteral("stale announcement snapshot"));
    if (!preservePermissions) {
        m_snapshot = next;
        return;
    }
    // A denied refresh removed the snapshot while the mutation ran; the mutation's answer must not
    // bring it back.
    if (!m_snapshot)
        return;
    // A refresh ran meanwhile: its answer decides the permissions, the mutation the content.
    ImGroupAnnouncementSnapshot merged = *m_snapshot;
    merged.revision = next.revision;
    merged.announcement = m_snapshot->available ? next.announcement : std::nullopt;
    m_snapshot = std::move(merged);
}

// ---- Resetting ------------------------------------------------------------------------------

void GroupAnnouncementController::clearState()
{
    // Bumped first, so that running reads and writes find their life token stale and return
    // without writing into the cleared state.
    bumpGeneration();
    ++m_refreshGeneration;
    m_snapshot.reset();
    m_error.reset();
    m_drain = {};
    m_pendingRequest.reset();
    m_permissionConfirmed = false;
    m_loading = false;
    m_submitting = false;
    m_refreshRequested = false;
}

void GroupAnnouncementController::invalidate()
{
    if (isDisposed())
        return;
    clearState();
    notifyChanged();
}

void GroupAnnouncementController::dispose()
{
    if (isDisposed())
        return;
    clearState();
    ControllerBase::dispose();
}

// ---- Publishing and deleting ----------------------------------------------------------------

bool GroupAnnouncementController::refuse(const QString& text)
{
    m_error = text;
    notifyChanged();
    return false;
}

Task<bool> GroupAnnouncementController::submit(
    QString content, qint64 expectedRevision, std::optional<ImAnnouncementRichContent> richContent)
{
    if (isDisposed() || m_submitting)
        co_return false;
    if (!canEdit())
        co_return refuse(QStringLiteral("群公告权限尚未确认，请刷新后重试"));
    const QString trimmed = unicodeTrim(content);
    if (codePointCount(trimmed) > ImGroupAnnouncement::kMaxContentCodePoints
        || !imAnnouncementTextIsWellFormed(trimmed) || expectedRevision < 0)
        co_return refuse(QStringLiteral("群公告最多支持 2000 个字符，且不能含空字符"));

    std::optional<ImAnnouncementRichContent> rich;
    if (richContent) {
        auto normalized = richContent->normalized();
        // Formatting is left out only when both texts are empty, which is a delete. If just the
        // plain content is empty, validation still gets to compare the two.
        if (!trimmed.isEmpty() || !normalized.plainText().isEmpty()) {
            try {
                normalized.validateForContent(trimmed);
            } catch (const FormatError&) {
                co_return refuse(QStringLiteral("公告格式无效或超出限制，请调整后重试"));
            }
            rich = std::move(normalized);
        }
    }

    ImGroupAnnouncementSetRequest request { m_roomId, trimmed, expectedRevision, QString(), std::move(rich) };
    // A repeat skips the revision check below, because the first attempt may have been applied
    // already. Say it was sent with expected revision 4 and a refresh now shows 5: the repeat
    // still goes out with 4 and the old id.
    if (m_pendingRequest && sameAnnouncementMutation(*m_pendingRequest, request)) {
        request.clientRequestId = m_pendingRequest->clientRequestId;
    } else {
        if (expectedRevision != m_snapshot->revision)
            co_return refuse(announcementModifiedText());
        request.clientRequestId = m_settings.requestIdFactory();
    }

    // Stored before the first call, so a timeout at any later point leaves the id available for a
    // repeat.
    m_pendingRequest = request;
    m_submitting = true;
    m_error.reset();
    const auto life = token();
    const quint64 refreshGeneration = m_refreshGeneration;
    notifyChanged();

    auto run = runSubmit(std::move(request), refreshGeneration);
    const bool finalized = co_await std::move(run);
    // After a reset the flag may belong to a newer submit, so a stale run leaves it alone.
    if (life.isCurrent()) {
        m_submitting = false;
        notifyChanged();
    }
    co_return finalized;
}

Task<bool> GroupAnnouncementController::runSubmit(ImGroupAnnouncementSetRequest request, quint64 refreshGeneration)
{
    const auto life = token();
    std::exception_ptr failure;
    try {
        // Each poll resends the same request with the same id. With the default settings that is
        // up to 10 calls with 9 waits between them.
        for (int poll = 1; poll <= m_settings.maxPolls; ++poll) {
            auto call = withTimeout(m_api->groupAnnouncementSet(request), m_settings.requestTimeoutMs);
            const auto answer = co_await std::move(call);
            if (!life.isCurrent())
                co_return false;
            if (answer.clientRequestId != request.clientRequestId)
                throw FormatError(QStringLiteral("foreign announcement mutation result"));
            if (!answer.isApplying()) {
                const auto& next = answer.snapshot;
                // The revision must have moved past the one the edit was based on: for expected
                // revision 4, an answer at 5 passes and one at 4 is rejected.
                if (!next || next->roomId != m_roomId || next->revision <= request.expectedRevision)
                    throw FormatError(QStringLiteral("invalid announcement mutation version"));
                // If a refresh has already stored a newer revision, that one is kept. Passing the
                // older answer on would throw and turn a finished mutation into a failure.
                if (!m_snapshot || next->revision >= m_snapshot->revision)
                    acceptSnapshot(*next, m_refreshGeneration != refreshGeneration);
                m_pendingRequest.reset();
                co_return true;
            }
            if (poll == m_settings.maxPolls)
                break;
            // A server delay is held between 100 and 5000 ms, so 20 becomes 100 and 60000 becomes
            // 5000. The configured fallback is used as it is.
            const qint64 wait = answer.retryAfterMs
                ? std::clamp(*answer.retryAfterMs, kAnnouncementMinRetryMs, kAnnouncementMaxRetryMs)
                : m_settings.pollDelayMs;
            co_await clock().delay(wait);
            if (!life.isCurrent())
                co_return false;
        }
    } catch (...) {
        // Kept for later because the conflict case has to await a refresh, and co_await is not
        // allowed inside a catch handler.
        failure = std::current_exception();
    }
    if (!life.isCurrent())
        co_return false;
    if (!failure) {
        // The mutation is still open on the server: repeating it unchanged confirms it.
        m_error = QStringLiteral("群公告仍在处理中，请稍后重试确认结果");
        co_return false;
    }

    const auto code = announcementServerCode(failure);
    // A missing code equals none of these texts, so failures without one go on to the denial test
    // and the general case.
    if (code == QStringLiteral("ANNOUNCEMENT_RICH_FORMAT_REQUIRED")) {
        m_pendingRequest.reset();
        // Blocks further edits until a new read confirms the permission again.
        m_permissionConfirmed = false;
        m_error = QStringLiteral("该公告包含富文本格式，请刷新公告或升级客户端后再编辑");
    } else if (code == QStringLiteral("ANNOUNCEMENT_UNCHANGED")) {
        m_pendingRequest.reset();
        m_error = QStringLiteral("公告内容没有变化");
    } else if (code == QStringLiteral("ANNOUNCEMENT_CONFLICT")) {
        m_pendingRequest.reset();
        // The text is set after the reread because a successful read clears m_error. The pending
        // request is dropped first, as its base revision is outdated and it would conflict again.
        const auto reread = refresh();
        co_await reread.settled();
        if (life.isCurrent())
            m_error = announcementModifiedText();
    } else if (announcementDenied(failure)) {
        m_permissionConfirmed = false;
        m_snapshot.reset();
        m_pendingRequest.reset();
        m_error = QStringLiteral("当前已无权维护群公告，请刷新后重试");
    } else {
        // The pending request is kept here, as the server may have applied the change although its
        // answer was lost or malformed.
        m_error = QStringLiteral("群公告保存失败，草稿已保留，请重试");
    }
    co_return false;
}

} // namespace pelican
