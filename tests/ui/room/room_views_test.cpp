/*
 * Tests the management event row, the link card, the opening of links, and the reaction phrase
 * colours, editor and badge. Two small builders turn short arguments into links and events. Link
 * opening runs against coroutine callbacks that record the request and answer as told; test::await
 * runs such a call to its end, except where a dialog must be clicked in between. The editor tests
 * gather outcomes in a list on their fixture, and the last of them drives the modal dialog through
 * the event loop.
 */
#include "core/completer.h"
#include "core/spawn.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "protocol/identity/beacon_login_link_policy.h"
#include "ui/kit/modal_route.h"
#include "ui/kit/styled_button.h"
#include "ui/kit/target_platform.h"
#include "ui/room/im_link_card.h"
#include "ui/room/im_link_open.h"
#include "ui/room/management_event_row.h"
#include "ui/room/reaction_phrase_editor.h"
#include "ui/room/reaction_phrase_style.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QTest>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

// The result is dereferenced without a check, so the text must be a link that tryParse accepts.
ImLinkPresentation linkOf(const QString& text)
{
    return *ImLinkPresentation::tryParse(text);
}

// Builds a member_added event with the given number of named targets. The total is a separate
// argument, so it need not match the list. Ids start at staff:2 because the actor is staff:1,
// while names start at 1: three targets are staff:2 to staff:4, named 成员1 to 成员3.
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
    // The id staff:9 belongs to neither the actor nor a target, and the sentence gives everyone by
    // name.
    ManagementEventRow row(invitation(3, 3), QStringLiteral("staff:9"));
    row.resize(360, 80);
    row.show();
    EXPECT_EQ(row.objectName(), u"management-event:me-7"_s);
    ASSERT_NE(row.chevron(), nullptr);
    EXPECT_EQ(row.chevron()->objectName(), u"management-event-expand"_s);
    EXPECT_EQ(row.chevron()->size(), QSize(44, 44));
    EXPECT_EQ(row.chevron()->accessibleName(), u"查看完整名单"_s);
    // Collapsed, the sentence names the first two targets and gives the total; expanded, it lists
    // all three names and drops the total.
    EXPECT_EQ(row.sentence()->text(), u"王芳邀请成员1、成员2等 3 人加入群聊"_s);

    QTest::mouseClick(row.chevron(), Qt::LeftButton);
    EXPECT_TRUE(row.isExpanded());
    EXPECT_EQ(row.sentence()->text(), u"王芳邀请成员1、成员2、成员3加入群聊"_s);
    // The accessible name describes what the next click will do, so it changes along with the
    // state.
    EXPECT_EQ(row.chevron()->accessibleName(), u"收起完整名单"_s);

    // The mouse click left the row expanded, so Return collapses it and Space opens it again.
    row.chevron()->setFocus();
    QTest::keyClick(row.chevron(), Qt::Key_Return);
    EXPECT_FALSE(row.isExpanded());
    QTest::keyClick(row.chevron(), Qt::Key_Space);
    EXPECT_TRUE(row.isExpanded());
}

TEST(ManagementEventRowTest, NoChevronForTwoAndTheHistoryLine)
{
    ManagementEventRow two(invitation(2, 2), std::nullopt);
    // Two names fit into the collapsed sentence, so there is nothing to expand and the accessor
    // gives null.
    EXPECT_EQ(two.chevron(), nullptr);
    EXPECT_EQ(two.secondary(), nullptr);

    ImManagementEvent e = invitation(1, 1);
    // Setting the visible history count is what brings up the second line; the row above has none
    // and returns null for it.
    e.historyVisibleCount = 100;
    ManagementEventRow withHistory(e, std::nullopt);
    ASSERT_NE(withHistory.secondary(), nullptr);
    EXPECT_EQ(withHistory.secondary()->text(), u"新成员入群可查看最近100条聊天记录"_s);
}

