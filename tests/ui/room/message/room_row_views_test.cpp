/*
 * Builds the room's member-event row and link card as real widgets, drives them with synthetic
 * clicks and keys, and reads back texts, object names, sizes and cursors. One builder supplies the
 * events, so a test varies only how many people are listed and counted. The remaining test
 * compares fonts instead of widgets and temporarily replaces the theme that the whole process
 * shares. Qt widgets need a QApplication to exist before any of these tests run.
 */
#include "support/fake_clock.h"
#include "ui/kit/style/text_style.h"
#include "ui/kit/style/theme.h"
#include "ui/room/message/im_link_card.h"
#include "ui/room/message/management_event_row.h"
#include "ui/room/message/room_card_text.h"

#include <QApplication>
#include <QFontInfo>
#include <QLabel>
#include <QResizeEvent>
#include <QScrollArea>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

// Listed targets and the total are separate inputs. Target ids start at staff:2 because staff:1 is
// the actor, while the names start at 成员1.
ImManagementEvent invitation(int listed, qint64 count)
{
    ImManagementEvent e;
    e.eventId = QStringLiteral("me-7");
    e.eventType = QStringLiteral("member_added");
    e.actor = { QStringLiteral("staff:1"), QStringLiteral("王芳") };
    for (int i = 0; i < listed; ++i)
        e.targets.push_back({ QStringLiteral("staff:%1").arg(i + 2), QStringLiteral("成员%1").arg(i + 1), 1 });
    e.targetCount = count;
    return e;
}

TEST(ManagementEventRowTest, ChevronExpandsAndCollapsesByClickAndKeys)
{
    // The id staff:9 belongs to neither the actor (staff:1) nor the targets (staff:2 to staff:4),
    // so the sentence below shows everyone by name.
    ManagementEventRow row(invitation(3, 3), QStringLiteral("staff:9"));
    row.resize(360, 80);
    row.show();
    EXPECT_EQ(row.objectName(), u"management-event:me-7"_s);
    ASSERT_NE(row.chevron(), nullptr);
    EXPECT_EQ(row.chevron()->objectName(), u"management-event-expand"_s);
    EXPECT_EQ(row.chevron()->size(), QSize(44, 44));
    EXPECT_EQ(row.chevron()->accessibleName(), u"查看完整名单"_s);
    // Collapsed, the row names two people, and the number is the total of 3, not the one person
    // left out.
    EXPECT_EQ(row.sentence()->text(), u"王芳邀请成员1、成员2等 3 人加入群聊"_s);

    QTest::mouseClick(row.chevron(), Qt::LeftButton);
    EXPECT_TRUE(row.isExpanded());
    EXPECT_EQ(row.sentence()->text(), u"王芳邀请成员1、成员2、成员3加入群聊"_s);
    EXPECT_EQ(row.chevron()->accessibleName(), u"收起完整名单"_s);

    // Each key press toggles the state the previous step left: the click expanded the row, so
    // Return collapses it and Space expands it again.
    row.chevron()->setFocus();
    QTest::keyClick(row.chevron(), Qt::Key_Return);
    EXPECT_FALSE(row.isExpanded());
    QTest::keyClick(row.chevron(), Qt::Key_Space);
    EXPECT_TRUE(row.isExpanded());
}

TEST(ManagementEventRowTest, NoChevronForTwoAndTheHistoryLine)
{
    // Two names fit the collapsed sentence, so nothing is left to unfold and chevron() returns
    // null; callers must check it.
    ManagementEventRow two(invitation(2, 2), std::nullopt);
    EXPECT_EQ(two.chevron(), nullptr);
    EXPECT_EQ(two.secondary(), nullptr);

    ImManagementEvent e = invitation(1, 1);
    e.historyVisibleCount = 100;
    ManagementEventRow withHistory(e, std::nullopt);
    ASSERT_NE(withHistory.secondary(), nullptr);
    EXPECT_EQ(withHistory.secondary()->text(), u"新成员入群可查看最近100条聊天记录"_s);
}

TEST(ManagementEventRowTest, CollapsedKeepsTwoLinesAndExpandedScrollsWithin128)
{
    ImManagementEvent e = invitation(60, 60);
    // Sixty lengthened names overflow both limits at once: two lines when collapsed and 128 pixels
    // when expanded.
    for (auto& t : e.targets)
        t.displayNameSnapshot += u"（面料采购部华东区域负责人）"_s;
    ManagementEventRow row(e, std::nullopt);
    row.resize(220, 400);
    row.show();
    test::drainEvents();
    const QStringList collapsed = row.sentence()->linesAt(150);
    ASSERT_EQ(collapsed.size(), 2);
    // U+2026 is the ellipsis, which shows that the second line was cut rather than just ending
    // there.
    EXPECT_TRUE(collapsed.back().endsWith(QChar(0x2026)));
    QTest::mouseClick(row.chevron(), Qt::LeftButton);
    test::drainEvents();
    EXPECT_GT(row.sentence()->linesAt(150).size(), 2);
    EXPECT_LE(row.scrollArea()->height(), 128);
    // The lower bound shows that the area really grew towards its cap instead of keeping the
    // collapsed height.
    EXPECT_GT(row.scrollArea()->height(), 100);
}

