/*
 * Presses the buttons of the recording panel, and of the page around it, while a real runtime
 * works behind them with a scripted recorder, uploader and file picker. A test sets the script
 * first, presses a button, waits with runUntil for the queue's asynchronous work, and then reads
 * the panel's texts, the two callback counters and the spy on its notices. Scripted holds freeze a
 * pause or an upload halfway, so that the state in between can be checked. Time moves only when a
 * test advances the fake clock.
 */
#include "ui/scribe/recording/scribe_recording_panel.h"
#include "ui/scribe/common/scribe_touch.h"

#include "scribe_ui_fixture.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace pelican {
namespace {

// Adds to the shared fixture what the panel reports back: two callback counters and a spy on its
// notices. The spy follows the panel made last by panel().
class ScribeRecordingPanelTest : public test::ScribeUiFixture {
protected:
    // Builds a shown panel, so that isVisible() can be true for its children. A caller's onQueued
    // is kept, while picker and onUploaded are replaced whatever the caller passed. The callbacks
    // capture this, so the panel must not outlive the fixture; the tests hold it as a local.
    std::unique_ptr<ScribeRecordingPanel> panel(ScribeRecordingPanelInputs options = {})
    {
        options.picker = picker;
        if (!options.onQueued)
            options.onQueued = [this] { ++queued; };
        options.onUploaded = [this] { ++uploaded; };
        auto made = std::make_unique<ScribeRecordingPanel>(runtime, std::move(options));
        made->resize(420, 640);
        made->show();
        // The spy is attached after show(), so a notice sent during construction or the first show
        // is not counted.
        notices = std::make_unique<QSignalSpy>(made.get(), &ScribeRecordingPanel::noticed);
        return made;
    }
    // Waits for the button, clicks it and runs the events that the click queued. A failed ASSERT
    // in here returns from this helper only: the failure is recorded, but the calling test goes on
    // with its next line.
    static void press(DetailTouch* tap)
    {
        // A button of the next state shows once the queue has stored its index.
        ASSERT_TRUE(test::runUntil([&] { return tap->isVisible(); }));
        QTest::mouseClick(tap, Qt::LeftButton);
        test::drainEvents();
    }
    QStringList noticeTexts() const
    {
        // The first argument of each recorded signal is the notice text, listed in the order sent.
        QStringList texts;
        for (const auto& args : *notices)
            texts.append(args.at(0).toString());
        return texts;
    }
    // Puts a file of the given size under the fixture's temporary directory and returns its full
    // path, ready to be handed to the picker.
    QString writeAudio(const QString& name, qsizetype size = 4096)
    {
        const QString path = root.filePath(name);
        test::writeBytes(path, size);
        return path;
    }

