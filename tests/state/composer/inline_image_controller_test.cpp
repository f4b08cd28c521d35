/*
 * Tests the composer's text controller, which keeps a list of images in step with the U+FFFC
 * placeholders that stand for them in the text. Insert, remove and restore change both sides
 * together, whereas setting a value changes only the text, so syncAfterEdit must follow to drop
 * and hand back the images whose placeholders went. Sticker tokens such as [狗头] are edited as one
 * piece. The span tree built for drawing must still cover the text unit for unit, and a helper
 * checks this after many of the edits.
 */
#include "model/composer/message_emoji.h"
#include "state/composer/inline_image_controller.h"
#include "support/qt_printers.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

// Only the name matters to the tests; no file is created at the path.
InlineAttachment controllerImage(const QString& name, double aspect = 1.6)
{
    InlineAttachment a;
    a.file.path = u"/tmp/"_s + name;
    a.file.name = name;
    a.aspect = aspect;
    return a;
}

// Keeps list order, so a test can see which images remain and in what sequence.
QString attachmentNames(const QList<InlineAttachment>& list)
{
    QStringList names;
    for (const InlineAttachment& a : list)
        names << a.file.name;
    return names.join(u',');
}

// The two -1 values mean that there is no composing range.
TextEditingValue caretValue(const QString& text, int caret)
{
    return TextEditingValue { text, caret, caret, -1, -1 };
}

// Children as "Kind:text" joined by "|"; thumbs show their file and ordinal.
QString describeSpans(const ComposerTextSpan& root)
{
    QStringList parts;
    for (const ComposerSpan& s : root.children) {
        switch (s.kind) {
        case ComposerSpanKind::Plain:
            parts << u"P:"_s + s.text;
            break;
        case ComposerSpanKind::Emoji:
            parts << u"E:"_s + s.text;
            break;
        case ComposerSpanKind::Composing:
            parts << u"C:"_s + s.text;
            break;
        case ComposerSpanKind::StickerPicture:
            parts << u"S"_s;
            break;
        case ComposerSpanKind::StickerTail:
            parts << u"T"_s;
            break;
        case ComposerSpanKind::Thumb:
            parts << QStringLiteral("I:%1#%2").arg(s.attachment->file.name).arg(s.ordinal);
            break;
        case ComposerSpanKind::EmptyPlaceholder:
            parts << u"_"_s;
            break;
        case ComposerSpanKind::LineKeeper:
            parts << u"Z"_s;
            break;
        }
    }
    return parts.join(u'|');
}

// The invariants every span tree keeps: children run over the text in order, exactly once.
void expectSpanTreeCoversText(const InlineImageController& c, bool withComposing = true)
{
    // The position at adds up the lengths of the spans seen so far. Each span must start exactly
    // there, so a gap, an overlap or a wrong order fails at the first span it touches.
    const ComposerTextSpan root = c.buildTextSpan(withComposing);
    int at = 0;
    int ordinal = 0;
    for (const ComposerSpan& s : root.children) {
        // The line keeper is the one span that is not part of the text. Its zero-width space sits
        // at the end of the text and must not advance the position.
        if (s.kind == ComposerSpanKind::LineKeeper) {
            EXPECT_EQ(s.text, u"\u200B"_s);
            EXPECT_EQ(s.start, c.text().size());
            continue;
        }
        EXPECT_FALSE(s.text.isEmpty());
        EXPECT_EQ(s.start, at);
        EXPECT_EQ(c.text().mid(s.start, s.text.size()), s.text);
        // A placeholder without an image still uses up an ordinal, because ordinals count
        // placeholders in the text rather than pictures drawn.
        if (s.kind == ComposerSpanKind::Thumb || s.kind == ComposerSpanKind::EmptyPlaceholder) {
            EXPECT_EQ(s.text, u"\uFFFC"_s);
            if (s.kind == ComposerSpanKind::Thumb) {
                EXPECT_EQ(s.ordinal, ordinal);
            }
            ++ordinal;
        }
        at += int(s.text.size());
    }
    // Catches text left over behind the last span, which the checks inside the loop cannot see.
    EXPECT_EQ(at, c.text().size());
    EXPECT_EQ(root.sourceText(), c.text());
}

class InlineImageControllerTest : public ::testing::Test {
protected:
    // The first handler is for secondary taps and the second for ordinary ones. They append to
    // lists declared further down, which works because they run only when a test taps.
    InlineImageController controller {
        [this](const InlineAttachment& a, int k) {
            secondaryTaps << QStringLiteral("%1#%2").arg(a.file.name).arg(k);
        },
        [this](const InlineAttachment& a, int k) {
            taps << QStringLiteral("%1#%2").arg(a.file.name).arg(k);
        },
    };
    QStringList taps;
    QStringList secondaryTaps;

