/*
 * Turns theme tokens into button styles, a focus border, element keys and a notice. The colours of
 * a ButtonStyle are StateColors whose missing hovered or disabled entries fall back to normal in
 * resolve(), so the style builders set just the states that differ. The key functions put a fixed
 * prefix before an id, which keeps the keys of a history row and its parts distinct for one id.
 */
#include "ui/kit/style/desktop_visual.h"

namespace pelican {

QColor StateColor::resolve(bool enabled, bool isHovered) const
{
    if (!enabled && disabled)
        return *disabled;
    // Needs enabled as well: a disabled control without a disabled colour falls through to normal
    // even under the pointer.
    if (enabled && isHovered && hovered)
        return *hovered;
    return normal;
}

std::optional<BorderSide> desktopFocusedSide(bool focused, const Theme& theme)
{
    if (!focused)
        return std::nullopt;
    return BorderSide { theme.desktop.strongAccent, theme.desktop.focusBorderWidth };
}

ButtonStyle desktopNeutralDialogFilledButtonStyle(const Theme& theme)
{
    const auto& d = theme.desktop;
    ButtonStyle s;
    // No hovered colour, so the ground stays the same under the pointer; the press overlay is what
    // marks interaction.
    s.ground = StateColor { d.filledGround, std::nullopt, d.filledGroundDisabled };
    s.foreground = StateColor { d.filledText, std::nullopt, d.filledTextDisabled };
    s.pressOverlay = d.filledPressOverlay;
    s.minimumSize = d.dialogButtonMinimum;
    s.radius = d.buttonRadius;
    return s;
}

ButtonStyle desktopNeutralDialogTextButtonStyle(const Theme& theme)
{
    const auto& d = theme.desktop;
    ButtonStyle s;
    // No disabled colour: a disabled text button resolves to the transparent ground and its usual
    // text colour.
    s.ground = StateColor { theme.colors.transparent, d.hoverGrey, std::nullopt };
    s.foreground = StateColor { d.textButtonText, std::nullopt, std::nullopt };
    s.minimumSize = d.dialogButtonMinimum;
    s.border = BorderSide { d.hairline, 1 };
    s.radius = d.buttonRadius;
    return s;
}

ButtonStyle desktopNeutralDialogIconButtonStyle(const Theme& theme)
{
    const auto& d = theme.desktop;
    ButtonStyle s;
    // minimumSize is left at QSizeF's default, which is an invalid size and not 0 x 0; the restore
    // style below replaces it.
    s.ground = StateColor { theme.colors.transparent, d.hoverGrey, std::nullopt };
    s.foreground = StateColor { d.midGrey, std::nullopt, std::nullopt };
    s.radius = d.buttonRadius;
    return s;
}

ButtonStyle desktopNeutralArchivedRestoreButtonStyle(const Theme& theme)
{
    ButtonStyle s = desktopNeutralDialogIconButtonStyle(theme);
    s.minimumSize = theme.desktop.restoreButtonMinimum;
    return s;
}

QString desktopAssistantHistoryTileKey(const QString& id)
{
    return QStringLiteral("desktop-assistant-history-") + id;
}

QString desktopAssistantHistorySurfaceKey(const QString& id)
{
    return QStringLiteral("desktop-assistant-history-surface-") + id;
}

QString desktopAssistantHistoryMoreKey(const QString& id)
{
    return QStringLiteral("desktop-assistant-history-more-") + id;
}

QString desktopAssistantHistoryMoreSurfaceKey(const QString& id)
{
    return QStringLiteral("desktop-assistant-history-more-surface-") + id;
}

QString desktopAssistantHistoryRenameKey(const QString& id)
{
    return QStringLiteral("desktop-assistant-history-rename-") + id;
}

QString desktopAssistantHistoryArchiveKey(const QString& id)
{
    return QStringLiteral("desktop-assistant-history-archive-") + id;
}

QString desktopAssistantArchivedRestoreKey(const QString& id)
{
    return QStringLiteral("desktop-assistant-archived-restore-") + id;
}

QString desktopNewConversationQuickPromptKey(const QString& promptId)
{
    return QStringLiteral("desktop-new-conversation-quick-prompt-") + promptId;
}

SnackBarSpec desktopFileSavedNotice(std::function<void()> reveal)
{
    SnackBarSpec spec;
    spec.text = QStringLiteral("文件已保存");
    // The callback is moved into the action, so the returned spec owns it and whatever it
    // captured.
    spec.action = SnackBarAction { QStringLiteral("在文件夹中显示"), std::move(reveal) };
    spec.showCloseIcon = true;
    spec.persist = false;
    return spec;
}

} // namespace pelican
