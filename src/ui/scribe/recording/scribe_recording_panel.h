#pragma once

#include "core/clock.h"
#include "core/life_guard.h"
#include "core/task.h"
#include "scribe/scribe_queue.h"

#include <QColor>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QScrollArea;
class QStackedWidget;

namespace pelican {

class DetailTouch;
class ImPickerPlatform;
class ScribeRoundFace;
class ScribeRuntime;
class ScribeWave;

/// What a recording panel is made with.
struct ScribeRecordingPanelInputs {
    /// The booked meeting this panel records for.
    std::optional<qint64> meetingId;
    /// The title of new drafts (none: the recorder's default, or the file name for imports).
    std::optional<QString> title;
    /// Above the panel in meeting mode while idle.
    std::optional<QString> heading;
    /// The idle hint in meeting mode.
    std::optional<QString> hint;
    bool inMeeting = false;
    /// Opens the file picker right after the panel is first shown.
    bool autoPick = false;
    /// A finished recording or an imported file was queued (before its upload starts); without
    /// it the panel stays as it is.
    std::function<void()> onQueued {};
    /// The gateway confirmed the upload; without it nobody is told.
    std::function<void()> onUploaded {};
    /// The file dialog; the system one when none.
    std::shared_ptr<ImPickerPlatform> picker {};
};

/// The one control surface for recording a meeting or importing an audio file. All state lives
/// in the runtime's recorder and queue, which it observes; it owns only `busy` and the draft it
/// handed to the queue (`submitted`).
class ScribeRecordingPanel : public QWidget {
    Q_OBJECT
public:
    static inline const QString kElsewhere = QStringLiteral("已有录音进行中，请先结束当前录音");
    static inline const QString kTooLarge = QStringLiteral("音频超过 100 MB，请分段后上传");
    static inline const QString kWrongType = QStringLiteral("请选择 m4a、mp3、wav、aac、amr 或 flac 音频");
    static inline const QString kCopyFailed = QStringLiteral("文件保存失败，请重新选择音频");
    static inline const QString kFallback = QStringLiteral("操作未完成，请重试");
    static const QStringList& audioExtensions();

    ScribeRecordingPanel(std::shared_ptr<ScribeRuntime> runtime, ScribeRecordingPanelInputs options,
        QWidget* parent = nullptr);
    ~ScribeRecordingPanel() override;

    bool isBusy() const { return m_busy; }
    const ScribeDraftPtr& submitted() const { return m_submitted; }
    bool recordingHere() const;
    bool recordingElsewhere() const;

    QString statusText() const;
    QString clockText() const;
    QString middleText() const;

    Task<> start();
    Task<> togglePause();
    Task<> stop();
    Task<> pick();

    DetailTouch* startButton() const { return m_startTap; }
    DetailTouch* pauseButton() const { return m_pauseTap; }
    DetailTouch* stopButton() const { return m_stopTap; }
    DetailTouch* importButton() const { return m_importTap; }
    ScribeWave* wave() const { return m_wave; }

Q_SIGNALS:
    /// A notice for the user (also shown as a snack bar).
    void noticed(const QString& text);

protected:
    void showEvent(QShowEvent* event) override;

private:
    Task<> submit(ScribeDraftPtr draft);
    Task<> importFile(QString path, QString name, QString extension);
    void notice(const QString& text);
    void noticeFailure(const std::exception& error);
    void refresh();

    std::shared_ptr<ScribeRuntime> m_runtime;
    ScribeRecordingPanelInputs m_options;
    bool m_busy = false;
    ScribeDraftPtr m_submitted;
    bool m_shownOnce = false;
    QLabel* m_heading = nullptr;
    ScribeRoundFace* m_statusDot = nullptr;
    QLabel* m_status = nullptr;
    QLabel* m_clock = nullptr;
    ScribeWave* m_wave = nullptr;
    QWidget* m_spinnerRow = nullptr;
    QLabel* m_hint = nullptr;
    DetailTouch* m_startTap = nullptr;
    QWidget* m_roundRow = nullptr;
    DetailTouch* m_pauseTap = nullptr;
    QLabel* m_pauseCaption = nullptr;
    DetailTouch* m_stopTap = nullptr;
    QLabel* m_tip = nullptr;
    DetailTouch* m_importTap = nullptr;
    LifeGuard m_life;
};

/// The wave of a running recording: 20 bars that move while recording and stand still, grey,
/// while paused. Animates on the ambient clock only while a recording runs.
class ScribeWave : public QWidget {
    Q_OBJECT
public:
    static constexpr int kBars = 20;
    static constexpr qint64 kPeriodMs = 2400;

    explicit ScribeWave(QWidget* parent = nullptr);
    /// Height fractions (of 52 pixels) of the bars at `t` (0 to 1), or the still ones when paused.
    static std::array<double, kBars> heights(double t, bool paused);
    void setRunning(bool running, bool paused);
    bool isAnimating() const { return m_frames.isActive(); }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    bool m_running = false;
    bool m_paused = false;
    qint64 m_startMs = 0;
    Timer m_frames;
};

/// The full page "新建录音": a header with a close button and a plain panel whose queuing closes
/// the page (the upload goes on and shows on the list page).
class ScribeRecordingPage : public QWidget {
    Q_OBJECT
public:
    ScribeRecordingPage(std::shared_ptr<ScribeRuntime> runtime, bool desktop,
        std::shared_ptr<ImPickerPlatform> picker = nullptr, QWidget* parent = nullptr);

    ScribeRecordingPanel* panel() const { return m_panel; }
    DetailTouch* closeButton() const { return m_close; }

Q_SIGNALS:
    /// The page asks to go (also popped from its navigator when it has one).
    void closeRequested();

private:
    void closePage();

    ScribeRecordingPanel* m_panel = nullptr;
    DetailTouch* m_close = nullptr;
    bool m_closing = false;
};

/// On the desktop `child` centred and at most 860 pixels wide (on `surface` when given); else
/// `child` itself.
QWidget* scribeDesktopColumn(QWidget* child, bool desktop, std::optional<QColor> surface = std::nullopt);
/// The canvas colour of every Scribe screen: 0xFFF7F8FA on the desktop, else `color`.
QColor scribeCanvas(bool desktop, const QColor& color);

/// Options of `showScribeChoiceLayer`.
struct ScribeChoiceLayerOptions {
    QColor background = Qt::white;
    int maxHeight = 640;
    int maxWidth = 560;
    std::optional<QColor> barrier;
};

/// A desktop dialog (16-pixel corners, 40-pixel inset, content limited to the maximum size) or
/// elsewhere a bottom sheet that may take the full height; answers what it was closed with.
Task<std::optional<QVariant>> showScribeChoiceLayer(
    QWidget* context, bool desktop, QWidget* content, ScribeChoiceLayerOptions options = {});

} // namespace pelican
