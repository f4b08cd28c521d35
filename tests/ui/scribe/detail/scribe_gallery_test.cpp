/*
 * Draws Scribe widgets offscreen in chosen states and hands each one to renderToGallery under its
 * own picture name. The assertions only guard the waits that bring a state about, so the pictures
 * themselves are not compared with anything here. Widgets are built over the fixture's shared
 * runtime, fake clock, uploader and scripted audio player, then framed on a coloured canvas before
 * drawing. The order inside a test matters: the recording panel pictures follow one recording from
 * idle through running and paused to uploading, and each step relies on the state the last one
 * left.
 */
#include "core/json_object.h"
#include "core/json_read.h"
#include "core/spawn.h"
#include "support/gallery.h"
#include "ui/scribe/common/scribe_glyphs.h"
#include "ui/scribe/common/scribe_palette.h"
#include "ui/scribe/common/scribe_touch.h"
#include "ui/scribe/detail/detail_minutes_panel.h"
#include "ui/scribe/detail/detail_transcript.h"
#include "ui/scribe/detail/scribe_items.h"
#include "ui/scribe/recording/scribe_audio.h"
#include "ui/scribe/recording/scribe_recording_panel.h"

#include "ui/scribe/recording/scribe_ui_fixture.h"

#include <QGridLayout>
#include <QScrollArea>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

// Renders every state of the Scribe kit offscreen; with PELICAN_GALLERY_DIR set the pictures are
// written there as PNG files for a person to look at.
namespace pelican {
namespace {

const QString kGalleryMinutes = uR"(<div id="p-brief">
<div class="tldr"><div class="lb">一句话总结</div><div class="tx">本周完成<b>登录流程</b>改版，下周进入灰度。</div></div>
<div class="sec"><div class="sec-t">关键进展</div><span class="sec-badge">3 项</span></div>
<div class="bul"><span class="stat">完成</span><span class="txt">接口联调与回归测试</span></div>
<div class="bul acc"><span class="txt">设计走查发现两处间距问题</span></div>
<div class="bul"><span class="txt">文档同步到知识库</span></div>
<div class="divider"></div>
<div class="topic"><div class="topic-h"><span class="topic-n">1</span><span class="topic-t">发布计划</span></div>
<p>下周三<r>灰度上线</r>，观察两天后全量。</p><div class="sublabel">负责人</div><p>张三、李四</p></div>
<div class="callout"><span class="txt">注意：<b>支付回调</b>仍有超时风险，需要预案。</span></div>
<h3>其他</h3><p>会议室预定改到周四下午。</p>
<div class="foot"><p>纪要由 AI 生成</p><p>如有出入请以录音为准</p></div></div>
<div id="p-todo">
<div class="todo-sum"><span class="big">4</span><span class="tag">进行中 1</span><span class="tag">挂起 1</span><span class="tag">未开始 2</span></div>
<div class="tcard doing"><div class="tcard-text">整理灰度方案并同步给运维</div><div class="owner"><span class="oav">张</span>张三</div><span class="st">进行中</span></div>
<div class="tcard hold"><div class="tcard-text">等设计稿定稿</div><div class="owner"><span class="oav">王</span>王五</div><span class="st">挂起</span></div>
<div class="tcard"><div class="tcard-text">补齐埋点</div><span class="st">未开始</span></div>
<div class="zrk-todo"><span class="zrk-todo-tx">写本周周报</span><span class="zrk-todo-owner">@李四</span></div>
<div class="zrk-todo"><span class="zrk-todo-tx">预约下次评审</span></div></div>)"_s;

// Keeps the fake player's script within reach of the tests, so they can set a playback position or
// make opening fail after the audio widgets have been built.
class ScribeGallery : public test::ScribeUiFixture {
protected:
    ScribeGallery()
    {
        // The factory runs once for each player that gets opened and puts a new script in
        // `players`, so that member refers to the latest player. `failOpen` is copied at that
        // moment; changing it later does not affect a player already made.
        setScribeAudioPlayerFactory([this] {
            players = std::make_shared<test::FakeScribePlayer::Script>();
            players->failOpen = failOpen;
            return std::make_unique<test::FakeScribePlayer>(players);
        });
    }
    // The installed lambda holds `this`, so it has to be replaced before the fixture goes away.
    ~ScribeGallery() override { setScribeAudioPlayerFactory({}); }