// Times and counters of the room's cards ask for figures of one width; the flag reaches the font.
TEST(RoomCardTextTest, TheTabularFlagGivesFiguresOfOneWidth)
{
    for (const qreal px : { 12.0, 13.5 }) {
        const QFont tabular = roomCardFont(px, 400, false, true);
        EXPECT_TRUE(digitsShareWidth(tabular)) << px << " " << tabular.families().join(u',').toStdString();
        EXPECT_EQ(tabular, withTabularFigures(roomCardFont(px))) << px;
    }
    // Under a face whose digits differ in width the flag changes the font.
    const Theme& before = theme();
    // A modified copy leaves the original theme untouched, so the same object can be put back.
    Theme serif = before;
    serif.type.families = { u"Noto Serif CJK SC"_s };
    setTheme(&serif);
    const QFont plain = roomCardFont(20);
    const QFont tabular = roomCardFont(20, 400, false, true);
    // The theme is restored before the skip below, which returns from the test and would otherwise
    // leave a local object as the theme for later tests.
    setTheme(&before);
    // QFontInfo reports the face actually matched, which differs from the requested one when that
    // is not installed. A plain font whose digits already share a width would prove nothing
    // either.
    if (QFontInfo(plain).family() != u"Noto Serif CJK SC"_s || digitsShareWidth(plain))
        GTEST_SKIP() << "no face with proportional digits here";
    EXPECT_TRUE(digitsShareWidth(tabular)) << tabular.families().join(u',').toStdString();
}

TEST(ImLinkCardTest, OpenAndCopyOnlyWhenGiven)
{
    int opened = 0, copied = 0;
    ImLinkCard card(*ImLinkPresentation::tryParse(QStringLiteral("https://docs.example.com/a?b=1")), [&] { ++opened; }, [&] { ++copied; });
    // The width follows the available space up to 420, so 900 gives 420 and 300 stays 300.
    card.resize(ImLinkCard::widthFor(900), card.sizeHint().height());
    card.show();
    EXPECT_EQ(card.width(), 420);
    EXPECT_EQ(ImLinkCard::widthFor(300), 300);
    EXPECT_EQ(card.openArea()->objectName(), u"im-link-open"_s);
    EXPECT_EQ(card.openArea()->accessibleName(), u"打开分享链接，域名docs.example.com"_s);
    EXPECT_EQ(card.copyButton()->toolTip(), u"复制链接"_s);
    // The button keeps 3 pixels from the top and right edges: 420 - 3 - 44 puts its left side at
    // 373.
    EXPECT_EQ(card.copyButton()->geometry(), QRect(420 - 3 - 44, 3, 44, 44));
    EXPECT_EQ(card.openArea()->cursor().shape(), Qt::PointingHandCursor);

    QTest::mouseClick(card.openArea(), Qt::LeftButton, {}, QPoint(40, 60));
    QTest::mouseClick(card.copyButton(), Qt::LeftButton);
    // Both counters are read after both clicks, so a click that also triggered the other action
    // would show up as a 2.
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(copied, 1);
    card.openArea()->setFocus();
    // Key_Enter is the keypad key, which Qt reports separately from Key_Return.
    QTest::keyClick(card.openArea(), Qt::Key_Enter);
    EXPECT_EQ(opened, 2);

    // The leading icon's part is placed with the size, before any paint.
    ImLinkCard unpainted(*ImLinkPresentation::tryParse(QStringLiteral("https://docs.example.com/a")), {}, {});
    unpainted.resize(420, unpainted.sizeHint().height());
    // Qt holds back the resize event of a widget that has not been shown, so it is sent by hand
    // here.
    QResizeEvent resized(unpainted.size(), QSize());
    QApplication::sendEvent(&unpainted, &resized);
    auto* icon = unpainted.findChild<QWidget*>(u"im-link-leading-icon"_s);
    ASSERT_NE(icon, nullptr);
    EXPECT_FALSE(icon->geometry().isEmpty());
    EXPECT_TRUE(unpainted.rect().contains(icon->geometry()));

    // Without an open callback the area must not look clickable, so the pointing hand is absent
    // even after a click.
    ImLinkCard selecting(*ImLinkPresentation::tryParse(QStringLiteral("http://a.example")), {}, {});
    selecting.show();
    QTest::mouseClick(selecting.openArea(), Qt::LeftButton);
    EXPECT_NE(selecting.openArea()->cursor().shape(), Qt::PointingHandCursor);
}

} // namespace
} // namespace pelican
