/*
 * Drives the scribe question page, its streamed answer view, the meeting form, the time sheet and
 * the voice ball with synthetic input and checks what they show. The page tests route fake
 * replies, act on the widgets, wait with runUntil for the controller and then call flush() or
 * advance the clock so the widgets catch up before they are read. The answer view tests need no
 * server: they grow one ScribeQaMarkdown through extend() and compare it with another built at
 * once from the same text, by paragraph texts, geometry or pixels. Widget addresses are compared
 * too, to prove that finished parts were kept and not rebuilt.
 */
#include "core/json_object.h"
#include "core/json_read.h"
#include "core/spawn.h"
#include "model/markdown/md_block_parser.h"
#include "scribe/scribe_qa_controller.h"
#include "ui/kit/controls/mobile_settings_switch.h"
#include "ui/kit/text/selection_area.h"
#include "ui/markdown/span_text_view.h"
#include "ui/scribe/booking/scribe_meeting_form_page.h"
#include "ui/scribe/booking/scribe_meeting_time_sheet.h"
#include "ui/scribe/booking/scribe_people_picker.h"
#include "ui/scribe/booking/scribe_voice_compose_view.h"
#include "ui/scribe/common/scribe_touch.h"
#include "ui/scribe/qa/scribe_qa_page.h"
#include "ui/scribe/qa/scribe_qa_table_layout.h"
#include "ui/scribe/recording/scribe_audio.h"
#include "ui/scribe/recording/scribe_ui_fixture.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <numeric>

using namespace Qt::Literals::StringLiterals;

namespace pelican {
namespace {

using test::FakeHttpReply;

// Typed as keystrokes (QTest's key clicks take ASCII only).
void typeText(QWidget* target, const QString& text)
{
    // The key code is 0 and the character travels in the event's text, which is what a line edit
    // inserts, so Chinese text works as well as ASCII. Unlike setText(), this takes the path of a
    // user's edit, including the length limit. sendEvent() delivers at once, so the field is up to
    // date on return.
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(target, &release);
    }
}

// Shared ground for the page, sheet and voice tests, and the base of the form tests. Players made
// by the factory report into `players`, and links the page opens land in `opened`, so a test can
// check both without real media or a browser.
class ScribeBookingTest : public test::ScribeUiFixture {
protected:
    ScribeBookingTest()
    {
        setScribeAudioPlayerFactory([this] { return std::make_unique<test::FakeScribePlayer>(players); });
    }
    // Drops the lambda that holds this; a player asked for after the fixture's end would otherwise
    // reach into a destroyed object.
    ~ScribeBookingTest() override { setScribeAudioPlayerFactory({}); }

    void history(const QByteArray& messages)
    {
        // A later call replaces the route, which the retry test relies on: its first load fails
        // and the next one finds this reply.
        server.route("POST", test::kScribeAiPath + u"qa/history"_s, test::scribeOk(R"({"messages":)" + messages + "}"));
    }
    // Opens a page whose history has already loaded, so call history() or route a failure first.
    // Without `audio` the page has no audio bar and its chips cannot be tapped.
    std::unique_ptr<ScribeQaPage> qaPage(std::optional<QString> audio = std::nullopt)
    {
        ScribeQaPage::Inputs in;
        in.recordId = 5;
        in.title = u"周会"_s;
        in.audioUrl = audio;
        // Long enough to hold the latest moment a test plays, 1:02:03, which is 3723 seconds.
        in.audioDurationSeconds = 4000;
        // Records the address and reports success in place of opening a browser. The lambda holds
        // the fixture, so the page must not outlive the test.
        in.launcher = [this](QUrl url) -> Task<bool> {
            opened.append(url);
            co_return true;
        };
        auto page = std::make_unique<ScribeQaPage>(runtime->client(), in);
        page->resize(420, 700);
        page->show();
        // A non-void function cannot use ASSERT, so a load that never ends is noted as a failure
        // and the page is returned all the same.
        EXPECT_TRUE(test::runUntil([&] { return !page->controller()->isLoading(); }));
        page->flush();
        return page;
    }
    /// The chip or link of the first answer paragraph holding `text`.
    static std::pair<SpanTextView*, std::optional<MarkdownLinkDescriptor>> linkIn(ScribeQaPage& page, const QString& text)
    {
        // The first match wins. Without one the view is null and the link empty, so callers assert
        // before they use the result. The view belongs to the page: look it up again after the
        // answer has been drawn anew rather than keep it.
        for (SpanTextView* view : page.findChildren<SpanTextView*>()) {
            for (const TextSpan& span : view->spans()) {
                // Chips hold no-break spaces.
                if (QString(span.text).replace(QChar::Nbsp, u' ') == text && span.link)
                    return { view, span.link };
            }
        }
        return { nullptr, std::nullopt };
    }

    // Filled by the fake players; its `seeks` list holds positions in milliseconds.
    std::shared_ptr<test::FakeScribePlayer::Script> players = std::make_shared<test::FakeScribePlayer::Script>();
    // Addresses handed to the launcher, in the order they came.
    QList<QUrl> opened;
};

TEST_F(ScribeBookingTest, QaPageSendsWithEnterAndTheControlFollowsTheInput)
{
    history("[]");
    // The text brings the marker 〔1〕 and the closing event brings the moment it stands for. The
    // anchor is a string here, while the history replies in other tests send a number.
    server.route("POST", test::kScribeAiPath + u"qa/ask"_s,
        FakeHttpReply::sse({ "data:{\"type\":\"text\",\"content\":\"结论〔1〕\"}\n\n",
            "data:{\"type\":\"done\",\"citations\":[{\"anchor\":\"1\",\"mmss\":\"03:25\"}]}\n\n" }));
    auto page = qaPage();
    // An empty field leaves the button without an action, and there is no error to show after a
    // history that loaded empty.
    EXPECT_FALSE(page->sendButton()->hasAction());
    EXPECT_FALSE(page->errorLabel()->isVisible());
    typeText(page->input(), u"结论是？"_s);
    page->flush();
    EXPECT_TRUE(page->sendButton()->hasAction());
    QTest::keyClick(page->input(), Qt::Key_Return);
    page->flush();
    // The field is cleared as soon as the question goes out, without waiting for the answer.
    EXPECT_TRUE(page->input()->text().isEmpty());
    ASSERT_TRUE(test::runUntil([&] { return !page->controller()->isSending(); }));
    page->flush();
    // One row for the question and one for the answer.
    ASSERT_EQ(page->rows().size(), 2);
    const auto [view, chip] = linkIn(*page, u"▶ 03:25"_s);
    ASSERT_TRUE(view);
    // No audio address: the chip shows but does nothing.
    EXPECT_FALSE(view->spans().last().tappable);
    // With no audio address the bar is not even created, which differs from the hidden bar of a
    // page that has one.
    EXPECT_FALSE(page->audioBar());
    EXPECT_TRUE(page->input()->isEnabled());

    // Entry 1 is the answer. Copying writes the moment in place of the marker and sets it off with
    // a space: 结论〔1〕 becomes 结论 ▶ 03:25.
    page->copyEntry(1);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), u"结论 ▶ 03:25"_s);
}

// A click right after typing sends, before the page's next frame: the button is enabled with
// the text, and nothing lies over it where the pointer lands.
TEST_F(ScribeBookingTest, QaPageSendsWithAClickOnTheButtonRightAfterTyping)
{
    history("[]");
    server.route("POST", test::kScribeAiPath + u"qa/ask"_s,
        FakeHttpReply::sse({ "data:{\"type\":\"text\",\"content\":\"三百米\"}\n\n", "data:{\"type\":\"done\"}\n\n" }));
    auto page = qaPage();
    QAbstractButton* send = page->sendButton();
    page->input()->setFocus();
    typeText(page->input(), u"追加了多少？"_s);
    // There is deliberately no flush() between typing and this check: the button has to follow the
    // text itself, not the page's next frame.
    EXPECT_TRUE(send->isEnabled()) << "enabled with the text, not a frame later";
    const QPoint centre = send->rect().center();
    // childAt() gives the topmost child at a point, so a transparent overlay that would swallow
    // the click shows up here as another widget.
    EXPECT_EQ(page->childAt(send->mapTo(page.get(), centre)), send) << "the pointer lands on the button itself";
    QTest::mouseClick(send, Qt::LeftButton, {}, centre);
    // Sending has begun by the time the click returns, so a second click right after it meets a
    // page that is already busy.
    EXPECT_TRUE(page->controller()->isSending());
    ASSERT_TRUE(test::runUntil([&] { return !page->controller()->isSending(); }));
    page->flush();
    ASSERT_EQ(page->controller()->entries().size(), 2);
    EXPECT_EQ(page->controller()->entries()[0].content, u"追加了多少？"_s);
    EXPECT_TRUE(page->input()->text().isEmpty());
    EXPECT_FALSE(send->isEnabled()) << "nothing left to send";
    // Cleared by hand, the button goes off again at once.
    typeText(page->input(), u"x"_s);
    EXPECT_TRUE(send->isEnabled());
    // Typing and deleting one character shows that the button follows the text both ways, again
    // without a frame in between.
    QTest::keyClick(page->input(), Qt::Key_Backspace);
    EXPECT_FALSE(send->isEnabled());
}