TEST(ManagementEventRowTest, CollapsedKeepsTwoLinesAndExpandedScrollsWithin128)
{
    ImManagementEvent e = invitation(60, 60);
    // The long suffix makes the sentence overflow in both states, so the two-line cut and the
    // scroll limit both come into play.
    for (auto& t : e.targets)
        t.displayNameSnapshot += u"（面料采购部华东区域负责人）"_s;
    ManagementEventRow row(e, std::nullopt);
    row.resize(220, 400);
    row.show();
    // Layout work may still be queued after show or a click, so the loop is drained before lines
    // and heights are measured.
    test::drainEvents();
    const QStringList collapsed = row.sentence()->linesAt(150);
    ASSERT_EQ(collapsed.size(), 2);
    // The cut is marked with U+2026, the single ellipsis character, at the end of the second line.
    EXPECT_TRUE(collapsed.back().endsWith(QChar(0x2026)));
    QTest::mouseClick(row.chevron(), Qt::LeftButton);
    test::drainEvents();
    EXPECT_GT(row.sentence()->linesAt(150).size(), 2);
    EXPECT_LE(row.scrollArea()->height(), 128);
    // The upper bound alone would also pass for an area that never grew; the lower one shows that
    // it uses the room it has.
    EXPECT_GT(row.scrollArea()->height(), 100);
}

TEST(ImLinkCardTest, OpenAndCopyOnlyWhenGiven)
{
    int opened = 0, copied = 0;
    ImLinkCard card(linkOf(QStringLiteral("https://docs.example.com/a?b=1")), [&] { ++opened; }, [&] { ++copied; });
    // The card takes the available width up to 420: 900 is cut to 420, while 300 is used as it is.
    card.resize(ImLinkCard::widthFor(900), card.sizeHint().height());
    card.show();
    EXPECT_EQ(card.width(), 420);
    EXPECT_EQ(ImLinkCard::widthFor(300), 300);
    EXPECT_EQ(card.openArea()->objectName(), u"im-link-open"_s);
    // Only the domain is read out, without the path or the query.
    EXPECT_EQ(card.openArea()->accessibleName(), u"打开分享链接，域名docs.example.com"_s);
    EXPECT_EQ(card.copyButton()->toolTip(), u"复制链接"_s);
    // The button sits 3 pixels from the top and right edges, so its left edge is at 420 - 3 - 44 =
    // 373.
    EXPECT_EQ(card.copyButton()->geometry(), QRect(420 - 3 - 44, 3, 44, 44));
    EXPECT_EQ(card.openArea()->cursor().shape(), Qt::PointingHandCursor);

    QTest::mouseClick(card.openArea(), Qt::LeftButton, {}, QPoint(40, 60));
    QTest::mouseClick(card.copyButton(), Qt::LeftButton);
    // After one click on each part both counters stand at 1, so neither click sets off the other
    // action.
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(copied, 1);
    card.openArea()->setFocus();
    // Key_Enter is the keypad key, which Qt reports separately from Key_Return.
    QTest::keyClick(card.openArea(), Qt::Key_Enter);
    EXPECT_EQ(opened, 2);

    // With both callbacks empty a click must do nothing, and the cursor must not suggest that the
    // card can be opened.
    ImLinkCard selecting(linkOf(QStringLiteral("http://a.example")), {}, {});
    selecting.show();
    QTest::mouseClick(selecting.openArea(), Qt::LeftButton);
    EXPECT_NE(selecting.openArea()->cursor().shape(), Qt::PointingHandCursor);
}