    // Counts onQueued calls, which is not the number of drafts: an import whose copy fails leaves
    // a draft in the queue and this at zero.
    int queued = 0;
    int uploaded = 0;
    std::unique_ptr<QSignalSpy> notices;
};

TEST_F(ScribeRecordingPanelTest, TextsAndButtonsFollowTheRecordingFromStartToUpload)
{
    auto p = panel();
    EXPECT_EQ(p->statusText(), u"准备就绪"_s);
    EXPECT_EQ(p->clockText(), u"00:00"_s);
    EXPECT_EQ(p->middleText(), u"点麦克风开始 · 录音期间可锁屏、切后台，麦克风持续采集"_s);
    EXPECT_TRUE(p->startButton()->isVisible());
    EXPECT_TRUE(p->importButton()->isVisible());
    EXPECT_TRUE(p->importButton()->isEnabled());
    EXPECT_FALSE(p->stopButton()->isVisible());

    press(p->startButton());
    // The draft is in once the queue has stored its index.
    ASSERT_TRUE(test::runUntil([&] { return runtime->recorder().draft() && !runtime->recorder().isBusy(); }));
    EXPECT_EQ(p->statusText(), u"正在录音…"_s);
    EXPECT_TRUE(p->wave()->isVisible());
    EXPECT_TRUE(p->wave()->isAnimating());
    EXPECT_FALSE(p->startButton()->isVisible());
    EXPECT_FALSE(p->importButton()->isVisible());
    EXPECT_TRUE(p->pauseButton()->isVisible());
    // 3000 ms on the fake clock read as 00:03; no real time has to pass.
    clock.advance(3000);
    EXPECT_EQ(p->clockText(), u"00:03"_s);

    // The same button pauses and resumes, so its accessible name is what tells the two roles
    // apart.
    press(p->pauseButton());
    EXPECT_EQ(p->statusText(), u"已暂停"_s);
    EXPECT_EQ(p->pauseButton()->accessibleName(), u"继续"_s);
    EXPECT_FALSE(p->wave()->isAnimating());
    press(p->pauseButton());
    EXPECT_EQ(p->statusText(), u"正在录音…"_s);

    // The hold has to be set before the stop. Otherwise the fake could finish the upload before
    // the "saved, uploading" state is looked at.
    uploader->hold = true;
    press(p->stopButton());
    ASSERT_TRUE(test::runUntil([&] { return bool(uploader->held); }));
    EXPECT_EQ(queued, 1);
    EXPECT_EQ(p->statusText(), u"录音已保存，上传中"_s);
    // The clock text keeps the recorded length while the upload runs.
    EXPECT_EQ(p->clockText(), u"00:03"_s);
    EXPECT_FALSE(p->startButton()->isVisible());
    EXPECT_FALSE(p->importButton()->isVisible());

    // Completing the held upload with true removes the draft and brings the panel back to its
    // first state without a notice.
    uploader->held->complete(true);
    ASSERT_TRUE(test::runUntil([&] { return uploaded == 1; }));
    EXPECT_EQ(p->statusText(), u"准备就绪"_s);
    EXPECT_FALSE(p->isBusy());
    EXPECT_FALSE(p->submitted());
    EXPECT_TRUE(runtime->queue().drafts().isEmpty());
    EXPECT_TRUE(noticeTexts().isEmpty());
}

TEST_F(ScribeRecordingPanelTest, AMeetingPanelShowsOnlyItsOwnMeetingsRecording)
{
    ScribeRecordingPanelInputs options;
    options.inMeeting = true;
    options.meetingId = 12;
    options.heading = u"会议录音"_s;
    auto p = panel(options);
    EXPECT_EQ(p->middleText(), u"现场开录或上传已有音频，转写完成后纪要会自动落在这场会议里"_s);

    // The recorder is started directly, not by the panel's button, so the panel has to pick up the
    // state from the runtime.
    test::await(runtime->recorder().start(12));
    EXPECT_TRUE(p->recordingHere());
    EXPECT_TRUE(p->stopButton()->isVisible());
    // The inner await yields the stopped draft and the outer one discards it, so the recording for
    // meeting 7 starts with nothing left over from meeting 12.
    test::await(runtime->queue().discard(test::await(runtime->recorder().stop())));

    // Meeting 7 is not this panel's 12: the panel keeps its idle status, offers no stop button and
    // explains itself in the middle text.
    test::await(runtime->recorder().start(7));
    EXPECT_FALSE(p->recordingHere());
    EXPECT_TRUE(p->recordingElsewhere());
    EXPECT_EQ(p->statusText(), u"准备就绪"_s);
    EXPECT_EQ(p->middleText(), ScribeRecordingPanel::kElsewhere);
    EXPECT_FALSE(p->importButton()->isEnabled());
    EXPECT_FALSE(p->stopButton()->isVisible());
    // The start button is still there to press, but it only brings the notice. The running
    // recording keeps its meeting id 7.
    press(p->startButton());
    EXPECT_EQ(noticeTexts(), QStringList { ScribeRecordingPanel::kElsewhere });
    EXPECT_EQ(runtime->recorder().draft()->meetingId, 7);
}

TEST_F(ScribeRecordingPanelTest, StopDuringAPauseChangeDoesNothingAndWorksAfterwards)
{
    auto p = panel();
    press(p->startButton());
    // Set after the start, so only the pause is held. The recorder stays busy until pauseGate is
    // completed.
    script->holdPause = true;
    press(p->pauseButton());
    ASSERT_TRUE(runtime->recorder().isBusy());
    press(p->stopButton());
    // The stop pressed during the change never reached the recorder and was not remembered either:
    // the count is 1 at the end, from the second press alone.
    EXPECT_EQ(script->stops, 0);
    EXPECT_FALSE(p->isBusy());

    script->pauseGate->complete();
    ASSERT_TRUE(test::runUntil([&] { return !runtime->recorder().isBusy(); }));
    press(p->stopButton());
    ASSERT_TRUE(test::runUntil([&] { return uploaded == 1; }));
    EXPECT_EQ(script->stops, 1);
}

TEST_F(ScribeRecordingPanelTest, AWavImportIsQueuedAndEndsInTheConversionMessage)
{
    auto p = panel();
    // The upper-case extension checks two things at once: the type is accepted regardless of case,
    // and the stored path ends in .wav while the title keeps the name as picked.
    picker->next = { { writeAudio(u"周会.WAV"_s), std::nullopt, std::nullopt } };
    press(p->importButton());
    ASSERT_TRUE(test::runUntil([&] { return !p->isBusy() && notices->size() == 1; }));
    ASSERT_TRUE(picker->lastGroup);
    EXPECT_EQ(picker->lastGroup->label, u"音频"_s);
    EXPECT_EQ(picker->lastGroup->extensions, ScribeRecordingPanel::audioExtensions());
    // The import counts as queued although no upload follows. The draft stays in the queue, and
    // the notice asks for a conversion.
    EXPECT_EQ(queued, 1);
    EXPECT_EQ(uploaded, 0);
    EXPECT_EQ(noticeTexts(), QStringList { u"请先将此音频转换为 m4a 或 mp3，再导入"_s });
    ASSERT_EQ(runtime->queue().drafts().size(), 1);
    const ScribeDraftPtr draft = runtime->queue().drafts().first();
    EXPECT_EQ(draft->title, u"周会.WAV"_s);
    EXPECT_TRUE(draft->path.endsWith(u".wav"_s));
    EXPECT_FALSE(draft->staging);
    EXPECT_EQ(p->statusText(), u"准备就绪"_s);
}

TEST_F(ScribeRecordingPanelTest, ImportsThatCannotBeTakenSayWhyAndQueueNothing)
{
    struct Case {
        QString name;
        // The size the picker reports, not the size on disk. For long.m4a the file has 4096 bytes
        // while the reported size is one byte over the limit, so the refusal rests on the reported
        // number.
        std::optional<std::int64_t> size;
        QString notice;
    };
    const QList<Case> cases = {
        { u"long.m4a"_s, ScribeQueue::kMaxUploadBytes + 1, ScribeRecordingPanel::kTooLarge },
        { u"notes.ogg"_s, std::nullopt, ScribeRecordingPanel::kWrongType },
        { u"noextension"_s, std::nullopt, ScribeRecordingPanel::kWrongType },
    };
    auto p = panel();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        // Cleared for each case, so the wait for exactly one notice can't be met by the notice of
        // the case before.
        notices->clear();
        picker->next = { { writeAudio(c.name), c.size, std::nullopt } };
        press(p->importButton());
        ASSERT_TRUE(test::runUntil([&] { return notices->size() == 1; }));
        EXPECT_EQ(noticeTexts(), QStringList { c.notice });
        EXPECT_TRUE(runtime->queue().drafts().isEmpty());
        EXPECT_FALSE(p->isBusy());
    }
    notices->clear();
    // An empty answer stands for a cancelled dialog. It counts as the fourth open after the three
    // cases, but brings neither a notice nor a draft.
    picker->next = {};
    press(p->importButton());
    EXPECT_EQ(picker->opens, 4);
    EXPECT_TRUE(notices->isEmpty());
    EXPECT_EQ(queued, 0);
    EXPECT_TRUE(p->importButton()->isVisible());
}

