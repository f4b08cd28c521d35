/*
 * Checks how announcement text is cut into styled pieces, how run styles become text styles, and
 * how the finished view draws, selects and opens links. The first tests call the free functions
 * directly with no widget. The later ones put an AnnouncementTextView in a window, show it and
 * drain the event loop before they ask for character boxes, because clicks and drags are aimed at
 * those boxes. Positions are QString indexes into the plain content, and an end index is
 * exclusive.
 */
#include "state/shell/snack_bar_controller.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "ui/kit/overlays/snack_bar_host.h"
#include "ui/room/info/announcement_text_view.h"

#include <QApplication>
#include <QClipboard>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

ImAnnouncementTextStyle boldStyle()
{
    ImAnnouncementTextStyle s;
    s.bold = true;
    return s;
}

TEST(AnnouncementText, PiecesCutAtLinkAndRunBoundaries)
{
    // Indexes: 看 is 0, the blank 1, the 19 characters of the link 2 to 20, the second blank 21 and
    // 吧 22, so the content ends at 23. The first run is 6 long and ends inside the link, which
    // gives the cuts 2, 6 and 21. The last number of a piece is the index into links, or -1
    // outside a link.
    const QString content = u"看 https://a.example/x 吧"_s;
    const auto links = scanImInlineLinks(content);
    ASSERT_EQ(links.size(), 1);
    // "看 http" bold, the rest plain: the link is split in two pieces of one link.
    const ImAnnouncementRichContent rich({ { u"看 http"_s, boldStyle() }, { u"s://a.example/x 吧"_s, {} } });
    const auto pieces = announcementTextPieces(content, rich, links);
    const QList<AnnouncementPiece> expected {
        { 0, 2, boldStyle(), -1 },
        { 2, 6, boldStyle(), 0 },
        { 6, 21, {}, 0 },
        { 21, 23, {}, -1 },
    };
    EXPECT_EQ(pieces, expected);

    // Runs that spell another text are ignored.
    const ImAnnouncementRichContent off({ { u"看 https://a.example/x 啊"_s, boldStyle() } });
    // The run is as long as the content and differs in its last character alone, so comparing
    // lengths would not catch it. The bold is dropped and the cuts at the link remain: before it,
    // the link, after it.
    const auto plain = announcementTextPieces(content, off, links);
    ASSERT_EQ(plain.size(), 3);
    EXPECT_FALSE(plain[0].style.bold);
    EXPECT_TRUE(announcementTextPieces(QString(), std::nullopt, {}).isEmpty());
}

TEST(AnnouncementText, StylesAndColours)
{
    EXPECT_EQ(announcementHexColour(u"#C25E3F"_s), QColor::fromRgb(0xC2, 0x5E, 0x3F));
    EXPECT_FALSE(announcementHexColour(u"#C25E3"_s));
    EXPECT_FALSE(announcementHexColour(u"red"_s));
    EXPECT_FALSE(announcementHexColour(u"#GGGGGG"_s));
    ImAnnouncementTextStyle s;
    s.fontSize = 24;
    s.bold = true;
    // An unreadable colour must not spoil the rest of the style: size and weight still apply, and
    // the colour falls back to the default dark grey.
    s.color = u"nope"_s;
    const TextStyle out = announcementTextStyle(s);
    EXPECT_EQ(out.size, 24);
    EXPECT_EQ(out.weight, 700);
    EXPECT_EQ(out.color, QColor::fromRgba(0xFF383838));
    EXPECT_EQ(announcementTextStyle({}).size, 16);
}

TEST(AnnouncementText, AFailedOpeningShowsTheNotice)
{
    test::FakeClock clock;
    QWidget window;
    window.resize(400, 300);
    int opened = 0;
    // The opener stands in for the real link handling. Its false result is what makes the view
    // show the notice, and the 7 given to the view has to arrive as staffId.
    auto* view = new AnnouncementTextView(u"规则 https://a.example/r"_s, std::nullopt, 7,
        [&](QWidget*, ImLinkPresentation link, std::optional<qint64> staffId) -> Task<bool> {
            ++opened;
            EXPECT_EQ(link.text, u"https://a.example/r"_s);
            EXPECT_EQ(staffId, 7);
            co_return false;
        },
        &window);
    view->resize(380, 80);
    window.show();
    test::drainEvents();
    // Two characters into the link, so the click falls well inside it and not on its edge. The box
    // depends on the layout, hence the show and the drained events before it.
    const QRect box = view->characterRect(view->links()[0].start + 2);
    ASSERT_FALSE(box.isEmpty());
    QTest::mouseClick(view->text()->viewport(), Qt::LeftButton, {}, box.center());
    // The opener is a coroutine and the notice follows its result, so the test waits for the snack
    // bar instead of reading it right after the click.
    ASSERT_TRUE(test::runUntil([&] { return SnackBarHost::of(&window)->controller()->current() != nullptr; }));
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(SnackBarHost::of(&window)->controller()->current()->text, u"链接打开失败，可复制后重试"_s);
}