    // Names start again at 0 with each call. Every insert leaves the caret behind its own line
    // break, so the next image lands on the following line.
    void fill(int count)
    {
        for (int i = 0; i < count; ++i)
            ASSERT_TRUE(controller.insertAttachmentAtCursor(controllerImage(QString::number(i))));
    }
};

// A line break is added only where one is missing. In "a\nb" with the caret at 1, the break
// already there is reused behind the image, and the caret moves past it to 4. An invalid selection
// appends at the end.
TEST_F(InlineImageControllerTest, InsertPutsTheImageOnALineOfItsOwn)
{
    struct Case {
        QString text;
        int base;
        int extent;
        QString expected;
        int caret;
    };
    const Case cases[] = {
        { QString(), 0, 0, u"\uFFFC\n"_s, 2 },
        { u"ab"_s, 1, 1, u"a\n\uFFFC\nb"_s, 4 },
        { u"a\nb"_s, 1, 1, u"a\n\uFFFC\nb"_s, 4 },
        { u"a\nb"_s, 2, 2, u"a\n\uFFFC\nb"_s, 4 },
        { u"abc"_s, 1, 2, u"a\n\uFFFC\nc"_s, 4 },
        { u"ab"_s, -1, -1, u"ab\n\uFFFC\n"_s, 5 },
    };
    for (const Case& c : cases) {
        InlineImageController local({}, {});
        local.restoreDraft(TextEditingValue { c.text, c.base, c.extent, -1, -1 }, {});
        ASSERT_TRUE(local.insertAttachmentAtCursor(controllerImage(u"x"_s)));
        EXPECT_EQ(local.text(), c.expected) << c.text.toStdString();
        EXPECT_EQ(local.value().selectionBase, c.caret) << c.text.toStdString();
        EXPECT_EQ(local.value().selectionExtent, c.caret);
        EXPECT_EQ(local.attachments().size(), 1);
        // The insert has already matched the list to the text, so syncing must find nothing to
        // remove.
        EXPECT_TRUE(local.syncAfterEdit(c.caret).isEmpty());
    }
}

TEST_F(InlineImageControllerTest, InsertReplacesTheImagesInsideTheSelection)
{
    fill(3); // "\uFFFC\n" three times
    ASSERT_EQ(controller.text(), u"\uFFFC\n\uFFFC\n\uFFFC\n"_s);
    // Positions 2 to 5 hold the second and third placeholders and the break between them. Images 1
    // and 2 go, the new one takes their place, and the break left at the end is reused, which puts
    // the caret at 4.
    controller.setValue(TextEditingValue { controller.text(), 2, 5, -1, -1 });
    ASSERT_TRUE(controller.insertAttachmentAtCursor(controllerImage(u"new"_s)));
    EXPECT_EQ(attachmentNames(controller.attachments()), u"0,new"_s);
    EXPECT_EQ(controller.text(), u"\uFFFC\n\uFFFC\n"_s);
    EXPECT_EQ(controller.value().selectionBase, 4);
    expectSpanTreeCoversText(controller);
}

TEST_F(InlineImageControllerTest, NineImagesFillTheControllerEvenOverASelection)
{
    fill(8);
    EXPECT_FALSE(controller.isFull());
    fill(1);
    EXPECT_TRUE(controller.isFull());
    // The selection covers the first image, so replacing it would keep the count at nine. The
    // insert is still refused, and neither the value nor the list may change.
    const TextEditingValue before { controller.text(), 0, 2, -1, -1 };
    controller.setValue(before);
    // Attached after the value is set, so that it counts only what the refused insert sends.
    QSignalSpy changed(&controller, &ChangeNotifier::changed);
    EXPECT_FALSE(controller.insertAttachmentAtCursor(controllerImage(u"tenth"_s)));
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(controller.value(), before);
    EXPECT_EQ(controller.attachments().size(), 9);
}

TEST_F(InlineImageControllerTest, BackspaceBehindAThumbnailHandsTheImageBack)
{
    controller.setValue(caretValue(u"x"_s, 1));
    fill(2); // "x\n\uFFFC\n\uFFFC\n"
    ASSERT_EQ(controller.text(), u"x\n\uFFFC\n\uFFFC\n"_s);
    // backspace right behind the first placeholder
    controller.setValue(caretValue(u"x\n\n\uFFFC\n"_s, 2));
    // The text alone shows that one placeholder is gone, not which one, so the caret decides. At 2
    // it stands where the first placeholder was; image 0 is returned and image 1 stays.
    const QList<InlineAttachment> removed
        = controller.syncAfterEdit(controller.value().selectionBase);
    EXPECT_EQ(attachmentNames(removed), u"0"_s);
    EXPECT_EQ(attachmentNames(controller.attachments()), u"1"_s);
    // The first sync has settled the list, so a second one must not hand back anything more.
    EXPECT_TRUE(controller.syncAfterEdit(2).isEmpty());
}