    /// `child` on a canvas of `width`, sized to its height.
    static std::unique_ptr<QWidget> framed(QWidget* child, int width, QColor canvas = ScribePalette::desktopCanvas())
    {
        auto host = std::make_unique<QWidget>();
        host->setAutoFillBackground(true);
        QPalette pal = host->palette();
        pal.setColor(QPalette::Window, canvas);
        host->setPalette(pal);
        // The layout makes `host` the parent of `child`, which is why callers pass a raw new
        // widget and keep just the returned pointer: destroying the host destroys the child.
        auto* l = new QVBoxLayout(host.get());
        l->setContentsMargins(16, 16, 16, 16);
        l->addWidget(child);
        host->setFixedWidth(width);
        host->adjustSize();
        // Wrapped text has a height that depends on its width, so the layout is asked for the
        // height at exactly this width; sizeHint() serves content without that dependency. Very
        // low content still gets a canvas 40 px high.
        const int h = l->hasHeightForWidth() ? l->totalHeightForWidth(width) : host->sizeHint().height();
        host->resize(width, std::max(h, 40));
        return host;
    }
    // Builds a new panel for each picture, so whatever changes between two calls comes from the
    // runtime or from `options`. The picker and onQueued given by the caller are overwritten, and
    // `height` replaces the height framed() worked out.
    void panelState(const QString& name, ScribeRecordingPanelInputs options = {}, int height = 560)
    {
        options.picker = picker;
        options.onQueued = [] {};
        auto* p = new ScribeRecordingPanel(runtime, options);
        auto host = framed(p, 420, ScribePalette::recordingPage());
        host->resize(420, height);
        test::renderToGallery(*host, name);
    }

    std::shared_ptr<test::FakeScribePlayer::Script> players;
    bool failOpen = false;
};

TEST_F(ScribeGallery, RecordingPanelStates)
{
    // Drawn before the recorder starts; every later picture in this test sees the recording begun
    // below.
    panelState(u"scribe_panel_idle"_s);
    ScribeRecordingPanelInputs meeting;
    meeting.inMeeting = true;
    meeting.meetingId = 12;
    meeting.heading = u"这场会议还没有录音"_s;
    panelState(u"scribe_panel_meeting_idle"_s, meeting, 440);

    test::await(runtime->recorder().start());
    // 65000 ms puts the running recording at 1 min 5 s, so both the minutes and the seconds are
    // filled.
    clock.advance(65000);
    panelState(u"scribe_panel_recording"_s);
    // The recording was started without naming a meeting, so a panel that belongs to meeting 12
    // shows it as running elsewhere.
    panelState(u"scribe_panel_elsewhere"_s, meeting, 420);
    test::await(runtime->recorder().togglePause());
    panelState(u"scribe_panel_paused"_s);

    // Holding the upload keeps the panel in its uploading state long enough to be drawn. The panel
    // is built by hand here because panelState() gives no access to it, and stop() has to be
    // called on it.
    uploader->hold = true;
    ScribeRecordingPanelInputs plain;
    plain.picker = picker;
    plain.onQueued = [] {};
    auto* p = new ScribeRecordingPanel(runtime, plain);
    auto host = framed(p, 420, ScribePalette::recordingPage());
    host->resize(420, 560);
    host->show();
    // Spawned instead of awaited: the upload that stop() leads to stays held until it is completed
    // further down.
    spawn(p->stop());
    ASSERT_TRUE(test::runUntil([&] { return bool(uploader->held); }));
    test::renderToGallery(*host, u"scribe_panel_uploading"_s);
    // The upload is let through and the queue emptied before the recording page is built, so that
    // page starts without a pending draft.
    uploader->held->complete(true);
    ASSERT_TRUE(test::runUntil([&] { return runtime->queue().drafts().isEmpty(); }));

    ScribeRecordingPage page(runtime, true, picker);
    page.resize(1000, 640);
    test::renderToGallery(page, u"scribe_recording_page"_s);
}

TEST_F(ScribeGallery, AudioBarWideNarrowAndFailed)
{
    ScribeAudioController controller;
    QList<double> wave;
    // A made-up waveform between 0.2 and 0.9: i = 0 gives 0.2, and i = 4 gives 0.2 + 0.7 * |sin
    // 1.48|, about 0.9.
    for (int i = 0; i < 60; ++i)
        wave.append(0.2 + 0.7 * std::abs(std::sin(i * 0.37)));
    // 3725 s is 1 h 2 min 5 s, which makes the wide bar show times with an hour part.
    auto* wide = new ScribeAudio(u"a.m4a"_s, 3725, &controller, wave, true);
    auto wideHost = framed(wide, 620, Qt::white);
    wideHost->show();
    test::await(wide->scrub(1200));
    test::renderToGallery(*wideHost, u"scribe_audio_wide"_s);

    auto* narrow = new ScribeAudio(u"a.m4a"_s, 300, &controller, {}, false);
    auto narrowHost = framed(narrow, 340, Qt::white);
    narrowHost->show();
    test::await(narrow->toggle());
    // Set after toggle(), because opening a player replaces `players` with a fresh script. The
    // numbers are milliseconds: 100000 of 300000 is a third of the 300 s track, and the clock
    // moves by one tick so that the bar can read them.
    players->state = { 100000, 300000, true };
    clock.advance(ScribeAudio::kTickMs);
    test::renderToGallery(*narrowHost, u"scribe_audio_narrow_playing"_s);

    // Has to be set before toggle() opens the player, since the factory copies the flag into the
    // script at that point.
    failOpen = true;
    auto* failed = new ScribeAudio(u"a.m4a"_s, 300, &controller, {}, true);
    auto failedHost = framed(failed, 520, Qt::white);
    failedHost->show();
    test::await(failed->toggle());
    // The host was sized before opening failed; the size is taken again so that a changed bar fits
    // into the picture.
    failedHost->resize(520, failedHost->sizeHint().height() + 20);
    test::renderToGallery(*failedHost, u"scribe_audio_failed"_s);
}

TEST_F(ScribeGallery, MinutesTranscriptAndItems)
{
    auto doc = std::make_shared<DetailMinutesDocument>(kGalleryMinutes);
    auto brief = framed(new DetailMinutesPanel(doc, false), 640, Qt::white);
    test::renderToGallery(*brief, u"scribe_minutes_brief"_s);
    doc->setChecked(doc->selectFirst(u".zrk-todo"_s), true);
    auto todo = framed(new DetailMinutesPanel(doc, true), 640, Qt::white);
    test::renderToGallery(*todo, u"scribe_minutes_todo"_s);

    ScribeAudioController audio;
    auto* transcript = new DetailTranscript(uR"([说话人0][0.0s - 4.2s] 大家好，今天我们过一下登录改版的进展。
[说话人1][4.2s - 9.0s] 接口联调已经完成，回归测试也跑完了，没有发现阻塞问题。
[说话人1][9.0s - 12.0s] 下周三可以灰度。
[说话人2][3725s - 3730s] 支付回调那边还有超时的风险，我建议先准备一个降级预案，避免影响下单。
会后补充：会议室改到周四下午。)"_s,
        &audio);
    auto transcriptHost = framed(transcript, 640, Qt::white);
    // 608 is the 640 px host less the 16 px margin on both sides, the width the transcript really
    // gets; the 32 px added are the top and bottom margins.
    transcriptHost->resize(640, transcript->heightForWidth(608) + 32);
    test::renderToGallery(*transcriptHost, u"scribe_transcript"_s);

