/*
 * Draws the controls of a running recording and keeps at most one floating copy of them per
 * process. Each recorder change runs a refresh that reads the recorder's state again, so the
 * widgets hold no recording state of their own. The floating wrapper adds visibility, dragging and
 * the way back to the list page. A single static slot tracks it: showing one first removes the
 * last, and reopening empties the slot before the new page is pushed.
 */
#include "ui/scribe/list/scribe_recording_pill.h"

#include "core/spawn.h"
#include "scribe/scribe_list_format.h"
#include "scribe/scribe_recorder.h"
#include "scribe/scribe_runtime.h"
#include "ui/kit/navigation/navigator.h"
#include "ui/kit/overlays/overlay_layer.h"
#include "ui/kit/paint/paint_context.h"
#include "ui/scribe/common/scribe_palette.h"
#include "ui/scribe/common/scribe_touch.h"
#include "ui/scribe/list/scribe_list_style.h"
#include "ui/scribe/list/scribe_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace pelican {

namespace {

// The QPointer turns null by itself when the widget is destroyed elsewhere, for example with its
// window, so a stale pill is never returned.
QPointer<QWidget>& floatingSlot()
{
    static QPointer<QWidget> slot;
    return slot;
}

/// Failures of the pill's buttons are reported by the recorder and the queue themselves.
Task<> quietly(Task<> task)
{
    try {
        // Awaited inside the try so that an exception thrown after a suspension is caught too;
        // types not derived from std::exception still pass through.
        co_await std::move(task);
    } catch (const std::exception&) {
    }
}

} // namespace

ScribeRecordingPill::ScribeRecordingPill(
    std::shared_ptr<ScribeRuntime> runtime, std::function<void()> onOpen, QWidget* parent)
    : QWidget(parent)
    , m_runtime(std::move(runtime))
{
    setObjectName(u"scribeRecordingPill"_s);
    // A QWidget subclass paints a style sheet background only with this attribute. The 23px radius
    // is half of kHeight (46), which makes the ends full half circles.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(u"#scribeRecordingPill{background:#1D2125;border-radius:23px}"_s);
    setFixedHeight(ScribeFloatingPill::kHeight);
    const PaintContext ctx = PaintContext::forWidget(this);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 0, 8, 0);
    row->setSpacing(8);
    auto* timeBox = new QWidget;
    auto* timeRow = new QHBoxLayout(timeBox);
    timeRow->setContentsMargins(0, 0, 0, 0);
    timeRow->setSpacing(8);
    m_dot = new ScribeRoundFace(8, ScribePalette::accent());
    timeRow->addWidget(m_dot);
    m_clock = new QLabel;
    // The UI face draws its digits at one width, so the time does not jitter.
    m_clock->setFont(ctx.font(15, 600));
    m_clock->setStyleSheet(u"color:white"_s);
    timeRow->addWidget(m_clock);
    m_time = new DetailTouch(timeBox, std::move(onOpen), u"打开录音页"_s);
    m_time->setObjectName(u"scribe-pill-time"_s);
    row->addWidget(m_time);
    row->addStretch(1);
    auto* pauseBox = new QWidget;
    auto* pauseRow = new QHBoxLayout(pauseBox);
    pauseRow->setContentsMargins(8, 4, 8, 4);
    pauseRow->setSpacing(4);
    m_pauseText = new QLabel;
    m_pauseText->setFont(ctx.font(13, 500));
    m_pauseText->setStyleSheet(u"color:white"_s);
    pauseRow->addWidget(m_pauseText);
    // Starts without a handler, as the finish button does; refresh() installs both, depending on
    // whether the recorder is busy.
    m_pause = new DetailTouch(pauseBox, {}, u"暂停"_s);
    m_pause->setObjectName(u"scribe-pill-pause"_s);
    row->addWidget(m_pause);
    auto* finishText = new QLabel(u"■ 结束"_s);
    finishText->setFont(ctx.font(13, 600));
    finishText->setStyleSheet(u"color:#FF5E4D;padding:4px 8px"_s);
    m_finish = new DetailTouch(finishText, {}, u"结束录音"_s);
    m_finish->setObjectName(u"scribe-pill-finish"_s);
    row->addWidget(m_finish);
    connect(&m_runtime->recorder(), &ScribeRecorder::changed, this, &ScribeRecordingPill::refresh);
    refresh();
}

QString ScribeRecordingPill::timeText() const { return m_clock->text(); }

void ScribeRecordingPill::refresh()
{
    ScribeRecorder& recorder = m_runtime->recorder();
    const bool paused = recorder.isPaused();
    m_dot->setFill(paused ? ScribePalette::amber() : ScribePalette::accent());
    m_clock->setText(scClock(recorder.seconds()));
    m_pauseText->setText(paused ? u"▶ 继续"_s : u"❙❙ 暂停"_s);
    m_pause->setAccessibleName(paused ? u"继续"_s : u"暂停"_s);
    // Clearing the handlers keeps a second tap from starting another operation. They return only
    // through a later refresh() that finds the recorder idle.
    if (recorder.isBusy()) {
        m_pause->setOnTap({});
        m_finish->setOnTap({});
        return;
    }
    // The handlers hold the runtime weakly, so a button does not keep it alive, and a tap after
    // its end does nothing.
    const std::weak_ptr<ScribeRuntime> weak = m_runtime;
    m_pause->setOnTap([weak] {
        if (const auto runtime = weak.lock())
            spawn(quietly(runtime->recorder().togglePause()));
    });
    m_finish->setOnTap([weak] {
        if (const auto runtime = weak.lock())
            spawn(quietly(runtime->finish()));
    });
}

