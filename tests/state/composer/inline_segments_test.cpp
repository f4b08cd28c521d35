/*
 * Checks how composer text is cut into text and image segments at U+FFFC placeholders, how mention
 * ranges follow the text they cover, and how the attachment list is brought back in line after an
 * edit. The segment tests pass literal text, attachments and mention ranges to splitInlineSegments
 * and flatten the result to one short string, so a whole segment list is compared in a single
 * assertion. The realignment cases give the text before and after an edit plus the caret, and
 * compare the names of the images that remain.
 */
#include "state/composer/inline_segments.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

InlineAttachment segmentImage(const char* name)
{
    InlineAttachment a;
    a.file.path = u"/tmp/"_s + QString::fromLatin1(name);
    a.file.name = QString::fromLatin1(name);
    return a;
}

// The literals arrive as bare pointers, so the length comes from the terminating zero; a test text
// therefore cannot contain U+0000.
QString segmentText(const char16_t* text) { return QString::fromUtf16(text); }

// Segments as "T(text@offset,mentions)" and "I(name@offset)", joined by spaces.
QString describeSegments(const QList<InlineSegment>& segments)
{
    QStringList parts;
    for (const InlineSegment& segment : segments) {
        // get_if gives null for the other alternative, so the else branch can use std::get, which
        // would throw if the variant ever held a third kind.
        if (const auto* t = std::get_if<InlineTextSegment>(&segment)) {
            QStringList ids;
            for (const ImMention& m : t->mentions)
                ids << m.id;
            // The three-string form of arg replaces its markers in one pass, so a "%2" inside the
            // segment text would stay as it is; chained arg calls would fill it in.
            parts << QStringLiteral("T(%1@%2,%3)")
                         .arg(t->text, QString::number(t->offset), ids.join(u','));
        } else {
            const auto& image = std::get<InlineImageSegment>(segment);
            parts << QStringLiteral("I(%1@%2)")
                         .arg(image.attachment.file.name, QString::number(image.offset));
        }
    }
    return parts.join(u' ');
}

MentionSpan segmentMention(int start, int end, const char16_t* display, const char* id)
{
    return MentionSpan { start, end,
        ImMention { u"person"_s, QString::fromLatin1(id), QString::fromUtf16(display) } };
}

