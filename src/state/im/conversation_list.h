#pragma once

#include "state/im/conversation_rows.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>

#include <optional>
#include <vector>

namespace pelican {

enum class ConversationFilter { All, Direct, Group };
enum class ConversationReadFilter { All, Unread };

// Every function returns a new list; its input is left alone.

/// Pinned rows first, then the most recent (server time or a later local promotion), then by id.
QList<ConversationRow> recentFirstConversations(const QList<ConversationRow>& rows);
/// The places of `rows` in the order of `recentFirstConversations`; rows of one id keep their order.
std::vector<int> recentFirstOrder(const QList<ConversationRow>& rows);
/// The order of `recentFirstConversations`: whether `a` comes before `b`.
bool recentFirstBefore(const ConversationRow& a, const ConversationRow& b);
/// An empty or blank query keeps the rows that are not hidden; any other query also searches
/// hidden rows, by title and then by preview, ignoring letter case.
QList<ConversationRow> searchImConversations(const QList<ConversationRow>& rows, const QString& query);
QList<ConversationRow> filterConversations(const QList<ConversationRow>& rows, ConversationFilter filter);
/// `Unread` keeps rows with counted unread messages, muted ones included.
QList<ConversationRow> filterConversationsByRead(const QList<ConversationRow>& rows, ConversationReadFilter filter);
/// Rows that `assignments` (row id → group ids) puts into `groupId`.
QList<ConversationRow> filterConversationsByGroup(
    const QList<ConversationRow>& rows, const QString& groupId, const QHash<QString, QStringList>& assignments);

/// What a conversation list narrows its rows by, applied as the desktop list applies them: rows
/// of kind `ImRoom`, then the group (when chosen) or else the type, then the read filter, then
/// the search text.
struct ConversationListQuery {
    /// As typed: trimmed and lower-cased when applied.
    QString search;
    ConversationFilter type = ConversationFilter::All;
    ConversationReadFilter read = ConversationReadFilter::All;
    std::optional<QString> groupId;
    QHash<QString, QStringList> assignments;
};

/// The rows a list shows for a query, in display order (`recentFirstConversations` of the
/// filtered rows), as places in the given rows. Kept between changes: given the next version
/// of the same rows and the same query, it reads only the places the rows' log names, takes
/// each out and puts it back by binary search on its new key, so a change in one row of
/// thousands does not walk them. Anything the log cannot tell (no log, another log, a version
/// it no longer holds, another count of rows, another query) builds afresh.
class ConversationShownList {
public:
    /// Shows `rows`, stamped `stamp` (an empty stamp: rows of unknown history).
    void update(const QList<ConversationRow>& rows, const ConversationRowStamp& stamp, const ConversationListQuery& query);

    /// The given rows, all of them; `order` places into them.
    const QList<ConversationRow>& rows() const { return m_rows; }
    const std::vector<int>& order() const { return m_order; }
    qsizetype size() const { return qsizetype(m_order.size()); }
    bool isEmpty() const { return m_order.empty(); }
    /// The shown row at `i`.
    const ConversationRow& operator[](qsizetype i) const { return m_rows.at(m_order[std::size_t(i)]); }
    ConversationRow value(qsizetype i) const { return i >= 0 && i < size() ? (*this)[i] : ConversationRow {}; }
    QList<ConversationRow> materialized() const;
    /// The places the last update read, ascending and once each, when it read only those (none
    /// changed: empty); none when it built afresh.
    const std::optional<std::vector<qsizetype>>& changedPlaces() const { return m_changed; }

    /// A row's place in the order, copied out of it.
    struct Key {
        quint64 descending = 0;
        std::array<quint64, 4> head {};
        bool pinned = false;
    };

private:
    bool sameQuery(const ConversationListQuery& query, const QString& needle) const;
    bool keeps(const ConversationRow& row) const;
    bool patch(const QList<ConversationRow>& rows, std::vector<qsizetype> places);
    void build(const QList<ConversationRow>& rows, bool sameQuery);

    QList<ConversationRow> m_rows;
    ConversationRowStamp m_stamp;
    ConversationListQuery m_query;
    QString m_needle;
    bool m_built = false;
    /// By place in `m_rows`.
    std::vector<Key> m_keys;
    std::vector<char> m_kept;
    std::vector<int> m_order;
    std::optional<std::vector<qsizetype>> m_changed;
};

// Times are epoch seconds shown in local time, read against the ambient clock.

/// "09:05" today (or later), "昨天", else "3/7".
QString relativeTime(qint64 seconds);
/// Whether a timeline shows a time divider above a message sent at `seconds`.
bool shouldShowChatTimestamp(qint64 previousSeconds, qint64 seconds);
/// "09:05", "昨天 09:05", "3月7日 09:05" or "2025年3月7日 09:05"; empty for a time below 1.
QString chatTimestampLabel(qint64 seconds);

} // namespace pelican