TEST(OpenImLinkTest, DesktopOpenerIsTriedFirstThenTheBrowser)
{
    QWidget window;
    window.resize(400, 300);
    window.show();
    QList<QUrl> launched;
    QList<QString> offered;
    // Makes a launcher that notes the address and gives a fixed answer. The list is captured by
    // reference, but answer by value, because it is a parameter that is gone once the outer lambda
    // returns.
    auto launcherAnswering = [&](bool answer) {
        return [&launched, answer](QUrl url) -> Task<bool> {
            launched.append(url);
            co_return answer;
        };
    };
    // Works the same way for the desktop opener: taken tells whether it accepts the link. The
    // written return type converts the lambda to the type openImLink expects.
    auto desktopAnswering = [&](bool taken) -> ImLinkDesktopOpener {
        return [&offered, taken](ImLinkPresentation link) -> Task<bool> {
            offered.append(link.text);
            co_return taken;
        };
    };
    const auto link = linkOf(QStringLiteral("https://example.com/x"));
    // The shell's column takes it: nothing reaches the browser.
    EXPECT_TRUE(test::await(openImLink(&window, link, std::nullopt, desktopAnswering(true), { launcherAnswering(true), {} })));
    EXPECT_TRUE(launched.isEmpty());
    // The shell declines (another mode): the browser's answer is the result.
    EXPECT_TRUE(test::await(openImLink(&window, link, std::nullopt, desktopAnswering(false), { launcherAnswering(true), {} })));
    EXPECT_FALSE(test::await(openImLink(&window, link, std::nullopt, desktopAnswering(false), { launcherAnswering(false), {} })));
    ASSERT_EQ(launched.size(), 2);
    EXPECT_EQ(launched.front().toString(), u"https://example.com/x"_s);
    // The desktop opener was asked in all three calls, the browser only in the two it declined.
    EXPECT_EQ(offered.size(), 3);
    const ImLinkDesktopOpener desktop = desktopAnswering(false);

    ImLinkOpenOptions throwing { [](QUrl) -> Task<bool> {
                                    throw std::runtime_error("no handler");
                                    // Never reached, but it makes the lambda a coroutine, so the
                                    // exception travels in the task and is raised on awaiting
                                    // instead of at the call.
                                    co_return true;
                                },
        {} };
    // A launcher's exception passes through openImLink to the caller and is not turned into false.
    EXPECT_THROW(test::await(openImLink(&window, link, std::nullopt, desktop, throwing)), std::runtime_error);
    EXPECT_EQ(imLinkOpenTargetFor(link, TargetPlatform::Windows), ImLinkOpenTarget::ExternalBrowser);
    EXPECT_EQ(imLinkOpenTargetFor(link, TargetPlatform::Android), ImLinkOpenTarget::InAppWebView);
    // An https link gets the in-app view on Android, but plain http goes to the external browser,
    // here on iOS.
    EXPECT_EQ(imLinkOpenTargetFor(linkOf(QStringLiteral("http://example.com")), TargetPlatform::IOS),
        ImLinkOpenTarget::ExternalBrowser);
}

TEST(OpenImLinkTest, MobileHttpsOpensInAppWhenAPageIsAvailable)
{
    QWidget window;
    // Declared after the window, so the Android setting is lifted before the window is destroyed.
    TargetPlatformScope scope(TargetPlatform::Android, &window);
    window.show();
    int inApp = 0, launched = 0;
    ImLinkOpenOptions options { [&](QUrl) -> Task<bool> {
                                   ++launched;
                                   co_return true;
                               },
        [&](QWidget*, ImLinkPresentation) -> Task<> {
            ++inApp;
            co_return;
        } };
    // The https link goes to the in-app page and the http link to the launcher, so each counter
    // ends at 1. The in-app callback returns no value, and openImLink still reports true.
    EXPECT_TRUE(test::await(openImLink(&window, linkOf(QStringLiteral("https://m.example")), std::nullopt, {}, options)));
    EXPECT_TRUE(test::await(openImLink(&window, linkOf(QStringLiteral("http://m.example")), std::nullopt, {}, options)));
    EXPECT_EQ(inApp, 1);
    EXPECT_EQ(launched, 1);
}

