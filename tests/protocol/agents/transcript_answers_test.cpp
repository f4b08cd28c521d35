/*
 * Compares stripTagBlock and collectAnswers with simple reference versions that are slow but easy
 * to follow. Fixed cases pin down the known corner cases, then random texts built from small
 * pieces look for differences between the two forms. Two further tests run large inputs through
 * the fast versions alone and check the result, as the reference forms would take far too long
 * there. The random generators have fixed seeds, so a failing round comes up again on the next
 * run.
 */
#include "protocol/agents/transcript_answers.h"

#include "protocol/agents/transcript_parser.h"
#include "protocol/agents/transcript_text.h"

#include <gtest/gtest.h>

#include <random>

namespace pelican::transcript {
namespace {

using namespace Qt::Literals::StringLiterals;

// The straightforward forms, quadratic on many blocks or questions: the fast ones must agree.
QString stripTagBlockByRepeatedSearch(QString text, const QString& tag)
{
    const QString open = u'<' + tag + u'>';
    const QString close = u"</"_s + tag + u'>';
    for (;;) {
        // Each pass searches from the start again, because a removal can join the text on both
        // sides into a new open tag that begins before the cut.
        const qsizetype begin = text.indexOf(open);
        if (begin < 0)
            break;
        // The search starts behind the open tag and takes the first close tag, so nested blocks
        // leave the outer close tag in the text.
        const qsizetype end = text.indexOf(close, begin + open.size());
        // An open tag without a close tag ends the work, and the rest of the text stays as it is.
        if (end < 0)
            break;
        text.remove(begin, end + close.size() - begin);
    }
    return text;
}

QHash<QString, QString> answersQuestionByQuestion(
    const QStringList& texts, const QStringList& questions)
{
    QHash<QString, QString> answers;
    for (const QString& text : texts) {
        for (const QString& question : questions) {
            // The first answer found is kept, so earlier texts win over later ones.
            if (answers.contains(question))
                continue;
            if (auto answer = TranscriptParser::literalAnswer(question, text))
                answers.insert(question, *answer);
        }
        // The pairs are found as before; only where they stand among the literals matters here.
        const auto pairs = collectAnswers({ text }, {});
        // This runs after the loop over the questions, so within one text a literal answer goes
        // before a quoted pair with the same key.
        for (auto it = pairs.cbegin(); it != pairs.cend(); ++it) {
            if (!answers.contains(it.key()))
                answers.insert(it.key(), it.value());
        }
    }
    return answers;
}

// The list of pieces must not be empty, since its size is the divisor. A count of 0 gives an empty
// text.
QString randomText(std::mt19937& random, const QStringList& pieces, int count)
{
    QString out;
    for (int i = 0; i < count; ++i)
        out += pieces[qsizetype(random() % pieces.size())];
    return out;
}

TEST(TranscriptLinearTextTest, StripTagBlockMatchesRepeatedSearch)
{
    // In "<<t>x</t>t>y</t>" removing the inner block leaves "<t>y</t>", which is then removed as
    // well, so nothing remains.
    const char* cases[] = {
        "",
        "plain",
        "<t>x</t>",
        "a<t>x</t>b<t>y</t>c",
        "<t>unclosed",
        "</t>close first<t>x</t>",
        "<t><t>nested</t></t>",
        "<<t>x</t>t>y</t>", // a removal joins a new open tag
        "<<<t>a</t>t>b</t>t>c</t>", // ... several times over
        "<t<t>x</t>>y</t>",
        "<t>a</t",
        "x\r\n<t>\r\n</t>\r\n",
        "<t></t><t></t>",
    };
    for (const char* c : cases) {
        const QString text = QString::fromUtf8(c);
        EXPECT_EQ(stripTagBlock(text, u"t"_s), stripTagBlockByRepeatedSearch(text, u"t"_s)) << c;
    }
    std::mt19937 random(7);
    // The pieces mix whole tags with their fragments and the shorter name "t", so that near misses
    // and tags joined by a removal come up often.
    const QStringList pieces { u"<"_s, u">"_s, u"/"_s, u"t"_s, u"ta"_s, u"<ta>"_s, u"</ta>"_s,
        u"x"_s };
    for (int round = 0; round < 3000; ++round) {
        const QString text = randomText(random, pieces, int(random() % 24));
        ASSERT_EQ(stripTagBlock(text, u"ta"_s), stripTagBlockByRepeatedSearch(text, u"ta"_s))
            << text.toStdString();
    }
}

TEST(TranscriptLinearTextTest, StripTagBlockIsLinearOnManyBlocks)
{
    // 4 MiB of blocks, each removal joining the next open tag, then an unclosed one.
    const QString text = u"<"_s.repeated(1 << 18) + u"t>x</t>t>"_s.repeated(1 << 18) + u"<t>end"_s;
    // Each removal uses up one "<" from the front and one "t>" from behind it. After the last one
    // a single "t>" is left over, followed by the block that is not closed.
    EXPECT_EQ(stripTagBlock(text, u"t"_s), u"t><t>end"_s);
    const QString blocks = u"a<t>b</t>"_s.repeated(1 << 19);
    EXPECT_EQ(stripTagBlock(blocks, u"t"_s), u"a"_s.repeated(1 << 19));
}

TEST(TranscriptLinearTextTest, AnswersMatchQuestionByQuestion)
{
    // The list holds a duplicate, a question with a quote in it, one that is the end of another,
    // and one that looks like the separator between question and answer.
    const QStringList questions { u"Colour?"_s, u"Size?"_s, u"a\"b"_s, u"b"_s, u"x"_s, u"\"="_s,
        u"Colour?"_s, u"a"_s };
    const QStringList texts[] = {
        { u"answered: \"Colour?\"=\"Red, blue\", \"Size?\"=\"M\"."_s },
        { u"\"Size?\"=\"no end"_s, u"\"Size?\"=\"M\", later"_s },
        { u"\"x\"=\"pair\" then \"x\"=\"literal\"."_s }, // literal wins in its text
        { u"\"a\"b\"=\"quoted\""_s, u"\"b\"=\"1\",\"a\"b\"=\"2\"."_s },
        { u"\"a\"=\"\"."_s, u"\"a\"=\"\" \"a\"=\"x\""_s },
        { u"\"\"=\"\"=\"v\"."_s, u"\r\n\"x\"=\"crlf\"\r\n"_s },
        { QString(), u"\""_s, u"\"=\""_s },
    };
    for (const QStringList& run : texts)
        EXPECT_EQ(collectAnswers(run, questions), answersQuestionByQuestion(run, questions))
            << run.join(u" | "_s).toStdString();

    // A separate seed keeps these rounds independent of the tag test.
    std::mt19937 random(11);
    // Questions that share beginnings and ends, with characters beyond the basic plane whose
    // UTF-16 units sort before those of U+FFE5 although their code points sort after.
    const QStringList wide { u"\""_s, u"="_s, u","_s, u"a"_s, u"ab"_s, u"\U0001F600"_s, u"\uFFE5"_s,
        u"\u4E2D"_s, u"\"=\""_s };
    for (const QStringList& pieces :
        { QStringList { u"\""_s, u"="_s, u","_s, u"."_s, u"a"_s, u"b"_s, u"\"=\""_s }, wide }) {
        for (int round = 0; round < 2000; ++round) {
            QStringList run;
            // Counting down to 0 inclusive gives one to three texts, any of which may be empty.
            for (int i = int(random() % 3); i >= 0; --i)
                run.append(randomText(random, pieces, int(random() % 20)));
            QStringList asked;
            // Likewise one to five questions, each of at least one piece, so no question is empty.
            for (int i = int(random() % 5); i >= 0; --i)
                asked.append(randomText(random, pieces, 1 + int(random() % 4)));
            ASSERT_EQ(collectAnswers(run, asked), answersQuestionByQuestion(run, asked))
                << run.join(u" | "_s).toStdString() << " / " << asked.join(u" | "_s).toStdString();
        }
    }
}

TEST(TranscriptLinearTextTest, AnswersAreLinearInQuestionsAndTexts)
{
    // 50,000 questions against 1.5 MiB of answered texts that name each of them.
    QStringList questions;
    // Ends up as one long text in which every question has its own quoted pair.
    QString named;
    for (int i = 0; i < 50000; ++i) {
        questions.append(u"q"_s + QString::number(i));
        named += u"\""_s + questions.last() + u"\"=\"a\", "_s;
    }
    // The first text repeats one question with an empty answer 131,072 times, which would be
    // costly if each repeat were searched to the end of the text.
    const QStringList texts { u"\"q1\"=\"\""_s.repeated(1 << 17), named };
    const auto answers = collectAnswers(texts, questions);
    // The exact size shows that no question is missed and that no stray key was read out of the
    // run of quotes in the first text.
    ASSERT_EQ(answers.size(), 50000);
    EXPECT_EQ(answers.value(u"q49999"_s), u"a"_s);
}

} // namespace
} // namespace pelican::transcript