TEST_F(ScribeBookingTest, QaTheStreamedAnswerStaysWhenItEndsAndGetsItsChips)
{
    history("[]");
    // Three held chunks. The first ends in a blank line and so finishes its paragraph, the second
    // opens a new paragraph, and the last brings the citation that the first one's marker has been
    // waiting for.
    FakeHttpReply reply = FakeHttpReply::sse({ "data:{\"type\":\"text\",\"content\":\"结论〔1〕。\\n\\n\"}\n\n",
        "data:{\"type\":\"text\",\"content\":\"第二段\"}\n\n",
        "data:{\"type\":\"done\",\"citations\":[{\"anchor\":\"1\",\"mmss\":\"03:25\"}]}\n\n" });
    reply.holdBetweenChunks = true;
    server.route("POST", test::kScribeAiPath + u"qa/ask"_s, reply);
    auto page = qaPage();
    typeText(page->input(), u"结论是？"_s);
    page->flush();
    QTest::keyClick(page->input(), Qt::Key_Return);
    // value(1) gives an empty entry while there is no answer yet, so the lambda can be polled from
    // the start.
    const auto answer = [&] { return page->controller()->entries().value(1).content; };
    // Both conditions matter: the text shows that the chunk was read, and the waiting reply shows
    // that the server holds the next one, so the release() below has something to let go.
    ASSERT_TRUE(test::runUntil([&] { return answer() == u"结论〔1〕。\n\n"_s && server.waiting() == 1; }));
    page->flush();
    ASSERT_EQ(page->rows().size(), 2);
    // A QPointer turns null when its widget is deleted, so the comparison at the end cannot be
    // fooled by a new view at an old address.
    QPointer<ScribeQaMarkdown> streamed = page->rows()[1]->findChild<ScribeQaMarkdown*>();
    ASSERT_TRUE(streamed);
    EXPECT_FALSE(linkIn(*page, u"▶ 03:25"_s).first) << "no moment known yet: the marker shows nothing";
    // An answer can be copied once it has ended; until then its row has no copy button.
    EXPECT_FALSE(page->findChild<QWidget*>(u"scribe-qa-copy"_s));
    server.release();
    ASSERT_TRUE(test::runUntil([&] { return answer().endsWith(u"第二段"_s) && server.waiting() == 1; }));
    page->flush();
    // Lets the closing event through, and with it the citation.
    server.release();
    ASSERT_TRUE(test::runUntil([&] { return !page->controller()->isSending(); }));
    page->flush();
    EXPECT_EQ(page->rows()[1]->findChild<ScribeQaMarkdown*>(), streamed.data()) << "the finished answer is the streamed view";
    QStringList paragraphs;
    for (const SpanTextView* p : streamed->paragraphs())
        paragraphs.append(p->plainText());
    // The chip stands where the marker was, before the full stop. A no-break space joins its sign
    // and its time so that a line cannot break between them.
    EXPECT_EQ(paragraphs, (QStringList { u"结论▶\u00A003:25。"_s, u"第二段"_s }));
    EXPECT_TRUE(linkIn(*page, u"▶ 03:25"_s).first) << "the end's citations make the chip";
    EXPECT_TRUE(page->findChild<QWidget*>(u"scribe-qa-copy"_s));
}

TEST_F(ScribeBookingTest, QaTheListEasesToTheEndIn150Ms)
{
    // Thirty long questions make the list much taller than the page, which leaves a long way to
    // scroll.
    QByteArray messages = "[";
    for (int i = 0; i < 30; ++i)
        messages += R"({"role":"user","content":"问题很长很长很长很长很长很长很长很长很长很长很长很长很长很长"},)";
    messages += R"({"role":"assistant","content":"答"}])";
    history(messages);
    server.route("POST", test::kScribeAiPath + u"qa/ask"_s,
        FakeHttpReply::sse({ "data:{\"type\":\"text\",\"content\":\"新的回答\"}\n\n", "data:{\"type\":\"done\"}\n\n" }));
    auto page = qaPage();
    auto* bar = page->findChild<QScrollArea*>()->verticalScrollBar();
    // Lets the scroll that follows the opening of the page run out, so it cannot mix with the one
    // being measured.
    clock.advance(400);
    ASSERT_GT(bar->maximum(), 200);
    bar->setValue(0);
    typeText(page->input(), u"再问"_s);
    QTest::keyClick(page->input(), Qt::Key_Return);
    ASSERT_TRUE(test::runUntil([&] { return !page->controller()->isSending(); }));
    page->flush();
    // Runs the pending layout before the bar goes back to the top; the scroll then has to cover
    // the whole way from 0.
    QApplication::processEvents();
    bar->setValue(0);
    // The scroll starts two frames after the change and eases out: well past half way at half time.
    clock.advance(32);
    const int end = bar->maximum();
    // 80 ms is just over half of 150, and easing out covers more than half the way by then. The
    // next 80 make 160, past the end of the run, so the bar has to rest exactly on its maximum.
    clock.advance(80);
    EXPECT_GT(bar->value(), end / 2);
    EXPECT_LT(bar->value(), end);
    clock.advance(80);
    EXPECT_EQ(bar->value(), bar->maximum());
}

/// The pixels of two images of one size that differ by more than antialiasing does (an edge
/// drawn under another clip may round one step apart).
int qaPixelsApart(const QImage& a, const QImage& b)
{
    // A count cannot be negative, so images of different sizes fail a comparison with 0 instead of
    // passing unnoticed.
    if (a.size() != b.size())
        return -1;
    int apart = 0;
    for (int y = 0; y < a.height(); ++y) {
        // Each row is read as 32-bit pixels, so both images must be in such a format; the caller
        // converts to RGB32 first.
        const auto* x = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* z = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int i = 0; i < a.width(); ++i) {
            // The channel that differs most decides: 200 against 208 is a step of 8 and passes,
            // 200 against 209 counts as one pixel apart.
            const int step = std::max({ std::abs(qRed(x[i]) - qRed(z[i])), std::abs(qGreen(x[i]) - qGreen(z[i])),
                std::abs(qBlue(x[i]) - qBlue(z[i])) });
            apart += step > 8 ? 1 : 0;
        }
    }
    return apart;
}

TEST_F(ScribeBookingTest, QaAStreamedAnswerLeavesOnScreenWhatItsWidgetsDraw)
{
    // Every frame draws only what it changes: what the window holds must be what the widgets
    // draw afresh, frame after frame, while the answer grows and the list eases after it.
    const struct {
        // Names the case in a failure message through SCOPED_TRACE.
        const char* name;
        QString start;
        // Repeated with its number in place of %1, so no two lines are alike and a line drawn in
        // the wrong place is seen as a difference.
        QString line;
    } cases[] = {
        { "paragraph of many lines", u"先说明交期：\n"_s, u"第%1行 见〔1〕，按 `样卡` 与[纪要](https://x.cn/m/%1) 走\n"_s },
        { "list", QString(), u"- 第%1项 **面料** 已到，辅料预计周五〔1〕\n"_s },
        { "code", u"```\n"_s, u"line %1: 交期 = 下单 + 14 天\n"_s },
        { "table", u"| 项 | 数量 |\n| --- | --- |\n"_s, u"| 面料%1 | `12` 件 |\n"_s },
        { "paragraph of one line", u"先说明交期："_s, u"第%1句 见〔1〕，按 `样卡` 走，**已到** stock confirmed。"_s },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        history("[]");
        QString answer = c.start;
        for (int i = 0; answer.size() < 1400; ++i)
            answer += c.line.arg(i);
        QList<QByteArray> events;
        // Slices of 127 characters take no notice of line ends, so markers, links and table rows
        // arrive cut in two. An answer of exactly 1400 characters would make 12 slices, the last
        // one 3 long.
        for (qsizetype at = 0; at < answer.size(); at += 127) {
            Json event = Json::object();
            event["type"] = "text";
            event["content"] = json::fromQString(answer.mid(at, 127));
            // dump() writes line breaks as escapes. A raw one inside the data would end the field
            // early, since a server-sent event is itself made of lines and closed by a blank one.
            events.append("data:" + QByteArray::fromStdString(event.dump()) + "\n\n");
        }
        events.append("data:{\"type\":\"done\",\"citations\":[{\"anchor\":1,\"mmss\":\"03:25\"}]}\n\n");
        FakeHttpReply reply = FakeHttpReply::sse(events);
        reply.holdBetweenChunks = true;
        server.route("POST", test::kScribeAiPath + u"qa/ask"_s, reply);
        auto page = qaPage();
        typeText(page->input(), u"交期？"_s);
        QTest::keyClick(page->input(), Qt::Key_Return);
        QWidget* viewport = page->findChild<QScrollArea*>()->viewport();
        // Takes the pixels the window already holds and repaints nothing, so a region that an
        // update forgot still shows its old content.
        const auto shown = [&] {
            const QPoint at = viewport->mapTo(page.get(), QPoint());
            return page->screen()->grabWindow(page->winId(), at.x(), at.y(), viewport->width(), viewport->height())
                .toImage()
                .convertToFormat(QImage::Format_RGB32);
        };
        // Makes the widgets paint themselves from scratch over the same rectangle, which gives the
        // picture the screen ought to match.
        const auto drawn = [&] {
            return page->grab(QRect(viewport->mapTo(page.get(), QPoint()), viewport->size()))
                .toImage()
                .convertToFormat(QImage::Format_RGB32);
        };
        // One round for each text chunk; the closing event is the last of the list and is let
        // through after the loop. The first chunk comes without a release, so round 0 skips it.
        for (int frame = 0; frame + 1 < int(events.size()); ++frame) {
            const qsizetype before = page->controller()->entries().value(1).content.size();
            if (frame > 0)
                server.release();
            // The growth of the text tells that this round's chunk has arrived, whatever its size.
            ASSERT_TRUE(test::runUntil([&] { return page->controller()->entries().value(1).content.size() > before; }));
            // 48 ms is three frames. The scroll starts after two and lasts 150 ms, so the list is
            // compared while it is moving.
            clock.advance(48);
            QApplication::processEvents();
            const QImage now = shown();
            ASSERT_FALSE(now.isNull());
            ASSERT_EQ(qaPixelsApart(now, drawn()), 0) << "frame " << frame;
        }
        server.release();
        ASSERT_TRUE(test::runUntil([&] { return !page->controller()->isSending(); }));
        // Well past the scroll's length, so the list stands still at the end of the answer for the
        // checks that follow.
        clock.advance(400);
        QApplication::processEvents();
        EXPECT_EQ(qaPixelsApart(shown(), drawn()), 0) << "ended";
        const QScrollBar* bar = page->findChild<QScrollArea*>()->verticalScrollBar();
        EXPECT_GT(bar->maximum(), 0) << "the answer is longer than the list";
        EXPECT_EQ(bar->value(), bar->maximum());
        // A new width breaks every text anew.
        page->resize(360, 700);
        clock.advance(16);
        QApplication::processEvents();
        EXPECT_EQ(qaPixelsApart(shown(), drawn()), 0) << "narrower";
    }
}

