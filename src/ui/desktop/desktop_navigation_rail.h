#pragma once

#include "state/im/conversation_rows.h"
#include "state/shell/desktop_assistant_rules.h"
#include "state/shell/desktop_shell_modes.h"
#include "ui/desktop/desktop_navigation_icon.h"
#include "ui/kit/style/target_platform.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QVBoxLayout;

namespace pelican {

class PaintedPhotos;
class UpdateActionPill;
class UpdateController;

/// The messages item's badge: a number on macOS, a dot elsewhere, nothing without a workspace.
struct DesktopRailUnread {
    qint64 count = 0;
    bool dot = false;
    bool operator==(const DesktopRailUnread&) const = default;
};
DesktopRailUnread desktopRailUnread(const QList<ConversationRow>& rows, bool workspacePresent, TargetPlatform platform);
/// The count, or "99+" from 100 on.
QString desktopBadgeText(qint64 count);
/// "消息", or "消息，3 条未读消息" / "工作台，5 条待办" while the count is at least 1.
QString desktopRailItemLabel(const QString& label, qint64 count, bool todo);

/// What one build of the rail shows.
struct DesktopNavigationRailSpec {
    DesktopWorkspaceMode mode = DesktopWorkspaceMode::Messages;
    /// Absent: the mode buttons do nothing.
    std::function<void(DesktopWorkspaceMode)> onSelect {};
    QString displayName;
    std::optional<QString> avatarUrl;
    /// Absent: the avatar is disabled.
    std::function<void()> onOpenProfile {};
    bool organizationOffered = false;
    bool workbenchOffered = false;
    qint64 unreadCount = 0;
    bool unreadDot = false;
    int workbenchPendingCount = 0;
    /// None hides the double-click jump (no IM workspace).
    std::function<void()> onMessagesDoubleClick {};
    /// Absent: no update pill.
    UpdateController* updateController = nullptr;
};

/// One 44 x 44 mode item: painted ground, glyph and badge; a double click reports at once and
/// still yields its two ordinary presses.
class DesktopRailItem : public QAbstractButton {
    Q_OBJECT
public:
    DesktopRailItem(DesktopWorkspaceMode mode, DesktopNavigationGlyph glyph, QString label, QWidget* parent = nullptr);

    DesktopWorkspaceMode mode() const { return m_mode; }
    QString label() const { return m_label; }
    bool isSelectedItem() const { return m_selected; }
    qint64 badgeCount() const { return m_count; }
    /// What the badge shows: the text, "" for the dot, none without a badge.
    std::optional<QString> badgeText() const;
    void setState(bool selected, qint64 count, bool dot, bool todo);
    QSize sizeHint() const override { return { 44, 44 }; }

Q_SIGNALS:
    void doubleClicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    DesktopWorkspaceMode m_mode;
    DesktopNavigationGlyph m_glyph;
    QString m_label;
    bool m_selected = false;
    qint64 m_count = 0;
    bool m_dot = false;
    bool m_hovered = false;
    DesktopImmediateDoubleClick m_doubleClick;
};

/// The rail's avatar button: the photo (a person outline while it loads or when it fails), else
/// the first character of the trimmed name ("我").
class DesktopRailAvatarButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit DesktopRailAvatarButton(QWidget* parent = nullptr);
    void setPerson(const QString& displayName, const std::optional<QString>& avatarUrl);
    QString letter() const { return m_letter; }
    QSize sizeHint() const override { return { 44, 44 }; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_letter;
    QString m_url;
    PaintedPhotos* m_photos;
};

/// The 60 px column at the shell's left edge: avatar, mode items with badges, the update pill
/// and the account menu's slot.
class DesktopNavigationRail : public QWidget {
    Q_OBJECT
public:
    explicit DesktopNavigationRail(QWidget* parent = nullptr);
    ~DesktopNavigationRail() override;

    void setSpec(DesktopNavigationRailSpec spec);
    const DesktopNavigationRailSpec& spec() const { return m_spec; }
    DesktopRailItem* item(DesktopWorkspaceMode mode) const;
    QList<DesktopRailItem*> visibleItems() const;
    DesktopRailAvatarButton* avatarButton() const { return m_avatar; }
    /// Where the account menu goes; it belongs to the shell.
    QWidget* accountSlot() const { return m_accountSlot; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void applyPlatformGap();

    DesktopNavigationRailSpec m_spec;
    QVBoxLayout* m_column;
    DesktopRailAvatarButton* m_avatar;
    QList<DesktopRailItem*> m_items;
    UpdateActionPill* m_pill = nullptr;
    QWidget* m_accountSlot;
};

} // namespace pelican
