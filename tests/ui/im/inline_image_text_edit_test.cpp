/*
 * Exercises the composer's text editor together with the controller that holds its value. Keys,
 * input method events, clicks and pastes go into the editor, and the tests then compare the
 * controller's value with the document's characters, formats and caret. A sticker token keeps its
 * characters in the value while the document shows an object, and attached images are placeholder
 * characters paired with the controller's attachments. The fixture plays the host: on each
 * userEdited it has the controller align its attachments and collects the ones that fell out. The
 * last two tests paint through the text objects alone, without an editor.
 */
#include "core/worker_pool.h"
#include "support/event_loop.h"
#include "support/gallery.h"
#include "support/qt_printers.h"
#include "support/test_images.h"
#include "ui/im/inline_image_text_edit.h"
#include "ui/im/inline_image_text_objects.h"

#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QThreadPool>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

class InlineImageTextEditTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The file is a local, so it is closed and flushed when SetUp returns, before a test can
        // read it. A failed assertion here makes GoogleTest skip the test body.
        QFile file(dir.filePath(u"photo.png"_s));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(test::pngBytes(QSize(320, 200), Qt::red));
        photo.file.path = file.fileName();
        photo.file.name = u"photo.png"_s;
        // Matches the picture written above: 320 / 200.
        photo.aspect = 1.6;

        editor.resize(640, 480);
        editor.setController(&controller);
        editor.show();
        // The host's part: align the attachments after every edit of the user.
        QObject::connect(&editor, &InlineImageTextEdit::userEdited, &editor, [this] {
            // Counts signals, not text changes: a selection made with the keyboard arrives here as
            // well.
            ++userEdits;
            const TextEditingValue& v = controller.value();
            // Hands over the caret, or the end of the text when there is no valid selection. The
            // attachments returned are appended, so `removed` gathers them over the whole test.
            removed += controller.syncAfterEdit(
                v.selectionValid() ? v.selectionBase : int(v.text.size()));
        });
    }

    // Characters as a keyboard types them (QTest::keyClicks knows only ASCII).
    void typeText(const QString& text)
    {
        for (qsizetype i = 0; i < text.size(); ++i) {
            // A surrogate pair goes out as one key press, as U+1F44D would with n = 2; the step at
            // the end of the loop then skips its second half. An unpaired high surrogate at the
            // end of the text is sent alone.
            const qsizetype n = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
            const QString unit = text.mid(i, n);
            // The key code is 0, so the text alone tells the editor what was typed.
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, unit);
            QCoreApplication::sendEvent(&editor, &press);
            QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, unit);
            QCoreApplication::sendEvent(&editor, &release);
            i += n - 1;
        }
    }

    void key(int code, Qt::KeyboardModifiers modifiers = {})
    {
        QTest::keyClick(&editor, Qt::Key(code), modifiers);
    }

    // Sends one input method event. The commit text and a new preedit may travel together, in
    // which case the commit is inserted first and the preedit follows it; an empty preedit ends
    // the composition.
    void inputMethod(const QString& preedit, int cursor, const QString& commit = QString())
    {
        QList<QInputMethodEvent::Attribute> attributes;
        // The cursor position counts within the preedit, so it is left out when there is none.
        if (!preedit.isEmpty())
            attributes.append(QInputMethodEvent::Attribute(QInputMethodEvent::Cursor, cursor, 1));
        QInputMethodEvent event(preedit, attributes);
        if (!commit.isEmpty())
            event.setCommitString(commit);
        QCoreApplication::sendEvent(&editor, &event);
    }

    int caret() const { return editor.textCursor().position(); }
    // characterCount() includes the final paragraph separator, so an empty document reports 1 and
    // gives 0 here.
    int documentLength() const { return editor.document()->characterCount() - 1; }

    // Invalid when no fragment holds `position`.
    QTextFragment fragmentAt(int position) const
    {
        const QTextBlock block = editor.document()->findBlock(position);
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            // The range is half open: a fragment at 2 with length 3 holds positions 2, 3 and 4.
            if (f.position() <= position && position < f.position() + f.length())
                return f;
        }
        return {};
    }

    // Returns 0 for plain text, which has no object type, and -1 when no fragment is there, so the
    // two cases stay apart in a failed check.
    int objectTypeAt(int position) const
    {
        const QTextFragment f = fragmentAt(position);
        return f.isValid() ? f.charFormat().objectType() : -1;
    }

    QTextCharFormat formatAt(int position) const { return fragmentAt(position).charFormat(); }

    // Checks the editor and the controller together. Base and extent must be equal, so this also
    // fails when something is selected.
    void expectCaret(int expected)
    {
        EXPECT_EQ(caret(), expected);
        EXPECT_EQ(controller.value().selectionBase, expected);
        EXPECT_EQ(controller.value().selectionExtent, expected);
    }

    // The centre of the object at `position`, in viewport coordinates.
    QPoint objectCentre(int position)
    {
        // The horizontal centre is midway between the caret's left edge in front of the object and
        // behind it, so both positions must be on the same line. The vertical one comes from the
        // text line in document coordinates, which match the viewport only while the editor is not
        // scrolled.
        QTextCursor at(editor.document());
        at.setPosition(position);
        const QRect before = editor.cursorRect(at);
        at.setPosition(position + 1);
        const QRect after = editor.cursorRect(at);
        const QTextBlock block = editor.document()->findBlock(position);
        const QTextLine line = block.layout()->lineForTextPosition(position - block.position());
        const int top = int(block.layout()->position().y() + line.y());
        return QPoint((before.left() + after.left()) / 2, top + int(line.height() / 2));
    }

    QTemporaryDir dir;
    InlineAttachment photo;
    QStringList taps;
    // The secondary-click handler is passed first and the tap handler second. Both record the file
    // name and the image's ordinal, such as "tap photo.png#1".
    InlineImageController controller {
        [this](const InlineAttachment& a, int k) {
            taps << u"menu "_s + a.file.name + u'#' + QString::number(k);
        },
        [this](const InlineAttachment& a, int k) {
            taps << u"tap "_s + a.file.name + u'#' + QString::number(k);
        },
    };
    // Declared after the controller it points to, so it is destroyed first.
    InlineImageTextEdit editor;
    QList<InlineAttachment> removed;
    int userEdits = 0;
};

