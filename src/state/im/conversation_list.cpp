#include "state/im/conversation_list.h"

#include "core/clock.h"
#include "core/text.h"

#include <QDateTime>

#include <algorithm>
#include <array>
#include <numeric>
#include <vector>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

qint64 conversationListRecencyMicros(const ConversationRow& row)
{
    const qint64 updated = row->updatedAtSeconds * 1'000'000;
    return row->promotedAtMicros && *row->promotedAtMicros > updated ? *row->promotedAtMicros : updated;
}

/// The first 16 code units of an id, four to a word with the first in the high bits: the words
/// compare as the units do, and a shorter id (zeros after its end) comes first as it would.
std::array<quint64, 4> conversationListIdHead(const QString& id)
{
    std::array<quint64, 4> head {};
    const qsizetype units = std::min<qsizetype>(id.size(), 16);
    const QChar* at = id.constData();
    for (qsizetype u = 0; u < units; ++u)
        head[std::size_t(u / 4)] |= quint64(at[u].unicode()) << (16 * (3 - u % 4));
    return head;
}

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
    void operator()(const ConversationRowData&) const { }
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
            conversationListPrefetch(&*rows[i + kConversationListRowsAhead]);
        if (i + kConversationListTextsAhead < rows.size())
            texts(*rows[i + kConversationListTextsAhead]);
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
    if (a->pinned != b->pinned)
        return a->pinned;
    const qint64 ra = conversationListRecencyMicros(a);
    const qint64 rb = conversationListRecencyMicros(b);
    if (ra != rb)
        return ra > rb;
    return QStringView(a->id).compare(QStringView(b->id), Qt::CaseSensitive) < 0;
}

QList<ConversationRow> recentFirstConversations(const QList<ConversationRow>& rows)
{
    // Places are sorted by small keys copied out of the rows: rows lie anywhere in memory, and
    // n log n visits to thousands of them miss the cache at every step.
    struct Key {
        qint64 recency;
        qsizetype index;
        bool pinned;
        /// `recentFirstBefore` but for the ids.
        bool ahead(const Key& o) const
        {
            if (pinned != o.pinned)
                return pinned;
            return recency > o.recency;
        }
    };
    std::vector<Key> keys;
    keys.reserve(std::size_t(rows.size()));
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (i + kConversationListRowsAhead < rows.size())
            conversationListPrefetch(&*rows[i + kConversationListRowsAhead]);
        keys.push_back({ conversationListRecencyMicros(rows[i]), i, rows[i]->pinned });
    }
    std::sort(keys.begin(), keys.end(),
        [](const Key& a, const Key& b) { return a.ahead(b) || (!b.ahead(a) && a.index < b.index); });
    // A run of one time is ordered by id, sorted by the ids' first code units held next to
    // each other; the ids themselves are read only where those are the same.
    struct IdKey {
        std::array<quint64, 4> head;
        qsizetype index;
    };
    std::vector<IdKey> ids;
    for (auto run = keys.begin(); run != keys.end();) {
        const auto end = std::find_if(run, keys.end(), [&first = *run](const Key& k) { return first.ahead(k); });
        if (end - run > 1) {
            ids.clear();
            for (auto k = run; k != end; ++k)
                ids.push_back({ conversationListIdHead(rows[k->index]->id), k->index });
            std::sort(ids.begin(), ids.end(), [&rows](const IdKey& a, const IdKey& b) {
                if (a.head != b.head)
                    return a.head < b.head;
                const int byId = QStringView(rows[a.index]->id).compare(QStringView(rows[b.index]->id), Qt::CaseSensitive);
                return byId != 0 ? byId < 0 : a.index < b.index;
            });
            for (std::size_t i = 0; i < ids.size(); ++i)
                run[qsizetype(i)].index = ids[i].index;
        }
        run = end;
    }
    qsizetype same = 0;
    while (same < rows.size() && keys[std::size_t(same)].index == same)
        ++same;
    if (same == rows.size())
        return rows;
    QList<ConversationRow> sorted;
    sorted.reserve(rows.size());
    // A copy counts a reference in the row itself, in the new order.
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i + kConversationListRowsAhead < keys.size())
            conversationListPrefetch(&*rows[keys[i + kConversationListRowsAhead].index]);
        sorted.append(rows[keys[i].index]);
    }
    return sorted;
}

QList<ConversationRow> searchImConversations(const QList<ConversationRow>& rows, const QString& query)
{
    const QString needle = unicodeTrim(query).toLower();
    if (needle.isEmpty())
        return conversationListKeep(rows, [](const ConversationRow& row) { return !row->hidden; });
    QString scratch;
    return conversationListKeep(
        rows,
        [&](const ConversationRow& row) {
            return conversationListLowerContains(row->title, needle, scratch)
                || conversationListLowerContains(row->preview, needle, scratch);
        },
        [](const ConversationRowData& row) {
            conversationListPrefetch(row.title.constData());
            conversationListPrefetch(row.preview.constData());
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
