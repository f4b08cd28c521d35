/*
 * Pins down how room members are keyed, ordered, searched and split into titled sections. Rosters
 * built in memory go through the functions under test, and results are mostly compared as shown
 * names, so the expected lists also cover the fallback for blank names. Rank is compared first,
 * then the pinyin key, and the letter sections agree with the start of that key. The tests share
 * no state.
 */
#include "state/room/room_member_sections.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <vector>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

// With a role, the flag and the role string are set together, because the string by itself gives
// no rank; with a null role both keep their defaults.
RoomRosterMember sectionMember(const QString& principal, const QString& name, const char* role = nullptr)
{
    RoomRosterMember m;
    m.principal = principal;
    m.displayName = name;
    if (role) {
        m.fromGovernance = true;
        m.groupRole = QString::fromUtf8(role);
    }
    return m;
}

QStringList namesOf(const std::vector<RoomRosterMember>& members)
{
    QStringList out;
    for (const auto& m : members)
        out.append(roomMemberShownName(m));
    return out;
}

TEST(RoomMemberSections, PinyinKeysAndLetters)
{
    // The pinyin column is the key up to its first U+0000. Latin text passes through with its case
    // kept, while the letter is upper-cased and becomes # when the key does not start with A to Z
    // in either case.
    struct Case {
        QString name;
        QString pinyin;
        QString letter;
    };
    const std::vector<Case> cases {
        { u"张三"_s, u"zhangsan"_s, u"Z"_s },
        { u"吕布"_s, u"lvbu"_s, u"L"_s },
        { u"  白云 "_s, u"baiyun"_s, u"B"_s },
        { u"Zoe"_s, u"Zoe"_s, u"Z"_s },
        { u"bob"_s, u"bob"_s, u"B"_s },
        { u"9号"_s, u"9hao"_s, u"#"_s },
        { u"Élodie"_s, u"Élodie"_s, u"#"_s },
        { u"_x"_s, u"_x"_s, u"#"_s },
        { u"   "_s, QString(), u"#"_s },
        { u"😀李"_s, u"😀li"_s, u"#"_s },
    };
    for (const auto& c : cases) {
        const auto m = sectionMember(u"staff:7"_s, c.name);
        const QString key = roomMemberPinyinKey(m);
        const QString trimmed = c.name.trimmed();
        // The principal ends the key, so two members with the same name still have different keys
        // and a fixed order.
        EXPECT_EQ(key, c.pinyin + QChar(0) + trimmed + QChar(0) + u"staff:7"_s) << c.name.toStdString();
        EXPECT_EQ(roomMemberAlphabetGroup(m), c.letter) << c.name.toStdString();
    }
    EXPECT_EQ(hanPinyinOf(U'a'), std::nullopt);
    EXPECT_EQ(hanPinyinOf(U'张'), u"zhang"_s);
}

TEST(RoomMemberSections, SortOrderIsRankThenCodeUnits)
{
    const std::vector<RoomRosterMember> input {
        sectionMember(u"staff:1"_s, u"李四"_s),
        sectionMember(u"staff:2"_s, u"Zoe"_s),
        sectionMember(u"staff:3"_s, u"bob"_s),
        sectionMember(u"staff:4"_s, u"白云"_s),
        sectionMember(u"staff:5"_s, u"Bob"_s),
        sectionMember(u"staff:6"_s, u"Zed"_s, "admin"),
        sectionMember(u"staff:7"_s, u"阿明"_s, "owner"),
        sectionMember(u"staff:8"_s, u"Lucy"_s),
        sectionMember(u"staff:9"_s, u" "_s),
        // Not from the management view: a role alone does not rank it.
        [] {
            auto m = sectionMember(u"staff:10"_s, u"Amy"_s);
            m.groupRole = u"owner"_s;
            return m;
        }(),
    };
    // Behind the owner and the admin, keys compare by code unit. The blank name starts with U+0000
    // and is shown as 9, taken from its principal; Zoe (0x5A) comes before baiyun (0x62), then bob
    // and lisi.
    EXPECT_EQ(namesOf(sortRoomMembers(input)),
        (QStringList { u"阿明"_s, u"Zed"_s, u"9"_s, u"Amy"_s, u"Bob"_s, u"Lucy"_s, u"Zoe"_s, u"白云"_s, u"bob"_s,
            u"李四"_s }));
}

TEST(RoomMemberSections, FilterMatchesNamePrincipalAndFullPinyin)
{
    const std::vector<RoomRosterMember> input {
        sectionMember(u"staff:123"_s, u"张三"_s),
        sectionMember(u"customer:5"_s, u"Lucy"_s),
        sectionMember(u"agent:bot"_s, u""_s),
    };
    struct Case {
        QString query;
        QStringList names;
    };
    const std::vector<Case> cases {
        // A blank stored name sorts first (its key starts with U+0000).
        { u""_s, { u"bot"_s, u"Lucy"_s, u"张三"_s } },
        { u"   "_s, { u"bot"_s, u"Lucy"_s, u"张三"_s } },
        { u"  ZHANG "_s, { u"张三"_s } },
        { u"zs"_s, {} },
        { u"angs"_s, { u"张三"_s } },
        { u"staff:12"_s, { u"张三"_s } },
        { u"lucy"_s, { u"Lucy"_s } },
        { u"CUSTOMER"_s, { u"Lucy"_s } },
        { u"三"_s, { u"张三"_s } },
        { u"BOT"_s, { u"bot"_s } },
    };
    // The query is trimmed and matched as a substring without regard to case: angs lies inside
    // zhangsan, but the initials zs match nothing. Results come back sorted, not in input order.
    for (const auto& c : cases)
        EXPECT_EQ(namesOf(filterRoomMembers(input, c.query)), c.names) << c.query.toStdString();
}

TEST(RoomMemberSections, SectionsOwnersAdminsLettersThenHash)
{
    const std::vector<RoomRosterMember> input {
        sectionMember(u"staff:1"_s, u"吕布"_s),
        sectionMember(u"staff:2"_s, u"Zara"_s, "owner"),
        sectionMember(u"staff:3"_s, u"Zed"_s, "admin"),
        sectionMember(u"staff:4"_s, u"bob"_s),
        sectionMember(u"staff:5"_s, u"Bob"_s),
        sectionMember(u"staff:6"_s, u"白云"_s),
        sectionMember(u"staff:7"_s, u"1号"_s),
        sectionMember(u"staff:8"_s, u"Ann"_s),
    };
    const auto sections = groupRoomMembers(input, QString());
    QStringList titles;
    for (const auto& s : sections)
        titles.append(s.title);
    // Zara and Zed stand under their roles and are not repeated under a letter, hence no Z title.
    // Letters without members get no section.
    EXPECT_EQ(titles, (QStringList { u"群主"_s, u"管理员"_s, u"A"_s, u"B"_s, u"L"_s, u"#"_s }));
    EXPECT_EQ(namesOf(sections[3].members), (QStringList { u"Bob"_s, u"白云"_s, u"bob"_s }));
    EXPECT_EQ(namesOf(sections[4].members), (QStringList { u"吕布"_s }));
    EXPECT_TRUE(groupRoomMembers(input, u"nobody"_s).empty());
    const auto onlyZ = groupRoomMembers(input, u"z"_s);
    // Stops the test here on a wrong size, since the indexing below would otherwise read past the
    // end.
    ASSERT_EQ(onlyZ.size(), 2u);
    EXPECT_EQ(onlyZ[0].title, u"群主"_s);
    EXPECT_EQ(onlyZ[1].title, u"管理员"_s);
}

} // namespace
} // namespace pelican