TEST(OpenImLinkTest, SomeoneElsesLoginLinkIsRefusedWithADialog)
{
    // The link under test is built from the configured host, so without one there is nothing to
    // check.
    if (beaconWebHost().isEmpty())
        GTEST_SKIP() << "no Beacon web host in this build";
    QWidget window;
    window.resize(500, 400);
    window.show();
    int launched = 0;
    ImLinkOpenOptions options { [&](QUrl) -> Task<bool> {
                                   ++launched;
                                   co_return true;
                               },
        {} };
    // The link names user 42 while the call below passes 7 as the current user, which makes it
    // someone else's login.
    const auto link = linkOf(QStringLiteral("https://") + beaconWebHost() + QStringLiteral("/login?for=42"));
    bool done = false, result = false;
    // The call stays open until the dialog is answered, so it is spawned; awaiting it here would
    // never reach the click. The result is stored before the done flag, so it is valid once done
    // is true.
    spawn([](Task<bool> t, bool* d, bool* r) -> Task<> {
        *r = co_await std::move(t);
        *d = true;
    }(openImLink(&window, link, QStringLiteral("7"), {}, options), &done, &result));
    test::drainEvents();
    auto* ok = window.window()->findChild<StyledButton*>(QStringLiteral("im-link-refusal-ok"));
    ASSERT_NE(ok, nullptr);
    auto* text = window.window()->findChild<QWidget*>(QStringLiteral("im-link-refusal"))->findChild<QLabel*>();
    EXPECT_EQ(text->text(), u"这不是你的登录链接"_s);
    // Showing the dialog does not finish the call; it waits for the button.
    EXPECT_FALSE(done);
    QTest::mouseClick(ok, Qt::LeftButton);
    ASSERT_TRUE(test::runUntil([&] { return done; }));
    // A refusal still counts as handled: the result is true although nothing was launched.
    EXPECT_TRUE(result);
    EXPECT_EQ(launched, 0);
}

TEST(ReactionPhraseStyleTest, PaletteAndFallbackColours)
{
    // Name, ARGB value and label for each palette entry; a palette change has to be carried over
    // to this table.
    const std::vector<std::tuple<QString, QRgb, QString>> palette { { u"blue"_s, 0xFF1677FF, u"蓝色"_s },
        { u"purple"_s, 0xFF8B5CF6, u"紫色"_s }, { u"orange"_s, 0xFFE66B32, u"橙色"_s }, { u"green"_s, 0xFF008F79, u"绿色"_s },
        { u"pink"_s, 0xFFD94871, u"粉色"_s }, { u"sand"_s, 0xFFAA925E, u"米色"_s } };
    for (const auto& [name, rgb, label] : palette) {
        EXPECT_EQ(reactionPaletteColor(name)->rgba(), rgb);
        EXPECT_EQ(reactionPaletteLabel(name), label);
        EXPECT_EQ(reactionPhraseColor(QStringLiteral("任意"), name).rgba(), rgb);
    }
    // An unknown name yields an empty optional, so the first check in the loop may dereference
    // only because its names are known.
    EXPECT_FALSE(reactionPaletteColor(QStringLiteral("red")));
    // The fallback ignores the unusable "red" and gives the palette's green. With no name, 好的 gets
    // pink here and 收到 gets blue in the badge test, so the text decides.
    EXPECT_EQ(reactionPhraseColor(QStringLiteral("谢谢"), QStringLiteral("red")).rgba(), 0xFF008F79u);
    EXPECT_EQ(reactionPhraseColor(QStringLiteral("好的"), std::nullopt).rgba(), 0xFFD94871u);
    const TextStyle style = reactionPhraseTextStyle(Qt::red);
    EXPECT_EQ(style.size, 12);
    EXPECT_EQ(style.weight, 400);
    EXPECT_DOUBLE_EQ(style.lineHeight, 1.15);
}

// QTest::keyClicks only types ASCII: each character goes in as a key event carrying its text.
void typeText(QWidget* target, const QString& text)
{
    // toUcs4 joins surrogate pairs, so a character outside the basic plane arrives as one key
    // press with its full text.
    for (const uint cp : text.toUcs4()) {
        const QString one = QString::fromUcs4(reinterpret_cast<const char32_t*>(&cp), 1);
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, one);
        // Delivery is synchronous, so callers can check the field as soon as typeText returns.
        QApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, one);
        QApplication::sendEvent(target, &release);
    }
}

// Each test gets a new fixture, so the result list starts empty and indexes count from that test's
// first finished editor.
class ReactionPhraseEditorTest : public ::testing::Test {
protected:
    // Creates and shows a bare editor that reports to results. The callback holds a pointer to the
    // fixture, so the returned editor has to be destroyed before it.
    std::unique_ptr<ReactionPhraseEditor> make(std::optional<ReactionPhrase> phrase)
    {
        auto editor = std::make_unique<ReactionPhraseEditor>(std::move(phrase), [this](auto r) {
            results.push_back(std::move(r));
        });
        editor->show();
        return editor;
    }
    std::vector<std::optional<ReactionPhraseEditResult>> results;
};