TEST_F(ScribeRecordingPanelTest, ABackslashPathIsNamedByItsLastSegment)
{
    // Windows users paste "\" paths; Qt answers "/" ones: the title is the file name either way.
    ScribeRecordingPanelInputs options;
    auto p = panel(options);
    const QString file = writeAudio(u"ok.mp3"_s);
    // Cut at "/" alone, the name would be "sub\周会.mp3"; the title has to be "周会.mp3", so the
    // backslash must count as a separator too.
    picker->next = { { root.path() + u"/sub\\周会.mp3"_s, 4096, std::nullopt } };
    press(p->importButton());
    ASSERT_TRUE(test::runUntil([&] { return notices->size() == 1; }));
    // The copy fails (no such file), the draft stays queued with its message.
    EXPECT_EQ(noticeTexts(), QStringList { ScribeRecordingPanel::kCopyFailed });
    ASSERT_EQ(runtime->queue().drafts().size(), 1);
    const ScribeDraftPtr draft = runtime->queue().drafts().first();
    EXPECT_EQ(draft->title, u"周会.mp3"_s);
    EXPECT_EQ(draft->message, ScribeRecordingPanel::kCopyFailed);
    EXPECT_FALSE(draft->staging);
    // onQueued is not called for a failed copy, even though the draft is in the queue.
    EXPECT_EQ(queued, 0);

    notices->clear();
    picker->next = { { file, std::nullopt, std::nullopt } };
    press(p->importButton());
    ASSERT_TRUE(test::runUntil([&] { return uploaded == 1; }));
    // The good file was uploaded and left the queue; the one draft that remains is the failed one
    // from above.
    EXPECT_EQ(runtime->queue().drafts().size(), 1);
}

