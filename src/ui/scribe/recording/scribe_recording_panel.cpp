/*
 * Builds the Scribe recording controls, the full page around them, their wave, and the column and
 * choice-layer helpers. Taps spawn coroutines that drive the runtime's recorder and queue; change
 * signals from those two lead back into refresh(), which works out the visible parts again. A
 * stopped recording and an imported file meet in submit(), which sends the draft and calls the
 * owner's callbacks. The panel's coroutines can outlast it, so each takes a LifeToken before its
 * first co_await and tests it before touching members again.
 */
#include "ui/scribe/recording/scribe_recording_panel.h"

#include "core/next_turn.h"
#include "core/spawn.h"
#include "core/worker_pool.h"
#include "media/files/im_file_pickers.h"
#include "media/files/im_file_types.h"
#include "scribe/scribe_client.h"
#include "scribe/scribe_exception.h"
#include "scribe/scribe_recorder.h"
#include "scribe/scribe_runtime.h"
#include "ui/kit/controls/busy_spinner.h"
#include "ui/kit/navigation/navigator.h"
#include "ui/kit/overlays/modal_route.h"
#include "ui/kit/overlays/snack_bar_host.h"
#include "ui/kit/paint/paint_context.h"
#include "ui/kit/scopes/mobile_typography_scope.h"
#include "ui/platform/qt_im_picker_platform.h"
#include "ui/scribe/common/scribe_glyphs.h"
#include "ui/scribe/common/scribe_palette.h"
#include "ui/scribe/common/scribe_touch.h"
#include "ui/scribe/recording/scribe_audio.h"

#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrent>
#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <cmath>
#include <numbers>

using namespace Qt::Literals::StringLiterals;