TEST_F(ReactionPhraseEditorTest, InitialColours)
{
    // A new phrase starts green. An existing one takes its stored colour, or the colour its text
    // maps to when none is stored.
    EXPECT_EQ(make(std::nullopt)->chosenColor(), u"green"_s);
    EXPECT_EQ(make(ReactionPhrase { QStringLiteral("进行中"), std::nullopt })->chosenColor(), u"orange"_s);
    auto editor = make(ReactionPhrase { QStringLiteral("收到"), QStringLiteral("sand") });
    EXPECT_EQ(editor->chosenColor(), u"sand"_s);
    EXPECT_TRUE(editor->swatch(QStringLiteral("sand"))->isChecked());
    EXPECT_EQ(editor->swatch(QStringLiteral("sand"))->toolTip(), u"米色"_s);
    EXPECT_EQ(editor->objectName(), u"reaction-phrase-editor"_s);
}

TEST_F(ReactionPhraseEditorTest, NewPhraseFinishesOnlyWhenValid)
{
    auto editor = make(std::nullopt);
    EXPECT_EQ(editor->leftButton()->objectName(), u"reaction-save-send"_s);
    EXPECT_EQ(editor->rightButton()->objectName(), u"reaction-direct-send"_s);
    // An empty field keeps the button disabled, and Return is held to the same rule, so no result
    // appears.
    EXPECT_FALSE(editor->leftButton()->isEnabled());
    QTest::keyClick(editor->input(), Qt::Key_Return);
    EXPECT_TRUE(results.empty());

    // The blanks at both ends are accepted while typing and removed from the finished phrase.
    typeText(editor->input(), QStringLiteral("  好嘞 "));
    EXPECT_TRUE(editor->rightButton()->isEnabled());
    QTest::mouseClick(editor->swatch(QStringLiteral("pink")), Qt::LeftButton);
    EXPECT_EQ(editor->chosenColor(), u"pink"_s);
    QTest::keyClick(editor->input(), Qt::Key_Return);
    ASSERT_EQ(results.size(), 1u);
    // Saving and sending are both set for Return on a new phrase. Parentheses surround the braces
    // because the macro would otherwise treat their commas as argument separators.
    EXPECT_EQ(results[0], (ReactionPhraseEditResult { ReactionPhrase { QStringLiteral("好嘞"), QStringLiteral("pink") },
                              true, true, false }));

    auto direct = make(std::nullopt);
    typeText(direct->input(), QStringLiteral("稍后"));
    QTest::mouseClick(direct->rightButton(), Qt::LeftButton);
    ASSERT_EQ(results.size(), 2u);
    // The right button sends the phrase without saving it.
    EXPECT_FALSE(results[1]->save);
    EXPECT_TRUE(results[1]->send);
    EXPECT_EQ(results[1]->phrase->color, u"green"_s);
}

TEST_F(ReactionPhraseEditorTest, TypingDropsControlsAndStopsAtSixteen)
{
    EXPECT_EQ(reactionPhraseInputFilter(QStringLiteral("a\tb") + QChar(0x7F) + QStringLiteral("c")), u"abc"_s);
    // Sixteen code points are kept, which for these emoji is 32 UTF-16 units.
    EXPECT_EQ(reactionPhraseInputFilter(QString::fromUtf8("😀").repeated(20)), QString::fromUtf8("😀").repeated(16));
    auto editor = make(std::nullopt);
    // The characters go in one at a time, so this checks that the limit holds during typing: the
    // last four leave the text unchanged.
    typeText(editor->input(), QString(20, u'字'));
    EXPECT_EQ(editor->input()->text(), QString(16, u'字'));
}