TEST_F(InlineImageControllerTest, RemoveAtTakesOnePlaceholderAndMovesTheCaret)
{
    controller.restoreDraft(caretValue(u"x\uFFFCy"_s, 3), { controllerImage(u"a"_s) });
    // The list holds one image, so -1 and 1 lie just outside its valid range and must change
    // nothing.
    EXPECT_FALSE(controller.removeAttachmentAt(-1));
    EXPECT_FALSE(controller.removeAttachmentAt(1));
    const auto removed = controller.removeAttachmentAt(0);
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->file.name, u"a"_s);
    // The placeholder sat before the caret, so the caret moves from 3 to 2 and stays behind the y.
    EXPECT_EQ(controller.value(), caretValue(u"xy"_s, 2));
    EXPECT_TRUE(controller.attachments().isEmpty());
    EXPECT_TRUE(controller.syncAfterEdit(2).isEmpty());

    // an attachment without a placeholder cannot be removed
    controller.restoreDraft(
        caretValue(u"\uFFFC"_s, 1), { controllerImage(u"a"_s), controllerImage(u"b"_s) });
    // Index 1 is valid in the list, but the text has a single placeholder. The removal is refused
    // and both images are kept.
    EXPECT_FALSE(controller.removeAttachmentAt(1));
    EXPECT_EQ(controller.attachments().size(), 2);
}

// Two placeholders share one image. Images are matched from the front, so the first placeholder
// shows it and the second stays empty; no image is lost by the sync.
TEST_F(InlineImageControllerTest, APastedPlaceholderShowsTheFirstImageAndTheLastShowsNothing)
{
    fill(1);
    controller.setValue(caretValue(u"\uFFFC\uFFFC\n"_s, 1));
    EXPECT_TRUE(controller.syncAfterEdit(1).isEmpty());
    EXPECT_EQ(describeSpans(controller.buildTextSpan()), u"I:0#0|_|P:\n|Z"_s);
    expectSpanTreeCoversText(controller);
}

// A sticker is drawn as a picture span and a tail span, which together cover the token's
// characters. An unfinished token such as [狗头 stays plain text, and an empty composing range, here
// 1 to 1, draws nothing of its own.
TEST_F(InlineImageControllerTest, SpanTreeDrawsTokensEmojiAndComposition)
{
    struct Case {
        TextEditingValue value;
        bool withComposing;
        QString expected;
    };
    const Case cases[] = {
        { caretValue(u"ok\U0001F44D"_s, 0), true, u"P:ok|E:\U0001F44D"_s },
        { caretValue(u"a[狗头]b"_s, 0), true, u"P:a|S|T|P:b"_s },
        { caretValue(u"[狗头][狗头"_s, 0), true, u"S|T|P:[狗头"_s },
        // composing over part of the token shows it as characters, the composed part underlined
        { TextEditingValue { u"[狗头]"_s, 3, 3, 1, 3 }, true, u"P:[|C:狗头|P:]"_s },
        { TextEditingValue { u"[狗头]"_s, 3, 3, 1, 3 }, false, u"S|T"_s },
        { TextEditingValue { u"ab[狗头]"_s, 6, 6, 0, 2 }, true, u"C:ab|S|T"_s },
        { TextEditingValue { u"ab\U0001F44D"_s, 4, 4, 2, 4 }, true, u"P:ab|C:\U0001F44D"_s },
        { TextEditingValue { u"ab"_s, 2, 2, 1, 1 }, true, u"P:ab"_s },
    };
    for (const Case& c : cases) {
        controller.restoreDraft(c.value, {});
        // restoring clears the composing range: set it as the input method would
        controller.setValue(c.value);
        EXPECT_EQ(describeSpans(controller.buildTextSpan(c.withComposing)), c.expected)
            << c.value.text.toStdString();
        expectSpanTreeCoversText(controller, c.withComposing);
    }
}

