#include "state/im/conversation_list.h"

#include "core/clock.h"
#include "core/text.h"

#include <QDateTime>

#include <algorithm>
#include <numeric>
#include <vector>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

qint64 conversationListRecencyMicros(const ConversationRow& row)
{
    const qint64 updated = row.updatedAtSeconds * 1'000'000;
    return row.promotedAtMicros && *row.promotedAtMicros > updated ? *row.promotedAtMicros : updated;
}

QDateTime conversationListLocal(qint64 seconds) { return QDateTime::fromSecsSinceEpoch(seconds, Qt::LocalTime); }

/// Whole local calendar days from `then` to now; negative for the future.
qint64 conversationListDaysAgo(const QDateTime& then) { return then.date().daysTo(clock().nowLocal().date()); }

QString conversationListClock(const QDateTime& time) { return time.toString(u"HH:mm"_s); }

template<typename Keep>
QList<ConversationRow> conversationListKeep(const QList<ConversationRow>& rows, Keep keep)
{
    QList<ConversationRow> kept;
    for (const auto& row : rows) {
        if (keep(row))
            kept.append(row);
    }
    return kept;
}

} // namespace

bool recentFirstBefore(const ConversationRow& a, const ConversationRow& b)
{
    if (a.pinned != b.pinned)
        return a.pinned;
    const qint64 ra = conversationListRecencyMicros(a);
    const qint64 rb = conversationListRecencyMicros(b);
    if (ra != rb)
        return ra > rb;
    return QStringView(a.id).compare(QStringView(b.id), Qt::CaseSensitive) < 0;
}

QList<ConversationRow> recentFirstConversations(const QList<ConversationRow>& rows)
{
    // Places are sorted, not rows: a row is large, and thousands of them were moved n log n times.
    std::vector<qsizetype> order(std::size_t(rows.size()));
    std::iota(order.begin(), order.end(), qsizetype(0));
    std::stable_sort(order.begin(), order.end(), [&rows](qsizetype a, qsizetype b) { return recentFirstBefore(rows[a], rows[b]); });
    QList<ConversationRow> sorted;
    sorted.reserve(rows.size());
    for (const qsizetype i : order)
        sorted.append(rows[i]);
    return sorted;
}

QList<ConversationRow> searchImConversations(const QList<ConversationRow>& rows, const QString& query)
{
    const QString needle = unicodeTrim(query).toLower();
    if (needle.isEmpty())
        return conversationListKeep(rows, [](const ConversationRow& row) { return !row.hidden; });
    return conversationListKeep(rows, [&](const ConversationRow& row) {
        return row.title.toLower().contains(needle) || row.preview.toLower().contains(needle);
    });
}

QList<ConversationRow> filterConversations(const QList<ConversationRow>& rows, ConversationFilter filter)
{
    switch (filter) {
    case ConversationFilter::Direct:
        return conversationListKeep(rows, [](const ConversationRow& row) { return !row.isGroup; });
    case ConversationFilter::Group:
        return conversationListKeep(rows, [](const ConversationRow& row) { return row.isGroup; });
    case ConversationFilter::All:
        break;
    }
    return rows;
}

QList<ConversationRow> filterConversationsByRead(const QList<ConversationRow>& rows, ConversationReadFilter filter)
{
    if (filter == ConversationReadFilter::All)
        return rows;
    return conversationListKeep(rows, [](const ConversationRow& row) { return row.unreadCount > 0; });
}

QList<ConversationRow> filterConversationsByGroup(
    const QList<ConversationRow>& rows, const QString& groupId, const QHash<QString, QStringList>& assignments)
{
    return conversationListKeep(rows, [&](const ConversationRow& row) {
        const auto it = assignments.constFind(row.id);
        return it != assignments.cend() && it->contains(groupId);
    });
}

QString relativeTime(qint64 seconds)
{
    const QDateTime time = conversationListLocal(seconds);
    const qint64 days = conversationListDaysAgo(time);
    if (days < 1)
        return conversationListClock(time);
    if (days == 1)
        return u"昨天"_s;
    return u"%1/%2"_s.arg(time.date().month()).arg(time.date().day());
}

bool shouldShowChatTimestamp(qint64 previousSeconds, qint64 seconds)
{
    if (seconds < 1)
        return false;
    if (previousSeconds <= 0 || seconds - previousSeconds >= 300)
        return true;
    return conversationListLocal(previousSeconds).date() != conversationListLocal(seconds).date();
}

QString chatTimestampLabel(qint64 seconds)
{
    if (seconds < 1)
        return QString();
    const QDateTime time = conversationListLocal(seconds);
    const QString clockPart = conversationListClock(time);
    const qint64 days = conversationListDaysAgo(time);
    if (days < 1)
        return clockPart;
    if (days == 1)
        return u"昨天 "_s + clockPart;
    const QDate date = time.date();
    const QString monthDay = u"%1月%2日 "_s.arg(date.month()).arg(date.day()) + clockPart;
    if (date.year() == clock().nowLocal().date().year())
        return monthDay;
    return u"%1年"_s.arg(date.year()) + monthDay;
}

} // namespace pelican