namespace pelican {

namespace {

// Fractions of the 52-pixel height for the paused wave: 1.0 fills it, 0.35 gives 18.2 pixels. Keep
// kBars entries here, since missing ones would become zero and draw no bar.
constexpr std::array<double, ScribeWave::kBars> kScribeStillWave = { 0.5, 0.8, 0.35, 1.0, 0.6, 0.9, 0.45,
    0.75, 1.0, 0.4, 0.85, 0.55, 0.7, 0.95, 0.5, 0.8, 0.4, 1.0, 0.6, 0.9 };
constexpr double kScribeWaveHeight = 52;

/// A round button with its caption under it, as one tap target.
QWidget* scribeCaptioned(QWidget* face, QLabel* caption)
{
    // Face and caption arrive without a parent; adding them to this box's layout makes the box
    // their owner.
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(face, 0, Qt::AlignHCenter);
    column->addWidget(caption, 0, Qt::AlignHCenter);
    return box;
}

// Runs on a worker thread, so it must not touch widgets or the draft. QFile::copy refuses to
// overwrite, hence an existing target is removed first; a failed removal counts as a failed copy.
bool copyScribeImport(const QString& from, const QString& to)
{
    if (QFileInfo::exists(to) && !QFile::remove(to))
        return false;
    return QFile::copy(from, to);
}

} // namespace

// Used twice by pick(): as the picker's file group and for the test of the chosen name. kWrongType
// spells out the same six types, so change both together.
const QStringList& ScribeRecordingPanel::audioExtensions()
{
    static const QStringList extensions = { u"m4a"_s, u"mp3"_s, u"wav"_s, u"aac"_s, u"amr"_s, u"flac"_s };
    return extensions;
}

// Creates every widget once, whatever the state; showing, hiding and relabelling are left to
// refresh(). Meeting mode only changes sizes and margins, draws the card border and drops the
// stretch at the end.
ScribeRecordingPanel::ScribeRecordingPanel(
    std::shared_ptr<ScribeRuntime> runtime, ScribeRecordingPanelInputs options, QWidget* parent)
    : QWidget(parent)
    , m_runtime(std::move(runtime))
    , m_options(std::move(options))
{
    const PaintContext ctx = PaintContext::forWidget(this);
    const bool meeting = m_options.inMeeting;
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* card = new QWidget(this);
    if (meeting) {
        card->setObjectName(u"scribeRecordingCard"_s);
        card->setAttribute(Qt::WA_StyledBackground);
        // The object-name selector keeps the border on the card itself; a rule without a selector
        // would also reach the labels and other children.
        card->setStyleSheet(u"#scribeRecordingCard{background:#FFFFFF;border:1px solid #EEEDEA;border-radius:16px}"_s);
    }
    outer->addWidget(card);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(meeting ? 20 : 24, meeting ? 18 : 32, meeting ? 20 : 24, meeting ? 18 : 24);
    column->setSpacing(14);
    column->setAlignment(Qt::AlignHCenter);

    m_heading = new QLabel(card);
    m_heading->setFont(ctx.font(15, 600));
    m_heading->setStyleSheet(u"color:#1D2125"_s);
    m_heading->setAlignment(Qt::AlignCenter);
    m_heading->setWordWrap(true);
    column->addWidget(m_heading);

    auto* statusRow = new QHBoxLayout;
    statusRow->setSpacing(6);
    statusRow->addStretch();
    m_statusDot = new ScribeRoundFace(8, std::nullopt, {}, Qt::white, 0.4, card);
    statusRow->addWidget(m_statusDot);
    m_status = new QLabel(card);
    m_status->setFont(ctx.font(13, 500));
    m_status->setStyleSheet(u"color:#4A4F54"_s);
    statusRow->addWidget(m_status);
    statusRow->addStretch();
    column->addLayout(statusRow);

    m_clock = new QLabel(card);
    QFont clockFont = ctx.font(meeting ? 48 : 64, 300);
    // Replaces the size given by ctx.font, so the digits are 44 or 58 pixels high and fit the
    // fixed label heights of 48 and 64.
    clockFont.setPixelSize(meeting ? 44 : 58);
    m_clock->setFont(clockFont);
    m_clock->setFixedHeight(meeting ? 48 : 64);
    m_clock->setAlignment(Qt::AlignCenter);
    m_clock->setStyleSheet(u"color:#1D2125"_s);
    column->addWidget(m_clock);

    m_wave = new ScribeWave(card);
    column->addWidget(m_wave, 0, Qt::AlignHCenter);
    m_spinnerRow = new QWidget(card);
    auto* spin = new QHBoxLayout(m_spinnerRow);
    spin->setContentsMargins(0, 0, 0, 0);
    spin->addStretch();
    spin->addWidget(new BusySpinner(ScribePalette::accent(), 18, m_spinnerRow));
    auto* uploading = new QLabel(u"上传中…"_s, m_spinnerRow);
    uploading->setFont(ctx.font(13));
    uploading->setStyleSheet(u"color:#4A4F54"_s);
    spin->addWidget(uploading);
    spin->addStretch();
    column->addWidget(m_spinnerRow);
    m_hint = new QLabel(card);
    m_hint->setFont(ctx.font(13));
    m_hint->setStyleSheet(u"color:#9AA0A6"_s);
    m_hint->setAlignment(Qt::AlignCenter);
    m_hint->setWordWrap(true);
    column->addWidget(m_hint);

    const int startSide = meeting ? 80 : 92;
    auto* startCaption = new QLabel(u"开始录音"_s);
    startCaption->setFont(ctx.font(13, 600));
    startCaption->setStyleSheet(u"color:#1D2125"_s);
    // The tap handler is a plain function and cannot await, so the coroutine is handed to spawn().
    // The other taps do the same.
    m_startTap = new DetailTouch(
        scribeCaptioned(new ScribeRoundFace(startSide, ScribePalette::accent(), u"mic"_s, Qt::white), startCaption),
        [this] { spawn(start()); }, u"开始录音"_s, card);
    column->addWidget(m_startTap, 0, Qt::AlignHCenter);

    m_roundRow = new QWidget(card);
    auto* rounds = new QHBoxLayout(m_roundRow);
    rounds->setContentsMargins(0, 0, 0, 0);
    rounds->setSpacing(40);
    rounds->addStretch();
    m_pauseCaption = new QLabel(u"暂停"_s);
    m_pauseCaption->setFont(ctx.font(12.5, 500));
    m_pauseTap = new DetailTouch(scribeCaptioned(new ScribeRoundFace(64, QColor::fromRgb(0xF2F1EF), u"pause"_s,
                                                     ScribePalette::darkText()),
                                     m_pauseCaption),
        [this] { spawn(togglePause()); }, u"暂停"_s, m_roundRow);
    rounds->addWidget(m_pauseTap);
    auto* stopCaption = new QLabel(u"停止并上传"_s);
    stopCaption->setFont(ctx.font(12.5, 500));
    m_stopTap = new DetailTouch(
        scribeCaptioned(new ScribeRoundFace(64, ScribePalette::accent(), u"stop"_s, Qt::white), stopCaption),
        [this] { spawn(stop()); }, u"停止并上传"_s, m_roundRow);
    rounds->addWidget(m_stopTap);
    rounds->addStretch();
    column->addWidget(m_roundRow);

    m_tip = new QLabel(u"录音期间可锁屏 / 切后台，麦克风持续采集"_s, card);
    m_tip->setFont(ctx.font(12));
    m_tip->setStyleSheet(u"color:#9AA0A6"_s);
    m_tip->setAlignment(Qt::AlignCenter);
    m_tip->setWordWrap(true);
    column->addWidget(m_tip);

    auto* importRow = new QWidget;
    auto* importLayout = new QHBoxLayout(importRow);
    importLayout->setContentsMargins(14, 8, 14, 8);
    importLayout->setSpacing(6);
    importLayout->addWidget(new ScribeFormIcon(u"folder"_s, 16, ScribePalette::bodyText()));
    auto* importText = new QLabel(u"选音频文件上传"_s);
    importText->setFont(ctx.font(13, 500));
    importText->setStyleSheet(u"color:#4A4F54"_s);
    importLayout->addWidget(importText);
    importRow->setObjectName(u"scribeImport"_s);
    importRow->setAttribute(Qt::WA_StyledBackground);
    importRow->setStyleSheet(u"#scribeImport{border:1px solid #E4E3E0;border-radius:18px;background:#FFFFFF}"_s);
    m_importTap = new DetailTouch(importRow, [this] { spawn(pick()); }, u"选音频文件上传"_s, card);
    column->addWidget(m_importTap, 0, Qt::AlignHCenter);
    // Outside a meeting the panel fills the page; the stretch takes the spare height and keeps the
    // controls at the top.
    if (!meeting)
        column->addStretch();

    ScribeRecorder& recorder = m_runtime->recorder();
    // With the panel as context object, both connections end when it is destroyed, although the
    // recorder and queue may live on.
    connect(&recorder, &ChangeNotifier::changed, this, [this] { refresh(); });
    connect(&m_runtime->queue(), &ChangeNotifier::changed, this, [this] { refresh(); });
    refresh();
}

ScribeRecordingPanel::~ScribeRecordingPanel() = default;

// Outside meeting mode a draft of any meeting counts as recorded here. In meeting mode the ids
// must match: for a panel of meeting 7, a draft of meeting 9 makes this false and
// recordingElsewhere() true. Without a draft both are false.
bool ScribeRecordingPanel::recordingHere() const
{
    const ScribeDraftPtr draft = m_runtime->recorder().draft();
    return draft && (!m_options.inMeeting || draft->meetingId == m_options.meetingId);
}

bool ScribeRecordingPanel::recordingElsewhere() const
{
    return m_runtime->recorder().draft() && !recordingHere();
}

// A running recording takes precedence over a draft still being sent, here and in clockText().
QString ScribeRecordingPanel::statusText() const
{
    if (recordingHere())
        return m_runtime->recorder().isPaused() ? u"已暂停"_s : u"正在录音…"_s;
    if (m_submitted)
        return u"录音已保存，上传中"_s;
    return u"准备就绪"_s;
}

// Three sources in order: the recorder's running seconds, the length of the submitted draft, then
// zero.
QString ScribeRecordingPanel::clockText() const
{
    if (recordingHere())
        return scribeDuration(m_runtime->recorder().seconds());
    return scribeDuration(m_submitted ? m_submitted->durationSec : 0);
}

// The notice about another recording replaces even a hint given by the caller. It can appear only
// in meeting mode, because recordingElsewhere() is never true outside it.
QString ScribeRecordingPanel::middleText() const
{
    if (recordingElsewhere())
        return kElsewhere;
    if (m_options.inMeeting)
        return m_options.hint.value_or(u"现场开录或上传已有音频，转写完成后纪要会自动落在这场会议里"_s);
    return u"点麦克风开始 · 录音期间可锁屏、切后台，麦克风持续采集"_s;
}

// Derives the whole display from the recorder's draft, m_submitted and m_busy, so it can be called
// at any time and in any number. A recording here shows the dot, wave, round buttons and tip, even
// while stop() has m_busy set. Otherwise a submitted draft or m_busy shows the spinner, and with
// neither the hint, start and import buttons appear.
void ScribeRecordingPanel::refresh()
{
    const bool here = recordingHere();
    const bool uploading = bool(m_submitted);
    const bool paused = m_runtime->recorder().isPaused();
    const bool idle = !here && !uploading && !m_busy;
    m_heading->setVisible(m_options.inMeeting && idle && m_options.heading.has_value());
    m_heading->setText(m_options.heading.value_or(QString()));
    m_status->setText(statusText());
    m_statusDot->setFill(here ? std::optional<QColor>(paused ? ScribePalette::amber() : ScribePalette::strongRed())
                        : std::nullopt);
    m_statusDot->setVisible(here);
    m_clock->setText(clockText());
    // Must come before setRunning(), which starts the animation only if the wave is already
    // visible.
    m_wave->setVisible(here);
    m_wave->setRunning(here, paused);
    m_spinnerRow->setVisible(!here && (uploading || m_busy));
    m_hint->setVisible(!here && !uploading && !m_busy);
    m_hint->setText(middleText());
    m_startTap->setVisible(idle);
    m_roundRow->setVisible(here);
    m_pauseCaption->setText(paused ? u"继续"_s : u"暂停"_s);
    m_pauseTap->setAccessibleName(m_pauseCaption->text());
    m_tip->setVisible(here);
    m_importTap->setVisible(!here && !uploading && !m_busy);
    // While another meeting records, the import tap gets an empty handler, as pick() would return
    // without a word. The start tap keeps its handler, so start() can tell the user why it
    // refuses.
    m_importTap->setOnTap(recordingElsewhere() ? std::function<void()>() : [this] { spawn(pick()); });
}

void ScribeRecordingPanel::notice(const QString& text)
{
    Q_EMIT noticed(text);
    SnackBarSpec spec;
    spec.text = text;
    SnackBarHost::show(this, spec);
}

// Only a ScribeException carries text meant for the user; for any other exception the general
// kFallback is shown instead of its what() text.
void ScribeRecordingPanel::noticeFailure(const std::exception& error)
{
    if (const auto* scribe = dynamic_cast<const ScribeException*>(&error))
        notice(scribe->message());
    else
        notice(kFallback);
}

// Starts a recording for this panel's meeting, or none. Failures are caught here and become
// notices, since the task is spawned and no caller awaits it. After the co_await the panel may be
// gone, so the catch block tests life first.
Task<> ScribeRecordingPanel::start()
{
    if (m_busy)
        co_return;
    const LifeToken life = m_life.token();
    const ScribeDraftPtr draft = m_runtime->recorder().draft();
    // Compares ids directly instead of asking recordingElsewhere(), so it is stricter outside
    // meeting mode: a panel without a meeting id also refuses when the draft belongs to meeting 9.
    if (draft && !(draft->meetingId == m_options.meetingId)) {
        notice(kElsewhere);
        co_return;
    }
    try {
        auto starting = m_runtime->recorder().start(m_options.meetingId, m_options.title);
        co_await std::move(starting);
    } catch (const std::exception& e) {
        if (life)
            noticeFailure(e);
    }
}

// Does not refresh by itself; the new caption, dot and wave follow from the recorder's change
// signal.
Task<> ScribeRecordingPanel::togglePause()
{
    const LifeToken life = m_life.token();
    try {
        auto toggling = m_runtime->recorder().togglePause();
        co_await std::move(toggling);
    } catch (const std::exception& e) {
        if (life)
            noticeFailure(e);
    }
}

// Ends the recording and sends its draft as one piece of work. It returns at once if the panel or
// the recorder is busy, so a second tap cannot stop twice.
Task<> ScribeRecordingPanel::stop()
{
    if (m_busy || m_runtime->recorder().isBusy())
        co_return;
    const LifeToken life = m_life.token();
    // Set before the first co_await, because taps can arrive while this coroutine is suspended.
    m_busy = true;
    refresh();
    try {
        // The panel and token are passed as parameters, not captured. A coroutine keeps its
        // parameters in its own frame, whereas captures live in the lambda object, a temporary
        // that is gone after this statement while the coroutine may still be suspended.
        auto stopping = ScribeUploadForeground::run([](ScribeRecordingPanel* self, LifeToken life) -> Task<> {
            auto stopped = self->m_runtime->recorder().stop();
            const ScribeDraftPtr draft = co_await std::move(stopped);
            // The recorder may answer no draft, and the panel may have been destroyed during the
            // wait; submit() needs both.
            if (draft && life) {
                auto submitting = self->submit(draft);
                co_await std::move(submitting);
            }
        }(this, life));
        co_await std::move(stopping);
    } catch (const std::exception& e) {
        if (life)
            noticeFailure(e);
    }
    if (!life)
        co_return;
    // Reached after success, after a failure and when there was no draft. submit() may already
    // have cleared the flag, which does no harm.
    m_busy = false;
    refresh();
}

// Lets the user choose one audio file, checks it and hands it to importFile(). It does nothing
// while any draft is being recorded, even one of another meeting.
Task<> ScribeRecordingPanel::pick()
{
    if (m_busy || m_runtime->recorder().draft())
        co_return;
    const LifeToken life = m_life.token();
    // Set before the dialog opens, so neither a tap nor the automatic pick can open a second one.
    m_busy = true;
    refresh();
    try {
        std::shared_ptr<ImPickerPlatform> platform = m_options.picker;
        if (!platform)
            platform = std::make_shared<QtImPickerPlatform>(window());
        const ImFilePickers pickers(platform);
        const ImFileTypeGroup audio { u"音频"_s, audioExtensions() };
        auto picking = pickers.pickOfGroup(audio);
        const QList<LocalFile> files = co_await std::move(picking);
        // An empty list means nothing was chosen: no notice, and the panel goes back to idle
        // below. If several files come back, only the first is used.
        if (life && !files.isEmpty()) {
            const LocalFile& file = files.first();
            m_runtime->client().requireActive();
            // A file of exactly the limit passes. This and the type test come before importFile(),
            // so a refused file never leaves a draft in the queue.
            if (file.size > ScribeQueue::kMaxUploadBytes)
                throw ScribeException(kTooLarge);
            // Qt answers "/" paths and users paste "\" ones: the name is after either.
            const QString name = fileNameOfPath(file.path);
            const QString extension = imFileExtension(name);
            // Tested again on the name itself, as a picker's filter need not bind the user. The
            // comparison is case-sensitive against the lower-case list.
            if (!audioExtensions().contains(extension))
                throw ScribeException(kWrongType);
            auto importing = ScribeUploadForeground::run(importFile(file.path, name, extension));
            co_await std::move(importing);
        }
    } catch (const std::exception& e) {
        if (life)
            noticeFailure(e);
    }
    if (!life)
        co_return;
    m_busy = false;
    refresh();
}

// Prepares a draft, copies the chosen file to the draft's path, saves the queue and then submits.
// The strings are taken by value so that they stay valid in the coroutine's frame across the
// waits.
Task<> ScribeRecordingPanel::importFile(QString path, QString name, QString extension)
{
    const LifeToken life = m_life.token();
    // Taken while the panel surely exists: after a co_await m_runtime may be gone with it.
    // Copying, saving and notifying go on without the panel; only submit() at the end needs it.
    ScribeQueue& queue = m_runtime->queue();
    ScribeDraftOptions options;
    options.extension = extension;
    options.needsPreparation = true;
    // Marks the draft as not yet having its file; the mark is cleared below once the copy has
    // ended, whether it worked or not.
    options.staging = true;
    const QString title = m_options.title.value_or(name);
    auto preparing = queue.prepare(title, m_options.meetingId, options);
    const ScribeDraftPtr draft = co_await std::move(preparing);
    // A file may be close to the upload limit, so it is copied on the worker pool to keep the
    // interface responsive. Both paths are copied into the task, which therefore never reads the
    // draft.
    QFuture<bool> copying = QtConcurrent::run(workerPool(), copyScribeImport, path, draft->path);
    const bool copied = co_await std::move(copying);
    co_await NextTurn {};
    // The draft is brought up to date before save(), so that what is saved has the final staging
    // mark and any failure text. notify() comes last, when observers can read the finished state.
    draft->staging = false;
    if (!copied)
        draft->message = kCopyFailed;
    auto saving = queue.save();
    co_await std::move(saving);
    queue.notify();
    // Thrown only after the failed draft is saved with its message. pick() catches it and shows
    // the same text as a notice.
    if (!copied)
        throw ScribeException(kCopyFailed);
    if (life) {
        auto submitting = submit(draft);
        co_await std::move(submitting);
    }
}

// Common end of stop() and pick(). Setting m_submitted before onQueued makes the panel show the
// upload already when the callback runs, and clockText() then takes its length from this draft.
Task<> ScribeRecordingPanel::submit(ScribeDraftPtr draft)
{
    const LifeToken life = m_life.token();
    m_submitted = draft;
    refresh();
    if (m_options.onQueued)
        m_options.onQueued();
    // onQueued is the owner's code and may close the page that holds this panel, so the token is
    // tested again even though nothing was awaited.
    if (!life)
        co_return;
    auto sending = m_runtime->queue().send(draft);
    const std::optional<qint64> record = co_await std::move(sending);
    if (!life)
        co_return;
    m_busy = false;
    m_submitted.reset();
    refresh();
    // Without a record id the reason is read from the draft, where it is optional; with neither an
    // id nor a message the panel returns to idle silently.
    if (!record && draft->message)
        notice(*draft->message);
    // Called last, after the panel is idle again, so the owner sees a finished state and no member
    // is used after it returns.
    if (record && m_options.onUploaded)
        m_options.onUploaded();
}

// A widget gets a show event each time it reappears; m_shownOnce makes the automatic pick happen
// only for the first.
void ScribeRecordingPanel::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_shownOnce)
        return;
    m_shownOnce = true;
    // Queued so that the show event is finished before a dialog opens. With the panel as context,
    // the call is dropped if the panel is destroyed before it runs.
    if (m_options.autoPick)
        QMetaObject::invokeMethod(this, [this] { spawn(pick()); }, Qt::QueuedConnection);
}