ScribeRecordingPill* recordingPill(std::shared_ptr<ScribeRuntime> runtime, std::function<void()> onOpen)
{
    return new ScribeRecordingPill(std::move(runtime), std::move(onOpen));
}

ScribeFloatingPill::ScribeFloatingPill(
    std::shared_ptr<ScribeRuntime> runtime, Navigator* navigator, ScribeFloatingPillReturn back)
    : m_runtime(std::move(runtime))
    , m_navigator(navigator)
    , m_back(std::move(back))
{
    setObjectName(u"scribe-floating-pill"_s);
    setFixedSize(kWidth, kHeight);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_pill = recordingPill(m_runtime, [this] { reopen(); });
    layout->addWidget(m_pill);
    connect(&m_runtime->recorder(), &ScribeRecorder::changed, this, &ScribeFloatingPill::refresh);
    refresh();
}

void ScribeFloatingPill::refresh()
{
    // An empty isCurrent counts as passing.
    const bool live = !m_runtime->client().isClosed() && (!m_back.isCurrent || m_back.isCurrent())
        && m_runtime->recorder().draft();
    // Only the inner pill is hidden; this widget stays in the slot and can show it again on a
    // later change.
    m_pill->setVisible(live);
}

QPoint ScribeFloatingPill::position(const QSize& host) const
{
    if (m_at)
        return *m_at;
    // Until the first drag the place follows the window size: a 1000x700 host gives (744, 564),
    // leaving 16 to the right of the 240 wide pill and 90 below it.
    return { host.width() - 256, host.height() - 136 };
}

void ScribeFloatingPill::dragBy(const QSize& host, const QPoint& delta)
{
    const QPoint from = position(host) + delta;
    // std::clamp needs its upper bound not below the lower, hence the inner max: a host 200 wide
    // would give -40, and x becomes 0 instead. At 1000x700 the limits are 760 and 654.
    m_at = QPoint(std::clamp(from.x(), 0, std::max(0, host.width() - kWidth)),
        std::clamp(from.y(), 0, std::max(0, host.height() - kHeight)));
    if (OverlayLayer* layer = OverlayLayer::of(this))
        layer->relayout();
}

void ScribeFloatingPill::mousePressEvent(QMouseEvent* event)
{
    // Global coordinates, because the widget itself moves under the pointer and local ones would
    // shift with it.
    m_dragFrom = event->globalPosition().toPoint();
    event->accept();
}

void ScribeFloatingPill::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_dragFrom || !parentWidget())
        return;
    const QPoint now = event->globalPosition().toPoint();
    dragBy(parentWidget()->size(), now - *m_dragFrom);
    // Each move passes on only the step since the previous one, so the start point must advance.
    m_dragFrom = now;
}

void ScribeFloatingPill::mouseReleaseEvent(QMouseEvent*) { m_dragFrom.reset(); }

void ScribeFloatingPill::reopen()
{
    // Everything needed later is copied out first: the removal may destroy this object, so no
    // member may be touched after it.
    const QPointer<Navigator> navigator = m_navigator;
    ScribeFloatingPillReturn back = m_back;
    removeScribeFloatingPill();
    if (!navigator)
        return;
    ScribePage::Inputs in;
    in.session = std::move(back.session);
    in.isCurrent = std::move(back.isCurrent);
    in.reopenRecording = true;
    in.desktop = back.desktop;
    in.browseRecentPeople = std::move(back.browseRecentPeople);
    in.picker = std::move(back.picker);
    spawn(navigator->push(new ScribePage(std::move(in)), { u"/native/scribe"_s }));
}

QWidget* scribeFloatingPill() { return floatingSlot(); }

void removeScribeFloatingPill()
{
    QPointer<QWidget>& slot = floatingSlot();
    if (!slot)
        return;
    QWidget* pill = slot;
    // Emptied before the removal, so code that runs during it already finds no pill.
    slot = nullptr;
    if (OverlayLayer* layer = OverlayLayer::of(pill))
        layer->remove(pill);
    else
        pill->deleteLater();
}

void showScribeFloatingPill(ScribeFloatingPill* pill, Navigator* navigator)
{
    // Must come before the slot is filled, or it would remove the new pill.
    removeScribeFloatingPill();
    floatingSlot() = pill;
    OverlayLayer* layer = OverlayLayer::of(navigator);
    if (!layer) {
        pill->deleteLater();
        return;
    }
    // The callback holds a QPointer, so a call after the pill's end yields an empty rectangle.
    // position() is relative to the host, hence the added top-left corner.
    layer->insert(pill, [pill = QPointer<ScribeFloatingPill>(pill)](const QRect& host, const QWidget&) {
        if (!pill)
            return QRect();
        return QRect(host.topLeft() + pill->position(host.size()), QSize(ScribeFloatingPill::kWidth, ScribeFloatingPill::kHeight));
    });
    pill->show();
}

} // namespace pelican
