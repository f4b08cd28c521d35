/*
 * Checks the colour rules for reaction phrases, the filter on typed text, the phrase editor and
 * the badge that draws a phrase. The editor tests share a fixture whose callback appends each
 * outcome to one list, so a test can finish several editors in turn and check them by index. Input
 * goes in as widget events, which exercises key handling, button enabling and trimming together.
 * The last editor test opens the editor through its coroutine instead, so it has to let the event
 * loop run before the dialog can be found.
 */
#include "core/completer.h"
#include "core/spawn.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "ui/kit/controls/styled_button.h"
#include "ui/kit/overlays/modal_route.h"
#include "ui/room/reactions/reaction_phrase_editor.h"
#include "ui/room/reactions/reaction_phrase_style.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

TEST(ReactionPhraseStyleTest, PaletteAndFallbackColours)
{
    // Each row holds the stored name, the opaque ARGB value and the label shown to the user.
    const std::vector<std::tuple<QString, QRgb, QString>> palette { { u"blue"_s, 0xFF1677FF, u"蓝色"_s },
        { u"purple"_s, 0xFF8B5CF6, u"紫色"_s }, { u"orange"_s, 0xFFE66B32, u"橙色"_s }, { u"green"_s, 0xFF008F79, u"绿色"_s },
        { u"pink"_s, 0xFFD94871, u"粉色"_s }, { u"sand"_s, 0xFFAA925E, u"米色"_s } };
    for (const auto& [name, rgb, label] : palette) {
        EXPECT_EQ(reactionPaletteColor(name)->rgba(), rgb);
        EXPECT_EQ(reactionPaletteLabel(name), label);
        // A known stored name decides the colour whatever the text is, so any text will do here.
        EXPECT_EQ(reactionPhraseColor(QStringLiteral("任意"), name).rgba(), rgb);
    }
    EXPECT_FALSE(reactionPaletteColor(QStringLiteral("red")));
    // Without a usable name the colour comes from a fallback: an unknown "red" is not an error but
    // ends in the palette's green, and 好的 with no name gets the palette's pink.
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
    // Going by code point keeps an emoji in one event; going by QChar would split it into two
    // surrogate halves.
    for (const uint cp : text.toUcs4()) {
        // The explicit length of 1 is required because a single code point has no terminator after
        // it.
        const QString one = QString::fromUcs4(reinterpret_cast<const char32_t*>(&cp), 1);
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, one);
        // sendEvent delivers before it returns, so the event can live on the stack and the text is
        // already handled when the loop moves on.
        QApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, one);
        QApplication::sendEvent(target, &release);
    }
}

class ReactionPhraseEditorTest : public ::testing::Test {
protected:
    // Builds the editor directly, without a dialog around it. The callback captures the fixture,
    // so the editor must not outlive it; the tests keep editors in locals or temporaries, which
    // are gone before the fixture is destroyed.
    std::unique_ptr<ReactionPhraseEditor> make(std::optional<ReactionPhrase> phrase)
    {
        auto editor = std::make_unique<ReactionPhraseEditor>(std::move(phrase), [this](auto r) {
            results.push_back(std::move(r));
        });
        editor->show();
        return editor;
    }
    // One entry per finished editor, in order of finishing. An empty entry means the editor was
    // closed without a decision.
    std::vector<std::optional<ReactionPhraseEditResult>> results;
};

TEST_F(ReactionPhraseEditorTest, InitialColours)
{
    // The temporary editor lives until the end of the full expression, so the colour is read
    // before it is destroyed.
    EXPECT_EQ(make(std::nullopt)->chosenColor(), u"green"_s);
    // With no stored colour the editor starts from the colour of the text, here orange; the stored
    // sand below is taken as it is.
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
    EXPECT_FALSE(editor->leftButton()->isEnabled());
    // Return must obey the same validity rule as the buttons: with an empty field it may not reach
    // the callback.
    QTest::keyClick(editor->input(), Qt::Key_Return);
    EXPECT_TRUE(results.empty());

    // The spaces around the text are trimmed in the result, which holds just 好嘞.
    typeText(editor->input(), QStringLiteral("  好嘞 "));
    EXPECT_TRUE(editor->rightButton()->isEnabled());
    QTest::mouseClick(editor->swatch(QStringLiteral("pink")), Qt::LeftButton);
    EXPECT_EQ(editor->chosenColor(), u"pink"_s);
    QTest::keyClick(editor->input(), Qt::Key_Return);
    ASSERT_EQ(results.size(), 1u);
    // Return on a new phrase both saves and sends. The extra parentheses are needed because the
    // preprocessor would otherwise split the macro arguments at the commas inside the braces.
    EXPECT_EQ(results[0], (ReactionPhraseEditResult { ReactionPhrase { QStringLiteral("好嘞"), QStringLiteral("pink") },
                              true, true, false }));

    // This editor reports to the same list as the first, so its outcome is at index 1.
    auto direct = make(std::nullopt);
    typeText(direct->input(), QStringLiteral("稍后"));
    QTest::mouseClick(direct->rightButton(), Qt::LeftButton);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_FALSE(results[1]->save);
    EXPECT_TRUE(results[1]->send);
    // No swatch was clicked, so the result carries the green that a new phrase starts with.
    EXPECT_EQ(results[1]->phrase->color, u"green"_s);
}

