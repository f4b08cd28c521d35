#pragma once

#include "core/life_guard.h"
#include "core/task.h"
#include "media/file_cache/desktop_file_location.h"

#include <QWidget>

#include <functional>
#include <optional>

class QLabel;

namespace pelican {

class StyledButton;

/// "文件保存位置": shows the download folder and lets the user open it, change it or go back
/// to the default. Changing it affects only later downloads.
class FileLocationDialog : public QWidget {
    Q_OBJECT
public:
    FileLocationDialog(DesktopFileLocation& location, DesktopFileLocation::FolderPicker pickFolder,
        DesktopFileLocation::Launcher launch, QWidget* parent = nullptr);
    ~FileLocationDialog() override;

    const std::optional<QString>& shownPath() const { return m_path; }
    bool isBusy() const { return m_busy; }
    bool isCustom() const { return m_custom; }
    const QString& error() const { return m_error; }
    const QString& notice() const { return m_notice; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    /// Runs `action`, then shows the folder now in force; `changing` tells a change of it.
    Task<> perform(std::function<Task<>()> action, bool changing);
    void refresh();

    DesktopFileLocation& m_location;
    DesktopFileLocation::FolderPicker m_pickFolder;
    DesktopFileLocation::Launcher m_launch;
    std::optional<QString> m_path;
    QString m_error;
    QString m_notice;
    bool m_custom = false;
    bool m_busy = true;

    QLabel* m_defaultTag;
    QLabel* m_pathLabel;
    QLabel* m_message;
    StyledButton* m_open;
    StyledButton* m_change;
    StyledButton* m_reset;
    LifeGuard m_life;
};

/// Shows the dialog for the process's download folder; completes when it closes.
Task<> showFileLocationDialog(QWidget* context, DesktopFileLocation::FolderPicker pickFolder,
    DesktopFileLocation::Launcher launch);

} // namespace pelican