TEST_F(InlineImageTextEditTest, TypedKeysBecomeTheControllersValue)
{
    QTest::keyClicks(&editor, u"ab"_s);
    key(Qt::Key_Return);
    QTest::keyClicks(&editor, u"c"_s);
    EXPECT_EQ(controller.text(), u"ab\nc"_s);
    expectCaret(4);
    // Shift+Enter makes Qt's line separator; the value has a plain line break, the document a
    // block.
    key(Qt::Key_Return, Qt::ShiftModifier);
    // Five characters in three blocks: "ab", "c" and an empty one.
    EXPECT_EQ(controller.text(), u"ab\nc\n"_s);
    EXPECT_EQ(editor.document()->blockCount(), 3);
    expectCaret(5);
    key(Qt::Key_Backspace);
    EXPECT_EQ(controller.text(), u"ab\nc"_s);
    key(Qt::Key_Left, Qt::ShiftModifier);
    EXPECT_EQ(controller.value().selectionBase, 4);
    EXPECT_EQ(controller.value().selectionExtent, 3);
    // a, b, Return, c, Shift+Return, Backspace and Shift+Left: seven signals, the last for a
    // change of selection alone.
    EXPECT_EQ(userEdits, 7);

    // An emoji committed by the input method is drawn enlarged.
    key(Qt::Key_End);
    inputMethod(QString(), 0, u"\U0001F44D"_s);
    EXPECT_EQ(controller.text(), u"ab\nc\U0001F44D"_s);
    // The emoji takes two UTF-16 units, so the caret moves from 4 to 6.
    expectCaret(6);
    EXPECT_EQ(formatAt(4).intProperty(QTextFormat::FontPixelSize), 25);
    // An integer property that was never set reads as 0, so this means the "c" keeps the ordinary
    // size.
    EXPECT_EQ(formatAt(3).intProperty(QTextFormat::FontPixelSize), 0);
    // Typing behind it is plain again, not the emoji's size.
    QTest::keyClicks(&editor, u"d"_s);
    EXPECT_EQ(formatAt(6).intProperty(QTextFormat::FontPixelSize), 0);
}