/// The character format the text shows at `position` of the content.
QTextCharFormat formatAt(AnnouncementTextView& view, int position)
{
    QTextCursor cursor(view.text()->document());
    cursor.setPosition(position + 1); // the format of the character before the cursor
    return cursor.charFormat();
}

TEST(AnnouncementText, EveryRunStyleRendersAndAMouseSelectionCopies)
{
    QWidget window;
    window.resize(520, 300);
    ImAnnouncementTextStyle struck;
    struck.strike = true;
    ImAnnouncementTextStyle italic;
    italic.italic = true;
    italic.underline = true;
    italic.background = u"#FFF3B0"_s;
    const QString content = u"作废 https://a.example/x 新规则 生效"_s;
    const ImAnnouncementRichContent rich({ { u"作废 https://a.example/x"_s, struck }, { u" 新规则"_s, italic },
        { u" 生效"_s, {} } });
    auto* view = new AnnouncementTextView(content, rich, std::nullopt, {}, &window);
    view->resize(500, 200);
    window.show();
    test::drainEvents();

    ASSERT_EQ(view->text()->toPlainText(), content) << "the text shown is the content";
    const QTextCharFormat gone = formatAt(*view, 0);
    EXPECT_TRUE(gone.fontStrikeOut());
    EXPECT_FALSE(gone.fontItalic());
    // The struck link keeps its line-through, in the link colour with an underline.
    const QTextCharFormat link = formatAt(*view, 5);
    EXPECT_TRUE(link.isAnchor());
    EXPECT_TRUE(link.fontStrikeOut());
    EXPECT_TRUE(link.fontUnderline());
    EXPECT_EQ(link.foreground().color(), QColor::fromRgba(0xFF576B95));
    // The word starts at 23: two characters and a blank, 19 of link, one more blank. Searching for
    // it keeps the index right if the text before it changes.
    const int rule = int(content.indexOf(u"新规则"_s));
    const QTextCharFormat fresh = formatAt(*view, rule);
    EXPECT_TRUE(fresh.fontItalic());
    EXPECT_TRUE(fresh.fontUnderline());
    EXPECT_FALSE(fresh.fontStrikeOut());
    EXPECT_EQ(fresh.background().color(), QColor::fromRgb(0xFF, 0xF3, 0xB0));
    // The last character is the highest position formatAt can take, as it places the cursor one
    // further on.
    const QTextCharFormat plain = formatAt(*view, int(content.size()) - 1);
    EXPECT_FALSE(plain.fontItalic() || plain.fontStrikeOut() || plain.background().style() != Qt::NoBrush);
    EXPECT_DOUBLE_EQ(view->text()->document()->firstBlock().blockFormat().lineHeight(), 170);

    // The runs are drawn: the struck and the italic words paint ink where the plain text
    // painted would not differ (a grab of each differs from the text without styles).
    const QImage styled = view->text()->viewport()->grab().toImage();
    // Same text and same size as the styled view, so a box measured in one can be cut out of both
    // pictures.
    auto* unstyled = new AnnouncementTextView(content, std::nullopt, std::nullopt, {}, &window);
    unstyled->resize(500, 200);
    unstyled->show();
    test::drainEvents();
    const QRect italicBox = view->characterRect(rule).united(view->characterRect(rule + 2));
    EXPECT_NE(styled.copy(italicBox), unstyled->text()->viewport()->grab().toImage().copy(italicBox));

    // A drag over "新规则" selects it; Ctrl+C copies just that.
    QWidget* surface = view->text()->viewport();
    const QRect first = view->characterRect(rule);
    const QRect last = view->characterRect(rule + 2);
    // The press lands just inside the left edge of 新, which puts the cursor before it; the release
    // at the right edge of 则 puts it after that character. Pressing nearer the right side of 新
    // would leave it out of the selection.
    QTest::mousePress(surface, Qt::LeftButton, {}, QPoint(first.left() + 1, first.center().y()));
    QTest::mouseMove(surface, QPoint(first.center().x(), first.center().y()));
    QTest::mouseMove(surface, QPoint(last.right(), last.center().y()));
    QTest::mouseRelease(surface, Qt::LeftButton, {}, QPoint(last.right(), last.center().y()));
    EXPECT_EQ(view->text()->textCursor().selectedText(), u"新规则"_s);
    // Emptied first, so that text left from an earlier copy cannot satisfy the check.
    QApplication::clipboard()->clear();
    QTest::keyClick(view->text(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), u"新规则"_s);
}

} // namespace
} // namespace pelican
