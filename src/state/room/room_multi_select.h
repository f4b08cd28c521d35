#pragma once

#include "state/room/room_chat_row.h"

#include <QList>
#include <QSet>

#include <optional>
#include <vector>

namespace pelican {

/// Sent, unrestricted, not recalled, with message id and seq, and of type "text", "rich",
/// "file" or "agent".
bool roomCanForwardRow(const RoomChatRow& row);

/// The multi-select state of a room page: on exactly while a selection exists, never more than
/// `kLimit` seqs, and the seqs a failed forward named invalid. Pure state; the page rebuilds.
class RoomMultiSelection {
public:
    static constexpr int kLimit = 100;

    enum class Toggle { Ignored, Added, Removed, LimitReached };

    bool active() const { return m_selected.has_value(); }
    /// Selected seqs in the order they were taken.
    QList<qint64> selected() const { return m_selected.value_or(QList<qint64>()); }
    int count() const { return m_selected ? int(m_selected->size()) : 0; }
    bool isSelected(qint64 seq) const { return m_selected && m_selected->contains(seq); }
    bool isInvalid(qint64 seq) const { return m_invalid.contains(seq); }
    const QSet<qint64>& invalid() const { return m_invalid; }

    /// Takes the forwardable rows among `seqs` in timeline order, at most `kLimit`; false (and
    /// nothing changes) when none qualifies.
    bool enter(const QList<qint64>& seqs, const RoomChatRows& rows);
    Toggle toggle(const RoomChatRow& row);
    void exit();
    /// Removes seqs (a deleted message, dropped invalid ones) from the selection and the marks.
    void remove(const QSet<qint64>& seqs);
    void clearInvalid() { m_invalid.clear(); }
    /// Replaces the invalid marks with exactly these seqs.
    void markInvalid(const QSet<qint64>& seqs) { m_invalid = seqs; }
    /// Drops recalled rows from the selection and the marks (on each rebuild).
    void dropRecalled(const RoomChatRows& rows);

    /// The message ids of the selected rows, ordered by seq.
    std::vector<qint64> selectedMsgIds(const RoomChatRows& rows) const;
    static QSet<qint64> seqsOfMsgIds(const std::vector<qint64>& ids, const RoomChatRows& rows);

private:
    std::optional<QList<qint64>> m_selected;
    QSet<qint64> m_invalid;
};

} // namespace pelican
