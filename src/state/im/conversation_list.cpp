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

namespace {

using ConversationListShownKey = ConversationShownList::Key;

ConversationListShownKey conversationListKeyOf(const ConversationRow& row)
{
    return { conversationListDescending(row.recencyMicros()), row.idHead(), row.pinnedFirst() };
}

/// Rows of one time by id, the heads first; rows of one id keep their places' order.
inline bool conversationListIdBefore(
    const QList<ConversationRow>& rows, const std::vector<ConversationListShownKey>& keys, int a, int b)
{
    const auto& ha = keys[std::size_t(a)].head;
    const auto& hb = keys[std::size_t(b)].head;
    for (std::size_t w = 0; w < ha.size(); ++w) {
        if (ha[w] != hb[w])
            return ha[w] < hb[w];
    }
    const int order = QStringView(rows.at(a)->id).compare(QStringView(rows.at(b)->id), Qt::CaseSensitive);
    return order != 0 ? order < 0 : a < b;
}

/// The display order of the rows at places `a` and `b` by their keys; the ids are read only
/// where the heads match.
inline bool conversationListBefore(
    const QList<ConversationRow>& rows, const std::vector<ConversationListShownKey>& keys, int a, int b)
{
    const auto& ka = keys[std::size_t(a)];
    const auto& kb = keys[std::size_t(b)];
    if (ka.pinned != kb.pinned)
        return ka.pinned;
    if (ka.descending != kb.descending)
        return ka.descending < kb.descending;
    return conversationListIdBefore(rows, keys, a, b);
}

/// Records of the places to sort, in ascending places: the others first, then the pinned ones.
struct ConversationListRecords {
    std::vector<ConversationListOrderKey> others;
    std::vector<ConversationListOrderKey> pinned;

    void add(const ConversationListShownKey& key, int place)
    {
        (key.pinned ? pinned : others).push_back({ key.descending, place });
    }
};

/// The places of `records` in display order. Places are sorted by small keys copied out of the
/// rows: rows lie anywhere in memory, and n log n visits to thousands of them miss the cache at
/// every step. The keys sort in linear time, pinned rows ahead of the others.
void conversationListSortPlaces(const QList<ConversationRow>& rows, const std::vector<ConversationListShownKey>& keys,
    ConversationListRecords& records, std::vector<int>& places)
{
    using Key = ConversationListOrderKey;
    std::vector<Key>& sorted = records.others;
    const std::size_t pinned = records.pinned.size();
    sorted.insert(sorted.begin(), records.pinned.begin(), records.pinned.end());
    const std::size_t n = sorted.size();
    std::vector<Key> scratch;
    conversationListRadixSort(sorted.data(), pinned, scratch);
    conversationListRadixSort(sorted.data() + pinned, n - pinned, scratch);
    // A run of one time is ordered by id, by the heads first.
    const auto byId = [&rows, &keys](const Key& a, const Key& b) {
        return conversationListIdBefore(rows, keys, int(a.index), int(b.index));
    };
    const auto pinnedEnd = sorted.begin() + qsizetype(pinned);
    for (auto run = sorted.begin(); run != sorted.end();) {
        const auto end = std::find_if(run, run < pinnedEnd ? pinnedEnd : sorted.end(),
            [&first = *run](const Key& k) { return k.key != first.key; });
        if (end - run > 1)
            std::sort(run, end, byId);
        run = end;
    }
    places.resize(n);
    for (std::size_t i = 0; i < n; ++i)
        places[i] = int(sorted[i].index);
}

} // namespace

std::vector<int> recentFirstOrder(const QList<ConversationRow>& rows)
{
    // The keys and the ids' first code units are read in one walk: runs of one time are then
    // ordered without visiting the rows again in their new order.
    std::vector<ConversationListShownKey> keys(std::size_t(rows.size()));
    ConversationListRecords records;
    records.others.reserve(std::size_t(rows.size()));
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (i + kConversationListRowsAhead < rows.size())
            conversationListPrefetch(rows[i + kConversationListRowsAhead].hotAddress());
        auto& key = keys[std::size_t(i)];
        key = conversationListKeyOf(rows[i]);
        records.add(key, int(i));
    }
    std::vector<int> order;
    conversationListSortPlaces(rows, keys, records, order);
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

