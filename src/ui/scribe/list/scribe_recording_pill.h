#pragma once

#include "scribe/scribe_client.h"
#include "scribe/scribe_session.h"
#include "state/directory/person_picker_page_model.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;

namespace pelican {

class DetailTouch;
class ImPickerPlatform;
class Navigator;
class ScribeRoundFace;
class ScribeRuntime;

/// The live recording pill: a status dot (amber while paused), the elapsed time (tapping it runs
/// `onOpen`), pause or resume, and "■ 结束" (stop and upload). Redraws on every recorder
/// change; both buttons are inert while the recorder is busy and their failures are left to
/// the recorder and the queue.
class ScribeRecordingPill : public QWidget {
    Q_OBJECT
public:
    ScribeRecordingPill(std::shared_ptr<ScribeRuntime> runtime, std::function<void()> onOpen, QWidget* parent = nullptr);

    QString timeText() const;
    DetailTouch* timeButton() const { return m_time; }
    DetailTouch* pauseButton() const { return m_pause; }

private:
    void refresh();

    std::shared_ptr<ScribeRuntime> m_runtime;
    ScribeRoundFace* m_dot = nullptr;
    QLabel* m_clock = nullptr;
    DetailTouch* m_time = nullptr;
    QLabel* m_pauseText = nullptr;
    DetailTouch* m_pause = nullptr;
    DetailTouch* m_finish = nullptr;
};

/// `recordingPill`: the pill of a runtime whose recorder has a draft.
ScribeRecordingPill* recordingPill(std::shared_ptr<ScribeRuntime> runtime, std::function<void()> onOpen);

/// What a list page remembers when it hands its recording over to the floating pill.
struct ScribeFloatingPillReturn {
    ScribeSession session;
    ScribeClient::IsCurrent isCurrent;
    bool desktop = true;
    PersonPickerPageModel::BrowseRecent browseRecentPeople;
    std::shared_ptr<ImPickerPlatform> picker;
};

/// The pill floating above every route of the window after the list page was left during a
/// recording. Shows the pill only while the runtime's client is open, the session test passes
/// and a recording runs (empty otherwise, the entry stays); it can be dragged within the
/// window. Tapping its time removes it and opens a new list page that opens the recording page.
class ScribeFloatingPill : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 240;
    static constexpr int kHeight = 46;

    ScribeFloatingPill(std::shared_ptr<ScribeRuntime> runtime, Navigator* navigator, ScribeFloatingPillReturn back);

    /// The top-left corner within the window; the first one is 256 from the right, 136 from
    /// the bottom.
    QPoint position(const QSize& host) const;
    /// Moves by a drag of `delta`, kept inside `host`.
    void dragBy(const QSize& host, const QPoint& delta);
    ScribeRecordingPill* pill() const { return m_pill; }
    /// Removes the pill and opens the list page again.
    void reopen();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void refresh();

    std::shared_ptr<ScribeRuntime> m_runtime;
    QPointer<Navigator> m_navigator;
    ScribeFloatingPillReturn m_back;
    ScribeRecordingPill* m_pill = nullptr;
    std::optional<QPoint> m_at;
    std::optional<QPoint> m_dragFrom;
};

/// The one slot of the floating pill, shared by every list page.
QWidget* scribeFloatingPill();
/// Removes whatever the slot holds.
void removeScribeFloatingPill();
/// Puts `pill` in the slot and in the window's overlay of `navigator` (an earlier one goes).
void showScribeFloatingPill(ScribeFloatingPill* pill, Navigator* navigator);

} // namespace pelican
