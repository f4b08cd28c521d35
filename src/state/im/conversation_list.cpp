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
    // Most lists keep every row: the rows are shared then, not copied one by one.
    std::vector<bool> kept(std::size_t(rows.size()));
    qsizetype count = 0;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        kept[std::size_t(i)] = keep(rows[i]);
        count += kept[std::size_t(i)] ? 1 : 0;
    }
    if (count == rows.size())
        return rows;
    QList<ConversationRow> out;
    out.reserve(count);
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (kept[std::size_t(i)])
            out.append(rows[i]);
    }
    return out;
}

/// `text.toLower().contains(needle)` for a lower-cased needle, lower-casing into `scratch`
/// instead of a new text per row.
bool conversationListLowerContains(const QString& text, const QString& needle, QString& scratch)
{
    scratch.resize(text.size());
    QChar* out = scratch.data();
    const QChar* in = text.constData();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = in[i].unicode();
        // Surrogates and the one letter whose lower case is two letters take the whole-text path.
        if (QChar::isSurrogate(c) || c == 0x0130)
            return text.toLower().contains(needle);
        if (c < 0x80)
            out[i] = QChar(c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c);
        else if ((c >= 0x3000 && c < 0xA000) || (c >= 0xAC00 && c < 0xD7A4))
            out[i] = QChar(c); // CJK and Hangul have no case
        else
            out[i] = QChar(QChar::toLower(c));
    }
    return QStringView(scratch).contains(needle);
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
    // Places are sorted by keys copied out of the rows: a row is large and lies anywhere in
    // memory, and n log n visits to thousands of them miss the cache at every step.
    struct Key {
        qint64 recency;
        qsizetype index;
        bool pinned;
    };
    std::vector<Key> keys;
    keys.reserve(std::size_t(rows.size()));
    for (qsizetype i = 0; i < rows.size(); ++i)
        keys.push_back({ conversationListRecencyMicros(rows[i]), i, rows[i].pinned });
    std::stable_sort(keys.begin(), keys.end(), [&rows](const Key& a, const Key& b) {
        if (a.pinned != b.pinned)
            return a.pinned;
        if (a.recency != b.recency)
            return a.recency > b.recency;
        return QStringView(rows[a.index].id).compare(QStringView(rows[b.index].id), Qt::CaseSensitive) < 0;
    });
    qsizetype same = 0;
    while (same < rows.size() && keys[std::size_t(same)].index == same)
        ++same;
    if (same == rows.size())
        return rows;
    QList<ConversationRow> sorted;
    sorted.reserve(rows.size());
    for (const Key& key : keys)
        sorted.append(rows[key.index]);
    return sorted;
}

QList<ConversationRow> searchImConversations(const QList<ConversationRow>& rows, const QString& query)
{
    const QString needle = unicodeTrim(query).toLower();
    if (needle.isEmpty())
        return conversationListKeep(rows, [](const ConversationRow& row) { return !row.hidden; });
    QString scratch;
    return conversationListKeep(rows, [&](const ConversationRow& row) {
        return conversationListLowerContains(row.title, needle, scratch)
            || conversationListLowerContains(row.preview, needle, scratch);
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
