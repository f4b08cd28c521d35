#pragma once

#include "core/task.h"
#include "ui/update/software_update_view.h"

#include <QPointer>
#include <QWidget>

class QLabel;

namespace pelican {

class StyledButton;
class UpdateAppIcon;
class UpdateController;
class UpdateProgressBar;
class UpdateStatusIndicator;

/// How `SoftwareUpdateContent` arranges itself: the dialog's card, or stacked and centred for a
/// full page.
enum class SoftwareUpdateLayout { Card, Page };

/// The live view of the update state: installed version and build, the status of the engine and
/// the one action that fits it. Listens to its controller while it exists.
class SoftwareUpdateContent : public QWidget {
    Q_OBJECT
public:
    explicit SoftwareUpdateContent(UpdateController* controller,
        SoftwareUpdateLayout layout = SoftwareUpdateLayout::Card, QWidget* parent = nullptr);
    ~SoftwareUpdateContent() override;

    /// Moves the listener to `controller` and clears `launching`.
    void setController(UpdateController* controller);
    UpdateController* controller() const { return m_controller; }
    /// The button was pressed and the engine has not settled since.
    bool launching() const { return m_launching; }
    const UpdateView& view() const { return m_view; }
    StyledButton* primaryButton() const { return m_primary; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void onChanged();
    void sync();
    void onPrimaryTap();

    QPointer<UpdateController> m_controller;
    QMetaObject::Connection m_listener;
    SoftwareUpdateLayout m_layout;
    bool m_launching = false;
    UpdateView m_view;
    UpdateAppIcon* m_icon;
    QLabel* m_version;
    QLabel* m_build;
    UpdateStatusIndicator* m_indicator;
    QLabel* m_title;
    QLabel* m_detail;
    UpdateProgressBar* m_progress;
    QLabel* m_checkTime;
    StyledButton* m_primary;
};

/// The dialog's card: the header with "软件更新" and the close button over the content.
class SoftwareUpdateDialog : public QWidget {
    Q_OBJECT
public:
    explicit SoftwareUpdateDialog(UpdateController* controller, QWidget* parent = nullptr);

    SoftwareUpdateContent* content() const { return m_content; }
    StyledButton* closeButton() const { return m_close; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SoftwareUpdateContent* m_content;
    StyledButton* m_close;
};

/// Opens the update dialog above `context`'s window and completes when it closes. While one is
/// open, a further call completes at once. Escape, the close button and a click on the barrier
/// close it; it takes the keyboard focus at once.
Task<> showSoftwareUpdateDialog(QWidget* context, UpdateController* controller);
/// True while a dialog opened by `showSoftwareUpdateDialog` is open.
bool softwareUpdateDialogOpen();

} // namespace pelican
