#include "state/im/conversation_list.h"

#include "core/clock.h"
#include "core/text.h"

#include <QDateTime>

#include <algorithm>
#include <array>
#include <vector>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

QDateTime conversationListLocal(qint64 seconds) { return QDateTime::fromSecsSinceEpoch(seconds, Qt::LocalTime); }

/// Whole local calendar days from `then` to now; negative for the future.
qint64 conversationListDaysAgo(const QDateTime& then) { return then.date().daysTo(clock().nowLocal().date()); }

QString conversationListClock(const QDateTime& time) { return time.toString(u"HH:mm"_s); }

void conversationListPrefetch(const void* at)
{
#if defined(__GNUC__)
    __builtin_prefetch(at);
#else
    Q_UNUSED(at);
#endif
}

/// Rows lie anywhere in memory and so do their texts: a walk over thousands of them asks for
/// each row some steps ahead and for its texts a few steps ahead, so that they have arrived
/// when they are read.
constexpr qsizetype kConversationListRowsAhead = 16;
constexpr qsizetype kConversationListTextsAhead = 8;

struct ConversationListNoTexts {
    void operator()(const ConversationRow&) const { }
};

/// `texts(row)` names the texts `keep` reads, to be asked for ahead.
template<typename Keep, typename Texts = ConversationListNoTexts>
QList<ConversationRow> conversationListKeep(const QList<ConversationRow>& rows, Keep keep, Texts texts = {})
{
    // Most lists keep every row: the rows are shared then, not copied one by one.
    std::vector<bool> kept(std::size_t(rows.size()));
    qsizetype count = 0;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (i + kConversationListRowsAhead < rows.size())
            conversationListPrefetch(rows[i + kConversationListRowsAhead].hotAddress());
        if (i + kConversationListTextsAhead < rows.size())
            texts(rows[i + kConversationListTextsAhead]);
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

/// Records of the display order: pinned rows and the others are sorted apart, each by a key
/// that ascends as recency descends.
struct ConversationListOrderKey {
    quint64 key;
    qsizetype index;
};

quint64 conversationListDescending(qint64 recency) { return ~(quint64(recency) ^ (quint64(1) << 63)); }

/// A stable sort of `keys` by key, linear in their number: eight passes of one byte, skipping
/// the bytes every key shares (the high bytes of times close together).
void conversationListRadixSort(ConversationListOrderKey* keys, std::size_t n, std::vector<ConversationListOrderKey>& scratch)
{
    if (n < 64) {
        std::sort(keys, keys + n, [](const auto& a, const auto& b) { return a.key != b.key ? a.key < b.key : a.index < b.index; });
        return;
    }
    std::array<std::array<std::size_t, 256>, 8> counts {};
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t b = 0; b < 8; ++b)
            ++counts[b][(keys[i].key >> (8 * b)) & 0xFF];
    }
    scratch.resize(n);
    ConversationListOrderKey* from = keys;
    ConversationListOrderKey* to = scratch.data();
    for (std::size_t b = 0; b < 8; ++b) {
        auto& count = counts[b];
        if (count[(from[0].key >> (8 * b)) & 0xFF] == n)
            continue;
        std::size_t at = 0;
        for (auto& c : count)
            at += std::exchange(c, at);
        for (std::size_t i = 0; i < n; ++i)
            to[count[(from[i].key >> (8 * b)) & 0xFF]++] = from[i];
        std::swap(from, to);
    }
    if (from != keys)
        std::copy(from, from + n, keys);
}

} // namespace

bool recentFirstBefore(const ConversationRow& a, const ConversationRow& b)
{
    if (a.pinnedFirst() != b.pinnedFirst())
        return a.pinnedFirst();
    const qint64 ra = a.recencyMicros();
    const qint64 rb = b.recencyMicros();
    if (ra != rb)
        return ra > rb;
    return QStringView(a->id).compare(QStringView(b->id), Qt::CaseSensitive) < 0;
}

