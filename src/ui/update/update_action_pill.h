#pragma once

#include "core/clock.h"
#include "core/task.h"
#include "ui/kit/paint/paint_context.h"
#include "ui/update/update_action_pill_look.h"
#include "update/update_controller.h"

#include <QAbstractButton>
#include <QPointer>

namespace pelican {

/// Where the parts of the pill go inside its target (pure layout).
struct UpdateActionPillGeometry {
    /// The whole target: at least 44 by 44.
    QSizeF size;
    /// The stadium or the 22 px circle.
    QRectF surface;
    /// The compact form's glyph; empty when expanded.
    QRectF icon;
    /// The expanded form's label; empty when compact.
    QRectF label;
    bool expanded = false;
};

/// The rail's update button: shown only while an update is found, downloading or ready, as a
/// 22 px circle with a glyph that expands to its label on hover and focus. Pressing it calls the
/// controller's `updateNow`; a refused install shows the controller's message in a snack bar.
/// For accessibility it is one button with the tooltip as its name.
class UpdateActionPill : public QAbstractButton {
    Q_OBJECT
public:
    explicit UpdateActionPill(UpdateController* controller, bool compact = true, QWidget* parent = nullptr);
    ~UpdateActionPill() override;

    /// Moves the listener to `controller` and forgets the last press.
    void setController(UpdateController* controller);
    UpdateController* controller() const { return m_controller; }

    const std::optional<UpdateActionPillSpec>& spec() const { return m_spec; }
    /// The state in which the user last pressed the pill while its effect has not shown.
    const std::optional<UpdateState>& tappedState() const { return m_tappedState; }
    bool isExpanded() const;
    /// The press scale now: 1, going to 0.94 while held.
    qreal pressScale() const { return m_scale; }

    /// Expanded when hovered or focused, or when it cannot be pressed outside a download.
    static bool expandedFor(const UpdateActionPillSpec& spec, UpdateState state, bool hovered, bool focused);
    static UpdateActionPillGeometry layout(const UpdateActionPillSpec& spec, bool expanded, const PaintContext& ctx);
    /// The surface colour: the darker accent for the install step, pressed 18 % towards black.
    static QColor surfaceColor(const UpdateActionPillSpec& spec, bool pressed, const Theme& theme);
    void paint(QPainter& p, const PaintContext& ctx) const;
    /// The context of its own paint: hovered and pressed as the pill holds them.
    PaintContext paintContext() const;
    /// True inside the target while the pill is shown.
    bool hitTest(const QPoint& pos) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    static Task<> runTap(QPointer<UpdateActionPill> pill, QPointer<UpdateController> controller, UpdateState state);
    void onTap();
    void afterTap(UpdateNowResult answer, UpdateState state);
    void onChanged();
    void sync();
    void animatePress();
    // Expanded wider than its slot (the rail gives it 44 px), it is drawn whole above the window,
    // growing to the right from where its circle sits, instead of cut at the slot's edges.
    void placeOverflow();
    // Where the expanded pill is drawn in `host`, an ancestor.
    QRect overflowRect(const QWidget& host) const;

    QPointer<UpdateController> m_controller;
    QMetaObject::Connection m_listener;
    bool m_compact;
    std::optional<UpdateActionPillSpec> m_spec;
    std::optional<UpdateState> m_tappedState;
    bool m_hovered = false;
    bool m_focused = false;
    qreal m_scale = 1;
    bool m_hiddenForNoSpec = false;
    bool m_pressTarget = false;
    Timer m_press;
    QObject* m_surfaceKey;
    QObject* m_pressKey;
    QObject* m_iconKey;
    QPointer<QWidget> m_overflow;
};

} // namespace pelican