ScribeWave::ScribeWave(QWidget* parent)
    : QWidget(parent)
{
    setFixedSize(sizeHint());
}

// Twenty bars of 4 pixels and nineteen gaps of 4 give 156 by 52 pixels. paintEvent() places a bar
// every 8 pixels, so the last runs from 152 to 156.
QSize ScribeWave::sizeHint() const { return { kBars * 4 + (kBars - 1) * 4, int(kScribeWaveHeight) }; }

std::array<double, ScribeWave::kBars> ScribeWave::heights(double t, bool paused)
{
    if (paused)
        return kScribeStillWave;
    std::array<double, kBars> out {};
    for (int i = 0; i < kBars; ++i)
        out[size_t(i)] = 0.22 + 0.39 * (1 + std::sin(2 * std::numbers::pi * t * (1 + 0.2 * (i % 3)) + 0.7 * i));
    return out;
}

// Called on every refresh(), so a running timer is left alone; restarting it would throw the wave
// back to its beginning each time. Resuming after a pause does start a new period. A hidden wave
// gets no timer, only the new flags.
void ScribeWave::setRunning(bool running, bool paused)
{
    if (running && !paused && !m_frames.isActive() && isVisible()) {
        m_startMs = clock().nowMillis();
        m_frames.startRepeating(40, [this] { update(); });
    } else if (!running || paused) {
        m_frames.cancel();
    }
    m_running = running;
    m_paused = paused;
    update();
}