TEST(ScribeQaAnswerView, ACitationChipIsOneBoxAtEveryWidth)
{
    // The moment is a long one with hours, and there is text on both sides, so at some widths the
    // chip falls on a line's end.
    ScribeQaMarkdown view(u"会议上大家讨论了交期的安排〔1〕之后的事项"_s, ScribeQaCitations { { 1, u"1:02:03"_s } }, {});
    view.show();
    SpanTextView* paragraph = view.paragraphs().value(0);
    ASSERT_TRUE(paragraph);
    for (int width = 60; width <= 320; width += 3) {
        // No events run in this loop, so the paragraph is given its size by hand instead of
        // waiting for the layout to do it. A chip split over two lines would count as two code
        // boxes.
        view.resize(width, view.heightForWidth(width));
        paragraph->resize(width, paragraph->heightForWidth(width));
        EXPECT_EQ(paragraph->codeBoxes().size(), 1) << "at " << width;
    }
}

TEST_F(ScribeBookingTest, QaPageStreamsOnceAFrameAndDeepThinkToggles)
{
    history("[]");
    QList<QByteArray> events;
    // Twenty chunks of one character, none of them held, so they can all arrive within a single
    // frame.
    for (int i = 0; i < 20; ++i)
        events.append("data:{\"type\":\"text\",\"content\":\"字\"}\n\n");
    events.append("data:{\"type\":\"done\"}\n\n");
    server.route("POST", test::kScribeAiPath + u"qa/ask"_s, FakeHttpReply::sse(events));
    auto page = qaPage();
    QTest::mouseClick(page->deepButton(), Qt::LeftButton);
    page->flush();
    EXPECT_TRUE(page->deepButton()->isChecked());
    typeText(page->input(), u"问"_s);
    page->flush();
    // Counted after the flush, so drawing the typed text and the toggle is not charged to the
    // answer.
    const int before = page->renderCount();
    QTest::mouseClick(page->sendButton(), Qt::LeftButton);
    ASSERT_TRUE(test::runUntil([&] { return !page->controller()->isSending(); }));
    // A frame may or may not have run by now, hence at most one more. Once 16 ms have passed it
    // must be exactly one: twenty chunks cost a single render and not twenty.
    EXPECT_LE(page->renderCount(), before + 1);
    clock.advance(16);
    EXPECT_EQ(page->renderCount(), before + 1);
    EXPECT_EQ(page->controller()->entries()[1].content, QString(u"字"_s).repeated(20));
    // The thinking time is held as text; with deep think on, an answer that comes at once gives
    // "0".
    EXPECT_EQ(page->controller()->entries()[1].thinkSecs, u"0"_s);
}