std::vector<int> recentFirstOrder(const QList<ConversationRow>& rows)
{
    // Places are sorted by small keys copied out of the rows: rows lie anywhere in memory, and
    // n log n visits to thousands of them miss the cache at every step. The keys sort in linear
    // time, pinned rows ahead of the others.
    using Key = ConversationListOrderKey;
    const auto n = std::size_t(rows.size());
    std::vector<Key> keys;
    std::vector<Key> pinnedKeys;
    keys.reserve(n);
    // The ids' first code units, read in the same walk: runs of one time are then ordered by
    // them without visiting the rows again in their new order.
    std::vector<std::array<quint64, 4>> heads(n);
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (i + kConversationListRowsAhead < rows.size())
            conversationListPrefetch(rows[i + kConversationListRowsAhead].hotAddress());
        const auto& row = rows[i];
        (row.pinnedFirst() ? pinnedKeys : keys).push_back({ conversationListDescending(row.recencyMicros()), i });
        heads[std::size_t(i)] = row.idHead();
    }
    const std::size_t pinned = pinnedKeys.size();
    keys.insert(keys.begin(), pinnedKeys.begin(), pinnedKeys.end());
    std::vector<Key> scratch;
    conversationListRadixSort(keys.data(), pinned, scratch);
    conversationListRadixSort(keys.data() + pinned, n - pinned, scratch);
    // A run of one time is ordered by id, by the heads first; the ids themselves are read only
    // where those are the same.
    const auto byId = [&rows, &heads](const Key& a, const Key& b) {
        const auto& ha = heads[std::size_t(a.index)];
        const auto& hb = heads[std::size_t(b.index)];
        if (ha != hb)
            return ha < hb;
        const int order = QStringView(rows[a.index]->id).compare(QStringView(rows[b.index]->id), Qt::CaseSensitive);
        return order != 0 ? order < 0 : a.index < b.index;
    };
    const auto pinnedEnd = keys.begin() + qsizetype(pinned);
    for (auto run = keys.begin(); run != keys.end();) {
        const auto end = std::find_if(run, run < pinnedEnd ? pinnedEnd : keys.end(),
            [&first = *run](const Key& k) { return k.key != first.key; });
        if (end - run > 1)
            std::sort(run, end, byId);
        run = end;
    }
    std::vector<int> order(n);
    for (std::size_t i = 0; i < n; ++i)
        order[i] = int(keys[i].index);
    return order;
}

QList<ConversationRow> recentFirstConversations(const QList<ConversationRow>& rows)
{
    const std::vector<int> order = recentFirstOrder(rows);
    qsizetype same = 0;
    while (same < rows.size() && order[std::size_t(same)] == same)
        ++same;
    if (same == rows.size())
        return rows;
    QList<ConversationRow> sorted;
    sorted.reserve(rows.size());
    // A copy counts a reference in the row itself, in the new order.
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (i + kConversationListRowsAhead < order.size())
            conversationListPrefetch(rows[order[i + kConversationListRowsAhead]].hotAddress());
        sorted.append(rows[order[i]]);
    }
    return sorted;
}

QList<ConversationRow> searchImConversations(const QList<ConversationRow>& rows, const QString& query)
{
    const QString needle = unicodeTrim(query).toLower();
    if (needle.isEmpty())
        return conversationListKeep(rows, [](const ConversationRow& row) { return !row->hidden; });
    return conversationListKeep(
        rows, [&](const ConversationRow& row) { return row.lowerTextContains(needle); },
        [](const ConversationRow& row) {
            if (const void* text = row.searchTextAddress())
                conversationListPrefetch(text);
        });
}

QList<ConversationRow> filterConversations(const QList<ConversationRow>& rows, ConversationFilter filter)
{
    switch (filter) {
    case ConversationFilter::Direct:
        return conversationListKeep(rows, [](const ConversationRow& row) { return !row->isGroup; });
    case ConversationFilter::Group:
        return conversationListKeep(rows, [](const ConversationRow& row) { return row->isGroup; });
    case ConversationFilter::All:
        break;
    }
    return rows;
}

QList<ConversationRow> filterConversationsByRead(const QList<ConversationRow>& rows, ConversationReadFilter filter)
{
    if (filter == ConversationReadFilter::All)
        return rows;
    return conversationListKeep(rows, [](const ConversationRow& row) { return row->unreadCount > 0; });
}

QList<ConversationRow> filterConversationsByGroup(
    const QList<ConversationRow>& rows, const QString& groupId, const QHash<QString, QStringList>& assignments)
{
    return conversationListKeep(rows, [&](const ConversationRow& row) {
        const auto it = assignments.constFind(row->id);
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
