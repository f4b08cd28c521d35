/*
 * Keeps the seqs picked for forwarding and the subset of marks shown as invalid. A selection
 * begins with `enter`, changes through `toggle` and the removal methods, and ends with `exit`.
 * Rows are not stored: the caller passes the current ones in, and seqs are translated to message
 * ids only on request.
 */
#include "state/room/room_multi_select.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace pelican {

bool roomCanForwardRow(const RoomChatRow& row)
{
    if (row.state != RoomRowState::Sent || row.restricted || row.recall || !row.msgId || !row.seq)
        return false;
    return row.msgType == u"text"_s || row.msgType == u"rich"_s || row.msgType == u"file"_s
        || row.msgType == u"agent"_s;
}

bool RoomMultiSelection::enter(const QList<qint64>& seqs, const RoomChatRows& rows)
{
    const QSet<qint64> seed(seqs.begin(), seqs.end());
    QList<qint64> taken;
    // Walking the rows rather than `seqs` gives timeline order, and past the limit the earliest
    // rows win.
    for (const auto& row : rows) {
        if (taken.size() >= kLimit)
            break;
        if (row->seq && seed.contains(*row->seq) && roomCanForwardRow(*row) && !taken.contains(*row->seq))
            taken << *row->seq;
    }
    // Tested before any member is touched, so a failed call keeps the selection that was there.
    if (taken.isEmpty())
        return false;
    m_invalid.clear();
    m_selected = taken;
    return true;
}

RoomMultiSelection::Toggle RoomMultiSelection::toggle(const RoomChatRow& row)
{
    // Applies to deselecting as well: a selected row that is no longer forwardable is ignored
    // here.
    if (!m_selected || !row.seq || !roomCanForwardRow(row))
        return Toggle::Ignored;
    const qint64 seq = *row.seq;
    // Removal comes before the limit test, so a full selection can still be reduced. Removing the
    // last seq leaves an empty list and the mode stays active until `exit`.
    if (m_selected->removeOne(seq)) {
        m_invalid.remove(seq);
        return Toggle::Removed;
    }
    if (m_selected->size() >= kLimit)
        return Toggle::LimitReached;
    m_selected->append(seq);
    return Toggle::Added;
}

void RoomMultiSelection::exit()
{
    m_selected.reset();
    m_invalid.clear();
}

void RoomMultiSelection::remove(const QSet<qint64>& seqs)
{
    if (m_selected)
        m_selected->removeIf([&](qint64 s) { return seqs.contains(s); });
    m_invalid.subtract(seqs);
}

void RoomMultiSelection::dropRecalled(const RoomChatRows& rows)
{
    if (!m_selected && m_invalid.isEmpty())
        return;
    QSet<qint64> recalled;
    for (const auto& row : rows)
        if (row->seq && row->recall)
            recalled.insert(*row->seq);
    if (!recalled.isEmpty())
        remove(recalled);
}

std::vector<qint64> RoomMultiSelection::selectedMsgIds(const RoomChatRows& rows) const
{
    if (!m_selected || m_selected->isEmpty())
        return {};
    const QSet<qint64> chosen(m_selected->begin(), m_selected->end());
    std::vector<std::pair<qint64, qint64>> found;
    // Selected seqs without a matching row are left out, so the result can be shorter than
    // `count()`.
    for (const auto& row : rows)
        if (row->seq && row->msgId && chosen.contains(*row->seq))
            found.emplace_back(*row->seq, *row->msgId);
    // Pairs compare by seq first, which makes this timeline order and not the order of picking.
    std::sort(found.begin(), found.end());
    std::vector<qint64> ids;
    ids.reserve(found.size());
    for (const auto& [seq, id] : found)
        ids.push_back(id);
    return ids;
}

QSet<qint64> RoomMultiSelection::seqsOfMsgIds(const std::vector<qint64>& ids, const RoomChatRows& rows)
{
    const QSet<qint64> wanted(ids.begin(), ids.end());
    QSet<qint64> seqs;
    for (const auto& row : rows)
        if (row->seq && row->msgId && wanted.contains(*row->msgId))
            seqs.insert(*row->seq);
    return seqs;
}

} // namespace pelican
