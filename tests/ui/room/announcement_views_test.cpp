/*
 * Checks how an announcement's text is cut into styled pieces, how its style values become a
 * TextStyle, and what the user sees when a link can't be opened. The first two tests call free
 * functions on plain values. The last one builds the widget in a window, clicks its link and waits
 * for that window's snack bar.
 */
#include "ui/room/announcement_text_view.h"

#include "state/shell/snack_bar_controller.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "ui/kit/snack_bar_host.h"
#include "ui/markdown/span_text_view.h"

#include <QTest>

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
    const QString content = u"看 https://a.example/x 吧"_s;
    const auto links = scanImInlineLinks(content);
    ASSERT_EQ(links.size(), 1);
    // "看 http" bold, the rest plain: the link is split in two pieces of one link.
    const ImAnnouncementRichContent rich({ { u"看 http"_s, boldStyle() }, { u"s://a.example/x 吧"_s, {} } });
    // The text has 23 UTF-16 units. The link covers 2 to 21 and the bold run ends at 6, so the
    // cuts fall at 2, 6 and 21. The last field is the index into links, or -1 outside a link.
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
    // Just the last character differs, so the three pieces come from the link's bounds alone and
    // the bold is dropped.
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
    s.color = u"nope"_s;
    const TextStyle out = announcementTextStyle(s);
    EXPECT_EQ(out.size, 24);
    EXPECT_EQ(out.weight, 700);
    // "nope" is no colour, so the style falls back to opaque #383838 and keeps its size and
    // weight.
    EXPECT_EQ(out.color, QColor::fromRgba(0xFF383838));
    EXPECT_EQ(announcementTextStyle({}).size, 16);
}

TEST(AnnouncementText, AFailedOpeningShowsTheNotice)
{
    test::FakeClock clock;
    QWidget window;
    window.resize(400, 300);
    int opened = 0;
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
    // Span 0 is the plain text before the link, span 1 the link itself.
    const auto box = view->text()->linkRect(*view->text()->spans()[1].link);
    ASSERT_FALSE(box.isEmpty());
    QTest::mouseClick(view->text(), Qt::LeftButton, {}, box.center().toPoint());
    // The opener is a coroutine, so its false result may reach the snack bar after the click has
    // returned.
    ASSERT_TRUE(test::runUntil([&] { return SnackBarHost::of(&window)->controller()->current() != nullptr; }));
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(SnackBarHost::of(&window)->controller()->current()->text, u"链接打开失败，可复制后重试"_s);
}

} // namespace
} // namespace pelican