TEST(SplitInlineSegments, CutsAtPlaceholders)
{
    const QList<InlineAttachment> two { segmentImage("a.png"), segmentImage("b.png") };
    struct Case {
        const char16_t* text;
        QList<InlineAttachment> attachments;
        const char* expected;
    };
    const Case cases[] = {
        { u"", {}, "" },
        { u"  \n\t ", {}, "" },
        { u" hello \n", {}, "T(hello@0,)" },
        { u"\uFFFC\n\uFFFC", two, "I(a.png@0) I(b.png@2)" },
        { u" \uFFFC \u3000\uFEFF\uFFFC\n", two, "I(a.png@1) I(b.png@5)" },
        { u"x\n\uFFFC\ny", two, "T(x@0,) I(a.png@2) T(y@3,)" },
        // more placeholders than images: the extra ones still cut, but give no image
        { u"a\uFFFCb\uFFFCc\uFFFCd", two, "T(a@0,) I(a.png@1) T(b@2,) I(b.png@3) T(c@4,) T(d@6,)" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(describeSegments(splitInlineSegments(segmentText(c.text), c.attachments, {})),
            QString::fromLatin1(c.expected))
            << segmentText(c.text).toStdString();
}

TEST(SplitInlineSegments, ShiftsMentionsIntoTheTrimmedRun)
{
    // Run at 10 starts with two blanks; "@Ann" at 12..16 is looked for at 0..4 of the trimmed text.
    const QString text = segmentText(u"head text\uFFFC  @Ann more \uFFFCtail");
    ASSERT_EQ(text.indexOf(u'@'), 12);
    // Only the first range survives. The second starts in the run before the placeholder and ends
    // in the one behind it, and the third expects "@Anne" where the text reads "@Ann".
    const QList<MentionSpan> mentions {
        segmentMention(12, 16, u"Ann", "ann"),
        segmentMention(8, 14, u"t\uFFFC  @A", "spans-placeholder"),
        segmentMention(12, 16, u"Anne", "edited"),
    };
    const QList<InlineSegment> segments
        = splitInlineSegments(text, { segmentImage("a.png"), segmentImage("b.png") }, mentions);
    EXPECT_EQ(describeSegments(segments),
        u"T(head text@0,) I(a.png@9) T(@Ann more@10,ann) I(b.png@22) T(tail@23,)"_s);
    EXPECT_EQ(
        inlineSegmentToString(segments[2]), u"InlineTextSegment(\"@Ann more\"@10, 1 mentions)"_s);
    EXPECT_EQ(inlineSegmentToString(segments[1]), u"InlineImageSegment(a.png@9)"_s);
}

TEST(SplitInlineSegments, KeepsTheGivenOrderOfMentionsAndScalesWithManyRuns)
{
    // Ranges given out of text order come back in the order given.
    const QString two = u"@B @A"_s;
    const QList<InlineSegment> one = splitInlineSegments(
        two, {}, { segmentMention(3, 5, u"A", "a"), segmentMention(0, 2, u"B", "b") });
    EXPECT_EQ(describeSegments(one), u"T(@B @A@0,a,b)"_s);

    // 20,000 runs of one mention each between placeholders: one pass over runs and ranges.
    QString text;
    QList<MentionSpan> mentions;
    // A unit is three characters long, so mention i covers 3i to 3i + 2 and its placeholder stands
    // at 3i + 2.
    for (int i = 0; i < 20000; ++i) {
        mentions.append(segmentMention(int(text.size()), int(text.size()) + 2, u"A", "a"));
        text += u"@A\uFFFC"_s;
    }
    const QList<InlineSegment> runs = splitInlineSegments(text, {}, mentions);
    // With no attachments the placeholders only cut, and the empty run behind the last one gives
    // nothing, which leaves exactly the 20,000 text segments.
    ASSERT_EQ(runs.size(), 20000);
    for (const InlineSegment& run : runs)
        ASSERT_EQ(std::get<InlineTextSegment>(run).mentions.size(), 1u);
}

TEST(PlaceholderIndexes, ListsEveryPlaceholderAscending)
{
    EXPECT_EQ(placeholderIndexes(segmentText(u"a\uFFFC\uFFFCb\uFFFC")), (QList<int> { 1, 2, 4 }));
    EXPECT_TRUE(placeholderIndexes(u"abc").isEmpty());
}

TEST(RealignAttachments, DropsTheImagesAnEditDeleted)
{
    const QList<InlineAttachment> three { segmentImage("a"), segmentImage("b"), segmentImage("c") };
    const QString old = segmentText(u"\uFFFC\n\uFFFC\n\uFFFC");
    struct Case {
        const char* name;
        const char16_t* newText;
        int caret;
        const char* kept;
    };
    // The expected lists fit counting placeholders on both sides of the caret in the new text. In
    // the first case one stands before index 2 and one behind it, so the first and the last image
    // stay: "a,c". With the caret at 0 and two placeholders behind it, the last two stay: "b,c".
    // The last case has four placeholders for three images, and the list is returned whole.
    const Case cases[] = {
        { "second deleted, caret at its old index", u"\uFFFC\n\n\uFFFC", 2, "a,c" },
        { "one deleted, caret behind every placeholder", u"\uFFFC\n\uFFFC\n", 4, "a,b" },
        { "two deleted by a selection from the caret", u"\uFFFC\n", 2, "a" },
        { "first deleted by backspace", u"\n\uFFFC\n\uFFFC", 0, "b,c" },
        { "nothing deleted", u"x\uFFFC\n\uFFFC\n\uFFFC", 1, "a,b,c" },
        { "a pasted placeholder keeps the list", u"\uFFFC\uFFFC\n\uFFFC\n\uFFFC", 1, "a,b,c" },
    };
    for (const Case& c : cases) {
        QStringList kept;
        for (const InlineAttachment& a :
            realignAttachments(three, old, segmentText(c.newText), c.caret))
            kept << a.file.name;
        EXPECT_EQ(kept.join(u','), QString::fromLatin1(c.kept)) << c.name;
    }
}

} // namespace
} // namespace pelican
