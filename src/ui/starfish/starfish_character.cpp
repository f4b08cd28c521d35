/*
 * Animates the pet and stops its timer whenever nobody could see it move. Every input that can
 * change motion, from a new config to a hidden ancestor, ends in `syncMotion()`, the only place
 * that starts the ticker. Visibility takes a detour: events queue one `scan()`, which stores the
 * answer in `m_painted` and then syncs. While the ticker runs, `tick()` samples a frame from the
 * pet's own clock and hands it to the frame holder, whose signal triggers the repaint.
 */
#include "ui/starfish/starfish_character.h"

#include "ui/kit/controls/accessible_parts.h"
#include "ui/kit/navigation/reduced_motion.h"
#include "ui/kit/style/theme.h"
#include "ui/starfish/starfish_frame_holder.h"
#include "ui/starfish/starfish_painter.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QRandomGenerator>

#include <cmath>

namespace pelican {

namespace {

// A uniform draw below 2^31 - 1; the seed only varies the schedule, so no strong generator is needed.
std::int64_t starfishRandomSeed()
{
    return std::int64_t(QRandomGenerator::global()->bounded(quint32(2147483647u)));
}

// Events after which the pet may have moved on or off screen.
bool starfishMovesOnScreen(const QEvent* event)
{
    const QEvent::Type type = event->type();
    return type == QEvent::Show || type == QEvent::Hide || type == QEvent::Move || type == QEvent::Resize;
}

} // namespace

StarfishCharacter::StarfishCharacter(Config config, QWidget* parent)
    : QWidget(parent)
    , m_config(config)
    , m_seed(config.seed ? *config.seed : starfishRandomSeed())
    , m_frame(new StarfishFrameHolder(StarfishFrame {}, this))
{
    // Needs `m_config` and `m_seed`, so it can't move ahead of them in the initialiser list.
    m_frame->setFrame(stillFrame());
    // Rounded up to whole pixels: a size of 36.5 gives a box of 37, and the painter then fills the
    // 37.
    const int side = int(std::ceil(m_config.size));
    setFixedSize(side, side);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setFocusPolicy(Qt::NoFocus);
    // Decorative: the reply beside it says what it shows.
    hideFromAccessibility(this);
    // A new frame repaints the pet's own box only.
    connect(m_frame, &StarfishFrameHolder::changed, this, [this] { update(); });
    // Without a GUI application `m_lifecycle` stays empty, which counts as permission to move.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        m_lifecycle = QGuiApplication::applicationState();
        connect(app, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) { setApplicationState(state); });
    }
    refreshPlatformSignals();
    watchAncestors();
    // Can't start the ticker yet, because `m_painted` is false until the queued scan has run.
    syncMotion();
    scheduleScan();
}

StarfishCharacter::~StarfishCharacter()
{
    m_ticker.cancel();
    // An ancestor destroyed earlier has left a null QPointer here.
    for (const auto& watched : std::as_const(m_watched)) {
        if (watched)
            watched->removeEventFilter(this);
    }
}

void StarfishCharacter::setConfig(Config config)
{
    // `config.seed` is left out on purpose of this test: `m_seed` is fixed at construction, so a
    // new seed in the config has no effect.
    const bool restart = config.mode != m_config.mode || config.action != m_config.action
        || config.replay != m_config.replay;
    const bool resized = config.size != m_config.size;
    m_config = config;
    if (resized) {
        const int side = int(std::ceil(m_config.size));
        setFixedSize(side, side);
    }
    if (restart) {
        m_elapsed = 0;
        m_base = 0;
        m_lastPublished = 0;
        // The cancel makes `syncMotion()` start the ticker afresh with a new `m_tickerStart`. A
        // ticker left running would measure from the old start, and the clock reset above would be
        // lost at the next tick.
        m_ticker.cancel();
        m_frame->setFrame(stillFrame());
    }
    syncMotion();
    scheduleScan();
}

void StarfishCharacter::setTickerEnabled(bool enabled)
{
    if (m_tickerEnabled == enabled)
        return;
    m_tickerEnabled = enabled;
    syncMotion();
}

void StarfishCharacter::setApplicationState(Qt::ApplicationState state)
{
    m_lifecycle = state;
    syncMotion();
}

const StarfishFrame& StarfishCharacter::frame() const
{
    return m_frame->frame();
}

QSize StarfishCharacter::sizeHint() const
{
    const int side = int(std::ceil(m_config.size));
    return QSize(side, side);
}

StarfishFrame StarfishCharacter::stillFrame() const
{
    StarfishFrame::Options options;
    options.action = m_config.action;
    options.moving = false;
    options.seed = m_seed;
    return StarfishFrame::sample(m_config.mode, options);
}

