/*
 * Covers the app with a blocking surface for as long as the controller's snapshot demands a forced
 * update. Each `changed` signal runs the gate's `sync`, which first refreshes the surface and
 * then, only when the verdict flips, swaps visibility and focus. The surface does not listen to
 * the controller itself; it depends on the gate for later refreshes. A press on its button spawns
 * `updateNow`, whose effect returns through the same signal.
 */
#include "ui/update/force_update_gate.h"

#include "core/spawn.h"
#include "ui/kit/controls/styled_button.h"
#include "ui/kit/overlays/overlay_layer.h"
#include "ui/kit/style/desktop_visual.h"
#include "ui/update/update_status_parts.h"
#include "update/update_controller.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

class GateIcon final : public QWidget {
public:
    explicit GateIcon(QWidget* parent)
        : QWidget(parent)
    {
        const int s = int(theme().update.gateIcon);
        setFixedSize(s, s);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        paintUpdateArrowIcon(p, QRectF(rect()), theme().colors.brandWarm);
    }
};

QLabel* gateLabel(qreal px, int weight, const QColor& color, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setFont(theme().font(px, weight));
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

// The updates go on without waiting: what the press changes comes back as controller state.
Task<> pressUpdateNow(QPointer<UpdateController> controller)
{
    // The tracked pointer turns null if the controller is destroyed before the task gets here.
    if (controller)
        co_await controller->updateNow();
}

} // namespace

ForceUpdateSurface::ForceUpdateSurface(UpdateController* controller, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
{
    const auto& th = theme();
    setObjectName(u"force-update-gate-surface"_s);
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(false);
    auto* outer = new QVBoxLayout(this);
    outer->addStretch();
    auto* column = new QWidget(this);
    column->setFixedWidth(int(th.update.gateWidth));
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);
    auto* icon = new GateIcon(column);
    layout->addWidget(icon, 0, Qt::AlignHCenter);
    m_title = gateLabel(th.type.headline, 600, th.colors.ink, column);
    m_title->setObjectName(u"force-update-title"_s);
    layout->addWidget(m_title);
    m_message = gateLabel(th.type.bodyLarge, 400, th.update.muted, column);
    m_message->setObjectName(u"force-update-message"_s);
    layout->addWidget(m_message);
    m_progress = new UpdateProgressBar(column);
    m_progress->setObjectName(u"force-update-progress"_s);
    layout->addWidget(m_progress);
    m_progressText = gateLabel(th.type.small, 500, th.update.muted, column);
    m_progressText->setObjectName(u"force-update-progress-text"_s);
    layout->addWidget(m_progressText);
    m_action = new StyledButton(desktopNeutralDialogFilledButtonStyle(), QString(), column);
    layout->addWidget(m_action, 0, Qt::AlignHCenter);
    outer->addWidget(column, 0, Qt::AlignHCenter);
    outer->addStretch();
    setTabOrder(this, m_action);
    connect(m_action, &QAbstractButton::clicked, this, [this] { spawn(pressUpdateNow(m_controller)); });
    // Fills the labels at once, since later refreshes come from the gate.
    sync();
}

// Copies freshly computed content into the widgets. Once the controller is gone, the last texts
// stay as they are.
void ForceUpdateSurface::sync()
{
    if (!m_controller)
        return;
    m_content = ForceUpdateGateContent::of(m_controller->snapshot(), m_controller->installing(),
        m_controller->installMessage(), m_controller->options().requiresInstallConfirmation);
    m_title->setText(m_content.title);
    m_message->setText(m_content.message);
    m_progress->setVisible(m_content.progress.has_value());
    // Absent values still reset their hidden widget, so no stale percentage or label reappears
    // when it is shown again.
    m_progress->setProgress(m_content.progress.value_or(0));
    m_progressText->setVisible(m_content.progressText.has_value());
    m_progressText->setText(m_content.progressText.value_or(QString()));
    m_action->setVisible(m_content.actionLabel.has_value());
    m_action->setText(m_content.actionLabel.value_or(QString()));
    m_action->setEnabled(m_content.actionEnabled);
    // The one button serves both roles, and its object name follows the current one; without any
    // action it is named as retry.
    m_action->setObjectName(m_content.install ? u"force-update-install"_s : u"force-update-retry"_s);
    m_action->setAccessibleName(m_action->text());
    // The new label may change the preferred size, so the layout is asked to measure again.
    m_action->updateGeometry();
    m_action->update();
}

void ForceUpdateSurface::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), theme().update.gateGround);
}

ForceUpdateGate::ForceUpdateGate(UpdateController* controller, QWidget* child, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
    , m_app(new QWidget(this))
    , m_child(child)
{
    setObjectName(u"force-update-gate"_s);
    // Dialogs and snack bars opened inside the app stay beneath the surface.
    new OverlayLayer(m_app);
    auto* layout = new QVBoxLayout(m_app);
    layout->setContentsMargins(0, 0, 0, 0);
    if (child)
        layout->addWidget(child);
    if (m_controller)
        connect(m_controller, &ChangeNotifier::changed, this, &ForceUpdateGate::sync);
    // Run once by hand, so an update already pending blocks from the start.
    sync();
}

ForceUpdateGate::~ForceUpdateGate() = default;

// Creates the surface hidden and already sized to the gate; later calls return the same one.
ForceUpdateSurface* ForceUpdateGate::surface()
{
    if (!m_surface) {
        m_surface = new ForceUpdateSurface(m_controller, this);
        m_surface->hide();
        m_surface->setGeometry(rect());
    }
    return m_surface;
}

void ForceUpdateGate::sync()
{
    const bool block = m_controller && forceUpdateGateBlocks(m_controller->snapshot());
    // Refreshed on every signal while blocking, so progress keeps moving even though the early
    // return below skips the rest.
    if (block)
        surface()->sync();
    // Without this, each progress step would save and take the focus again.
    if (block == m_blocking)
        return;
    m_blocking = block;
    if (block) {
        // Read before the app is hidden, because hiding moves the focus away. Focus outside the
        // app host is not remembered.
        auto* focus = QApplication::focusWidget();
        m_savedFocus = focus && m_app->isAncestorOf(focus) ? focus : nullptr;
        m_app->hide();
        m_surface->setGeometry(rect());
        m_surface->show();
        m_surface->raise();
        m_surface->setFocus(Qt::OtherFocusReason);
        return;
    }
    if (m_surface)
        m_surface->hide();
    // The app must be visible again before the focus test, since a child of a hidden parent
    // reports itself as not visible.
    m_app->show();
    if (m_savedFocus && m_savedFocus->isVisible())
        m_savedFocus->setFocus(Qt::OtherFocusReason);
    m_savedFocus = nullptr;
}

// No layout manages the gate itself, so both children are sized by hand, the hidden one included.
void ForceUpdateGate::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_app->setGeometry(rect());
    if (m_surface)
        m_surface->setGeometry(rect());
}

} // namespace pelican
