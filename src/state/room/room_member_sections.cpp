/*
 * Turns a room roster into ordered, searched and lettered member lists. Sorting, filtering and
 * grouping share one path: the entries are wrapped with a rank and a key, narrowed when there is a
 * query, sorted, and then unwrapped or dealt into sections. The same key string serves the order,
 * the pinyin search and the section letter, so a change to its layout affects all three. The only
 * lasting state is a per-thread transliterator with its cache of readings.
 */
#include "state/room/room_member_sections.h"

#include "core/text.h"

#include <QHash>

#include "core/json_object.h"
#include <unicode/translit.h>
#include <unicode/uscript.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <map>
#include <memory>
#include <utility>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

/// Han to toneless Latin, ü folded to v.
std::unique_ptr<icu::Transliterator> makePinyinTransliterator()
{
    UErrorCode status = U_ZERO_ERROR;
    UParseError parse {};
    // The order of the rules matters. NFD splits the letter from its marks, ü is then rewritten to
    // v, and only afterwards are the remaining marks, the tones, removed. 女 goes from nǚ to u +
    // U+0308 + U+030C and ends as "nv"; stripping marks first would give "nu".
    const icu::UnicodeString rules = icu::UnicodeString::fromUTF8("::Han-Latin; ::NFD; u\\u0308 > v; [:Mn:] > ; ::NFC;");
    std::unique_ptr<icu::Transliterator> out(
        icu::Transliterator::createFromRules(icu::UnicodeString(u"pelican-pinyin"), rules, UTRANS_FORWARD, parse, status));
    if (U_FAILURE(status))
        return nullptr;
    return out;
}

// Member initialisation builds the transliterator once per thread. If that fails the pointer stays
// null for the life of the thread, and Han characters then pass into the keys unchanged.
struct PinyinReadings {
    std::unique_ptr<icu::Transliterator> transliterator = makePinyinTransliterator();
    // An empty optional is stored too, so a character without a reading is not transliterated
    // again.
    QHash<char32_t, std::optional<QString>> cache;
};

PinyinReadings& pinyinReadings()
{
    thread_local PinyinReadings readings;
    return readings;
}

std::optional<QString> transliterateHan(icu::Transliterator& transliterator, char32_t codePoint)
{
    icu::UnicodeString text { static_cast<UChar32>(codePoint) };
    transliterator.transliterate(text);
    // The ICU buffer need not be null-terminated, so the length is passed along with it.
    QString out = QString::fromUtf16(reinterpret_cast<const char16_t*>(text.getBuffer()), text.length());
    // A character without a reading comes back unchanged.
    if (out.isEmpty() || out == QString::fromUcs4(&codePoint, 1))
        return std::nullopt;
    // One character outside the ASCII letters rejects the whole reading, so a reading never adds
    // marks, blanks or Han to a key.
    for (const QChar c : out) {
        if (c.unicode() > 0x7f || !c.isLetter())
            return std::nullopt;
    }
    return out.toLower();
}

bool roomMemberSectionIsHan(char32_t codePoint)
{
    UErrorCode status = U_ZERO_ERROR;
    const UScriptCode script = uscript_getScript(UChar32(codePoint), &status);
    return U_SUCCESS(status) && script == USCRIPT_HAN;
}

QString pinyinOfName(const QString& name)
{
    QString out;
    out.reserve(name.size() * 3);
    const qsizetype n = name.size();
    for (qsizetype i = 0; i < n;) {
        char32_t cp = name.at(i).unicode();
        qsizetype width = 1;
        // A surrogate pair is joined so that Han characters beyond the BMP are looked up as one
        // code point. A lone surrogate is copied through with width 1.
        if (QChar::isHighSurrogate(cp) && i + 1 < n && name.at(i + 1).isLowSurrogate()) {
            cp = QChar::surrogateToUcs4(name.at(i), name.at(i + 1));
            width = 2;
        }
        // Syllables are joined without a separator: 王芳 becomes "wangfang", which a query may match
        // across the syllable boundary.
        if (const auto reading = hanPinyinOf(cp))
            out += *reading;
        else
            out += QStringView(name).mid(i, width);
        i += width;
    }
    return out;
}

/// An entry with its key, made once per call.
struct KeyedMember {
    int rank;
    QString key;
    RoomRosterMember member;
};

std::vector<KeyedMember> keyed(std::vector<RoomRosterMember> members)
{
    std::vector<KeyedMember> out;
    out.reserve(members.size());
    for (auto& m : members) {
        // The key must be made before the next line moves `m` away. Within that line the braces
        // evaluate left to right, so the rank is also read before the move.
        QString key = roomMemberPinyinKey(m);
        out.push_back({ roomMemberRoleRank(m), std::move(key), std::move(m) });
    }
    return out;
}

/// Sorts by rank, then key; the heavy entries move once, into their final place.
void sortKeyed(std::vector<KeyedMember>& entries)
{
    std::vector<std::size_t> order(entries.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // Only indices are sorted here. The key ends in the principal, so a tie needs the same name
    // and the same principal, and tied entries keep their input order.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
        const KeyedMember& a = entries[x];
        const KeyedMember& b = entries[y];
        if (a.rank != b.rank)
            return a.rank < b.rank;
        // QString compares UTF-16 code units.
        return QString::compare(a.key, b.key, Qt::CaseSensitive) < 0;
    });
    std::vector<KeyedMember> sorted;
    sorted.reserve(entries.size());
    for (const std::size_t i : order)
        sorted.push_back(std::move(entries[i]));
    entries = std::move(sorted);
}