bool StarfishCharacter::lifecycleAllowsMotion() const
{
    // Inactive still allows motion, since a window without focus can be in full view. Hidden and
    // suspended stop it.
    return !m_lifecycle || *m_lifecycle == Qt::ApplicationActive || *m_lifecycle == Qt::ApplicationInactive;
}

void StarfishCharacter::refreshPlatformSignals()
{
    m_reduceMotion = prefersReducedMotion(this);
}

void StarfishCharacter::watchAncestors()
{
    for (const auto& watched : std::as_const(m_watched)) {
        if (watched)
            watched->removeEventFilter(this);
    }
    // Emptied before refilling, so that after a change of parent the old ancestors no longer cause
    // scans.
    m_watched.clear();
    // Scrolling moves an ancestor, a page switch hides one: either may take the pet off screen.
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        w->installEventFilter(this);
        m_watched.push_back(w);
    }
    // Looks at the direct children of each ancestor. This can run again with the same scopes, and
    // the unique connection keeps one signal from calling the slot twice.
    for (QObject* o = parent(); o; o = o->parent()) {
        for (QObject* child : o->children()) {
            if (auto* scope = qobject_cast<ReducedMotionScope*>(child))
                connect(scope, &ReducedMotionScope::reduceMotionChanged, this,
                    &StarfishCharacter::motionPreferenceChanged, Qt::UniqueConnection);
        }
    }
}

void StarfishCharacter::motionPreferenceChanged()
{
    refreshPlatformSignals();
    syncMotion();
}

void StarfishCharacter::syncMotion()
{
    // All five conditions must hold; losing any one stops the ticker.
    const bool allowed = m_config.motion && m_painted && m_tickerEnabled && !m_reduceMotion && lifecycleAllowsMotion();
    const bool animates = m_config.action.has_value() || isAnimatedMode(m_config.mode);
    const bool animate = allowed && animates;
    if (animate && !m_ticker.isActive()) {
        // The clock resumes from the last tick: a pet stopped at 3 s and shown a minute later goes
        // on from 3 s.
        m_base = m_elapsed;
        m_tickerStart = clock().nowMicros();
        m_ticker.startRepeating(kTickMillis, [this] { tick(); });
    } else if (!animate && m_ticker.isActive()) {
        m_ticker.cancel();
    }
    // Falls back to the still frame only for reduced motion or a mode that doesn't animate. A pet
    // stopped for another reason, such as being scrolled away, keeps its last frame and continues
    // from there.
    if (m_reduceMotion || (!m_config.action && !isAnimatedMode(m_config.mode)))
        m_frame->setFrame(stillFrame());
}

void StarfishCharacter::tick()
{
    const qint64 total = m_base + (clock().nowMicros() - m_tickerStart);
    m_elapsed = total;
    // The clock advances on each tick but frames are published less often. With ticks at 16, 32
    // and 48 ms, the first two fall short of 41,667 µs and the third publishes.
    if (total - m_lastPublished < kFrameMicros)
        return;
    m_lastPublished = total;
    StarfishFrame::Options options;
    options.action = m_config.action;
    options.seed = m_seed;
    options.time = double(total) / 1'000'000;
    m_frame->setFrame(StarfishFrame::sample(m_config.mode, options));
}

void StarfishCharacter::scheduleScan()
{
    if (m_scanScheduled)
        return;
    m_scanScheduled = true;
    // One scan per turn of the event loop, after the geometry of this turn has settled.
    QMetaObject::invokeMethod(this, [this] { scan(); }, Qt::QueuedConnection);
}

void StarfishCharacter::scan()
{
    // Cleared first, so a request made from here on queues a new scan.
    m_scanScheduled = false;
    m_painted = isPainted();
    syncMotion();
}

bool StarfishCharacter::isPainted() const
{
    if (!isVisible() || width() <= 0 || height() <= 0)
        return false;
    // visibleRegion() is clipped by every ancestor, scroll viewports included.
    return !visibleRegion().isEmpty();
}

void StarfishCharacter::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setClipRect(rect());
    // The theme is read at every paint, so a switch to dark shows at the next repaint.
    StarfishPainter(m_frame, theme().brightness == Brightness::Dark).paint(p, QSizeF(size()));
}

bool StarfishCharacter::event(QEvent* e)
{
    if (e->type() == QEvent::ParentChange) {
        refreshPlatformSignals();
        watchAncestors();
        syncMotion();
    }
    if (e->type() == QEvent::ParentChange || starfishMovesOnScreen(e))
        scheduleScan();
    return QWidget::event(e);
}

bool StarfishCharacter::eventFilter(QObject* watched, QEvent* e)
{
    // Only observes: the event is passed on, and the ancestor still handles it.
    if (starfishMovesOnScreen(e))
        scheduleScan();
    return QWidget::eventFilter(watched, e);
}

} // namespace pelican