// Stops the 40-millisecond repaints while nobody can see them. The next setRunning() on a visible
// wave starts them again.
void ScribeWave::hideEvent(QHideEvent* event)
{
    m_frames.cancel();
    QWidget::hideEvent(event);
}

// Takes the phase from elapsed time, not from a frame count, so late frames do not slow the wave.
// After 3000 ms the remainder is 600 of 2400, so t is 0.25; bar 0 is then at 1.0 and fills all 52
// pixels.
void ScribeWave::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const double t = double((clock().nowMillis() - m_startMs) % kPeriodMs) / double(kPeriodMs);
    const auto bars = heights(t, m_paused);
    p.setBrush(m_paused ? ScribePalette::lightGrey() : ScribePalette::accent());
    for (int i = 0; i < kBars; ++i) {
        // Rounding can lift the sine's peak slightly above 1.0; the limit keeps the bar inside the
        // widget.
        const double h = std::min(bars[size_t(i)], 1.0) * kScribeWaveHeight;
        p.drawRoundedRect(QRectF(i * 8.0, (kScribeWaveHeight - h) / 2, 4, h), 2, 2);
    }
}

// Puts a plain panel under a header with a close button. Since inMeeting and meetingId keep their
// defaults, recordings made here belong to no meeting.
ScribeRecordingPage::ScribeRecordingPage(
    std::shared_ptr<ScribeRuntime> runtime, bool desktop, std::shared_ptr<ImPickerPlatform> picker, QWidget* parent)
    : QWidget(parent)
{
    const PaintContext ctx = PaintContext::forWidget(this);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, scribeCanvas(desktop, ScribePalette::recordingPage()));
    setPalette(pal);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* header = new QWidget;
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(12, 10, 12, 10);
    m_close = new DetailTouch(new ScribeFormIcon(u"close"_s, 22, ScribePalette::darkText()), [this] { closePage(); },
        u"关闭录音页"_s, header);
    headerRow->addWidget(m_close);
    auto* title = new QLabel(u"新建录音"_s);
    title->setFont(ctx.font(17, 600));
    title->setStyleSheet(u"color:#1D2125"_s);
    title->setAlignment(Qt::AlignCenter);
    headerRow->addWidget(title, 1);
    // As wide as the close button on the other side, so that the title is centred in the header.
    headerRow->addSpacing(m_close->sizeHint().width());
    ScribeRecordingPanelInputs options;
    options.picker = std::move(picker);
    // The panel is a descendant of this page and is destroyed with it, so the captured pointer
    // does not outlive the page.
    options.onQueued = [this] { closePage(); };
    m_panel = new ScribeRecordingPanel(std::move(runtime), std::move(options));
    auto* body = new QWidget;
    auto* bodyColumn = new QVBoxLayout(body);
    bodyColumn->setContentsMargins(0, 0, 0, 0);
    bodyColumn->addWidget(header);
    bodyColumn->addWidget(m_panel, 1);
    column->addWidget(undoMobileTextScale(scribeDesktopColumn(body, desktop)), 1);
}