namespace {

// What each list function keeps, shared with the kept list that patches the same answer.
bool conversationTypeKeeps(const ConversationRow& row, ConversationFilter filter)
{
    return filter == ConversationFilter::All
        || row->isGroup == (filter == ConversationFilter::Group);
}

bool conversationReadKeeps(const ConversationRow& row, ConversationReadFilter filter)
{
    return filter == ConversationReadFilter::All || row->unreadCount > 0;
}

bool conversationGroupKeeps(const ConversationRow& row, const QString& groupId,
    const QHash<QString, QStringList>& assignments)
{
    const auto it = assignments.constFind(row->id);
    return it != assignments.cend() && it->contains(groupId);
}

/// `needle` trimmed and lower-cased; an empty one keeps the rows not hidden.
bool conversationSearchKeeps(const ConversationRow& row, const QString& needle)
{
    return needle.isEmpty() ? !row->hidden : row.lowerTextContains(needle);
}

} // namespace

QList<ConversationRow> searchImConversations(const QList<ConversationRow>& rows, const QString& query)
{
    const QString needle = unicodeTrim(query).toLower();
    if (needle.isEmpty())
        return conversationListKeep(
            rows, [](const ConversationRow& row) { return conversationSearchKeeps(row, {}); });
    return conversationListKeep(
        rows, [&](const ConversationRow& row) { return conversationSearchKeeps(row, needle); },
        [](const ConversationRow& row) {
            if (const void* text = row.searchTextAddress())
                conversationListPrefetch(text);
        });
}

QList<ConversationRow> filterConversations(const QList<ConversationRow>& rows, ConversationFilter filter)
{
    if (filter == ConversationFilter::All)
        return rows;
    return conversationListKeep(
        rows, [filter](const ConversationRow& row) { return conversationTypeKeeps(row, filter); });
}

QList<ConversationRow> filterConversationsByRead(const QList<ConversationRow>& rows, ConversationReadFilter filter)
{
    if (filter == ConversationReadFilter::All)
        return rows;
    return conversationListKeep(
        rows, [filter](const ConversationRow& row) { return conversationReadKeeps(row, filter); });
}

QList<ConversationRow> filterConversationsByGroup(
    const QList<ConversationRow>& rows, const QString& groupId, const QHash<QString, QStringList>& assignments)
{
    return conversationListKeep(rows, [&](const ConversationRow& row) {
        return conversationGroupKeeps(row, groupId, assignments);
    });
}

namespace {

/// More changed places than this are read in one walk: each one placed again moves the order.
constexpr std::size_t kConversationShownPatchLimit = 64;

} // namespace

void ConversationShownList::update(
    const QList<ConversationRow>& rows, const ConversationRowStamp& stamp, const ConversationListQuery& query)
{
    const QString needle = unicodeTrim(query.search).toLower();
    const bool same = m_built && rows.size() == m_rows.size() && sameQuery(query, needle);
    std::optional<std::vector<qsizetype>> places;
    if (same && rows.isSharedWith(m_rows))
        places.emplace();
    else if (same && stamp.log && stamp.log == m_stamp.log && stamp.version >= m_stamp.version)
        places = stamp.log->changedSince(m_stamp.version);
    if (!same) {
        m_query = query;
        m_needle = needle;
    }
    if (!places || !patch(rows, std::move(*places)))
        build(rows, same);
    m_stamp = stamp;
}

QList<ConversationRow> ConversationShownList::materialized() const
{
    QList<ConversationRow> out;
    out.reserve(size());
    for (const int p : m_order)
        out.append(m_rows.at(p));
    return out;
}

bool ConversationShownList::sameQuery(const ConversationListQuery& query, const QString& needle) const
{
    if (needle != m_needle || query.type != m_query.type || query.read != m_query.read || query.groupId != m_query.groupId)
        return false;
    return !query.groupId || query.assignments.isSharedWith(m_query.assignments) || query.assignments == m_query.assignments;
}

