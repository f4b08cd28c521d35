#pragma once

#include "ui/update/force_update_gate_view.h"

#include <QPointer>
#include <QWidget>

class QLabel;

namespace pelican {

class StyledButton;
class UpdateController;
class UpdateProgressBar;

/// The full-window surface of a pending forced update: icon, title, message, download progress
/// and the one action (install or retry). Reads the controller and calls its `updateNow`.
class ForceUpdateSurface : public QWidget {
    Q_OBJECT
public:
    explicit ForceUpdateSurface(UpdateController* controller, QWidget* parent = nullptr);

    void sync();
    const ForceUpdateGateContent& content() const { return m_content; }
    StyledButton* actionButton() const { return m_action; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<UpdateController> m_controller;
    ForceUpdateGateContent m_content;
    QLabel* m_title;
    QLabel* m_message;
    UpdateProgressBar* m_progress;
    QLabel* m_progressText;
    StyledButton* m_action;
};

/// Holds the whole app while a forced update is pending. The app beneath stays alive with its
/// state but is hidden (not painted, no input), and the surface fills the gate above it and above
/// every modal route opened inside it; when the gate opens, the focus goes back where it was.
/// Modal routes and snack bars of the app live in the gate's own overlay, beneath the surface.
class ForceUpdateGate : public QWidget {
    Q_OBJECT
public:
    /// Takes `child` (the navigator of the window). Without a controller it never blocks.
    ForceUpdateGate(UpdateController* controller, QWidget* child, QWidget* parent = nullptr);
    ~ForceUpdateGate() override;

    bool isBlocking() const { return m_blocking; }
    /// The host of the child and its overlay.
    QWidget* appHost() const { return m_app; }
    QWidget* child() const { return m_child; }
    /// Made when the gate first blocks (or here): the first frame sets no type it does not show.
    ForceUpdateSurface* surface();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void sync();

    QPointer<UpdateController> m_controller;
    QWidget* m_app;
    QPointer<QWidget> m_child;
    ForceUpdateSurface* m_surface = nullptr;
    QPointer<QWidget> m_savedFocus;
    bool m_blocking = false;
};

} // namespace pelican
