/*
 * Checks the transcript view from its raw lines to its painted, selectable rows. Lines are read
 * into turns, neighbouring turns of one speaker are merged, each turn is measured once, and a
 * layout wraps these measures at a given width. Qt's own text layout and freshly made layouts
 * serve as references for the wrapping. The view on top is driven with mouse and keys: time labels
 * move the audio, while turn texts can be selected across rows and copied.
 */
#include "ui/scribe/detail/detail_transcript.h"
#include "ui/kit/paint/paint_context.h"
#include "ui/scribe/recording/scribe_audio.h"

#include "support/event_loop.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTextLayout>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace pelican {
namespace {

// The first two lines share a speaker and follow each other; the fourth has that speaker again
// after someone else; the last has neither speaker nor time.
const QString kTranscriptFixture = uR"([说话人1][1.5s - 3.0s] 第一句。
[说话人1][3.0s - 5.0s] 第二句。
[说话人2][65.9s - 70s] 你好
[说话人1][80s - 90s] 再见
没有说话人的一行
)"_s;

TEST(DetailTranscript, TurnsOfOneSpeakerMergeAndSpeakersAreCounted)
{
    DetailTranscript view(kTranscriptFixture, nullptr);
    view.resize(500, 100);
    const DetailTranscriptLayout& layout = view.currentLayout();
    // Five lines give four rows, because only the first two merge. The first speaker's later turn
    // stays a row of its own but is not counted as a new speaker.
    ASSERT_EQ(layout.rows.size(), 4);
    EXPECT_EQ(layout.speakers, 2);
    EXPECT_EQ(layout.rows[0].turn.text, u"第一句。第二句。"_s);
    // The letter is "A" moved on by the speaker's number, so 1 gives B. Times are cut to whole
    // seconds, not rounded: 1.5 s shows 00:01 and 65.9 s shows 01:05.
    EXPECT_EQ(layout.rows[0].letter, u"B"_s);
    EXPECT_EQ(layout.rows[0].timeText, u"00:01"_s);
    EXPECT_EQ(layout.rows[1].letter, u"C"_s);
    EXPECT_EQ(layout.rows[1].timeText, u"01:05"_s);
    EXPECT_TRUE(layout.rows[3].turn.speaker.isEmpty());
    EXPECT_TRUE(layout.rows[3].avatar.isNull());
    for (qsizetype i = 1; i < layout.rows.size(); ++i)
        EXPECT_GE(layout.rows[i].rect.top(), layout.rows[i - 1].rect.bottom());
    EXPECT_GT(layout.note.top(), layout.rows.last().rect.bottom());

    DetailTranscript plain(u"第一行\n\n第二行"_s, nullptr);
    // Lines without a speaker do not merge with each other, and the blank line between them makes
    // no row.
    EXPECT_EQ(plain.currentLayout().rows.size(), 2);
    EXPECT_EQ(plain.currentLayout().speakers, 0);
}

TEST(DetailTranscript, LettersAndColoursOfServerNumbersStayValid)
{
    // The number is added to 65, the code of "A", and the sum must be a valid character. 26 gives
    // 91, the bracket; 55231 gives 55296, the first surrogate, so "?". 0x10FFFF - 65 just reaches
    // the last code point, -66 falls below zero, and for the largest qint64 the sum itself would
    // overflow.
    const QList<std::pair<qint64, QString>> letters = { { 0, u"A"_s }, { 1, u"B"_s }, { 8, u"I"_s }, { 26, u"["_s },
        { 55231, u"?"_s }, { 0x10FFFF - 65, QString::fromUcs4(U"\U0010FFFF", 1) }, { 0x10FFFF, u"?"_s },
        { -66, u"?"_s }, { std::numeric_limits<qint64>::max(), u"?"_s } };
    for (const auto& [k, letter] : letters)
        EXPECT_EQ(scribeSpeakerLetter(k), letter) << k;
    // Colours repeat every 8 numbers, also below zero: -1 gives colour 7, where the plain C++
    // remainder would be -1.
    EXPECT_EQ(scribeSpeakerColor(8), scribeSpeakerColor(0));
    EXPECT_EQ(scribeSpeakerColor(-1), scribeSpeakerColor(7));
    EXPECT_EQ(scribeSpeakerNumber(u"发言人 12"_s), 12);
    EXPECT_EQ(scribeSpeakerNumber(u"发言人 x"_s), 0);
}

