#include "ui/room/page/room_unread_logic.h"

#include <algorithm>
#include <set>

using namespace Qt::StringLiterals;

namespace pelican {

QString UnreadSnapshot::toString() const
{
    return u"UnreadSnapshot(anchor=%1, unreadCount=%2, deepUnread=%3)"_s.arg(anchor).arg(unreadCount).arg(
        deepUnread ? u"true"_s : u"false"_s);
}

bool isUnreadBusinessRow(const RoomChatRow& row)
{
    return row.seq && !row.isManagementEvent() && !row.isOpaqueManagementFrame() && row.msgType != u"system"_s;
}

UnreadSnapshot snapshotOnEnter(qint64 anchor, qint64 unreadCount)
{
    return { anchor, unreadCount, unreadCount > UnreadSnapshot::kDeepUnread };
}

namespace {

/// How many leading rows carry seqs: a timeline holds its stored rows first, seqs ascending,
/// and then the rows without one (echoes, the end-state row). None when the rows are not
/// shaped so at their ends, and the callers walk them one by one.
std::optional<std::size_t> roomSeqRun(const RoomChatRows& rows)
{
    std::size_t k = rows.size();
    while (k > 0 && !rows[k - 1]->seq)
        --k;
    if (k == 0)
        return k;
    if (!rows.front()->seq || *rows.front()->seq > *rows[k - 1]->seq)
        return std::nullopt;
    return k;
}

/// The index of the first row of the seq run whose seq is above `anchor`.
std::size_t roomFirstAbove(const RoomChatRows& rows, std::size_t run, qint64 anchor)
{
    const auto it = std::partition_point(rows.begin(), rows.begin() + std::ptrdiff_t(run),
        [anchor](const RoomChatRowPtr& row) { return !row->seq || *row->seq <= anchor; });
    return std::size_t(it - rows.begin());
}

} // namespace

std::optional<qint64> firstUnreadSeq(qint64 anchor, const RoomChatRows& rows)
{
    if (const auto run = roomSeqRun(rows)) {
        const std::size_t at = roomFirstAbove(rows, *run, anchor);
        return at < *run ? rows[at]->seq : std::nullopt;
    }
    for (const auto& row : rows) {
        if (row->seq && *row->seq > anchor)
            return row->seq;
    }
    return std::nullopt;
}

std::optional<qint64> nthNewestBusinessSeq(const RoomChatRows& rows, qint64 n)
{
    if (n <= 0)
        return std::nullopt;
    qint64 seen = 0;
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        if (isUnreadBusinessRow(**it) && ++seen == n)
            return (*it)->seq;
    }
    return std::nullopt;
}

std::optional<qint64> unreadTargetSeq(qint64 anchor, const RoomChatRows& rows, qint64 unreadCount)
{
    if (unreadCount < 1)
        return std::nullopt;
    const auto first = firstUnreadSeq(anchor, rows);
    const auto nth = nthNewestBusinessSeq(rows, unreadCount);
    if (!nth || anchor >= *nth)
        return first;
    if (!first)
        return nth;
    return std::max(*first, *nth);
}

std::optional<qint64> firstUnreadDistanceFromBottom(
    qint64 anchor, const RoomChatRows& rows, std::optional<qint64> unreadCount)
{
    const auto target = unreadCount ? unreadTargetSeq(anchor, rows, *unreadCount) : firstUnreadSeq(anchor, rows);
    if (!target)
        return std::nullopt;
    if (const auto run = roomSeqRun(rows)) {
        const std::size_t at = roomFirstAbove(rows, *run, *target - 1);
        if (at >= *run || rows[at]->seq != target)
            return std::nullopt;
        return qint64(*run - at - 1);
    }
    qint64 newer = 0;
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        if (!(*it)->seq)
            continue;
        if (*(*it)->seq == *target)
            return newer;
        ++newer;
    }
    return std::nullopt;
}

std::optional<qint64> unreadDividerSeq(const RoomChatRows& rows, const std::optional<UnreadSnapshot>& snapshot)
{
    if (!snapshot || snapshot->unreadCount <= 0)
        return std::nullopt;
    return unreadTargetSeq(snapshot->anchor, rows, snapshot->unreadCount);
}

ConfirmedMessageDelta confirmedMessageDelta(qint64 baseline, const RoomChatRows& rows)
{
    // Timelines hold their seqs ascending (echoes and the end-state row carry none), so the new
    // ones are a run at the end: walk back to the baseline. Rows out of that order are counted
    // one by one.
    qint64 count = 0;
    qint64 highest = baseline;
    std::optional<qint64> below;
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        const auto& seq = (*it)->seq;
        if (!seq)
            continue;
        if (below && *seq >= *below) {
            std::set<qint64> fresh;
            for (const auto& row : rows) {
                if (row->seq && *row->seq > baseline)
                    fresh.insert(*row->seq);
            }
            return { fresh.empty() ? baseline : *fresh.rbegin(), qint64(fresh.size()) };
        }
        if (*seq <= baseline)
            break;
        below = seq;
        highest = std::max(highest, *seq);
        ++count;
    }
    return { highest, count };
}

FloatIndicatorState floatState(bool atBottom, bool capsuleVisible, qint64 pendingNew)
{
    if (capsuleVisible)
        return { false, 0 };
    if (atBottom)
        return { false, pendingNew };
    return { true, pendingNew };
}

qint64 unreadCapsuleFit(std::optional<qreal> viewportHeight)
{
    constexpr qreal kEstimatedRow = 72;
    return viewportHeight ? qint64(*viewportHeight / kEstimatedRow) : 8;
}

CapsuleVisibility unreadCapsuleVisibility(const std::optional<UnreadSnapshot>& snapshot, bool dismissed,
    std::optional<qint64> distance, qint64 fit)
{
    const bool visible = snapshot && snapshot->unreadCount > 0 && !dismissed && distance && fit < *distance;
    return visible ? CapsuleVisibility::Visible : CapsuleVisibility::Hidden;
}

QString unreadCapsuleLabel(qint64 n)
{
    return n < 100 ? u"查看 %1 条未读"_s.arg(n) : u"查看 99+ 条未读"_s;
}

std::optional<QString> newMessageFloatLabel(qint64 n)
{
    if (n < 1)
        return std::nullopt;
    return u"%1 条新消息"_s.arg(n);
}

} // namespace pelican
