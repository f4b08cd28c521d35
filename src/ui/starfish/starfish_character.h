#pragma once

#include "core/clock.h"
#include "model/starfish/starfish_action.h"
#include "model/starfish/starfish_frame.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <optional>

namespace pelican {

class StarfishFrameHolder;

/// The pet as a square view. Its frame ticker runs on the kernel clock only while the pet is on
/// screen, the application is in the foreground, motion is allowed and its mode or action
/// animates; at most 24 frames a second are published. Otherwise it shows a still frame.
class StarfishCharacter : public QWidget {
    Q_OBJECT
public:
    struct Config {
        StarfishMode mode = StarfishMode::Idle;
        /// Logical pixels: the side of the square.
        double size = 36;
        /// The caller allows animation.
        bool motion = true;
        /// None: a random seed chosen once by the view.
        std::optional<std::int64_t> seed;
        /// Replaces the schedule.
        std::optional<StarfishAction> action;
        /// Any change restarts the pet's clock.
        int replay = 0;
    };

    explicit StarfishCharacter(Config config, QWidget* parent = nullptr);
    ~StarfishCharacter() override;

    const Config& config() const { return m_config; }
    /// A change of mode, action or replay restarts the clock; the seed is kept from the first use.
    void setConfig(Config config);

    /// The surrounding ticker mode (off in a page that is not current, for instance).
    void setTickerEnabled(bool enabled);
    /// What the platform said of the application's state; until then motion is allowed.
    void setApplicationState(Qt::ApplicationState state);

    const StarfishFrame& frame() const;
    const StarfishFrameHolder* frameHolder() const { return m_frame; }
    std::int64_t seed() const { return m_seed; }
    bool isTicking() const { return m_ticker.isActive(); }
    bool isPaintedOnScreen() const { return m_painted; }
    /// The pet's own clock in microseconds; it stands still while the ticker is stopped.
    qint64 elapsedMicros() const { return m_elapsed; }

    QSize sizeHint() const override;

    /// The interval at which the ticker fires and the least time between published frames.
    static constexpr qint64 kTickMillis = 16;
    static constexpr qint64 kFrameMicros = 41667;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    StarfishFrame stillFrame() const;
    bool lifecycleAllowsMotion() const;
    void refreshPlatformSignals();
    void motionPreferenceChanged();
    void watchAncestors();
    void syncMotion();
    void scheduleScan();
    void scan();
    bool isPainted() const;
    void tick();

    Config m_config;
    std::int64_t m_seed;
    StarfishFrameHolder* m_frame;
    Timer m_ticker;
    qint64 m_tickerStart = 0;
    qint64 m_elapsed = 0;
    qint64 m_base = 0;
    qint64 m_lastPublished = 0;
    bool m_painted = false;
    bool m_scanScheduled = false;
    bool m_reduceMotion = false;
    bool m_tickerEnabled = true;
    std::optional<Qt::ApplicationState> m_lifecycle;
    QList<QPointer<QObject>> m_watched;
};

} // namespace pelican