// Reached from the close button and from the panel's onQueued. The flag is set before the signal,
// so a handler that leads back here cannot pop the navigator a second time; it is never reset, as
// a page closes once.
void ScribeRecordingPage::closePage()
{
    if (m_closing)
        return;
    m_closing = true;
    Q_EMIT closeRequested();
    if (Navigator* navigator = Navigator::of(this))
        navigator->pop();
}

// The result has no parent of its own yet, so the caller must place it in a layout. Off the
// desktop no frame is made and `surface` is ignored.
QWidget* scribeDesktopColumn(QWidget* child, bool desktop, std::optional<QColor> surface)
{
    if (!desktop)
        return child;
    auto* frame = new QWidget;
    if (surface) {
        frame->setAutoFillBackground(true);
        QPalette pal = frame->palette();
        pal.setColor(QPalette::Window, *surface);
        frame->setPalette(pal);
    }
    auto* row = new QHBoxLayout(frame);
    row->setContentsMargins(0, 0, 0, 0);
    // In a frame 1400 pixels wide the child stops at 860 and each side gets 270; at 800 the child
    // takes nearly everything.
    child->setMaximumWidth(860);
    // The column takes nearly all the room up to 860 pixels; the rest goes to both sides.
    row->addStretch(1);
    row->addWidget(child, 1000);
    row->addStretch(1);
    return frame;
}

