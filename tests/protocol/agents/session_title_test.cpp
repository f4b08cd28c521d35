/*
 * Checks the rules for renaming a session and the title shown for it. Validation looks at the
 * source first, then at forbidden characters in the raw title, and only then trims and judges what
 * is left. This order decides which error and which title the caller gets back. The display title
 * uses the trimmed subject and falls back to the last part of the working directory. Lengths are
 * counted in code points, not in UTF-16 units.
 */
#include "protocol/agents/session_snapshot.h"
#include "protocol/agents/session_title.h"

#include <gtest/gtest.h>

namespace pelican {
namespace {

using Error = SessionTitleValidationError;

QString titleRepeated(const QString& unit, int times)
{
    QString out;
    for (int i = 0; i < times; ++i)
        out += unit;
    return out;
}

// One row of the validation table; the name serves only to label a failure.
struct SessionTitleCase {
    const char* name;
    QString title;
    QString current;
    QString source;
    // Filled in the order title, rune count, error, where no error means the title is accepted.
    SessionTitleValidation expected;
};

TEST(SessionTitleTest, ValidationRulesInOrder)
{
    // Fifty is the longest accepted length, so this title passes and one more character is
    // refused.
    const QString fifty = titleRepeated(QStringLiteral("标"), 50);
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80"); // U+1F600, two UTF-16 units
    // A bad source or a forbidden character gives an empty title and a count of 0, while a title
    // that is too long or unchanged comes back trimmed with its real count. The fifty emoji take
    // 100 UTF-16 units but count as 50. The current title is compared as it stands, so " 同名 "
    // differs from the trimmed "同名" and the rename is accepted.
    const QList<SessionTitleCase> cases = {
        { "plain", QStringLiteral("修复登录"), QStringLiteral("旧标题"), QStringLiteral("claude"),
            { QStringLiteral("修复登录"), 4, std::nullopt } },
        { "fifty han", fifty, QString(), QStringLiteral("codex"), { fifty, 50, std::nullopt } },
        { "fifty-one han", fifty + QStringLiteral("字"), QString(), QStringLiteral("codex"),
            { fifty + QStringLiteral("字"), 51, Error::InvalidTitle } },
        { "astral emoji counts once", titleRepeated(emoji, 50), QString(), QStringLiteral("pi"),
            { titleRepeated(emoji, 50), 50, std::nullopt } },
        { "trailing break refused before trimming", QStringLiteral("标题\n"), QString(),
            QStringLiteral("kimi"), { QString(), 0, Error::InvalidTitle } },
        { "tab inside", QStringLiteral("a\tb"), QString(), QStringLiteral("grok"), { QString(), 0, Error::InvalidTitle } },
        { "C1 control", QStringLiteral("a") + QChar(0x0085) + QStringLiteral("b"), QString(),
            QStringLiteral("grok"), { QString(), 0, Error::InvalidTitle } },
        { "DEL", QStringLiteral("a") + QChar(0x007F), QString(), QStringLiteral("grok"),
            { QString(), 0, Error::InvalidTitle } },
        { "line separator", QStringLiteral("a") + QChar(0x2028), QString(), QStringLiteral("grok"),
            { QString(), 0, Error::InvalidTitle } },
        { "ideographic spaces trimmed", QChar(0x3000) + QStringLiteral("标题") + QChar(0x3000), QString(),
            QStringLiteral("claude"), { QStringLiteral("标题"), 2, std::nullopt } },
        { "BOM is not white space", QChar(0xFEFF) + QStringLiteral("x"), QString(), QStringLiteral("claude"),
            { QChar(0xFEFF) + QStringLiteral("x"), 2, std::nullopt } },
        { "only blanks", QStringLiteral("   ") + QChar(0x00A0), QString(), QStringLiteral("claude"),
            { QString(), 0, Error::InvalidTitle } },
        { "unchanged after trim", QStringLiteral("  同名 "), QStringLiteral("同名"), QStringLiteral("claude"),
            { QStringLiteral("同名"), 2, Error::Unchanged } },
        { "current with blanks differs", QStringLiteral(" 同名 "), QStringLiteral(" 同名 "),
            QStringLiteral("claude"), { QStringLiteral("同名"), 2, std::nullopt } },
        { "other source", QStringLiteral("好标题"), QString(), QStringLiteral("gemini"),
            { QString(), 0, Error::InvalidSource } },
        { "source is case-sensitive", QStringLiteral("好标题"), QString(), QStringLiteral("Claude"),
            { QString(), 0, Error::InvalidSource } },
        { "source checked before the title", QStringLiteral("a\nb"), QString(), QString(),
            { QString(), 0, Error::InvalidSource } },
    };
    for (const auto& c : cases) {
        // Adds the case name to the failures of this pass, since the three checks below do not say
        // which row they belong to.
        SCOPED_TRACE(c.name);
        const auto result = validateSessionTitle(c.title, c.current, c.source);
        EXPECT_EQ(result.title, c.expected.title);
        EXPECT_EQ(result.runeCount, c.expected.runeCount);
        EXPECT_EQ(result.error, c.expected.error);
    }
}

TEST(SessionTitleTest, TrimUsesItsOwnWhiteSpaceSet)
{
    // The set is wider than what a title may contain: the line feed, U+0085 and U+2028 are trimmed
    // here, though validation refuses them before it gets to trimming. Blanks between other
    // characters stay, as in "a b".
    const QString blanks = QStringLiteral("\t\n\v\f\r ") + QChar(0x0085) + QChar(0x00A0) + QChar(0x1680)
        + QChar(0x2000) + QChar(0x200A) + QChar(0x2028) + QChar(0x2029) + QChar(0x202F) + QChar(0x205F)
        + QChar(0x3000);
    EXPECT_EQ(trimSessionTitleWhitespace(blanks + QStringLiteral("a b") + blanks), QStringLiteral("a b"));
    EXPECT_EQ(trimSessionTitleWhitespace(blanks), QString());
    // Zero-width space and the byte-order mark are kept.
    EXPECT_EQ(trimSessionTitleWhitespace(QChar(0x200B) + QStringLiteral("a") + QChar(0xFEFF)),
        QChar(0x200B) + QStringLiteral("a") + QChar(0xFEFF));
    // The no-break space is trimmed at the ends but is not forbidden inside a title, whereas
    // U+009F, the last of the C1 controls, is.
    EXPECT_FALSE(sessionTitleHasForbiddenRune(QStringLiteral("普通 title") + QChar(0x00A0)));
    EXPECT_TRUE(sessionTitleHasForbiddenRune(QChar(0x009F)));
}

TEST(SessionTitleTest, DisplayTitleFallsBackToTheProjectName)
{
    struct Case {
        // No subject and a subject of only white space lead to the same fallback.
        std::optional<QString> subject;
        QString cwd;
        QString expected;
    };
    // Trailing and doubled slashes are ignored, so "//a//b//" gives "b". A path of nothing but
    // slashes has no last part and is returned whole. A backslash does not separate parts, so the
    // Windows path is shown in full.
    const QList<Case> cases = {
        { QStringLiteral(" 修复支付 "), QStringLiteral("/src/app"), QStringLiteral("修复支付") },
        { QChar(0x3000) + QString(), QStringLiteral("/home/me/pelican/"), QStringLiteral("pelican") },
        { std::nullopt, QStringLiteral("/home/me/pelican"), QStringLiteral("pelican") },
        { std::nullopt, QStringLiteral("//a//b//"), QStringLiteral("b") },
        { std::nullopt, QStringLiteral("/"), QStringLiteral("/") },
        { std::nullopt, QStringLiteral("///"), QStringLiteral("///") },
        { std::nullopt, QString(), QString() },
        { std::nullopt, QStringLiteral("C:\\work\\pelican"), QStringLiteral("C:\\work\\pelican") },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cwd.toStdString());
        SessionSnapshot session;
        session.subject = c.subject;
        session.cwd = c.cwd;
        EXPECT_EQ(sessionDisplayTitle(session), c.expected);
    }
}

} // namespace
} // namespace pelican