TEST_F(ReactionPhraseEditorTest, EditingOffersDeleteAndSave)
{
    auto editor = make(ReactionPhrase { QStringLiteral("收到"), std::nullopt });
    EXPECT_EQ(editor->leftButton()->text(), u"删除此文字"_s);
    editor->input()->selectAll();
    QTest::keyClick(editor->input(), Qt::Key_Backspace);
    // QString compares a null string equal to an empty one, so this holds for either.
    EXPECT_EQ(editor->input()->text(), QString());
    // An existing phrase can be deleted whatever the field holds, but an empty one cannot be
    // saved.
    EXPECT_TRUE(editor->leftButton()->isEnabled());
    EXPECT_FALSE(editor->rightButton()->isEnabled());
    typeText(editor->input(), QStringLiteral("收到啦"));
    QTest::keyClick(editor->input(), Qt::Key_Return);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0]->save);
    EXPECT_FALSE(results[0]->send);
    EXPECT_EQ(results[0]->phrase->text, u"收到啦"_s);

    auto removing = make(ReactionPhrase { QStringLiteral("收到"), std::nullopt });
    QTest::mouseClick(removing->leftButton(), Qt::LeftButton);
    ASSERT_EQ(results.size(), 2u);
    // Deleting reports no phrase, neither save nor send, and the final flag set.
    EXPECT_EQ(results[1], (ReactionPhraseEditResult { std::nullopt, false, false, true }));

    auto closing = make(std::nullopt);
    QTest::mouseClick(closing->closeButton(), Qt::LeftButton);
    ASSERT_EQ(results.size(), 3u);
    // The close button does report, with an empty optional, so the list still grows to three.
    EXPECT_FALSE(results[2]);
}

TEST_F(ReactionPhraseEditorTest, AskAnswersWhatTheDialogClosedWithAndEscapeGivesNothing)
{
    QWidget window;
    window.resize(600, 600);
    window.show();
    // Two levels are needed to tell "not finished yet" (outer empty) from "closed without a
    // result" (inner empty).
    std::optional<std::optional<ReactionPhraseEditResult>> answer;
    // Parameters are copied into the coroutine frame; captures would be lost with the temporary
    // lambda at the end of this statement.
    spawn([](QWidget* w, auto* out) -> Task<> {
        *out = co_await ReactionPhraseEditor::ask(w, std::nullopt);
    }(&window, &answer));
    test::drainEvents();
    auto* editor = window.findChild<ReactionPhraseEditor*>();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->window()->focusWidget(), editor->input());
    typeText(editor->input(), QStringLiteral("好"));
    QTest::mouseClick(editor->leftButton(), Qt::LeftButton);
    ASSERT_TRUE(test::runUntil([&] { return answer.has_value(); }));
    ASSERT_TRUE(*answer);
    EXPECT_EQ((*answer)->phrase->text, u"好"_s);

    // Clears the first answer, or the wait below would succeed before the second dialog had
    // closed.
    answer.reset();
    spawn([](QWidget* w, auto* out) -> Task<> {
        *out = co_await ReactionPhraseEditor::ask(w, std::nullopt);
    }(&window, &answer));
    test::drainEvents();
    auto* route = ModalRoute::of(window.findChild<ReactionPhraseEditor*>());
    ASSERT_NE(route, nullptr);
    // The key goes to the route around the editor, not to the input field.
    QTest::keyClick(route, Qt::Key_Escape);
    ASSERT_TRUE(test::runUntil([&] { return answer.has_value(); }));
    EXPECT_FALSE(*answer);
}

TEST(ReactionPhraseBadgeTest, FillCentresAndMinHeightHolds)
{
    ReactionPhraseBadge plain(QStringLiteral("收到"), std::nullopt, {});
    EXPECT_EQ(plain.color().rgba(), 0xFF1677FFu);
    ReactionPhraseBadge tall(QStringLiteral("收到"), QStringLiteral("sand"), { false, std::nullopt, 12, 40 });
    // The requested 40 becomes the hinted height, and the width must be no smaller than that of
    // the plain badge.
    EXPECT_EQ(tall.sizeHint().height(), 40);
    EXPECT_GT(tall.sizeHint().width(), plain.sizeHint().width() - 1);
}

} // namespace
} // namespace pelican
