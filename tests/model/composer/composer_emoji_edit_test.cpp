/*
 * Checks how a proposed edit of the composer text is corrected so that a sticker token such as
 * [狗头] acts as one character. The table cases feed the value before the edit and the value the
 * input proposes to normalizeComposerEmojiEdit(), then compare text, selection and composing range
 * with the value to store. The four groups cover deletions, caret moves, selections and input
 * method composition. A last test checks the token lookup functions directly.
 */
#include "model/composer/composer_emoji_edit.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace pelican {
namespace {

// All positions are UTF-16 offsets, and the token [狗头] is 4 units long. The default composing
// range of -1 to -1 means that no composition is running.
TextEditingValue editValue(const char16_t* text, int base, int extent, int cs = -1, int ce = -1)
{
    return TextEditingValue { QString::fromUtf16(text), base, extent, cs, ce };
}

TextEditingValue caretAt(const char16_t* text, int caret) { return editValue(text, caret, caret); }

// One row of the table: the value before the edit, the value proposed by the input, and the value
// expected after normalisation.
struct EditCase {
    const char* name;
    TextEditingValue old;
    TextEditingValue proposed;
    TextEditingValue stored;
};

// GoogleTest finds this by argument lookup and prints the case name on a failure instead of the
// raw bytes of the struct.
void PrintTo(const EditCase& c, std::ostream* os) { *os << c.name; }

class ComposerEmojiEditTable : public ::testing::TestWithParam<EditCase> { };

TEST_P(ComposerEmojiEditTable, StoresTheNormalisedValue)
{
    const EditCase& c = GetParam();
    const TextEditingValue got = normalizeComposerEmojiEdit(c.old, c.proposed);
    EXPECT_EQ(got.text, c.stored.text);
    // Base and extent are compared separately because their order carries the direction of the
    // selection, which has to survive snapping.
    EXPECT_EQ(got.selectionBase, c.stored.selectionBase);
    EXPECT_EQ(got.selectionExtent, c.stored.selectionExtent);
    EXPECT_EQ(got.composingStart, c.stored.composingStart);
    EXPECT_EQ(got.composingEnd, c.stored.composingEnd);
}

// An edit that removes part of a token must remove the rest too, with the caret moved to where the
// token began. In a[狗头]b the backspace at 5 proposes a[狗头b with the caret at 4; the three units
// left of the token go as well, giving ab with the caret at 1. A typed replacement is kept: [y
// becomes y. Edits that only touch a token's edge pass unchanged.
INSTANTIATE_TEST_SUITE_P(Deletion, ComposerEmojiEditTable,
    ::testing::Values(EditCase { "backspace behind the token", caretAt(u"[狗头]", 4),
                          caretAt(u"[狗头", 3), caretAt(u"", 0) },
        EditCase { "backspace behind the token keeps the text around it", caretAt(u"a[狗头]b", 5),
            caretAt(u"a[狗头b", 4), caretAt(u"ab", 1) },
        EditCase { "delete in front of the token", caretAt(u"[狗头]", 0), caretAt(u"狗头]", 0),
            caretAt(u"", 0) },
        EditCase { "delete in front of the token before more text", caretAt(u"x[狗头]y", 1),
            caretAt(u"x狗头]y", 1), caretAt(u"xy", 1) },
        EditCase { "two tokens, backspace at the end takes only the second",
            caretAt(u"[狗头][狗头]", 8), caretAt(u"[狗头][狗头", 7), caretAt(u"[狗头]", 4) },
        EditCase { "a selection into the token replaced by a letter", editValue(u"[狗头]x", 1, 5),
            caretAt(u"[y", 2), caretAt(u"y", 1) },
        EditCase { "a cut from the left into the token", editValue(u"ab[狗头]", 1, 3),
            caretAt(u"a狗头]", 1), caretAt(u"a", 1) },
        EditCase { "backspace behind a letter after the token", caretAt(u"[狗头]a", 5),
            caretAt(u"[狗头]", 4), caretAt(u"[狗头]", 4) },
        EditCase { "typing behind the token", caretAt(u"[狗头]", 4), caretAt(u"[狗头]a", 5),
            caretAt(u"[狗头]a", 5) },
        EditCase { "an invalid selection is mapped and left invalid", editValue(u"[狗头]", -1, -1),
            editValue(u"[狗头", -1, -1), editValue(u"", -1, -1) }));

// With unchanged text, a caret that lands inside a token goes to the edge lying in the direction
// of travel from the old caret. In a[狗头]b the token covers 1 to 5, so moving from 0 to 2 ends at
// 5, while moving from 6 to 3 ends at 1. Snapping to the nearest edge instead would hold the arrow
// keys in place, since one step from 4 to 3 would return to 4.
INSTANTIATE_TEST_SUITE_P(Caret, ComposerEmojiEditTable,
    ::testing::Values(EditCase { "arrow left from behind the token", caretAt(u"[狗头]", 4),
                          caretAt(u"[狗头]", 3), caretAt(u"[狗头]", 0) },
        EditCase { "arrow right from in front of the token", caretAt(u"[狗头]", 0),
            caretAt(u"[狗头]", 1), caretAt(u"[狗头]", 4) },
        EditCase { "a click inside, right of the caret", caretAt(u"a[狗头]b", 0),
            caretAt(u"a[狗头]b", 2), caretAt(u"a[狗头]b", 5) },
        EditCase { "a click inside, left of the caret", caretAt(u"a[狗头]b", 6),
            caretAt(u"a[狗头]b", 3), caretAt(u"a[狗头]b", 1) },
        EditCase { "a caret at the token's edge stays", caretAt(u"a[狗头]b", 6),
            caretAt(u"a[狗头]b", 1), caretAt(u"a[狗头]b", 1) },
        EditCase { "a value that did not change", caretAt(u"a[狗头]b", 5), caretAt(u"a[狗头]b", 5),
            caretAt(u"a[狗头]b", 5) }));

// When only the extent moves, it follows its direction of travel like a caret, so a selection can
// also shrink: 0 to 4 proposed as 0 to 3 becomes 0 to 0. When both ends land inside tokens they
// snap outward, and a backward selection stays backward: 8 to 2 becomes 10 to 1.
INSTANTIATE_TEST_SUITE_P(Selection, ComposerEmojiEditTable,
    ::testing::Values(EditCase { "shift+arrow right in front of the token", caretAt(u"[狗头]", 0),
                          editValue(u"[狗头]", 0, 1), editValue(u"[狗头]", 0, 4) },
        EditCase { "shift+arrow left behind the token", caretAt(u"[狗头]", 4),
            editValue(u"[狗头]", 4, 3), editValue(u"[狗头]", 4, 0) },
        EditCase { "shift+arrow left shrinking a selection over the token",
            editValue(u"[狗头]x", 0, 4), editValue(u"[狗头]x", 0, 3), editValue(u"[狗头]x", 0, 0) },
        EditCase { "a forward drag snaps both ends outward", caretAt(u"a[狗头]b[狗头]", 0),
            editValue(u"a[狗头]b[狗头]", 2, 8), editValue(u"a[狗头]b[狗头]", 1, 10) },
        EditCase { "a backward drag snaps both ends outward", caretAt(u"a[狗头]b[狗头]", 0),
            editValue(u"a[狗头]b[狗头]", 8, 2), editValue(u"a[狗头]b[狗头]", 10, 1) }));

// While the proposed value has a composing range it is stored as it is, since changing the text
// would disturb the input method. If only the old value was composing, a partly deleted token is
// left as plain text, but a caret inside a whole token still snaps, here from 3 to 5.
INSTANTIATE_TEST_SUITE_P(Composition, ComposerEmojiEditTable,
    ::testing::Values(
        EditCase { "while composing nothing changes, even over a token", caretAt(u"[狗头]", 4),
            editValue(u"[狗", 2, 2, 1, 2), editValue(u"[狗", 2, 2, 1, 2) },
        EditCase { "a caret inside a token while composing stays", caretAt(u"ab", 2),
            editValue(u"ab[狗头]", 4, 4, 2, 6), editValue(u"ab[狗头]", 4, 4, 2, 6) },
        EditCase { "an edit just after composition is not widened",
            editValue(u"[狗头]", 4, 4, 3, 4), caretAt(u"[狗头", 3), caretAt(u"[狗头", 3) },
        EditCase { "an edit just after composition still snaps", editValue(u"x[狗头]", 1, 1, 0, 1),
            caretAt(u"y[狗头]", 3), caretAt(u"y[狗头]", 5) }));

// The closed token covers 1 to 5 and an unclosed one starts at 5. Only offsets strictly inside the
// closed token, such as 2 and 4, give its start; both edges give -1, so a caret there needs no
// correction.
TEST(ComposerStickerToken, FindsTheTokenAroundAnOffset)
{
    const QString text = QString::fromUtf16(u"a[狗头][狗头");
    EXPECT_EQ(stickerTokenAround(text, 0), -1);
    EXPECT_EQ(stickerTokenAround(text, 1), -1);
    EXPECT_EQ(stickerTokenAround(text, 2), 1);
    EXPECT_EQ(stickerTokenAround(text, 4), 1);
    EXPECT_EQ(stickerTokenAround(text, 5), -1);
    EXPECT_EQ(stickerTokenAround(text, 7), -1); // an unclosed token is plain text
    EXPECT_TRUE(stickerTokenAt(text, 1));
    EXPECT_FALSE(stickerTokenAt(text, 5));
}

} // namespace
} // namespace pelican
