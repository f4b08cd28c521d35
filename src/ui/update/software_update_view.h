#pragma once

#include "update/update_controller.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace pelican {

/// The status tone of the update dialog; the status dot and the card border follow it.
enum class UpdateTone { Ok, Busy, Warn, Err, Neutral };

/// What the dialog's button does: absent, shown disabled, or pressable.
enum class UpdateButtonMode { None, Disabled, Enabled };

/// What the dialog's status area shows.
struct UpdateView {
    QString title;
    QString detail;
    UpdateTone tone = UpdateTone::Neutral;
    /// A spinner instead of the status dot.
    bool busy = false;
    bool showIndicator = true;
    UpdateButtonMode buttonMode = UpdateButtonMode::Enabled;
    QString buttonLabel;

    friend bool operator==(const UpdateView&, const UpdateView&) = default;
};

/// What the dialog's choice of view reads besides the snapshot.
struct UpdateViewInputs {
    /// The controller's `installing` with confirmed installs, else the content's `launching`.
    bool starting = false;
    std::optional<QString> installMessage;
    bool autoInstallWhenIdle = false;
    bool requiresInstallConfirmation = false;
    bool opensExternalStore = false;
    UpdateStore externalStore = UpdateStore::AppStore;

    /// The inputs of `controller` with the content's `launching`.
    static UpdateViewInputs of(const UpdateController& controller, bool launching);
};

/// The status view for every state, condition and failure kind (pure).
UpdateView buildUpdateView(const UpdateSnapshot& snapshot, const UpdateViewInputs& inputs);

/// A version text taken apart at its build: "2.3.0+57" is 2.3.0 and build 57.
struct UpdateVersionDisplay {
    QString version;
    std::optional<QString> build;

    /// Trims `text` and splits it at its last "+" unless that sign is its first or last
    /// character; otherwise the whole trimmed text is the version.
    static UpdateVersionDisplay parse(const QString& text);
    /// "2.4.0（构建 60）", or the version alone.
    QString inlineText() const;
    friend bool operator==(const UpdateVersionDisplay&, const UpdateVersionDisplay&) = default;
};

/// The inline form of an available version, or "新版本" when absent or blank.
QString updateDisplayVersion(const std::optional<QString>& availableVersion);

/// "今天 09:05", "昨天 09:05", "3月3日 09:05" in this year, else "2024-03-03 09:05"; in local
/// time against `clock()`'s now.
QString formatUpdateCheckTime(const QDateTime& time);
/// "尚未检查过" without a time, else the formatted time and " 检查过".
QString formatUpdateCheckLabel(const std::optional<QDateTime>& time);
/// The dialog's check-time line: "上次成功检查：…" while idle with a time, else the label.
QString updateCheckTimeLine(const UpdateSnapshot& snapshot);

} // namespace pelican
