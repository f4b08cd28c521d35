#pragma once

#include "state/shell/snack_bar_controller.h"
#include "ui/kit/style/theme.h"

#include <QColor>
#include <QSizeF>
#include <QString>

#include <functional>
#include <optional>

namespace pelican {

struct BorderSide {
    QColor color;
    qreal width = 1;
    bool operator==(const BorderSide&) const = default;
};

/// A colour that depends on the control's state.
struct StateColor {
    QColor normal;
    std::optional<QColor> hovered;
    std::optional<QColor> disabled;
    QColor resolve(bool enabled, bool hovered) const;
};

/// How a desktop button looks.
struct ButtonStyle {
    StateColor ground;
    StateColor foreground;
    /// Drawn over the ground while pressed; none: no press overlay.
    std::optional<QColor> pressOverlay;
    QSizeF minimumSize;
    std::optional<BorderSide> border;
    qreal radius = 8;
};

/// The 2 px strong-accent focus border of desktop controls, none while unfocused.
std::optional<BorderSide> desktopFocusedSide(bool focused, const Theme& theme = pelican::theme());

ButtonStyle desktopNeutralDialogFilledButtonStyle(const Theme& theme = pelican::theme());
ButtonStyle desktopNeutralDialogTextButtonStyle(const Theme& theme = pelican::theme());
ButtonStyle desktopNeutralDialogIconButtonStyle(const Theme& theme = pelican::theme());
ButtonStyle desktopNeutralArchivedRestoreButtonStyle(const Theme& theme = pelican::theme());

/// Stable element keys of the assistant history and the quick-start chips.
QString desktopAssistantHistoryTileKey(const QString& id);
QString desktopAssistantHistorySurfaceKey(const QString& id);
QString desktopAssistantHistoryMoreKey(const QString& id);
QString desktopAssistantHistoryMoreSurfaceKey(const QString& id);
QString desktopAssistantHistoryRenameKey(const QString& id);
QString desktopAssistantHistoryArchiveKey(const QString& id);
QString desktopAssistantArchivedRestoreKey(const QString& id);
QString desktopNewConversationQuickPromptKey(const QString& promptId);

/// The bottom notice "文件已保存" with the action "在文件夹中显示" and a close button; it times
/// out as usual although it carries an action.
SnackBarSpec desktopFileSavedNotice(std::function<void()> reveal);

} // namespace pelican
