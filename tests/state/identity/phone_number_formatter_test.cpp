/*
 * Tests the formatter that shows a phone number in groups of three, four and four digits while the
 * user types. They cover the plain text function, the mapping of the caret from the typed to the
 * grouped text, and input method compositions, which must pass through unchanged.
 */
#include "state/identity/phone_number_formatter.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace pelican {
namespace {

namespace F = PhoneNumberFormatter;

// Builds a value with a collapsed selection at caret. The default composing range of -1 to -1
// stands for no composition.
TextEditingValue typed(const QString& text, int caret, int composingStart = -1, int composingEnd = -1)
{
    return TextEditingValue { text, caret, caret, composingStart, composingEnd };
}

TEST(PhoneNumberFormatterTest, GroupsTheFirstElevenDigits)
{
    // Other characters are dropped first, then the first eleven digits are grouped. "+86
    // 138-0013-8000 99" starts with the digits 86138001380, which gives "861 3800 1380": the
    // country code counts like any other digit.
    const std::pair<QString, QString> cases[] = {
        { u""_s, u""_s },
        { u"138"_s, u"138"_s },
        { u"13800"_s, u"138 00"_s },
        { u"13800138"_s, u"138 0013 8"_s },
        { u"13800138000"_s, u"138 0013 8000"_s },
        { u"+86 138-0013-8000 99"_s, u"861 3800 1380"_s },
        { u"１３８abc0013"_s, u"001 3"_s }, // full-width digits are not digits here
    };
    for (const auto& [input, shown] : cases) {
        SCOPED_TRACE(input.toStdString());
        EXPECT_EQ(F::format(input), shown);
        // Eleven digits and two blanks make 13 characters, the longest text seen here.
        EXPECT_LE(F::format(input).size(), F::kMaxLength);
    }
    EXPECT_EQ(F::digits(u"+86 138-0013"_s), u"861380013"_s);
}

TEST(PhoneNumberFormatterTest, TypingOneByOneKeepsTheCaretAtTheEnd)
{
    TextEditingValue value;
    for (const QChar digit : u"13800138000"_s) {
        // Appends to the text already formatted, as a field would: "138" and "0" come in as "1380"
        // with the caret at 4, and go out as "138 0" with the caret at 5.
        const QString text = value.text + digit;
        value = F::formatEditUpdate(value, typed(text, int(text.size())));
        EXPECT_EQ(value.selectionBase, value.text.size());
        EXPECT_EQ(value.selectionExtent, value.text.size());
    }
    EXPECT_EQ(value.text, u"138 0013 8000"_s);
    EXPECT_EQ(value.composingStart, -1);
}

TEST(PhoneNumberFormatterTest, MapsTheCaretAroundBlanks)
{
    struct Case {
        QString text;
        int caret;
        QString shown;
        int mapped;
    };
    // The caret follows the digits before it: in "138 013 8000" at 6 there are five, and five
    // digits into "138 0138 000" is again 6. A caret of -1 or past the end goes to the end.
    const Case cases[] = {
        // A blank typed after three digits: the caret stays after the blank.
        { u"138 "_s, 4, u"138"_s, 3 },
        { u"138 0"_s, 4, u"138 0"_s, 4 },
        // Deleting inside a group moves the caret back with the digits.
        { u"138 013 8000"_s, 6, u"138 0138 000"_s, 6 },
        { u"1380"_s, 2, u"138 0"_s, 2 },
        { u"13800"_s, -1, u"138 00"_s, 6 },
        { u"13800"_s, 99, u"138 00"_s, 6 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const auto result = F::formatEditUpdate({}, typed(c.text, c.caret));
        EXPECT_EQ(result.text, c.shown);
        EXPECT_EQ(result.selectionBase, c.mapped);
    }
}

TEST(PhoneNumberFormatterTest, LeavesAnOpenCompositionAlone)
{
    // The last character is still being composed, at 3 to 4. Formatting would drop this full-width
    // digit, so the value has to come back untouched.
    const TextEditingValue composing = typed(u"138１"_s, 4, 3, 4);
    EXPECT_EQ(F::formatEditUpdate({}, composing), composing);
    // An empty composing range is no composition.
    EXPECT_EQ(F::formatEditUpdate({}, typed(u"1380"_s, 4, 2, 2)).text, u"138 0"_s);
}

} // namespace
} // namespace pelican
