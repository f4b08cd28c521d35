/*
 * Holds the state of a picker that forwards messages to one chosen room: search text, selected
 * target, a submitting flag and the last outcome. submit spawns runSubmit, which calls the
 * supplied forward function and ends either in finished or in an outcome to show. When that
 * outcome lists messages that may be dropped, dropInvalidAndRetry removes them and submits again.
 * While m_submitting is set, the query and the selection are frozen.
 */
#include "state/im/room_forward_picker.h"

#include "core/spawn.h"
#include "core/text.h"

using namespace Qt::StringLiterals;

namespace pelican {

QList<ImAvatarTile> RoomForwardTarget::avatarTilesForRender() const
{
    if (!avatarTiles.isEmpty())
        return avatarTiles;
    QList<ImAvatarTile> tiles;
    for (const QString& name : memberAvatarNames)
        tiles.append({ name, std::nullopt, false });
    return tiles;
}

RoomForwardPickerModel::RoomForwardPickerModel(RoomForwardKind kind,
    QList<RoomForwardTarget> targets, Forward forward, QString currentRoomId,
    DropInvalid dropInvalid, QObject* parent)
    : ControllerBase(parent)
    , m_kind(kind)
    , m_targets(std::move(targets))
    , m_forward(std::move(forward))
    , m_currentRoomId(std::move(currentRoomId))
    , m_dropInvalid(std::move(dropInvalid))
{
}

QString RoomForwardPickerModel::actionLabel() const
{
    switch (m_kind) {
    case RoomForwardKind::Single:
        return u"转发"_s;
    case RoomForwardKind::Separate:
        return u"逐条转发"_s;
    case RoomForwardKind::Bundle:
        // Leaves the switch for the return below, so that every path yields a text.
        break;
    }
    return u"合并转发"_s;
}

void RoomForwardPickerModel::setQuery(const QString& text)
{
    if (m_submitting || text == m_query)
        return;
    m_query = text;
    notifyChanged();
}

QList<RoomForwardTarget> RoomForwardPickerModel::visibleTargets() const
{
    // Both sides are lower-cased, so " Ab " finds "Cabin". A blank query keeps every room but the
    // current one.
    const QString q = unicodeTrim(m_query).toLower();
    QList<RoomForwardTarget> out;
    for (const auto& t : m_targets) {
        if (t.roomId == m_currentRoomId)
            continue;
        if (!q.isEmpty() && !t.title.toLower().contains(q))
            continue;
        out.append(t);
    }
    return out;
}

QString RoomForwardPickerModel::emptyText() const
{
    return unicodeTrim(m_query).isEmpty() ? u"没有可转发的会话"_s : u"没有找到相关会话"_s;
}

void RoomForwardPickerModel::tapTarget(const QString& roomId)
{
    // The source room is never a target, whatever a stale row reports.
    if (m_submitting || roomId == m_currentRoomId)
        return;
    m_selected = roomId;
    // The old outcome belonged to the earlier attempt; clearing it also withdraws the offer to
    // drop messages.
    m_outcome.reset();
    notifyChanged();
}

bool RoomForwardPickerModel::canDropInvalid() const
{
    return m_dropInvalid && m_kind != RoomForwardKind::Single && m_outcome
        && !m_outcome->invalidMessageIds.isEmpty() && m_outcome->canDropInvalid;
}

void RoomForwardPickerModel::submit()
{
    if (!canSubmit() || isDisposed() || !m_forward)
        return;
    spawn(runSubmit());
}

Task<> RoomForwardPickerModel::runSubmit()
{
    const auto life = token();
    m_submitting = true;
    m_outcome.reset();
    notifyChanged();
    std::optional<RoomForwardOutcome> outcome;
    try {
        auto forwarding = m_forward(*m_selected);
        outcome = co_await std::move(forwarding);
    } catch (...) {
        // An exception counts as no outcome and gets the general retry text below, while a
        // returned failure keeps its own texts.
        outcome.reset();
    }
    if (!life)
        co_return;
    if (outcome && outcome->success) {
        m_succeeded = true; // stays submitting: the picker closes
        notifyChanged();
        Q_EMIT finished();
        co_return;
    }
    m_submitting = false;
    m_outcome = outcome.value_or(
        RoomForwardOutcome { false, u"转发失败，请重试"_s, u"已保留当前选择和目标会话。"_s, {}, false });
    notifyChanged();
}

void RoomForwardPickerModel::dropInvalidAndRetry()
{
    if (!canDropInvalid() || m_submitting || isDisposed())
        return;
    spawn(runDrop());
}

Task<> RoomForwardPickerModel::runDrop()
{
    const auto life = token();
    // Copied first, because the reset below destroys the outcome that holds the list.
    const QStringList ids = m_outcome->invalidMessageIds;
    m_submitting = true;
    m_outcome.reset();
    notifyChanged();
    bool dropped = true;
    try {
        auto dropping = m_dropInvalid(ids);
        co_await std::move(dropping);
    } catch (...) {
        dropped = false;
    }
    if (!life)
        co_return;
    // Released before submit(), as the retry is a new attempt in which runSubmit sets the flag
    // again.
    m_submitting = false;
    if (!dropped) {
        // The empty id list makes canDropInvalid false, so after a failed drop only a plain submit
        // is left. The selected room is kept.
        m_outcome = RoomForwardOutcome { false, u"转发失败，请重试"_s, u"已保留当前选择和目标会话。"_s, {}, false };
        notifyChanged();
        co_return;
    }
    notifyChanged();
    submit();
}

} // namespace pelican