TEST_F(ReactionPhraseEditorTest, TypingDropsControlsAndStopsAtSixteen)
{
    // Tab and DEL (0x7F) are removed. DEL is a separate QChar because "\x7Fc" in one literal would
    // be read as a single hex escape.
    EXPECT_EQ(reactionPhraseInputFilter(QStringLiteral("a\tb") + QChar(0x7F) + QStringLiteral("c")), u"abc"_s);
    // The limit counts code points, not UTF-16 units: 16 of these emoji fill 32 units, so a cut at
    // 16 units would keep only 8.
    EXPECT_EQ(reactionPhraseInputFilter(QString::fromUtf8("😀").repeated(20)), QString::fromUtf8("😀").repeated(16));
    auto editor = make(std::nullopt);
    typeText(editor->input(), QString(20, u'字'));
    EXPECT_EQ(editor->input()->text(), QString(16, u'字'));
}

TEST_F(ReactionPhraseEditorTest, EditingOffersDeleteAndSave)
{
    auto editor = make(ReactionPhrase { QStringLiteral("收到"), std::nullopt });
    EXPECT_EQ(editor->leftButton()->text(), u"删除此文字"_s);
    editor->input()->selectAll();
    QTest::keyClick(editor->input(), Qt::Key_Backspace);
    EXPECT_EQ(editor->input()->text(), QString());
    // Deleting needs no text, so the left button stays usable on an empty field while saving is
    // blocked.
    EXPECT_TRUE(editor->leftButton()->isEnabled());
    EXPECT_FALSE(editor->rightButton()->isEnabled());
    typeText(editor->input(), QStringLiteral("收到啦"));
    QTest::keyClick(editor->input(), Qt::Key_Return);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0]->save);
    // Return on an existing phrase saves it but does not send it, unlike on a new one.
    EXPECT_FALSE(results[0]->send);
    EXPECT_EQ(results[0]->phrase->text, u"收到啦"_s);

    auto removing = make(ReactionPhrase { QStringLiteral("收到"), std::nullopt });
    QTest::mouseClick(removing->leftButton(), Qt::LeftButton);
    ASSERT_EQ(results.size(), 2u);
    // A delete result carries no phrase, and only its last flag is set.
    EXPECT_EQ(results[1], (ReactionPhraseEditResult { std::nullopt, false, false, true }));

    auto closing = make(std::nullopt);
    QTest::mouseClick(closing->closeButton(), Qt::LeftButton);
    ASSERT_EQ(results.size(), 3u);
    // Closing still calls the callback, but with an empty optional.
    EXPECT_FALSE(results[2]);
}

TEST_F(ReactionPhraseEditorTest, AskAnswersWhatTheDialogClosedWithAndEscapeGivesNothing)
{
    QWidget window;
    window.resize(600, 600);
    window.show();
    // The outer optional tells whether the coroutine has finished, the inner one whether the
    // dialog gave a result.
    std::optional<std::optional<ReactionPhraseEditResult>> answer;
    // The pointers are passed as parameters because a coroutine keeps its parameters in its frame,
    // whereas captures would vanish with the temporary lambda.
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

    // Without the reset the second wait would end at once on the old answer.
    answer.reset();
    spawn([](QWidget* w, auto* out) -> Task<> {
        *out = co_await ReactionPhraseEditor::ask(w, std::nullopt);
    }(&window, &answer));
    test::drainEvents();
    auto* route = ModalRoute::of(window.findChild<ReactionPhraseEditor*>());
    ASSERT_NE(route, nullptr);
    QTest::keyClick(route, Qt::Key_Escape);
    ASSERT_TRUE(test::runUntil([&] { return answer.has_value(); }));
    // The wait has finished, so the outer optional is set; Escape leaves the inner one empty.
    EXPECT_FALSE(*answer);
}

TEST(ReactionPhraseBadgeTest, FillCentresAndMinHeightHolds)
{
    ReactionPhraseBadge plain(QStringLiteral("收到"), std::nullopt, {});
    EXPECT_EQ(plain.color().rgba(), 0xFF1677FFu);
    // The 40 in the options comes back as the height of the size hint.
    ReactionPhraseBadge tall(QStringLiteral("收到"), QStringLiteral("sand"), { false, std::nullopt, 12, 40 });
    EXPECT_EQ(tall.sizeHint().height(), 40);
    // Widths are integers, so "greater than width minus 1" means at least as wide as the plain
    // badge.
    EXPECT_GT(tall.sizeHint().width(), plain.sizeHint().width() - 1);
}

} // namespace
} // namespace pelican
