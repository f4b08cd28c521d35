#pragma once

#include "core/completer.h"
#include "core/task.h"
#include "state/shell/desktop_shell_modes.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace pelican {

/// The app-wide "desktop_tab.json": {"version":1,"tab":"messages"}. Loads and saves run one
/// after another in call order; every file error is swallowed and anything unexpected reads as
/// no tab. One per home page.
class DesktopTabStore {
public:
    /// An empty path means the file in `PlatformPaths::documentsDir()`.
    explicit DesktopTabStore(QString path = QString());
    virtual ~DesktopTabStore();

    static QString defaultPath();
    QString path() const { return m_path; }

    virtual SharedFuture<std::optional<DesktopTab>> load();
    SharedFuture<> save(DesktopTab tab);
    SharedFuture<> idle() const { return m_tail; }

    static QByteArray encode(DesktopTab tab);
    static std::optional<DesktopTab> decode(const QByteArray& bytes);

private:
    QString m_path;
    SharedFuture<> m_tail;
};

/// The app-wide "desktop_sidebar_width.json": {"version":1,"preferred_width":300}. Same chain
/// and error rules as the tab store; widths outside 224..4096 are neither written nor read.
class DesktopSidebarWidthStore {
public:
    explicit DesktopSidebarWidthStore(QString path = QString());
    virtual ~DesktopSidebarWidthStore();

    static QString defaultPath();
    QString path() const { return m_path; }

    virtual SharedFuture<std::optional<double>> load();
    /// Nothing is queued for an invalid width; the answer is then already complete.
    SharedFuture<> save(double width);
    /// Deletes the file when it exists.
    SharedFuture<> clear();
    SharedFuture<> idle() const { return m_tail; }

    static QByteArray encode(double width);
    static std::optional<double> decode(const QByteArray& bytes);

private:
    QString m_path;
    SharedFuture<> m_tail;
};

} // namespace pelican