bool ConversationShownList::keeps(const ConversationRow& row) const
{
    if (row->kind != ConversationKind::ImRoom)
        return false;
    const bool grouped = m_query.groupId
        ? conversationGroupKeeps(row, *m_query.groupId, m_query.assignments)
        : conversationTypeKeeps(row, m_query.type);
    return grouped && conversationReadKeeps(row, m_query.read)
        && conversationSearchKeeps(row, m_needle);
}

void ConversationShownList::build(const QList<ConversationRow>& rows, bool sameQuery)
{
    m_rows = rows;
    const qsizetype n = rows.size();
    // With the same query over as many rows, the order shown before is mostly right when the
    // same places are kept: a new message moves one row.
    bool sameKept = sameQuery && m_kept.size() == std::size_t(n);
    if (!sameKept)
        m_kept.assign(std::size_t(n), 0);
    m_keys.resize(std::size_t(n));
    ConversationListRecords records;
    records.others.reserve(std::size_t(n));
    const bool searching = !m_needle.isEmpty();
    for (qsizetype i = 0; i < n; ++i) {
        if (i + kConversationListRowsAhead < n)
            conversationListPrefetch(rows.at(i + kConversationListRowsAhead).hotAddress());
        if (searching && i + kConversationListTextsAhead < n) {
            if (const void* text = rows.at(i + kConversationListTextsAhead).searchTextAddress())
                conversationListPrefetch(text);
        }
        const auto& row = rows.at(i);
        auto& key = m_keys[std::size_t(i)];
        key = conversationListKeyOf(row);
        const char keep = keeps(row) ? 1 : 0;
        sameKept = sameKept && m_kept[std::size_t(i)] == keep;
        m_kept[std::size_t(i)] = keep;
        if (keep)
            records.add(key, int(i));
    }
    m_changed.reset();
    m_built = true;
    if (sameKept) {
        // Insertion sort settles a few moved rows in one pass; a real reshuffle goes to the full sort.
        const auto before = [this](int a, int b) { return conversationListBefore(m_rows, m_keys, a, b); };
        auto& order = m_order;
        qint64 budget = 8 * qint64(order.size()) + 64;
        for (std::size_t i = 1; i < order.size() && budget >= 0; ++i) {
            for (std::size_t j = i; j > 0 && before(order[j], order[j - 1]) && --budget >= 0; --j)
                std::swap(order[j], order[j - 1]);
        }
        if (budget >= 0)
            return;
    }
    conversationListSortPlaces(m_rows, m_keys, records, m_order);
}

bool ConversationShownList::patch(const QList<ConversationRow>& rows, std::vector<qsizetype> places)
{
    std::sort(places.begin(), places.end());
    places.erase(std::unique(places.begin(), places.end()), places.end());
    if (places.size() > kConversationShownPatchLimit)
        return false;
    const qsizetype n = rows.size();
    for (const qsizetype p : places) {
        // The log promises that places keep their rooms; a list that says otherwise is built again.
        if (p < 0 || p >= n || rows.at(p)->id != m_rows.at(p)->id)
            return false;
    }
    // The other rows keep their keys and so their order: each changed one is found by its old
    // key and moved past the rows it now sorts beside, so a row that stays moves nothing.
    m_rows = rows;
    const auto before = [this](int a, int b) { return conversationListBefore(m_rows, m_keys, a, b); };
    for (const qsizetype p : places) {
        const auto& row = rows.at(p);
        const int place = int(p);
        const bool was = m_kept[std::size_t(p)];
        auto at = m_order.end();
        if (was) {
            at = std::lower_bound(m_order.begin(), m_order.end(), place, before);
            if (at == m_order.end() || *at != place)
                return false;
        }
        m_keys[std::size_t(p)] = conversationListKeyOf(row);
        const bool keep = keeps(row);
        m_kept[std::size_t(p)] = keep ? 1 : 0;
        if (was && keep) {
            const auto front = std::lower_bound(m_order.begin(), at, place, before);
            if (front != at)
                std::rotate(front, at, at + 1);
            else
                std::rotate(at, at + 1, std::lower_bound(at + 1, m_order.end(), place, before));
        } else if (was) {
            m_order.erase(at);
        } else if (keep) {
            m_order.insert(std::lower_bound(m_order.begin(), m_order.end(), place, before), place);
        }
    }
    m_changed = std::move(places);
    return true;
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