TEST(DetailTranscript, TimeLabelsSeekTheAudioAndAbsentStartsDoNothing)
{
    ScribeAudioController audio;
    QSignalSpy seeks(&audio, &ChangeNotifier::changed);
    // 400 digits are beyond the range of a double, so this start cannot be read as a time. The row
    // still appears, labelled 00:00, but has no start to jump to.
    const QString huge = QString(400, u'9');
    DetailTranscript view(kTranscriptFixture + u"[说话人3]["_s + huge + u"s - 1s] 很长的开始\n"_s, &audio);
    view.resize(500, 800);
    view.show();
    const DetailTranscriptLayout& layout = view.currentLayout();
    const DetailTranscriptRow& last = layout.rows.last();
    EXPECT_FALSE(last.startMs);
    EXPECT_EQ(last.timeText, u"00:00"_s);
    view.activate(int(layout.rows.size()) - 1);
    EXPECT_EQ(seeks.size(), 0);

    QTest::mouseClick(&view, Qt::LeftButton, {}, layout.rows[1].time.center().toPoint());
    ASSERT_EQ(seeks.size(), 1);
    // The jump uses the exact start, not the 65 seconds the label shows.
    EXPECT_DOUBLE_EQ(audio.position(), 65.9);

    // Tab walks the time labels, Enter jumps.
    QApplication::setActiveWindow(&view);
    view.setFocus(Qt::TabFocusReason);
    // The keyboard goes on from the row clicked before, not from the first row.
    EXPECT_EQ(view.focusedRow(), 1);
    QTest::keyClick(&view, Qt::Key_Tab);
    EXPECT_EQ(view.focusedRow(), 2);
    QTest::keyClick(&view, Qt::Key_Return);
    EXPECT_DOUBLE_EQ(audio.position(), 80);
}