// Text alone that ends in a break gets no line keeper. Once an image is present, the keeper
// follows the final break.
TEST_F(InlineImageControllerTest, LineKeeperFollowsAFinalLineBreakOnlyWithImages)
{
    controller.setValue(caretValue(u"a\n"_s, 2));
    EXPECT_FALSE(controller.buildTextSpan().endsWithLineKeeper());
    fill(1);
    ASSERT_EQ(controller.text(), u"a\n\uFFFC\n"_s);
    const ComposerTextSpan root = controller.buildTextSpan();
    EXPECT_TRUE(root.endsWithLineKeeper());
    EXPECT_EQ(describeSpans(root), u"P:a\n|I:0#0|P:\n|Z"_s);
}

TEST_F(InlineImageControllerTest, SetterKeepsTokensWholeClampsAndNotifiesOnChangeOnly)
{
    QSignalSpy changed(&controller, &ChangeNotifier::changed);
    controller.setValue(caretValue(u"a[狗头]"_s, 5));
    // The closing bracket was deleted, so the setter removes the rest of the token as well and
    // leaves the caret at 1.
    controller.setValue(caretValue(u"a[狗头"_s, 4)); // backspace
    EXPECT_EQ(controller.value(), caretValue(u"a"_s, 1));
    controller.setValue(caretValue(u"a"_s, 1));
    // Three values were set, but the third equalled the current one and so sent no notification.
    EXPECT_EQ(changed.count(), 2);
    // The extent of 9 is cut back to the text length of 3, while the base stays as given.
    controller.setValue(TextEditingValue { u"abc"_s, 1, 9, -1, -1 });
    EXPECT_EQ(controller.value().selectionBase, 1);
    EXPECT_EQ(controller.value().selectionExtent, 3);
    // Setting only the text leaves the selection invalid at -1, so a later insert appends.
    controller.setText(u"xyz"_s);
    EXPECT_EQ(controller.value(), (TextEditingValue { u"xyz"_s, -1, -1, -1, -1 }));
}

TEST_F(InlineImageControllerTest, RestoringADraftKeepsItsTextWhateverTheComposerHeld)
{
    // The whole-token rule reads a new text as an edit of the old one; a draft is not one, and once
    // lost its text to the common prefix ending inside the token.
    controller.setValue(caretValue(u"[狗头]x"_s, 5));
    // The unfinished token must come back whole with its image; only the composing range from 0 to
    // 3 is dropped.
    controller.restoreDraft(
        TextEditingValue { u"[狗头"_s, 3, 3, 0, 3 }, { controllerImage(u"a"_s) });
    EXPECT_EQ(controller.value(), caretValue(u"[狗头"_s, 3));
    EXPECT_EQ(controller.attachments().size(), 1);
    controller.setValue(caretValue(u"[狗头]x"_s, 5));
    // Setting plain text is not read as an edit either, so the shortened token is kept.
    controller.setText(u"[狗"_s);
    EXPECT_EQ(controller.text(), u"[狗"_s);
    // a restored caret inside a token still snaps out of it
    controller.restoreDraft(caretValue(u"a[狗头]"_s, 3), {});
    // The token runs from 1 to 5, and the caret restored at 3 is moved to its end.
    EXPECT_EQ(controller.value().selectionBase, 5);
}

// Clearing leaves a valid caret at 0, not the invalid selection that setText gives. The images are
// dropped outright, so the next sync does not hand them back.
TEST_F(InlineImageControllerTest, ClearDropsEverything)
{
    controller.setValue(caretValue(u"hi"_s, 2));
    fill(2);
    controller.clear();
    EXPECT_EQ(controller.value(), caretValue(QString(), 0));
    EXPECT_TRUE(controller.attachments().isEmpty());
    EXPECT_TRUE(controller.syncAfterEdit(0).isEmpty());
}

TEST_F(InlineImageControllerTest, TapsReachTheHostWithAttachmentAndOrdinal)
{
    fill(2);
    controller.tapAttachment(1);
    controller.secondaryTapAttachment(0);
    // With two images the ordinals are 0 and 1, so this tap must reach no handler.
    controller.tapAttachment(2);
    EXPECT_EQ(taps, QStringList { u"1#1"_s });
    EXPECT_EQ(secondaryTaps, QStringList { u"0#0"_s });

    // the host removes the image from inside its handler
    InlineImageController removing(
        [&removing](const InlineAttachment&, int k) { removing.removeAttachmentAt(k); }, {});
    removing.insertAttachmentAtCursor(controllerImage(u"a"_s));
    removing.secondaryTapAttachment(0);
    EXPECT_TRUE(removing.attachments().isEmpty());
    // Removing takes out only the placeholder, so the line break that was inserted with the image
    // stays.
    EXPECT_EQ(removing.text(), u"\n"_s);
}

} // namespace
} // namespace pelican