TEST_F(ScribeBookingTest, QaChipsPlayTheAudioAndOnlyWebLinksOpen)
{
    // The raw string needs its own delimiter: the link's closing bracket is followed by a quote,
    // and that pair would end a plain raw string in the middle of the JSON.
    history(R"J([{"role":"assistant","content":"见〔1〕与[文档](https://x.cn/d)和[旧](ftp://x.cn/f)","citations":[{"anchor":1,"mmss":"1:02:03"}]}])J");
    auto page = qaPage(u"https://doc.example/stream/9"_s);
    ASSERT_TRUE(page->audioBar());
    // The bar exists because there is an audio address, but it stays hidden until a chip is
    // played.
    EXPECT_FALSE(page->audioBar()->isVisible());
    auto [view, chip] = linkIn(*page, u"▶ 1:02:03"_s);
    ASSERT_TRUE(view && chip);
    QTest::mouseClick(view, Qt::LeftButton, {}, view->linkRect(*chip).center().toPoint());
    EXPECT_TRUE(page->audioBar()->isVisible());
    // The seek follows some time after the click, so it is waited for; the bar itself shows at
    // once.
    ASSERT_TRUE(test::runUntil([&] { return !players->seeks.isEmpty(); }));
    // 1:02:03 is 3600 + 120 + 3 = 3723 seconds, and the player counts in milliseconds.
    EXPECT_EQ(players->seeks.last(), 3723000);

    auto [linkView, web] = linkIn(*page, u"文档"_s);
    ASSERT_TRUE(web);
    QTest::mouseClick(linkView, Qt::LeftButton, {}, linkView->linkRect(*web).center().toPoint());
    // The ftp address still makes a link that can be found and clicked, so the refusal has to come
    // from what the click does and not from the text.
    auto [ftpView, ftp] = linkIn(*page, u"旧"_s);
    ASSERT_TRUE(ftp);
    QTest::mouseClick(ftpView, Qt::LeftButton, {}, ftpView->linkRect(*ftp).center().toPoint());
    // A wrongly opened address could come late through the event loop; draining it first gives
    // that the chance to show in the list.
    test::drainEvents();
    EXPECT_EQ(opened, QList<QUrl> { QUrl(u"https://x.cn/d"_s) });
}

/// The texts of an answer view's paragraphs with their marks ("**bold**", "`code or chip`",
/// "[link]", "*italic*"); a view going on with the paragraph before it joins it on a new line.
QStringList qaParagraphTexts(const ScribeQaMarkdown& view)
{
    QStringList out;
    for (const SpanTextView* p : view.paragraphs()) {
        QString text;
        for (const TextSpan& span : p->spans()) {
            // The first test that fits decides. A chip is drawn as code and is also a link, so
            // asking for code first writes it in backticks; asking for the link first would make
            // it look like an ordinary one.
            text += span.code          ? u'`' + span.text + u'`'
                : span.link            ? u'[' + span.text + u']'
                : span.style.weight >= 700 ? u"**"_s + span.text + u"**"_s
                : span.style.italic    ? u'*' + span.text + u'*'
                                       : span.text;
        }
        if (ScribeQaMarkdown::continuesParagraph(p) && !out.isEmpty())
            out.last() += QChar::LineSeparator + text;
        else
            out.append(text);
    }
    return out;
}

TEST(ScribeQaAnswerView, ReadsOnAsTheAnswerStreams)
{
    // Holds a heading, a paragraph of two lines, a list, a code block with a blank line inside, a
    // table and closing text with marks, so growing it passes through the change from one block
    // kind to the next.
    const QString answer = u"## 交期\n\n第一段**要点**，见〔1〕\n接着一行\n\n- 面料\n- 辅料\n\n```\n代码\n\n还是代码\n```\n\n"
                           u"| 项 | 数 |\n| --- | --- |\n| 布 | 3 |\n\n最后*一段*`码`[文档](https://x.cn)"_s;
    const ScribeQaCitations table { { 1, u"03:25"_s } };
    ScribeQaMarkdown view(QString(), table, {});
    SpanTextView* heading = nullptr;
    // Prefixes of 1, 4, 7 characters and so on end in the middle of marks, fences and table rows.
    // extend() is given the text from its beginning, not the new piece alone.
    for (qsizetype end = 1; end <= answer.size(); end += 3) {
        const QString shown = answer.left(end);
        view.extend(shown);
        test::drainEvents();
        const ScribeQaMarkdown fresh(shown, table, {});
        // The grown view must read like one built from the same prefix at each step, not just at
        // the end. Joining the texts into one string makes a failure print readably, with the
        // prefix length beside it.
        ASSERT_EQ(qaParagraphTexts(view).join(u"¦"_s).toStdString(), qaParagraphTexts(fresh).join(u"¦"_s).toStdString()) << end;
        // The heading and its blank line take 7 characters. The first prefix longer than 10 has
        // 13, so by then the heading is finished and its widget should be the one that stays.
        if (!heading && end > 10)
            heading = view.paragraphs().value(0);
    }
    // Steps of 3 may stop short of the last characters, so the full text is given once more.
    view.extend(answer);
    const ScribeQaMarkdown whole(answer, table, {});
    EXPECT_EQ(qaParagraphTexts(view), qaParagraphTexts(whole));
    // What lay before a finished blank line was drawn once.
    EXPECT_EQ(view.paragraphs().value(0), heading);
}

TEST(ScribeQaAnswerView, OneLongParagraphListOrCodeBlockIsReadOnNotAgain)
{
    const struct {
        const char* name;
        QString start;
        QString line;
        // What follows the repeated lines; in the code and table cases it also closes the block
        // and goes on with a paragraph.
        QString end;
    } cases[] = {
        { "paragraph", u"先说明**交期**：\n"_s, u"第%1行 见〔1〕，按 `样卡` 与[纪要](https://x.cn/m) 走\n"_s, u"完"_s },
        { "list", QString(), u"- 第%1项 **面料** 到货\n"_s, u"- 末项"_s },
        { "code", u"```\n"_s, u"行 %1 = 交期 + 14\n"_s, u"```\n\n结语"_s },
        { "table", u"| 项 | 数量 |\n| --- | --- |\n"_s, u"| 面料%1 | `12` 件 |\n"_s, u"\n结语"_s },
    };
    const ScribeQaCitations table { { 1, u"03:25"_s } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QString answer = c.start;
        ScribeQaMarkdown view(answer, table, {});
        SpanTextView* first = nullptr;
        for (int i = 0; i < 60; ++i) {
            // The extra half line is shown but not kept in `answer`, so the next frame does not
            // simply continue the last one: the open line has to be taken back and read again.
            answer += c.line.arg(i);
            // Half a line more: the frame ends mid-line.
            view.extend(QString(answer + u"半"_s));
            // Taken at the third line, early enough for the other 57 to test whether the first
            // part is left alone.
            if (i == 2)
                first = view.paragraphs().value(0);
        }
        answer += c.end;
        view.extend(answer);
        ASSERT_TRUE(first);
        EXPECT_EQ(view.paragraphs().value(0), first) << "the first lines were drawn once";
        const ScribeQaMarkdown whole(answer, table, {});
        EXPECT_EQ(qaParagraphTexts(view).join(u"¦"_s).toStdString(), qaParagraphTexts(whole).join(u"¦"_s).toStdString());
        view.resize(360, 10);
        // The view may be split into several parts that the whole is split into as well or not;
        // equal heights show that the seams add no space.
        EXPECT_EQ(view.heightForWidth(360), whole.heightForWidth(360)) << "the parts stack as the whole";
    }
}

/// `view` atop a column that ends in a stretch, inside a selection area, in a tall window, drawn.
std::unique_ptr<QWidget> qaAnswerInArea(ScribeQaMarkdown* view)
{
    // The window owns the area, and the column hands `view` over to it as a child. The caller
    // keeps the window alive for as long as it uses the view and must not delete the view itself.
    auto window = std::make_unique<QWidget>();
    auto* area = new SelectionArea(window.get());
    auto* column = new QVBoxLayout(area);
    column->addWidget(view);
    // Takes up the rest of the height, so the view gets the height its text needs and is not
    // stretched to fill the window.
    column->addStretch(1);
    (new QVBoxLayout(window.get()))->addWidget(area);
    window->resize(420, 2400);
    window->show();
    test::drainEvents();
    return window;
}

TEST(ScribeQaAnswerView, ABlockStreamsInPlaceAndSelectsAsAWholeOne)
{
    // A paragraph of one line, a list and a code block, with chips, code, links and marks, some
    // cut mid-way by the frames; then the answer goes on after the block.
    const struct {
        const char* name;
        QString start;
        QString line;
        QString end;
    } cases[] = {
        { "paragraph", u"先说明交期："_s, u"第%1句 见〔1〕，按 `样卡` 与[纪要](https://x.cn/m/%1) 走，**已到** stock confirmed，周三提货。"_s,
            u"\n\n结语"_s },
        { "list", QString(), u"- 第%1项 见〔1〕，按 `样卡` 与[纪要](https://x.cn/m/%1) 走，**已到** stock confirmed for week %1\n"_s,
            u"\n结语"_s },
        { "code", u"```\n"_s, u"line %1: 交期 = 下单 + 14 天 // 含周末, and a comment that runs on past the panel's width\n"_s,
            u"```\n\n结语"_s },
    };
    for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QString answer = c.start;
    for (int i = 0; answer.size() < 6000; ++i)
        answer += c.line.arg(i);
    const ScribeQaCitations table { { 1, u"03:25"_s } };
    // Starts with the first 300 characters already there; the rest comes through extend().
    auto* view = new ScribeQaMarkdown(answer.first(300), table, [](const QString&) { });
    const std::unique_ptr<QWidget> window = qaAnswerInArea(view);
    auto* area = window->findChild<SelectionArea*>();
    SpanTextView* paragraph = view->paragraphs().value(0);
    ASSERT_TRUE(paragraph);
    // Builds the event as Qt itself would: a move names no button but has the left one held, and a
    // release names the left one with none held any more.
    const auto press = [](QWidget* to, QEvent::Type type, QPointF local) {
        QMouseEvent event(type, local, to->mapToGlobal(local), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
            type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(to, &event);
    };
    // Press, move and release go to the same paragraph even when the end lies elsewhere, as they
    // do while a real press holds the mouse.
    const auto drag = [&](QPointF from, QPointF to) {
        press(paragraph, QEvent::MouseButtonPress, from);
        press(paragraph, QEvent::MouseMove, to);
        press(paragraph, QEvent::MouseButtonRelease, to);
    };
    // Selected while it streams: the selection stays as the text grows past it.
    drag(QPointF(2, 11), QPointF(150, 3 * 22 + 11));
    // Lines are 22 high, so y = 11 is the middle of the first and 3 * 22 + 11 = 77 the middle of
    // the fourth. A range ending past 20 shows that the drag really selected text.
    const std::pair<int, int> early = paragraph->selectedRange();
    ASSERT_GT(early.second, 20);
    const QString earlyText = area->selectedText();
    for (qsizetype shown = 300; shown < answer.size();) {
        // The text shown grows from 300 to 697 to 1094 and so on, with the last step cut to the
        // answer's length.
        shown = std::min(answer.size(), shown + 397);
        view->extend(QStringView(answer).first(shown));
        test::drainEvents();
        ASSERT_EQ(view->paragraphs().value(0), paragraph) << "drawn in place";
        // However long it grows, the block remains one paragraph view, which is what lets a
        // selection run through it unbroken.
        ASSERT_EQ(view->paragraphs().size(), 1);
    }
    // Grown in frames, it draws as the whole built at once.
    const std::pair<int, int> selected = paragraph->selectedRange();
    {
        ScribeQaMarkdown built(answer, table, [](const QString&) { });
        // The same width breaks the lines in the same places, without which neither pixels nor
        // positions could be compared.
        built.setFixedWidth(view->width());
        built.show();
        test::drainEvents();
        paragraph->setSelectedRange(0, 0);
        EXPECT_TRUE(paragraph->grab().toImage() == built.paragraphs().value(0)->grab().toImage());
        paragraph->setSelectedRange(selected.first, selected.second);
    }
    EXPECT_EQ(paragraph->selectedRange(), early);
    EXPECT_EQ(area->selectedText(), earlyText);
    // The finished paragraph hit-tests, selects and copies as one built whole.
    auto* whole = new ScribeQaMarkdown(answer, table, [](const QString&) { });
    // This view has no parent, so it is deleted by hand below, after the last use of `fresh`.
    whole->setFixedWidth(view->width());
    whole->show();
    test::drainEvents();
    SpanTextView* fresh = whole->paragraphs().value(0);
    EXPECT_EQ(qaParagraphTexts(*view), qaParagraphTexts(*whole));
    ASSERT_EQ(paragraph->height(), fresh->height());
    // Makes sure that the paragraph has more than 40 lines, since the drag below counts 30 lines
    // up from its end.
    ASSERT_GT(paragraph->height(), 40 * 22);
    // Steps of 97 are no multiple of the line height, so the points fall at differing heights
    // within their lines as well as near the left edge, in the middle and further right.
    for (qreal y = 5; y < fresh->height(); y += 97) {
        for (const qreal x : { 3.0, 120.0, 301.0 }) {
            ASSERT_EQ(paragraph->selectablePositionAt(QPointF(x, y)), fresh->selectablePositionAt(QPointF(x, y))) << x << "," << y;
            ASSERT_EQ(paragraph->linkAt(QPointF(x, y)).has_value(), fresh->linkAt(QPointF(x, y)).has_value()) << x << "," << y;
        }
    }
    // Counted from the bottom, in text that came in the later frames: from the middle of the 30th
    // line from the end to the middle of the third.
    const QPointF late(40, paragraph->height() - 30 * 22 + 11);
    const QPointF later(200, paragraph->height() - 3 * 22 + 11);
    drag(late, later);
    const int from = paragraph->selectablePositionAt(late);
    const int to = paragraph->selectablePositionAt(later);
    EXPECT_EQ(paragraph->selectedRange(), std::pair(from, to));
    // The area's text is checked against the other view's text for the same positions, so a shift
    // between what is marked and what is copied would show.
    EXPECT_EQ(area->selectedText(), fresh->selectableText(from, to));
    delete whole;
    // The block ends and the answer goes on: the block stays as it is drawn.
    const QString more = answer + c.end;
    view->extend(more);
    test::drainEvents();
    EXPECT_EQ(view->paragraphs().value(0), paragraph);
    const ScribeQaMarkdown built(more, table, [](const QString&) { });
    // The block is closed now and a paragraph follows; texts and height must still agree with a
    // view built from the longer answer.
    EXPECT_EQ(qaParagraphTexts(*view), qaParagraphTexts(built));
    EXPECT_EQ(view->heightForWidth(400), built.heightForWidth(400));
    }
}

TEST(ScribeQaAnswerView, AStreamedParagraphOfManyLinesKeepsItsSelection)
{
    // One paragraph of single line breaks, with chips, code and links, as the frames bring it:
    // its parts stay as drawn, and a selection over the first two stays as the rest comes.
    QString answer = u"先说明交期：\n"_s;
    // Single line breaks keep it all one paragraph for Markdown, though the view splits it into
    // parts as it grows.
    for (int i = 0; answer.size() < 6000; ++i)
        answer += u"第%1行 见〔1〕，按 `样卡` 与[纪要](https://x.cn/m/%1) 走，**已到**，周三上午可以提货。\n"_s.arg(i);
    const ScribeQaCitations table { { 1, u"03:25"_s } };
    auto* view = new ScribeQaMarkdown(answer.first(700), table, [](const QString&) { });
    const std::unique_ptr<QWidget> window = qaAnswerInArea(view);
    auto* area = window->findChild<SelectionArea*>();
    // Doubling the text makes the view open a second part, which the drag needs.
    view->extend(QStringView(answer).first(1400));
    test::drainEvents();
    const QList<SpanTextView*> parts = view->paragraphs();
    ASSERT_GE(parts.size(), 2);
    SpanTextView* first = parts[0];
    SpanTextView* second = parts[1];
    ASSERT_TRUE(ScribeQaMarkdown::continuesParagraph(second));
    // From the first part's second line into the second part's third.
    const QPointF start(30, 22 + 11);
    // The events go to the first part, so the end point is turned into its coordinates. There it
    // lies below the first part's own area, and the selection area has to find the second one
    // under it.
    const QPointF end = QPointF(first->mapFromGlobal(second->mapToGlobal(QPoint(120, 2 * 22 + 11))));
    for (const QEvent::Type type : { QEvent::MouseButtonPress, QEvent::MouseMove, QEvent::MouseButtonRelease }) {
        const QPointF at = type == QEvent::MouseButtonPress ? start : end;
        QMouseEvent event(type, at, first->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
            type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(first, &event);
    }
    const QString selected = area->selectedText();
    // Selected text gives the chip with an ordinary space, not the no-break space it is drawn
    // with.
    ASSERT_TRUE(selected.contains(u"▶ 03:25"_s)) << selected.toStdString();
    ASSERT_GT(second->selectedRange().second, 0) << "the selection reaches the second part";
    for (qsizetype shown = 1400; shown < answer.size();) {
        shown = std::min(answer.size(), shown + 397);
        view->extend(QStringView(answer).first(shown));
        test::drainEvents();
        // Address and selected text are checked at each frame, so a part that was rebuilt and
        // selected again in between would be caught.
        ASSERT_EQ(view->paragraphs().value(0), first) << shown;
        ASSERT_EQ(view->paragraphs().value(1), second) << shown;
        ASSERT_EQ(area->selectedText(), selected) << shown;
    }
    const ScribeQaMarkdown whole(answer, table, {});
    EXPECT_EQ(qaParagraphTexts(*view), qaParagraphTexts(whole));
}

/// The rows of the answer view's tables, each cell's text joined by tabs, header first.
QStringList qaTableRows(const ScribeQaMarkdown& view)
{
    QStringList out;
    for (const QFrame* grid : view.findChildren<QFrame*>(u"qaTable"_s)) {
        // Any other layout gives null and the loop below is skipped, so such a table adds no rows.
        const auto* cells = dynamic_cast<const ScribeQaTableLayout*>(grid->layout());
        for (int r = 0; cells && r < cells->rowCount(); ++r) {
            QStringList row;
            for (int c = 0; c < cells->columnCount(); ++c) {
                // A row may have no item in some place; that cell is left out of the row and does
                // not end it.
                const QLayoutItem* item = cells->itemAtPosition(r, c);
                const auto* text = item ? qobject_cast<const SpanTextView*>(item->widget()) : nullptr;
                if (text)
                    row.append(std::accumulate(text->spans().begin(), text->spans().end(), QString(),
                        [](QString all, const TextSpan& span) { return all + span.text; }));
            }
            // Rows without a text cell are dropped, so the result can be compared with the rows
            // the parser gives.
            if (!row.isEmpty())
                out.append(row.join(u'\t'));
        }
    }
    return out;
}

TEST(ScribeQaAnswerView, AStreamedTableGrowsInPlaceAndEndsWhereTheRulesEndIt)
{
    // Past 4,096 cells the rows are text; then a second table under a paragraph, and a last one cut mid-row.
    QString answer = u"| 项 | 数量 | 备注 |\n|:--- | ---: | --- |\n"_s;
    // Rows come uneven on purpose: most fill two of the three columns, while rows 5, 102, 199 and
    // so on have four cells and no closing bar, so both filling up and cutting off are tried.
    for (int i = 0; i < 1400; ++i)
        answer += i % 97 == 5 ? u"| 面料%1 | 多 | 格 | 外\n"_s.arg(i) : u"| 面料%1 | %2 |\n"_s.arg(i).arg(i * 3);
    answer += u"说明一行\n| 甲 | 乙 |\n| --- | --- |\n| 1 | 2 |\n\n| 丙 |\n| --- |\n| 3 |\n| 4"_s;
    QStringList expected;
    for (const MdBlock& block : parseMdBlocks(answer)) {
        if (const auto* table = std::get_if<MdTable>(&block)) {
            expected.append(table->header.join(u'\t'));
            for (const QStringList& row : table->rows)
                expected.append(row.join(u'\t'));
        }
    }
    // The first table has three columns: 1365 rows with the header make 4095 cells, and one more
    // row would make 4098, past the limit. The second table adds a header and one row, the third a
    // header and two.
    ASSERT_EQ(expected.size(), 1365 + 2 + 3);
    ScribeQaMarkdown view(QString(), {}, {});
    SpanTextView* header = nullptr;
    // Frames of uneven sizes end anywhere: mid-row, after a row, between header and separator.
    for (qsizetype shown = 0, step = 1; shown < answer.size(); step = step * 3 % 1009 + 7) {
        // The steps run 1, 10, 37, 118, 361, 81 and so on. The remainder keeps them below 1016,
        // and the last one is cut to the answer's length.
        shown = std::min(answer.size(), shown + step);
        view.extend(QStringView(answer).first(shown));
        if (!header && view.findChild<QFrame*>(u"qaTable"_s))
            header = view.paragraphs().value(0);
        // The view is held against a fresh one near the start, where the table forms, and near the
        // end, where the later tables do. The long middle is covered by the comparison with the
        // whole after the loop.
        if (shown < 300 || shown + 60 > answer.size()) {
            const ScribeQaMarkdown fresh(answer.first(shown), {}, {});
            ASSERT_EQ(qaTableRows(view), qaTableRows(fresh)) << shown;
            ASSERT_EQ(qaParagraphTexts(view), qaParagraphTexts(fresh)) << shown;
        }
    }
    EXPECT_EQ(view.paragraphs().value(0), header) << "the header was drawn once";
    EXPECT_EQ(qaTableRows(view), expected);
    const ScribeQaMarkdown whole(answer, {}, {});
    EXPECT_EQ(qaParagraphTexts(view), qaParagraphTexts(whole));
    EXPECT_EQ(view.heightForWidth(500), whole.heightForWidth(500)) << "the table lays out as the whole";
}

/// `view` in a window of its own, inside a selection area as on the page.
std::unique_ptr<QWidget> qaShownAnswer(ScribeQaMarkdown* view)
{
    // The window takes the view over. Nothing is processed here after show(), so the caller drains
    // the events before it measures or takes a picture.
    auto window = std::make_unique<QWidget>();
    auto* area = new SelectionArea(window.get());
    (new QVBoxLayout(area))->addWidget(view);
    (new QVBoxLayout(window.get()))->addWidget(area);
    window->resize(460, 300);
    window->show();
    return window;
}

/// `answer` streamed into `view` in frames of uneven sizes, each drawn.
void qaStreamInto(ScribeQaMarkdown* view, const QString& answer)
{
    // The steps run 5, 38, 269, 231 and so on and stay below 334, so frames end in the middle of
    // cells as well as between rows.
    for (qsizetype at = 0, step = 5; at < answer.size(); step = step * 7 % 331 + 3) {
        at = std::min(answer.size(), at + step);
        view->extend(QStringView(answer).first(at));
        test::drainEvents();
    }
}

/// What a window shows on screen (what was drawn into it, not drawn again).
QImage qaOnScreen(QWidget* window) { return window->screen()->grabWindow(window->winId()).toImage(); }

/// The places of the cells of the view's first table in the table's own terms, in reading order
/// (a streamed row may sit in a group of rows).
QList<QRect> qaCellPlaces(const ScribeQaMarkdown& view)
{
    QList<QRect> places;
    const auto* grid = view.findChild<QFrame*>(u"qaTable"_s);
    const auto* cells = grid ? dynamic_cast<const ScribeQaTableLayout*>(grid->layout()) : nullptr;
    for (int r = 0; cells && r < cells->rowCount(); ++r) {
        for (int c = 0; c < cells->columnCount(); ++c) {
            const QLayoutItem* item = cells->itemAtPosition(r, c);
            const QWidget* cell = item ? item->widget() : nullptr;
            // Positions are mapped to the table because a cell's own parent may be a group of
            // rows. A missing or hidden cell adds an empty rectangle, which keeps the count at
            // rows times columns and makes the gap easy to look for.
            places.append(cell && cell->isVisibleTo(grid) ? QRect(cell->mapTo(grid, QPoint(0, 0)), cell->size()) : QRect());
        }
    }
    return places;
}

TEST(ScribeQaAnswerView, AStreamedTableLaysOutAsTheBuiltWholeWhenAWiderCellComesLate)
{
    QString answer = u"| 项 | 数量 | 备注 |\n| --- | --- | --- |\n"_s;
    // Row 90 brings a cell far longer than those before it, after 90 rows have been laid out with
    // narrow columns.
    for (int i = 0; i < 120; ++i)
        answer += i == 90 ? u"| 面料%1 | 1200 | 这一格很长，迟来的宽格让各列重新分配宽度，前面的行也随之重排 |\n"_s.arg(i)
                          : u"| 面料%1 | %2 | 到 |\n"_s.arg(i).arg(i * 7);
    answer += u"\n结语"_s;
    auto* view = new ScribeQaMarkdown(QString(), {}, {});
    const std::unique_ptr<QWidget> streamed = qaShownAnswer(view);
    qaStreamInto(view, answer);
    auto* fresh = new ScribeQaMarkdown(answer, {}, {});
    const std::unique_ptr<QWidget> built = qaShownAnswer(fresh);
    test::drainEvents();
    const QFrame* grid = view->findChild<QFrame*>(u"qaTable"_s);
    const QFrame* whole = fresh->findChild<QFrame*>(u"qaTable"_s);
    ASSERT_TRUE(grid && whole);
    const auto* cells = dynamic_cast<const ScribeQaTableLayout*>(grid->layout());
    const auto* wholeCells = dynamic_cast<const ScribeQaTableLayout*>(whole->layout());
    ASSERT_TRUE(cells && wholeCells);
    // The header and 120 rows. The header is row 0 of the grid, so the row made with i = 90 stands
    // at 91 below.
    ASSERT_EQ(cells->rowCount(), 121);
    EXPECT_EQ(grid->geometry(), whole->geometry());
    const QList<QRect> places = qaCellPlaces(*view);
    ASSERT_EQ(places.size(), 121 * 3);
    EXPECT_FALSE(places.contains(QRect())) << "every cell shows";
    // Equal places for all cells mean that the rows drawn early were moved when the late cell
    // widened its column.
    EXPECT_EQ(places, qaCellPlaces(*fresh));
    // The long cell wraps in a column widened for it.
    const QWidget* wide = cells->itemAtPosition(91, 2)->widget();
    EXPECT_GT(wide->width(), cells->itemAtPosition(91, 1)->widget()->width());
    // At least two lines of 22, so the column did not simply grow to hold the long cell on one
    // line.
    EXPECT_GE(wide->height(), 2 * 22);
    EXPECT_EQ(qaParagraphTexts(*view), qaParagraphTexts(*fresh));
    // On screen as the built table: the lines of rows moved by the late column are drawn again.
    EXPECT_TRUE(qaOnScreen(streamed.get()) == qaOnScreen(built.get()));
    // A drag from an early row's cell to a late one's (rows that came in different frames)
    // selects what it selects over the built table.
    const auto dragged = [](const ScribeQaTableLayout* table, QWidget* window) {
        // From the quantity in the third row to the first cell of the hundredth. The same steps
        // are run over both tables, so the selected texts can be compared directly.
        auto* from = qobject_cast<SpanTextView*>(table->itemAtPosition(3, 1)->widget());
        auto* to = qobject_cast<SpanTextView*>(table->itemAtPosition(100, 0)->widget());
        const QPointF start(1, 5);
        // The press is in one cell and the release in another, so the end is turned into the first
        // cell's coordinates, which is where the events are sent.
        const QPointF end = QPointF(from->mapFromGlobal(to->mapToGlobal(QPoint(20, 5))));
        for (const QEvent::Type type : { QEvent::MouseButtonPress, QEvent::MouseMove, QEvent::MouseButtonRelease }) {
            const QPointF at = type == QEvent::MouseButtonPress ? start : end;
            QMouseEvent event(type, at, from->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(from, &event);
        }
        return window->findChild<SelectionArea*>()->selectedText();
    };
    const QString selected = dragged(cells, streamed.get());
    // Row 50 lies between the two ends; finding it shows that the selection runs through the rows
    // and does not just hold the first and last cell.
    EXPECT_TRUE(selected.contains(u"面料50"_s)) << selected.left(80).toStdString();
    EXPECT_EQ(selected, dragged(wholeCells, built.get()));
}

TEST(ScribeQaAnswerView, AStreamedTableTakesTheCitationsTheAnswersEndBrings)
{
    // Markers without citations show nothing while the answer streams; its end makes them chips,
    // which widen their cells and the column.
    QString answer = u"| 项 | 依据 |\n| --- | --- |\n"_s;
    for (int i = 0; i < 40; ++i)
        answer += u"| 面料%1 | 见〔1〕与〔1〕 |\n"_s.arg(i);
    answer += u"\n结语"_s;
    const ScribeQaCitations citations { { 1, u"1:02:03"_s } };
    auto* view = new ScribeQaMarkdown(QString(), {}, {});
    const std::unique_ptr<QWidget> streamed = qaShownAnswer(view);
    qaStreamInto(view, answer);
    // Taken while the markers still show nothing, to prove below that the chips did move the
    // cells.
    const QList<QRect> before = qaCellPlaces(*view);
    // Replaces the citations of a view that is already drawn; the answer's text is not given
    // again.
    view->setCitations(citations);
    test::drainEvents();
    auto* fresh = new ScribeQaMarkdown(answer, citations, {});
    const std::unique_ptr<QWidget> built = qaShownAnswer(fresh);
    test::drainEvents();
    // The header and 40 rows of two cells each, 82 places.
    ASSERT_EQ(qaCellPlaces(*view).size(), 41 * 2);
    EXPECT_NE(qaCellPlaces(*view), before);
    EXPECT_EQ(qaCellPlaces(*view), qaCellPlaces(*fresh));
    EXPECT_TRUE(qaOnScreen(streamed.get()) == qaOnScreen(built.get()));
}

TEST(ScribeQaAnswerView, ATableCellWrapsOnlyWhereItsColumnIsNarrowerThanItsText)
{
    // A cell wider than any size hint: one line in a column that holds it, wrapped in one that does not.
    const QString text = QString(u"长"_s).repeated(70);
    // The same 70 characters at two widths: the wide table holds them on one line, the narrow one
    // needs three.
    for (const auto& [width, lines] : { std::pair { 1400, 1 }, std::pair { 420, 3 } }) {
        ScribeQaMarkdown view(u"| 项 |\n| --- |\n| "_s + text + u" |"_s, {}, {});
        view.resize(width, view.heightForWidth(width));
        view.show();
        test::drainEvents();
        const auto* grid = view.findChild<QFrame*>(u"qaTable"_s);
        const auto* cells = grid ? dynamic_cast<const ScribeQaTableLayout*>(grid->layout()) : nullptr;
        ASSERT_TRUE(cells && cells->itemAtPosition(1, 0));
        const QWidget* cell = cells->itemAtPosition(1, 0)->widget();
        EXPECT_EQ(cell->height(), lines * 22) << width;
        // The table: its hairline, the header's line and the long cell's lines, each cell padded by 6.
        EXPECT_EQ(grid->height(), 2 + (22 + 12) + (lines * 22 + 12)) << width;
    }
}

/// Counts the moves and resizes of the widgets it watches.
class QaGeometryWatch : public QObject {
public:
    // Counts events, not widgets: a widget that is both moved and resized adds two.
    int changes = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Move || event->type() == QEvent::Resize)
            ++changes;
        // Passes the event on, so the watched widgets behave as they would without the filter.
        return QObject::eventFilter(watched, event);
    }
};

TEST(ScribeQaAnswerView, FinishedBlocksStayPutWhileTheAnswerGrows)
{
    // As on the page: a scrolled column that ends in a stretch and follows the end.
    QScrollArea scroll;
    scroll.setWidgetResizable(true);
    scroll.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* list = new QWidget;
    auto* column = new QVBoxLayout(list);
    // The view is later inserted at index 0, in front of this stretch, so free space gathers below
    // the answer.
    column->addStretch(1);
    scroll.setWidget(list);
    scroll.resize(420, 300);
    scroll.show();
    QString answer;
    auto section = [&](int i) {
        answer += u"## 第%1节\n\n第%1段**要点**〔1〕\n接着一行\n\n- 面料\n\n"_s.arg(i);
    };
    for (int i = 0; i < 3; ++i)
        section(i);
    auto* view = new ScribeQaMarkdown(answer, { { 1, u"03:25"_s } }, {});
    column->insertWidget(0, view);
    test::drainEvents();
    const QList<SpanTextView*> finished = view->paragraphs();
    // Each section gives a heading, a paragraph and a list, so three sections make at least nine
    // views.
    ASSERT_GE(finished.size(), 9);
    QaGeometryWatch watch;
    QList<QRect> places;
    for (SpanTextView* p : finished) {
        // Measured from the answer view's corner, so scrolling the column does not count as a
        // change.
        places.append(QRect(p->mapTo(view, QPoint(0, 0)), p->size()));
        // The paragraph and the box of finished blocks it came in (the boxes holding those grow).
        p->installEventFilter(&watch);
        // Several paragraphs can share a parent. Qt keeps one entry for a filter installed twice
        // on the same object, so a change of the box is still counted once.
        p->parentWidget()->installEventFilter(&watch);
    }
    // Many frames, each with new blocks and the start of one more.
    for (int i = 3; i < 200; ++i) {
        section(i);
        // The unfinished words are shown but not kept, so the next section takes their place: the
        // open end is redrawn at each step while the finished blocks must not move.
        view->extend(QString(answer + u"未完"_s));
        test::drainEvents();
        scroll.verticalScrollBar()->setValue(scroll.verticalScrollBar()->maximum());
    }
    view->extend(answer);
    test::drainEvents();
    // Not one move or resize in 197 frames. This also catches a widget that was shifted and put
    // back, which the comparison of places below cannot see.
    EXPECT_EQ(watch.changes, 0);
    for (qsizetype i = 0; i < finished.size(); ++i)
        EXPECT_EQ(QRect(finished[i]->mapTo(view, QPoint(0, 0)), finished[i]->size()), places[i]) << i;
    EXPECT_EQ(view->height(), view->heightForWidth(view->width()));
    const ScribeQaMarkdown whole(answer, { { 1, u"03:25"_s } }, {});
    EXPECT_EQ(qaParagraphTexts(*view), qaParagraphTexts(whole));
}

TEST(ScribeQaAnswerView, LineBreaksStayAndEveryLineIs22High)
{
    ScribeQaMarkdown view(u"# 标题\n\n一行\n\n第一行\n第二行\n\n```\n码一\n码二\n码三\n```"_s, {}, {});
    view.resize(400, 100);
    view.show();
    // The width is set first, since the height that fits depends on how the lines break at that
    // width.
    view.resize(400, view.heightForWidth(400));
    test::drainEvents();
    const QList<SpanTextView*> paragraphs = view.paragraphs();
    ASSERT_EQ(paragraphs.size(), 4);
    // Heading (size 16), one line, two lines, a code block of three: 22 a line whatever the size.
    const QList<int> heights { 22, 22, 44, 66 };
    for (qsizetype i = 0; i < paragraphs.size(); ++i) {
        EXPECT_EQ(paragraphs[i]->heightForWidth(380), heights[i]) << i;
        EXPECT_EQ(paragraphs[i]->height(), heights[i]) << i;
    }
    QAccessibleInterface* text = QAccessible::queryAccessibleInterface(paragraphs[2]);
    ASSERT_TRUE(text);
    // The accessible name has a plain line break between the lines, so a screen reader gets the
    // two lines and not one run of text.
    EXPECT_EQ(text->text(QAccessible::Name), u"第一行\n第二行"_s);
}

TEST(ScribeQaAnswerView, ItalicsDrawSlantedAndChipsSayWhatTheyPlay)
{
    QStringList played;
    // The callback is given the moment, such as 03:25, and not the number in the marker.
    ScribeQaMarkdown view(u"看*这里*〔1〕"_s, ScribeQaCitations { { 1, u"03:25"_s } },
        [&](const QString& moment) { played.append(moment); });
    view.resize(400, 100);
    view.show();
    SpanTextView* paragraph = view.paragraphs().value(0);
    ASSERT_TRUE(paragraph);
    // The spans are copied into a local first, so the iterator below stays valid while it is read.
    const auto spans = paragraph->spans();
    const auto italic = std::find_if(spans.begin(), spans.end(), [](const TextSpan& s) { return s.text == u"这里"_s; });
    ASSERT_NE(italic, spans.end());
    EXPECT_TRUE(italic->style.italic);
    EXPECT_TRUE(italic->style.font().italic());

    QAccessibleInterface* text = QAccessible::queryAccessibleInterface(paragraph);
    ASSERT_TRUE(text);
    // Just the chip is a child to assistive technology; the italic words are part of the
    // paragraph's own text.
    ASSERT_EQ(text->childCount(), 1);
    QAccessibleInterface* chip = text->child(0);
    EXPECT_EQ(chip->text(QAccessible::Name), u"播放 03:25 原话"_s);
    EXPECT_EQ(chip->role(), QAccessible::Button);
    EXPECT_EQ(chip->parent(), text);
    ASSERT_TRUE(chip->actionInterface());
    // The press goes through the accessibility interface and no mouse event is sent, so a chip
    // must also work for someone who cannot click on it.
    chip->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(played, QStringList { u"03:25"_s });
}

TEST_F(ScribeBookingTest, QaHistoryFailureOffersRetryAndEscapeCloses)
{
    // The failure comes as HTTP 200 with a non-zero code, and the page shows the msg from the
    // body.
    server.route("POST", test::kScribeAiPath + u"qa/history"_s, FakeHttpReply::json(200, R"({"code":1,"msg":"服务繁忙"})"));
    auto page = qaPage();
    // The question field has the keys from the start.
    auto* input = page->findChild<QLineEdit*>(u"scribe-qa-input"_s);
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(page->focusWidget(), input);
    EXPECT_TRUE(page->errorLabel()->isVisible());
    EXPECT_EQ(page->errorLabel()->text(), u"服务繁忙"_s);
    ASSERT_TRUE(page->retryButton()->isVisible());
    // The working reply is routed before the click, because the retry asks the server again right
    // away.
    history(R"([{"role":"user","content":"早"}])");
    QTest::mouseClick(page->retryButton(), Qt::LeftButton);
    ASSERT_TRUE(test::runUntil([&] { return page->controller()->entries().size() == 1; }));
    page->flush();
    EXPECT_FALSE(page->errorLabel()->isVisible());

    // Escape in the question field closes the page.
    bool closed = false;
    QObject::connect(page.get(), &ScribeQaPage::closeRequested, [&] { closed = true; });
    QTest::keyClick(input, Qt::Key_Escape);
    EXPECT_TRUE(closed);
}

TEST_F(ScribeBookingTest, TimeSheetControlsStepAndConfirm)
{
    // The last argument is day 0 of the sheet, so 2 January is day 1. No end is given, and 23:30
    // leaves room for a single step of 30 minutes, so the end shown is 24:00.
    ScribeMeetingTimeSheet sheet(QDateTime(QDate(2026, 1, 2), QTime(23, 30)), std::nullopt, QDate(2026, 1, 1));
    sheet.show();
    EXPECT_EQ(sheet.state().day(), 1);
    EXPECT_EQ(sheet.startText(), u"23:30"_s);
    EXPECT_EQ(sheet.endText(), u"24:00"_s);
    // The first argument picks the start (false) or the end (true), the second minus (false) or
    // plus (true).
    EXPECT_EQ(sheet.stepButton(false, true)->accessibleName(), u"开始时间加30分钟"_s);
    EXPECT_EQ(sheet.stepButton(true, false)->accessibleName(), u"结束时间减30分钟"_s);
    // One step later the start would be 24:00 and meet the end, so the click changes nothing.
    QTest::mouseClick(sheet.stepButton(false, true), Qt::LeftButton);
    EXPECT_EQ(sheet.startText(), u"23:30"_s);
    sheet.stepButton(false, false)->setFocus();
    QTest::keyClick(sheet.stepButton(false, false), Qt::Key_Space);
    // The end stays at 24:00 when the start steps back, which makes the duration in the note one
    // hour.
    EXPECT_EQ(sheet.startText(), u"23:00"_s);
    EXPECT_EQ(sheet.noteText(), u"⏱ 时长 1 小时 · 每档 30 分钟，开始须早于结束"_s);
    QTest::mouseClick(sheet.dayChip(0), Qt::LeftButton);
    EXPECT_TRUE(sheet.dayChip(0)->isChecked());
    std::optional<ScribeMeetingTime> result;
    QObject::connect(&sheet, &ScribeMeetingTimeSheet::done, [&](std::optional<ScribeMeetingTime> t) { result = t; });
    QTest::mouseClick(sheet.confirmButton(), Qt::LeftButton);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->start, QDateTime(QDate(2026, 1, 1), QTime(23, 0)));
    // The sheet's 24:00 comes out as midnight of the following day, so the end still lies after
    // the start when the two are compared as dates.
    EXPECT_EQ(result->end, QDateTime(QDate(2026, 1, 2), QTime(0, 0)));
}

// Opens the form with its two pickers replaced by coroutines that answer at once. A test sets
// `nextPeople` or `nextTime` before it clicks the row and reads `lastSelected` and `finished`
// afterwards.
class ScribeMeetingFormPageTest : public ScribeBookingTest {
protected:
    std::unique_ptr<ScribeMeetingForm> form(std::optional<Json> record = std::nullopt)
    {
        ScribeMeetingForm::Inputs in;
        if (record)
            in.record = ScribeMeetingRecord::fromJson(*record);
        in.pickPeople = [this](QList<ScribeParticipant> selected) -> Task<std::optional<QList<ScribeParticipant>>> {
            // Keeps what the form offered as already chosen, so a test can check that the picker
            // opens with the current people.
            lastSelected = selected;
            co_return nextPeople;
        };
        in.pickTime = [this](std::optional<QDateTime>, std::optional<QDateTime>) -> Task<std::optional<ScribeMeetingTime>> {
            co_return nextTime;
        };
        in.microphone = [] { return std::unique_ptr<ScribeVoicePcmSource>(); };
        auto page = std::make_unique<ScribeMeetingForm>(runtime->client(), runtime->directory(), std::move(in));
        // Each signal is appended, and tests compare the whole list, so a form that finished twice
        // would fail.
        QObject::connect(page.get(), &ScribeMeetingForm::finished, [this](std::optional<qint64> id) { finished.append(id); });
        page->resize(420, 760);
        page->show();
        return page;
    }
    std::optional<QList<ScribeParticipant>> nextPeople;
    std::optional<ScribeMeetingTime> nextTime;
    QList<ScribeParticipant> lastSelected;
    QList<std::optional<qint64>> finished;
};

TEST_F(ScribeMeetingFormPageTest, BookingValidatesPicksAndSaves)
{
    auto page = form();
    // A new booking has the voice panel and no save button at the bottom; editing a record has it
    // the other way round.
    EXPECT_TRUE(page->voice());
    EXPECT_FALSE(page->bottomSaveButton());
    EXPECT_EQ(page->timeValue()->text(), u"请选择（可选）"_s);
    EXPECT_EQ(page->peopleValue()->text(), u"请选择"_s);
    QTest::mouseClick(page->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(test::runUntil([&] { return page->errorLabel()->isVisible(); }));
    // The check on the title comes first and needs no route: the save is refused before the server
    // is asked for anything.
    EXPECT_EQ(page->errorLabel()->text(), u"请填写会议主题"_s);

    typeText(page->titleInput(), QString(u"会"_s).repeated(52));
    // 52 characters are typed and 50 are kept; typing past the limit is dropped and does not raise
    // an error.
    EXPECT_EQ(page->titleInput()->text(), QString(u"会"_s).repeated(50));
    nextPeople = QList<ScribeParticipant> { { 7, u"张三"_s }, { 8, u"李四"_s } };
    QTest::mouseClick(page->peopleRow(), Qt::LeftButton);
    ASSERT_TRUE(test::runUntil([&] { return page->peopleValue()->text() == u"已选 2 人"_s; }));
    ASSERT_EQ(page->chipRemovers().size(), 2);
    EXPECT_EQ(page->chipRemovers()[1]->accessibleName(), u"移除李四"_s);
    // Removing a chip changes the form's own list, so the count goes from two to one without
    // another visit to the picker.
    QTest::mouseClick(page->chipRemovers()[1], Qt::LeftButton);
    EXPECT_EQ(page->peopleValue()->text(), u"已选 1 人"_s);
    nextTime = ScribeMeetingTime { QDateTime(QDate(2026, 1, 2), QTime(9, 0)), QDateTime(QDate(2026, 1, 2), QTime(10, 30)) };
    page->timeRow()->setFocus();
    // The row answers to Return as well as to a click, so it has to be able to take the focus.
    QTest::keyClick(page->timeRow(), Qt::Key_Return);
    ASSERT_TRUE(test::runUntil([&] { return page->timeValue()->text() == u"2026-01-02 09:00-10:30"_s; }));
    QTest::mouseClick(page->autoSendSwitch(), Qt::LeftButton);
    // The switch starts on for a new booking, so one click turns it off.
    EXPECT_FALSE(page->model()->state().autoSend);

    // Held back, so the form can be looked at while the save is under way.
    server.route("POST", test::kScribeGatewayPath, test::scribeOk(R"({"id":66})").held());
    QTest::mouseClick(page->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(test::runUntil([&] { return server.waiting() == 1; }));
    // While the request runs the form is locked as a whole: the button, the title, the switch and
    // the chips. What is sent therefore cannot drift from what is shown, and a second click cannot
    // save twice.
    EXPECT_FALSE(page->saveButton()->hasAction());
    EXPECT_FALSE(page->titleInput()->isEnabled());
    EXPECT_FALSE(page->autoSendSwitch()->isEnabled());
    EXPECT_FALSE(page->chipRemovers()[0]->isEnabled());
    EXPECT_EQ(page->voice()->bubbleLabel()->text(), u"正在理解…"_s);
    server.release();
    ASSERT_TRUE(test::runUntil([&] { return !finished.isEmpty(); }));
    // The id is the one the server gave, passed on once.
    EXPECT_EQ(finished, QList<std::optional<qint64>> { 66 });
}

TEST_F(ScribeMeetingFormPageTest, EditingShowsTheRecordAndCancelAnswersNothing)
{
    auto page = form(Json::parse(R"({"id":4,"title":"评审","meetingTime":"2025-03-18 14:00:00",
        "participants":[{"staffId":3,"name":"王五"}],"autoSend":false})"));
    EXPECT_FALSE(page->voice());
    ASSERT_TRUE(page->bottomSaveButton());
    EXPECT_EQ(page->titleInput()->text(), u"评审"_s);
    // The record has no end time, and the form shows one an hour after the start.
    EXPECT_EQ(page->timeValue()->text(), u"2025-03-18 14:00-15:00"_s);
    EXPECT_FALSE(page->autoSendSwitch()->isOn());
    // A list that is empty but present: the picker answers that nobody is chosen, and the row goes
    // back to its prompt.
    nextPeople = QList<ScribeParticipant> {};
    QTest::mouseClick(page->peopleRow(), Qt::LeftButton);
    ASSERT_TRUE(test::runUntil([&] { return page->peopleValue()->text() == u"请选择"_s; }));
    EXPECT_EQ(lastSelected, (QList<ScribeParticipant> { { 3, u"王五"_s } }));
    QTest::keyClick(page.get(), Qt::Key_Escape);
    // Escape finishes with nullopt, which tells it apart from a save that ends with an id.
    EXPECT_EQ(finished, QList<std::optional<qint64>> { std::nullopt });
}

/// The voice ball in a form-less host: pressing, holding with Space and the bubble.
TEST_F(ScribeBookingTest, VoiceBallHoldsWithThePointerAndSpace)
{
    QStringList sent;
    class Mic : public ScribeVoicePcmSource {
    public:
        // Permission is refused without delay, so a press goes back to idle and start() has
        // nothing to do.
        Task<bool> requestPermission() override { co_return false; }
        void start() override { }
        void stop() override { }
    };
    ScribeVoiceCompose view(runtime->client(), [&](QString s) -> Task<> {
        sent.append(s);
        co_return;
    }, true, std::make_unique<Mic>());
    view.resize(360, 220);
    view.show();
    EXPECT_EQ(view.ball()->objectName(), u"scribe-voice-ball"_s);
    EXPECT_EQ(view.bubbleLabel()->text(), u"按住说话 · 一句话创建会议"_s);
    const QPoint centre = view.ball()->rect().center();
    QTest::mousePress(view.ball(), Qt::LeftButton, {}, centre);
    // The answer about permission comes through a coroutine, so the model is waited for before the
    // pointer is let go.
    ASSERT_TRUE(test::runUntil([&] { return view.model()->isIdle(); }));
    QTest::mouseRelease(view.ball(), Qt::LeftButton, {}, centre);
    EXPECT_EQ(view.bubbleLabel()->text(), ScribeVoiceComposeModel::kNoPermission);
    // A press on the corner of the box misses the round ball.
    QTest::mousePress(view.ball(), Qt::LeftButton, {}, QPoint(1, 1));
    EXPECT_TRUE(view.model()->isIdle());
    QTest::mouseRelease(view.ball(), Qt::LeftButton, {}, QPoint(1, 1));

    view.setBusy(true);
    view.ball()->setFocus();
    // The ball has the focus, so Space would begin a recording here; being busy has to stop it
    // before the microphone is even asked for.
    QTest::keyPress(view.ball(), Qt::Key_Space);
    EXPECT_FALSE(view.model()->isConnecting());
    QTest::keyRelease(view.ball(), Qt::Key_Space);
    EXPECT_EQ(view.bubbleLabel()->text(), u"正在理解…"_s);
    EXPECT_FALSE(view.bubble()->hasAction());
    // Neither the refused press nor the one while busy may hand any text to the form.
    EXPECT_TRUE(sent.isEmpty());
}

TEST(ScribeVoiceVisualsTest, WaveRingAndHitAreMeasuredApart)
{
    const auto still = ScribeVoiceWave::heights(0.3, false);
    for (qreal h : still)
        EXPECT_DOUBLE_EQ(h, 30 * 0.32);
    const auto moving = ScribeVoiceWave::heights(0, true);
    // 0.62 of the height, which is 18.6 and lies midway between the limits of 0.28 and 0.96
    // checked below.
    EXPECT_DOUBLE_EQ(moving[0], 30 * (0.28 + 0.34));
    for (qreal h : moving) {
        // The bars move between 8.4 and 28.8; the tiny margin allows for rounding in floating
        // point.
        EXPECT_GE(h, 30 * 0.28 - 1e-9);
        EXPECT_LE(h, 30 * 0.96 + 1e-9);
    }
    const QList<QRectF> bars = ScribeVoiceWave::barRects(QRectF(0, 0, 156, 30), still);
    ASSERT_EQ(bars.size(), 26);
    EXPECT_DOUBLE_EQ(bars.first().left(), 0);
    // The first bar starts at the left edge and the last ends at the right one, so the 26 bars
    // fill the width with no gap outside them.
    EXPECT_DOUBLE_EQ(bars.last().right(), 156);
    EXPECT_DOUBLE_EQ(ScribeVoiceBall::ring(0).scale, 0.7);
    EXPECT_DOUBLE_EQ(ScribeVoiceBall::ring(1).opacity, 0);
    EXPECT_TRUE(ScribeVoiceBall::hits(QSizeF(96, 96), QPointF(48, 48)));
    // The point is 31 from the centre of the box and still on the ball; the next one is 28 off
    // both ways, about 39.6 from the centre, and misses although it lies inside the box.
    EXPECT_TRUE(ScribeVoiceBall::hits(QSizeF(96, 96), QPointF(48, 17)));
    EXPECT_FALSE(ScribeVoiceBall::hits(QSizeF(96, 96), QPointF(20, 20)));
}

} // namespace
} // namespace pelican