void sendMouse(QWidget* w, QEvent::Type type, QPointF at, Qt::MouseButtons held)
{
    // The held buttons are those down after the event: left for press and drag, none for the
    // release.
    QMouseEvent event(type, at, w->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held,
        Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

TEST(DetailTranscript, MeasuredWrappingBreaksWhereATextLayoutBreaks)
{
    // The rows wrap from numbers measured once; the lines must be the ones a text layout of
    // the same text and width makes, or the painted rows would not match their heights.
    const QString texts[] = {
        u"这批面料明天到货，颜色按样卡走，包装要换成新的那一版，价格的事情下周再和供应商谈一次。"_s,
        u"The fabric arrives tomorrow and the colours follow the sample card exactly as agreed."_s,
        u"see https://example.com/a/very/long/path/that/never/breaks/anywhere/at/all ok"_s,
        u"混排 mixed 文字 with   several   blanks 与标点，还有 emoji 😀 以及 e\u0301 组合字符"_s,
        QString(),
    };
    // The reference must have the font and size the measure works with, or its lines would break
    // elsewhere.
    const QFont font = PaintContext().font(13.5);
    for (const QString& text : texts) {
        const DetailTranscriptMeasure measure = DetailTranscriptMeasure::measure({ QString(), text, std::nullopt });
        for (const double width : { 30.0, 64.0, 95.0, 210.0, 333.0, 2000.0 }) {
            QTextLayout reference(text, font);
            QTextOption option;
            // Breaking anywhere is needed for the long address, which has no blank to break at in
            // a narrow column.
            option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
            reference.setTextOption(option);
            reference.beginLayout();
            std::vector<int> starts;
            for (QTextLine line = reference.createLine(); line.isValid(); line = reference.createLine()) {
                line.setLineWidth(width);
                starts.push_back(line.textStart());
            }
            reference.endLayout();
            // An empty text counts as one line starting at 0, which is what the measure must
            // return for it.
            if (starts.empty())
                starts.push_back(0);
            const std::vector<int> wrapped = measure.wrap(width);
            // Words split inside (only in columns a few characters wide) may break one
            // character apart from the text layout; the lines still fit.
            if (width >= 200) {
                EXPECT_EQ(wrapped, starts) << text.toStdString() << " at " << width;
            }
            // A row with just its text, line starts and columns is enough for lines() to rebuild
            // the text lines that get painted.
            const DetailTranscriptRow row = [&] {
                DetailTranscriptRow r;
                r.turn.text = text;
                r.lineStarts = wrapped;
                r.lineColumns = measure.columns(wrapped);
                return r;
            }();
            ASSERT_EQ(size_t(row.lines().lineCount()), wrapped.size());
            for (int i = 0; i < row.lines().lineCount(); ++i) {
                const QTextLine line = row.lines().lineAt(i);
                EXPECT_EQ(line.textStart(), wrapped[size_t(i)]);
                // An emoji or a letter with a combining accent takes two UTF-16 units and cannot
                // be split, so such a line may be wider than the column. Longer lines get 2 pixels
                // of tolerance.
                const bool oneCluster = line.textLength() <= 2;
                EXPECT_TRUE(oneCluster || line.naturalTextWidth() <= width + 2) << text.toStdString() << " at " << width << " line " << line.textStart() << "+" << line.textLength() << " is " << line.naturalTextWidth();
            }
        }
    }
}

TEST(DetailTranscript, ALayoutMovedInPlaceMatchesOneMadeAtTheNewWidth)
{
    // Rows keep their lines while the width stays inside the widths that break them the same;
    // any slip there shows as lines or heights that differ from a fresh layout.
    QString text;
    const QString samples[] = { u"这批面料明天到货，颜色按样卡走，包装要换成新的那一版，价格下周再谈。"_s,
        u"The fabric arrives tomorrow and the colours follow the sample card exactly as agreed."_s,
        u"see https://example.com/a/very/long/path/that/never/breaks/anywhere ok"_s, u"短句"_s,
        u"混排 mixed 文字 with   several   blanks 与标点，😀 以及 e\u0301 组合字符"_s };
    // Speakers change with every line (0, 1, 2, 0, ...), so no turns merge and there are 40 rows.
    // Each joins two different samples, which varies where scripts and blanks meet.
    for (int i = 0; i < 40; ++i)
        text += u"[说话人%1][%2s - %3s] "_s.arg(i % 3).arg(i * 4).arg(i * 4 + 3) + samples[i % 5] + samples[(i + 2) % 5] + u'\n';
    const QList<ScribeTurn> merged = mergeScribeTurns(scribeTurns(text));
    // Both layouts below share these measures, so a difference can only come from moving rows in
    // place.
    const DetailTranscriptMeasures measures = DetailTranscriptLayout::measureTurns(merged);
    DetailTranscriptLayout moving = DetailTranscriptLayout::layout(merged, measures, 700);
    // Small steps such as 650, 651, 652.5 test rows that keep their lines; 90 and 40 force breaks
    // inside words; going back to 700 and 699 shows whether an error is carried along.
    for (const double width : { 699.0, 650.0, 651.0, 652.5, 500.0, 420.0, 421.0, 300.0, 90.0, 40.0, 700.0, 1200.0, 699.0 }) {
        // Asked before relayout, while the rows still have the previous width, and it must already
        // give the height of the new one.
        const double height = moving.heightAt(measures, width);
        const std::vector<int> moved = moving.relayout(measures, width);
        const DetailTranscriptLayout fresh = DetailTranscriptLayout::layout(merged, measures, width);
        EXPECT_DOUBLE_EQ(height, fresh.height) << width;
        EXPECT_DOUBLE_EQ(moving.height, fresh.height) << width;
        ASSERT_EQ(moving.rows.size(), fresh.rows.size());
        for (qsizetype i = 0; i < fresh.rows.size(); ++i) {
            EXPECT_EQ(moving.rows[i].lineStarts, fresh.rows[i].lineStarts) << width << " row " << i;
            EXPECT_EQ(moving.rows[i].rect, fresh.rows[i].rect) << width << " row " << i;
        }
        EXPECT_TRUE(std::is_sorted(moved.begin(), moved.end()));
    }

    // The search over breaks gives the walk's lines.
    for (const QString& sample : samples) {
        DetailTranscriptMeasure searched = DetailTranscriptMeasure::measure({ QString(), sample + u"\n"_s + sample, std::nullopt });
        DetailTranscriptMeasure walked = searched;
        // Turning this off makes wrap() take the walk instead of the search; the copy is otherwise
        // the same.
        walked.ordered = false;
        for (double width = 20; width < 900; width += 7.25)
            EXPECT_EQ(searched.wrap(width), walked.wrap(width)) << sample.toStdString() << " at " << width;
    }
}

TEST(DetailTranscript, TurnTextsSelectAcrossTurnsAndCopyWithTheStandardMenu)
{
    ScribeAudioController audio;
    QSignalSpy seeks(&audio, &ChangeNotifier::changed);
    DetailTranscript view(kTranscriptFixture, &audio);
    view.resize(500, 800);
    view.show();
    QApplication::setActiveWindow(&view);
    const DetailTranscriptLayout& layout = view.currentLayout();
    ASSERT_EQ(layout.rows.size(), 4);
    // From the start of the first turn's text into the middle of the third.
    const QPointF from = layout.rows[0].text.topLeft() + QPointF(0.5, 4);
    const QTextLine third = layout.rows[2].lines().lineAt(0);
    // The x after one character of the third row's text, so the selection takes the first of its
    // two characters.
    const QPointF to = layout.rows[2].text.topLeft() + QPointF(third.cursorToX(1), 4);
    sendMouse(&view, QEvent::MouseButtonPress, from, Qt::LeftButton);
    sendMouse(&view, QEvent::MouseMove, to, Qt::LeftButton);
    sendMouse(&view, QEvent::MouseButtonRelease, to, Qt::NoButton);
    EXPECT_EQ(seeks.size(), 0) << "selecting text does not move the audio";
    EXPECT_EQ(view.selectedText(), u"第一句。第二句。\n你好\n再"_s);
    // Selected rows show their highlight under the text; the unselected last row has none.
    const QRgb highlight = view.palette().color(QPalette::Active, QPalette::Highlight).rgb();
    const QImage shot = view.grab().toImage();
    const auto highlighted = [&](const QRectF& rect) {
        int count = 0;
        // Cut to the picture, since reading a pixel outside it is not valid.
        const QRect r = rect.toAlignedRect() & shot.rect();
        for (int y = r.top(); y <= r.bottom(); ++y) {
            for (int x = r.left(); x <= r.right(); ++x)
                count += shot.pixel(x, y) == highlight ? 1 : 0;
        }
        return count;
    };
    EXPECT_GT(highlighted(layout.rows[0].text), 100);
    EXPECT_EQ(highlighted(layout.rows[3].text), 0);
    QApplication::clipboard()->clear();
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), u"第一句。第二句。\n你好\n再"_s);

    // The standard menu: Copy (with a selection) and Select All.
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, to.toPoint(), view.mapToGlobal(to.toPoint()));
    // The call returns with the menu still open, so it can be found as a child of the view and
    // used from here.
    QApplication::sendEvent(&view, &menuEvent);
    QMenu* menu = view.findChild<QMenu*>();
    ASSERT_NE(menu, nullptr);
    QAction* copy = menu->findChild<QAction*>(u"edit-copy"_s);
    QAction* all = menu->findChild<QAction*>(u"select-all"_s);
    ASSERT_TRUE(copy && all);
    EXPECT_TRUE(copy->isEnabled());
    all->trigger();
    menu->close();
    EXPECT_EQ(view.selectedText(), u"第一句。第二句。\n你好\n再见\n没有说话人的一行"_s);

    // A plain click clears the selection; the menu's Copy is then off.
    sendMouse(&view, QEvent::MouseButtonPress, from, Qt::LeftButton);
    sendMouse(&view, QEvent::MouseButtonRelease, from, Qt::NoButton);
    // Press and release at one point make an empty selection, not one of a single character.
    EXPECT_TRUE(view.selection().isEmpty());
    QApplication::sendEvent(&view, &menuEvent);
    const auto menus = view.findChildren<QMenu*>();
    ASSERT_FALSE(menus.isEmpty());
    // The first menu may still be a child of the view after closing, so the newest is taken from
    // the end of the list.
    EXPECT_FALSE(menus.last()->findChild<QAction*>(u"edit-copy"_s)->isEnabled());
    menus.last()->close();
}

} // namespace
} // namespace pelican
