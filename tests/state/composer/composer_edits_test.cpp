/*
 * Exercises the text edits behind the composer's emoji panel and backspace, first as plain
 * functions on values and then through a controller. The value functions return a new value or
 * nothing, and the controller versions must leave the same kind of result in the controller.
 * Carets count UTF-16 units, so one visible emoji may span several positions.
 */
#include "state/composer/composer_edits.h"
#include "state/composer/inline_image_controller.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

// Equal base and extent make a collapsed selection, and no composing range is set.
TextEditingValue caretAt(QString text, int caret)
{
    TextEditingValue v;
    v.text = std::move(text);
    v.selectionBase = v.selectionExtent = caret;
    return v;
}

// A repeated emoji moves to the front without being doubled. Adding x to the full list 0 to 7
// pushes out 7, so 6 becomes the last.
TEST(ComposerEdits, RecentEmojiMoveToFrontAndKeepEight)
{
    const QStringList recents { u"😀"_s, u"👍"_s, u"🔥"_s };
    EXPECT_EQ(pushRecentEmoji(recents, u"🔥"_s), (QStringList { u"🔥"_s, u"😀"_s, u"👍"_s }));
    QStringList eight;
    for (int i = 0; i < 8; ++i)
        eight.append(QString::number(i));
    const auto pushed = pushRecentEmoji(eight, u"x"_s);
    ASSERT_EQ(pushed.size(), 8);
    EXPECT_EQ(pushed.first(), u"x"_s);
    EXPECT_EQ(pushed.last(), u"6"_s); // the oldest went
}

// Each case deletes one visible item, however many units it has. The skin-toned thumb takes four,
// so the caret goes from 5 back to 1.
TEST(ComposerEdits, BackspaceRemovesWholeItems)
{
    const QString thumbsSkin = u"👍🏽"_s;
    const QString family = u"👨‍👩‍👧‍👦"_s;
    const QString flag = u"🇨🇳"_s;
    struct Case {
        const char* name;
        TextEditingValue before;
        std::optional<QString> text;
        int caret;
    };
    // The selection is left at its invalid default, for which deleting starts from the end of the
    // text.
    TextEditingValue invalid;
    invalid.text = u"ab"_s + family;
    TextEditingValue selected = caretAt(u"hello"_s, 1);
    // Selecting 1 to 4 of hello removes ell and leaves the caret at 1.
    selected.selectionExtent = 4;
    TextEditingValue emptyInvalid;
    const std::vector<Case> cases {
        { "caret at 0", caretAt(u"abc"_s, 0), std::nullopt, 0 },
        { "skin tone", caretAt(u"a"_s + thumbsSkin, 1 + int(thumbsSkin.size())), u"a"_s, 1 },
        { "family", caretAt(family + u"z"_s, int(family.size())), u"z"_s, 0 },
        { "flag", caretAt(flag, int(flag.size())), u""_s, 0 },
        { "sticker token", caretAt(u"x[狗头]y"_s, 5), u"xy"_s, 1 },
        { "selection", selected, u"ho"_s, 1 },
        { "invalid selection", invalid, u"ab"_s, 2 },
        { "invalid and empty", emptyInvalid, std::nullopt, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto after = deleteBackwardValue(c.before);
        // An empty result means there was nothing to delete, which differs from a result with
        // empty text, as in the flag case.
        ASSERT_EQ(after.has_value(), c.text.has_value());
        if (!after)
            continue;
        EXPECT_EQ(after->text, *c.text);
        EXPECT_EQ(after->selectionBase, c.caret);
        EXPECT_EQ(after->selectionExtent, c.caret);
        EXPECT_FALSE(after->composingValid());
    }
}

TEST(ComposerEdits, ControllerInsertAndDeleteGoThroughTheSetter)
{
    InlineImageController controller({}, {});
    controller.setText(u"hi"_s); // selection invalid: append
    insertEmojiIntoController(controller, u"[狗头]"_s);
    EXPECT_EQ(controller.text(), u"hi[狗头]"_s);
    EXPECT_EQ(controller.value().selectionBase, 6);
    // Selects and composes hi, so the next insert must replace it and also drop the composing
    // range, whose text is gone.
    auto v = controller.value();
    v.selectionBase = 0;
    v.selectionExtent = 2;
    v.composingStart = 0;
    v.composingEnd = 2;
    controller.setValue(v);
    insertEmojiIntoController(controller, u"😀"_s);
    EXPECT_EQ(controller.text(), u"😀[狗头]"_s);
    EXPECT_FALSE(controller.value().composingValid());
    // Puts the caret at the end, behind the sticker token. Two deletes then take the token and the
    // emoji, and a third reports false on empty text.
    controller.setValue(caretAt(controller.text(), int(controller.text().size())));
    EXPECT_TRUE(deleteBackwardInController(controller));
    EXPECT_EQ(controller.text(), u"😀"_s);
    EXPECT_TRUE(deleteBackwardInController(controller));
    EXPECT_EQ(controller.text(), u""_s);
    EXPECT_FALSE(deleteBackwardInController(controller));
}

} // namespace
} // namespace pelican