TEST_F(InlineImageTextEditTest, TheTokenIsOneObjectTheCaretNeverEnters)
{
    typeText(u"[狗头]"_s);
    EXPECT_EQ(controller.text(), u"[狗头]"_s);
    // The token is four characters in the value and still four in the document, where the first
    // has become the object character. Equal lengths let positions in the value and the document
    // be used interchangeably.
    EXPECT_EQ(documentLength(), 4);
    EXPECT_EQ(editor.document()->characterAt(0), QChar::ObjectReplacementCharacter);
    EXPECT_EQ(objectTypeAt(0), InlineImageTextObjects::kStickerObject);
    expectCaret(4);

    key(Qt::Key_Left);
    expectCaret(0);
    key(Qt::Key_Right);
    expectCaret(4);
    key(Qt::Key_Home);
    // A single step extends the selection over all four characters, since a position inside the
    // token is not allowed.
    key(Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(editor.textCursor().anchor(), 0);
    EXPECT_EQ(editor.textCursor().position(), 4);
    EXPECT_EQ(controller.value().selectionExtent, 4);

    // A click on the token's hidden characters lands behind it (right of the caret).
    key(Qt::Key_Home);
    // A cursor of its own, used to find the spot; it does not move the editor's caret.
    QTextCursor inside(editor.document());
    inside.setPosition(2);
    const QRect box = editor.cursorRect(inside);
    QTest::mouseClick(editor.viewport(), Qt::LeftButton, {}, box.center());
    expectCaret(4);

    // Backspace behind it takes it whole, in one stored change.
    QSignalSpy changes(&controller, &ChangeNotifier::changed);
    key(Qt::Key_Backspace);
    EXPECT_EQ(controller.text(), QString());
    EXPECT_EQ(documentLength(), 0);
    expectCaret(0);
    EXPECT_EQ(changes.count(), 1);

    // Delete in front of it, too.
    typeText(u"[狗头]x"_s);
    key(Qt::Key_Home);
    key(Qt::Key_Delete);
    EXPECT_EQ(controller.text(), u"x"_s);
    EXPECT_EQ(editor.toPlainText(), u"x"_s);
    expectCaret(0);
}

TEST_F(InlineImageTextEditTest, AThumbnailShowsItsPictureOnceTheWorkerDecodedIt)
{
    typeText(u"样衣"_s);
    ASSERT_TRUE(controller.insertAttachmentAtCursor(photo));
    auto* objects = editor.findChild<InlineImageTextObjects*>();
    ASSERT_TRUE(objects);
    // The paint after the insert only asks; the picture arrives from the worker and repaints.
    ASSERT_TRUE(test::runUntil([&] {
        editor.viewport()->repaint();
        const auto image = objects->thumbImage(photo.file.path, photo.aspect);
        return image && !image->isNull();
    }));
    test::renderToGallery(editor, u"composer_inline_thumbnail"_s);
}

TEST_F(InlineImageTextEditTest, BackspaceBehindAThumbnailHandsTheImageToTheHost)
{
    QTest::keyClicks(&editor, u"x"_s);
    ASSERT_TRUE(controller.insertAttachmentAtCursor(photo));
    // The image gets a line to itself: "x", a break, the placeholder at 2 and another break, with
    // the caret behind them at 4.
    EXPECT_EQ(controller.text(), u"x\n\uFFFC\n"_s);
    EXPECT_EQ(documentLength(), 4);
    EXPECT_EQ(objectTypeAt(2), InlineImageTextObjects::kThumbObject);
    EXPECT_EQ(formatAt(2).stringProperty(InlineImageTextObjects::kPathProperty), photo.file.path);
    expectCaret(4);

    // Moves from the new line to the spot right behind the image, so that Backspace takes the
    // placeholder and not the line break.
    key(Qt::Key_Left);
    expectCaret(3);
    key(Qt::Key_Backspace);
    EXPECT_EQ(controller.text(), u"x\n\n"_s);
    expectCaret(2);
    // Filled by the fixture's host handler, so this covers the way from the key press through
    // userEdited to syncAfterEdit.
    ASSERT_EQ(removed.size(), 1);
    EXPECT_TRUE(removed[0].sameAs(photo));
    EXPECT_TRUE(controller.attachments().isEmpty());
    EXPECT_EQ(editor.document()->toRawText().count(QChar::ObjectReplacementCharacter), 0);
}

TEST_F(InlineImageTextEditTest, ThumbnailTapsReachTheControllersHandlers)
{
    controller.insertAttachmentAtCursor(photo);
    controller.insertAttachmentAtCursor(photo);
    // Placeholders sit at 0 and 2 and have the ordinals 0 and 1. The assertion is fatal because
    // the points below are computed from these positions.
    ASSERT_EQ(controller.text(), u"\uFFFC\n\uFFFC\n"_s);
    const QPoint second = objectCentre(2);
    EXPECT_EQ(editor.thumbOrdinalAt(second), 1);
    EXPECT_EQ(editor.thumbOrdinalAt(objectCentre(0)), 0);
    const int before = caret();
    QTest::mouseClick(editor.viewport(), Qt::LeftButton, {}, second);
    QTest::mouseClick(editor.viewport(), Qt::RightButton, {}, objectCentre(0));
    EXPECT_EQ(taps, (QStringList { u"tap photo.png#1"_s, u"menu photo.png#0"_s }));
    // A click on a thumbnail goes to its handler and leaves the caret where it was.
    EXPECT_EQ(caret(), before);
}

TEST_F(InlineImageTextEditTest, PreeditIsTheComposingRangeAndTheTokenFormsOnCommit)
{
    // Composing the token itself: Qt keeps the preedit outside the document, the value holds it as
    // composing.
    inputMethod(u"[狗头]"_s, 4);
    // The numbers are selection base and extent, then the start and end of the composing range;
    // -1, -1 below means that nothing is being composed.
    EXPECT_EQ(controller.value(), (TextEditingValue { u"[狗头]"_s, 4, 4, 0, 4 }));
    EXPECT_EQ(documentLength(), 0);
    const ComposerTextSpan composing = controller.buildTextSpan();
    ASSERT_EQ(composing.children.size(), 1);
    EXPECT_EQ(composing.children[0].kind, ComposerSpanKind::Composing);

    inputMethod(QString(), 0, u"[狗头]"_s);
    EXPECT_EQ(controller.value(), (TextEditingValue { u"[狗头]"_s, 4, 4, -1, -1 }));
    EXPECT_EQ(objectTypeAt(0), InlineImageTextObjects::kStickerObject);
    EXPECT_EQ(caret(), 4);

    // Composing behind the token leaves it whole; the caret follows the preedit's cursor.
    inputMethod(u"ni"_s, 1);
    // The preedit starts behind the token at 4 and its cursor is at 1, which gives caret 5 and
    // composing range 4 to 6. The document still has only the token's four characters.
    EXPECT_EQ(controller.value(), (TextEditingValue { u"[狗头]ni"_s, 5, 5, 4, 6 }));
    EXPECT_EQ(documentLength(), 4);
    inputMethod(QString(), 0, u"你"_s);
    EXPECT_EQ(controller.value(), (TextEditingValue { u"[狗头]你"_s, 5, 5, -1, -1 }));
    EXPECT_EQ(caret(), 5);

    // A commit that forms a token while the next preedit starts: the token is written, the preedit
    // kept.
    inputMethod(u"ni"_s, 2, u"[狗头]"_s);
    // The parts are 4 + 1 + 4 characters of committed text and 2 of preedit: the second token
    // starts at 5, the composing range is 9 to 11 and the caret is at 11.
    EXPECT_EQ(controller.value(), (TextEditingValue { u"[狗头]你[狗头]ni"_s, 11, 11, 9, 11 }));
    EXPECT_EQ(objectTypeAt(5), InlineImageTextObjects::kStickerObject);
    EXPECT_EQ(editor.textCursor().block().layout()->preeditAreaText(), u"ni"_s);
    // What the editor reads back, preedit included, must equal the stored value; a difference
    // would mean that the two had drifted apart.
    EXPECT_EQ(editor.editorValue(), controller.value());
    inputMethod(QString(), 0, u"好"_s);
    EXPECT_EQ(controller.value(), (TextEditingValue { u"[狗头]你[狗头]好"_s, 10, 10, -1, -1 }));
}

TEST_F(InlineImageTextEditTest, PreeditOverPartOfATokenShowsCharactersUntilCommitted)
{
    QTest::keyClicks(&editor, u"a["_s);
    inputMethod(u"狗头]"_s, 3);
    // Two characters are in the document and three in the preedit, so the composing range is 2 to
    // 5 although the token would begin at 1.
    EXPECT_EQ(controller.value(), (TextEditingValue { u"a[狗头]"_s, 5, 5, 2, 5 }));
    // The composing range overlaps the token: no picture yet, the "[" in the document is a plain
    // character.
    EXPECT_EQ(editor.document()->toRawText(), u"a["_s);
    EXPECT_EQ(objectTypeAt(1), 0);
    // The kinds are compared as strings so that a mismatch prints both whole lists.
    QStringList kinds;
    for (const ComposerSpan& s : controller.buildTextSpan().children)
        kinds << QString::number(int(s.kind));
    EXPECT_EQ(kinds,
        (QStringList { QString::number(int(ComposerSpanKind::Plain)),
            QString::number(int(ComposerSpanKind::Composing)) }));

    // An edit just after composition is not widened, and the token forms.
    inputMethod(QString(), 0, u"狗头]"_s);
    EXPECT_EQ(controller.value(), (TextEditingValue { u"a[狗头]"_s, 5, 5, -1, -1 }));
    EXPECT_EQ(objectTypeAt(1), InlineImageTextObjects::kStickerObject);
    EXPECT_EQ(documentLength(), 5);
    EXPECT_EQ(caret(), 5);
}

TEST_F(InlineImageTextEditTest, HostChangesAreWrittenIntoTheDocument)
{
    // Counts what the editor reports as the user's own edits, which writing a host's change into
    // the document must not add to.
    QSignalSpy edits(&editor, &InlineImageTextEdit::userEdited);
    controller.restoreDraft(TextEditingValue { u"a[狗头]\U0001F600\n\r"_s, 1, 1, -1, -1 }, {});
    EXPECT_EQ(editor.editorValue().text, controller.text());
    EXPECT_EQ(objectTypeAt(1), InlineImageTextObjects::kStickerObject);
    EXPECT_EQ(formatAt(5).intProperty(QTextFormat::FontPixelSize), 25);
    // The text ends in two line-break characters, yet only one of them starts a new block.
    EXPECT_EQ(editor.document()->blockCount(), 2);
    expectCaret(1);
    EXPECT_EQ(edits.count(), 0);
    // A cursor set through the editor's API outside any event is proposed once control returns.
    QTextCursor inside(editor.document());
    // Position 3 is inside the token, which spans 1 to 5, so the caret ends up behind it at 5. The
    // move is counted as one user edit.
    inside.setPosition(3);
    editor.setTextCursor(inside);
    QCoreApplication::processEvents();
    expectCaret(5);
    EXPECT_EQ(edits.count(), 1);
    controller.clear();
    EXPECT_EQ(documentLength(), 0);
    EXPECT_EQ(edits.count(), 1);

    // A pasted placeholder pairs with the first image; the one behind it draws nothing.
    controller.insertAttachmentAtCursor(photo);
    // Puts the caret in front of the image, so the pasted placeholder comes first and takes over
    // the pairing with the only attachment.
    key(Qt::Key_Home, Qt::ControlModifier);
    QGuiApplication::clipboard()->setText(u"\uFFFC"_s);
    key(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(controller.text(), u"\uFFFC\uFFFC\n"_s);
    EXPECT_EQ(objectTypeAt(0), InlineImageTextObjects::kThumbObject);
    EXPECT_EQ(objectTypeAt(1), 0);
    EXPECT_EQ(controller.attachments().size(), 1);
}

TEST_F(InlineImageTextEditTest, CopyGivesTheTextAndPasteTakesPlainLines)
{
    typeText(u"a[狗头]b"_s);
    key(Qt::Key_A, Qt::ControlModifier);
    key(Qt::Key_C, Qt::ControlModifier);
    // The document holds an object character for the token, but the clipboard gets its written
    // form.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), u"a[狗头]b"_s);

    // Drops the selection of the whole text, which the paste would otherwise replace.
    key(Qt::Key_End);
    QGuiApplication::clipboard()->setText(u"x\r\ny"_s);
    key(Qt::Key_V, Qt::ControlModifier);
    // The carriage return and line feed become one break, so three characters are added to six and
    // the caret lands at 9.
    EXPECT_EQ(controller.text(), u"a[狗头]bx\ny"_s);
    expectCaret(9);
}

TEST(InlineImageTextObjectsTest, TheStickerDrawsTheBuiltInPicture)
{
    InlineImageTextObjects objects;
    QTextCharFormat format;
    format.setObjectType(InlineImageTextObjects::kStickerObject);
    QImage canvas(100, 100, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    {
        QPainter painter(&canvas);
        // No document is passed: the format's object type alone picks what is drawn.
        objects.drawObject(&painter, QRectF(0, 0, 100, 100), nullptr, 0, format);
    }
    // The missing-asset tile fills its whole rounded square; the picture leaves the top edge clear.
    EXPECT_EQ(qAlpha(canvas.pixel(50, 3)), 0);
    EXPECT_EQ(qAlpha(canvas.pixel(50, 46)), 255);
}

TEST(InlineImageTextObjectsTest, ThumbnailsAreDecodedOffThePaintAndLetGoByRetain)
{
    QTemporaryDir dir;
    const QString photo = dir.filePath(u"photo.png"_s);
    const QString other = dir.filePath(u"other.png"_s);
    // Both files have 1600 / 1000 = 1.6 as their aspect ratio, the value asked for below. Each is
    // closed at the end of its turn, so it is complete before it is decoded.
    for (const QString& path : { photo, other }) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(test::pngBytes(QSize(1600, 1000), Qt::red));
    }
    InlineImageTextObjects objects;
    int decoded = 0;
    QObject::connect(&objects, &InlineImageTextObjects::thumbDecoded, [&] { ++decoded; });
    QTextCharFormat format;
    format.setObjectType(InlineImageTextObjects::kThumbObject);
    format.setProperty(InlineImageTextObjects::kPathProperty, photo);
    format.setProperty(InlineImageTextObjects::kAspectProperty, 1.6);
    // A picture box of 160 * 1.6 = 256 with 6 added to its width, the outer size of such a
    // thumbnail.
    QImage canvas(262, 160, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    // The painter lives only for the call, so the canvas can be read as soon as it returns.
    const auto draw = [&] {
        QPainter painter(&canvas);
        objects.drawObject(&painter, QRectF(0, 0, 262, 160), nullptr, 0, format);
    };

    // The first paint only starts the decode and shows the ground.
    draw();
    EXPECT_FALSE(objects.thumbImage(photo, 1.6));
    EXPECT_EQ(decoded, 0);
    ASSERT_TRUE(test::runUntil([&] { return decoded == 1; }));
    const auto image = objects.thumbImage(photo, 1.6);
    ASSERT_TRUE(image && !image->isNull());
    // The 1600-pixel source is scaled down while decoding, to at most 512: twice the 256 units
    // shown.
    EXPECT_LE(image->width(), 2 * 256);
    draw();
    // The middle of the 262 by 160 canvas now shows the picture's red and no longer the ground.
    EXPECT_EQ(canvas.pixelColor(131, 80), QColor(Qt::red));

    // A file let go while it decodes drops its late result.
    EXPECT_FALSE(objects.thumbImage(other, 1.6));
    objects.retain({ photo });
    // Both steps are needed before the count is checked: the worker must have finished, and
    // whatever it posted must have had its turn in the event loop. Otherwise the count could still
    // be 1 just because the result was on its way.
    ASSERT_TRUE(workerPool()->waitForDone(10000));
    QCoreApplication::processEvents();
    EXPECT_EQ(decoded, 1);
    EXPECT_FALSE(objects.thumbImage(other, 1.6)) << "asked again, it decodes again";
}

} // namespace
} // namespace pelican