QColor scribeCanvas(bool desktop, const QColor& color) { return desktop ? ScribePalette::desktopCanvas() : color; }

// Wraps the content in a rounded frame, opens it as a modal route and suspends until that route is
// closed. The colour is written with its alpha, so a translucent background works, and a sheet
// rounds only its top corners.
Task<std::optional<QVariant>> showScribeChoiceLayer(
    QWidget* context, bool desktop, QWidget* content, ScribeChoiceLayerOptions options)
{
    auto* frame = new QWidget;
    frame->setObjectName(u"scribeChoiceLayer"_s);
    frame->setAttribute(Qt::WA_StyledBackground);
    frame->setStyleSheet(u"#scribeChoiceLayer{background:%1;border-radius:%2px}"_s.arg(
        options.background.name(QColor::HexArgb), desktop ? u"16"_s : u"16px 16px 0 0"_s));
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    ModalOptions modal;
    if (desktop) {
        // The size limits apply to the dialog only; a bottom sheet ignores both.
        frame->setMaximumSize(options.maxWidth, options.maxHeight);
    } else {
        modal.presentation = ModalPresentation::BottomSheet;
        modal.heightFactor = 1.0;
    }
    ModalRoute* route = ModalRoute::open(context, frame, modal);
    route->setBarrierColor(options.barrier);
    // The result is fetched before waiting, so the route pointer is not used again once the layer
    // has closed.
    auto result = route->result();
    co_return co_await result;
}

} // namespace pelican
