#pragma once

#include "state/im/conversation_rows.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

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

// Times are epoch seconds shown in local time, read against the ambient clock.

/// "09:05" today (or later), "昨天", else "3/7".
QString relativeTime(qint64 seconds);
/// Whether a timeline shows a time divider above a message sent at `seconds`.
bool shouldShowChatTimestamp(qint64 previousSeconds, qint64 seconds);
/// "09:05", "昨天 09:05", "3月7日 09:05" or "2025年3月7日 09:05"; empty for a time below 1.
QString chatTimestampLabel(qint64 seconds);

} // namespace pelican