TEST_F(ScribeRecordingPanelTest, ThePageClosesOnQueuingAndTheUploadGoesOn)
{
    ScribeRecordingPage page(runtime, true, picker);
    page.resize(900, 700);
    page.show();
    QSignalSpy closing(&page, &ScribeRecordingPage::closeRequested);
    // Held, so that the page's close request is seen to come from queuing and not from a finished
    // upload.
    uploader->hold = true;
    press(page.panel()->startButton());
    clock.advance(2000);
    press(page.panel()->stopButton());
    ASSERT_TRUE(test::runUntil([&] { return closing.size() == 1; }));
    EXPECT_EQ(runtime->queue().drafts().size(), 1);
    ASSERT_TRUE(test::runUntil([&] { return bool(uploader->held); }));
    uploader->held->complete(true);
    ASSERT_TRUE(test::runUntil([&] { return runtime->queue().drafts().isEmpty(); }));
    // The page has already asked to close once, so its close button must not send the signal a
    // second time.
    press(page.closeButton());
    EXPECT_EQ(closing.size(), 1);
}

TEST_F(ScribeRecordingPanelTest, TabReachesTheTapTargetsAndEnterOrSpacePressesThem)
{
    auto p = panel();
    // Keyboard focus belongs to the active window; without this focusWidget() could be null and
    // the loop below would stop at its ASSERT.
    QApplication::setActiveWindow(p.get());
    p->startButton()->setFocus();
    QTest::keyClick(p->startButton(), Qt::Key_Return);
    test::drainEvents();
    // The draft is in once the queue has stored its index.
    ASSERT_TRUE(test::runUntil([&] { return runtime->recorder().draft() && !runtime->recorder().isBusy(); }));
    p->pauseButton()->setFocus();
    QList<QWidget*> reached;
    // Each round notes the focused widget before pressing Tab, so the first entry is the pause
    // button itself and the next two are where Tab led.
    for (int i = 0; i < 3; ++i) {
        QWidget* at = QApplication::focusWidget();
        ASSERT_TRUE(at);
        reached.append(at);
        QTest::keyClick(at, Qt::Key_Tab);
    }
    EXPECT_TRUE(reached.contains(p->pauseButton()));
    EXPECT_TRUE(reached.contains(p->stopButton()));
    // The loop moved the focus on, so it is set back before Space is tried.
    p->pauseButton()->setFocus();
    QTest::keyClick(p->pauseButton(), Qt::Key_Space);
    ASSERT_TRUE(test::runUntil([&] { return runtime->recorder().isPaused(); }));
}

} // namespace
} // namespace pelican
