/*
 * Checks that patterns written for ECMAScript behave the same once translated into Qt regular
 * expressions. A table of pattern, subject and expected result runs through one parameterised
 * test, mostly where the two dialects could differ: white space, ASCII classes, line ends and
 * empty classes. Two further tests cover broken patterns and replacement with groups.
 */
#include "core/ecma_regex.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

struct MatchCase {
    const char16_t* pattern;
    const char16_t* subject;
    bool matches;
    EcmaFlags flags = {};
};

class EcmaRegexMatch : public ::testing::TestWithParam<MatchCase> { };

TEST_P(EcmaRegexMatch, AgreesWithEcmaScript)
{
    const auto& c = GetParam();
    const auto re = ecmaRegex(QString::fromUtf16(c.pattern), c.flags);
    // Checked first because an invalid expression matches nothing, and rows that expect no match
    // would then pass for the wrong reason. The message shows the translated pattern too.
    ASSERT_TRUE(re.isValid()) << re.errorString().toStdString() << " in "
                              << translateEcmaPattern(QString::fromUtf16(c.pattern)).toStdString();
    EXPECT_EQ(re.match(QString::fromUtf16(c.subject)).hasMatch(), c.matches)
        << QString::fromUtf16(c.pattern).toStdString() << " on "
        << QString::fromUtf16(c.subject).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Cases, EcmaRegexMatch,
    ::testing::Values(
        // \s is the ECMAScript white-space set, outside and inside classes.
        MatchCase { u"^a\\sb$", u"a\u3000b", true }, MatchCase { u"^a\\sb$", u"a\uFEFFb", true },
        MatchCase { u"^a\\sb$", u"a\u00A0b", true }, MatchCase { u"^a\\sb$", u"a\u2029b", true },
        MatchCase { u"^a\\sb$", u"a\u200Ab", true },
        MatchCase { u"^a\\sb$", u"a\u200Bb", false }, // zero-width space is no white space
        MatchCase { u"^a\\sb$", u"a\u0085b", false }, // nor NEL
        MatchCase { u"^a[\\s,]b$", u"a\u3000b", true },
        MatchCase { u"^a[^\\s]b$", u"a\u3000b", false },
        MatchCase { u"^a\\Sb$", u"a\u3000b", false }, MatchCase { u"^a\\Sb$", u"a\u4E2Db", true },
        MatchCase { u"^a[\\S]b$", u"a\u3000b", false }, MatchCase { u"^a[\\S]b$", u"axb", true },
        MatchCase { u"^a[^\\S]b$", u"a\u3000b", true },
        MatchCase { u"^a[x-z\\s]b$", u"a\u3000b", true },
        MatchCase { u"^[\\s-x]$", u"-", true }, // a class escape never starts a range
        // \d, \w and \b are ASCII.
        MatchCase { u"^\\d$", u"\u0663", false }, MatchCase { u"^\\d$", u"7", true },
        MatchCase { u"^[\\d]$", u"\uFF17", false }, MatchCase { u"^\\D$", u"\uFF17", true },
        MatchCase { u"^[\\D]$", u"5", false }, MatchCase { u"^\\w$", u"\u00E9", false },
        MatchCase { u"\\b1\\d{2}\\b", u"\u4E2D123\u6587", true },
        MatchCase { u"\\b1\\d{2}\\b", u"x123", false },
        MatchCase { u"\\b1\\d{2}\\b", u"\u00E9123", true },
        // "." stops at every line terminator; "$" only at the end unless multiline.
        MatchCase { u"^a.b$", u"a\rb", false }, MatchCase { u"^a.b$", u"a\u2028b", false },
        MatchCase { u"^ab$", u"ab\n", false }, MatchCase { u"^b$", u"a\nb\nc", false },
        MatchCase { u"^b$", u"a\nb\nc", true, EcmaFlags::Multiline },
        MatchCase { u"^b$", u"a\u2028b\rc", true, EcmaFlags::Multiline },
        // Escapes and the empty classes.
        MatchCase { u"^\\u4e2d$", u"\u4E2D", true }, MatchCase { u"^\\u$", u"u", true },
        MatchCase { u"^a[]b", u"ab", false }, MatchCase { u"^a[^]b$", u"a\nb", true },
        MatchCase { u"^[[]$", u"[", true }, MatchCase { u"^\\$\\.$", u"$.", true },
        // Case folding on request only.
        MatchCase { u"^token$", u"ToKeN", false },
        MatchCase { u"^token$", u"ToKeN", true, EcmaFlags::CaseInsensitive },
        MatchCase {
            u"^[a-z]+$", u"ABC", true, EcmaFlags::CaseInsensitive | EcmaFlags::Multiline }));

TEST(EcmaRegex, InvalidPatternGivesInvalidExpression)
{
    // The first pattern leaves a group open, the second ends in a backslash with nothing to
    // escape. Both come back as invalid expressions; nothing is thrown.
    EXPECT_FALSE(ecmaRegex(u"(a"_s).isValid());
    EXPECT_FALSE(ecmaRegex(u"a\\"_s).isValid());
}

TEST(EcmaRegex, ReplacementKeepsGroups)
{
    QString text = u"token=abc&x=1 Token=def"_s;
    // The inner group has no number, so `\1` is the whole prefix with its own spelling, "token="
    // or "Token=". The value ends at "&" or white space, which keeps "&x=1" in place.
    text.replace(
        ecmaRegex(u"((?:token|ticket)=)[^&\\s]+"_s, EcmaFlags::CaseInsensitive), u"\\1***"_s);
    EXPECT_EQ(text, u"token=***&x=1 Token=***"_s);
}

} // namespace
} // namespace pelican