    QList<ScribeActionItem> items;
    // Three fillings of a card: every field present, a description without a title, and an id
    // alone. criteria_json is a JSON text inside a JSON string, hence the doubled quoting; its
    // fourth entry is there to be left out, as a card shows three.
    for (const char* item : { R"({"item_id":1,"title":"整理灰度方案","description":"包含回滚步骤与监控项","item_category":"follow_up","assigned_staff_name":"张三","criteria_json":"[\"方案评审通过\",\"监控面板就绪\",\"回滚演练一次\",\"第四条不显示\"]"})",
             R"({"item_id":2,"description":"支付回调超时需要预案","item_category":"risk"})",
             R"({"item_id":3})" })
        items.append(ScribeActionItem::fromJson(*json::parseJson(QByteArray(item))));
    auto itemsHost = framed(new ScribeItems(items), 560, Qt::white);
    test::renderToGallery(*itemsHost, u"scribe_items"_s);
}

TEST_F(ScribeGallery, GlyphsAndPulse)
{
    auto* grid = new QWidget;
    auto* g = new QGridLayout(grid);
    // Nine icons to a row: i / 9 is the row and i % 9 the column, so the 17 names end at row 1,
    // column 7.
    int i = 0;
    for (const char* name : { "back", "plane", "spark", "qaSpark", "deep", "deepOn", "mic", "micLine", "clock", "pin",
             "people", "edit", "refresh", "copy", "warning", "play", "pause" })
    {
        g->addWidget(new DetailGlyph(QString::fromLatin1(name), 28, ScribePalette::accent()), i / 9, i % 9);
        ++i;
    }
    // Jumps to row 2, so the second icon set starts on a line of its own. Its ten names reach row
    // 3, column 0, which leaves row 4 free for the pulses.
    i = 18;
    for (const char* name : { "mic", "spark", "folder", "close", "search", "locate", "check", "plus", "minus", "chevron" })
    {
        g->addWidget(new ScribeFormIcon(QString::fromLatin1(name), 28, ScribePalette::darkText()), i / 9, i % 9);
        ++i;
    }
    auto* pulse = new DetailPulse(u"mic"_s, 62, 30);
    // A fixed value stops the pulse at one phase, so the picture does not depend on when it is
    // taken.
    pulse->setFixedValue(0.3);
    g->addWidget(pulse, 4, 0, 1, 3);
    auto* qa = new DetailPulse(u"qaSpark"_s, 64, 26);
    qa->setFixedValue(0.7);
    g->addWidget(qa, 4, 3, 1, 3);
    auto host = framed(grid, 420, Qt::white);
    test::renderToGallery(*host, u"scribe_glyphs"_s);
}

} // namespace
} // namespace pelican