QStringView pinyinPart(const QString& key)
{
    // The view points into `key`, which must outlive it.
    const qsizetype end = key.indexOf(QChar(0));
    return end < 0 ? QStringView(key) : QStringView(key).left(end);
}

std::vector<KeyedMember> filteredKeyed(std::vector<RoomRosterMember> members, const QString& query)
{
    const QString needle = unicodeTrim(query).toLower();
    auto entries = keyed(std::move(members));
    if (!needle.isEmpty()) {
        std::erase_if(entries, [&](const KeyedMember& e) {
            // Only the part before the first U+0000 is searched as pinyin. The shown name is
            // tested separately because it falls back to the principal when no name is stored,
            // while the key does not.
            return !(roomMemberShownName(e.member).toLower().contains(needle)
                || e.member.principal.toLower().contains(needle) || pinyinPart(e.key).contains(needle));
        });
    }
    sortKeyed(entries);
    return entries;
}

QChar groupLetterOf(const QString& key)
{
    // Guards `at(0)`. Keys from roomMemberPinyinKey always hold two separators and are never
    // empty.
    if (key.isEmpty())
        return u'#';
    const char16_t c = key.at(0).unicode();
    // "wangfang" gives W, "anna" gives A and "7up" gives #. A member without a stored name has a
    // key that starts with U+0000 and also lands under #.
    if (c >= u'a' && c <= u'z')
        return QChar(char16_t(c - u'a' + u'A'));
    if (c >= u'A' && c <= u'Z')
        return QChar(c);
    return u'#';
}

std::vector<RoomRosterMember> membersOf(std::vector<KeyedMember> entries)
{
    std::vector<RoomRosterMember> out;
    out.reserve(entries.size());
    for (auto& e : entries)
        out.push_back(std::move(e.member));
    return out;
}

} // namespace

QString roomMemberShownName(const RoomRosterMember& member)
{
    const QString trimmed = unicodeTrim(member.displayName);
    if (!trimmed.isEmpty())
        return trimmed;
    const QString tail = principalTail(member.principal);
    return tail.isEmpty() ? member.principal : tail;
}

bool isLiveRosterEntry(const RoomRosterMember& member)
{
    if (member.leaveSeq)
        return false;
    const auto& status = member.member ? member.member->status : nullptr;
    // A status that is missing or not an integer leaves the entry live.
    return !(status && status->is_number_integer() && status->get<qint64>() == 1);
}

std::optional<QString> hanPinyinOf(char32_t codePoint)
{
    if (!roomMemberSectionIsHan(codePoint))
        return std::nullopt;
    auto& readings = pinyinReadings();
    // A hit may itself be an empty optional, meaning the character is known to have no reading.
    if (const auto it = readings.cache.constFind(codePoint); it != readings.cache.constEnd())
        return *it;
    std::optional<QString> reading;
    if (readings.transliterator)
        reading = transliterateHan(*readings.transliterator, codePoint);
    readings.cache.insert(codePoint, reading);
    return reading;
}

QString roomMemberPinyinKey(const RoomRosterMember& member)
{
    const QString name = unicodeTrim(member.displayName);
    QString key = pinyinOfName(name);
    // U+0000 sorts below every other code unit, so "li" comes before "lin" whatever follows it.
    // Names with equal pinyin are then told apart by their characters, and equal names by
    // principal.
    key += QChar(0);
    key += name;
    key += QChar(0);
    key += member.principal;
    return key;
}

QString roomMemberAlphabetGroup(const RoomRosterMember& member)
{
    return QString(groupLetterOf(roomMemberPinyinKey(member)));
}

int roomMemberRoleRank(const RoomRosterMember& member)
{
    // The owner test comes first, so an entry that is both owner and admin ranks as owner.
    // groupRoomMembers tests in the same order.
    if (member.isOwner())
        return 0;
    return member.isAdmin() ? 1 : 2;
}

std::vector<RoomRosterMember> sortRoomMembers(std::vector<RoomRosterMember> members)
{
    auto entries = keyed(std::move(members));
    sortKeyed(entries);
    return membersOf(std::move(entries));
}

std::vector<RoomRosterMember> filterRoomMembers(std::vector<RoomRosterMember> members, const QString& query)
{
    return membersOf(filteredKeyed(std::move(members), query));
}

std::vector<RoomMemberSection> groupRoomMembers(std::vector<RoomRosterMember> members, const QString& query)
{
    auto entries = filteredKeyed(std::move(members), query);
    RoomMemberSection owners { u"群主"_s, {} };
    RoomMemberSection admins { u"管理员"_s, {} };
    // An ordered map, so walking it yields the letters ascending without another sort.
    std::map<char16_t, std::vector<RoomRosterMember>> letters;
    std::vector<RoomRosterMember> others;
    // The entries arrive sorted, so appending keeps each section in order. Only `member` is moved
    // out, which leaves `key` readable for the letter.
    for (auto& e : entries) {
        if (e.member.isOwner()) {
            owners.members.push_back(std::move(e.member));
        } else if (e.member.isAdmin()) {
            admins.members.push_back(std::move(e.member));
        } else {
            const QChar letter = groupLetterOf(e.key);
            if (letter == u'#')
                others.push_back(std::move(e.member));
            else
                letters[letter.unicode()].push_back(std::move(e.member));
        }
    }
    std::vector<RoomMemberSection> out;
    if (!owners.members.empty())
        out.push_back(std::move(owners));
    if (!admins.members.empty())
        out.push_back(std::move(admins));
    for (auto& [letter, list] : letters)
        out.push_back({ QString(QChar(letter)), std::move(list) });
    if (!others.empty())
        out.push_back({ u"#"_s, std::move(others) });
    return out;
}

} // namespace pelican
