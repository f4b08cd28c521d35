#pragma once

#include "core/task.h"
#include "protocol/assistant/assistant_conversation.h"
#include "state/shell/desktop_shell_modes.h"
#include "ui/kit/style/desktop_visual.h"

#include <QAbstractButton>
#include <QMenu>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace pelican {

class AssistantController;
class StyledButton;
class TransientNotice;

/// A small spinner over "正在恢复消息…", centred; once a refresh attempt failed, its reason
/// and "重试" under it.
class DesktopMessagesRestoringHint : public QWidget {
    Q_OBJECT
public:
    explicit DesktopMessagesRestoringHint(QWidget* parent = nullptr);

    /// None: no attempt failed yet. The retry shows only with a reason and an action.
    void setFailure(std::optional<QString> reason, std::function<void()> onRetry);

private:
    QLabel* m_reason;
    QPushButton* m_retry;
    std::function<void()> m_onRetry;
};

/// One conversation of the history: title, and the date or (hovered, menu open) the more button.
/// A right click opens the menu where it happened; the more button 16 px below its press.
class DesktopHistoryTile : public QAbstractButton {
    Q_OBJECT
public:
    DesktopHistoryTile(AssistantConversation conversation, bool selected, QWidget* parent = nullptr);

    std::function<void()> onTap;
    std::function<void()> onRename;
    std::function<void()> onArchive;

    const AssistantConversation& conversation() const { return m_conversation; }
    bool hovered() const { return m_hovered; }
    bool menuOpen() const { return m_menuOpen; }
    bool moreShown() const { return m_hovered || m_menuOpen; }
    QRect moreRect() const;
    QMenu* menu() const { return m_menu; }
    /// Opens the history menu at a global point; runs the chosen action once it closes.
    void showMenu(const QPoint& global);
    QSize sizeHint() const override { return { 200, 32 }; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    AssistantConversation m_conversation;
    bool m_selected;
    bool m_hovered = false;
    bool m_moreHovered = false;
    bool m_menuOpen = false;
    bool m_pressOnMore = false;
    std::optional<QPoint> m_morePress;
    QPointer<QMenu> m_menu;
};

/// The rename dialog: one field of at most 24 characters, "保存" only for a non-blank text.
class DesktopRenameConversationDialog : public QWidget {
    Q_OBJECT
public:
    explicit DesktopRenameConversationDialog(const QString& title, QWidget* parent = nullptr);
    QLineEdit* field() const { return m_field; }
    StyledButton* saveButton() const { return m_save; }
    /// The trimmed text, none when cancelled.
    static Task<std::optional<QString>> ask(QWidget* context, const QString& title);

private:
    void submit();
    QLineEdit* m_field;
    StyledButton* m_save;
};

/// The archived conversations with "恢复" each; works on a copy taken when opened.
class DesktopArchivedDialog : public QWidget {
    Q_OBJECT
public:
    DesktopArchivedDialog(AssistantController* controller, QWidget* parent = nullptr);
    QWidget* listFrame() const { return m_frame; }
    int rowCount() const { return int(m_items.size()); }
    QScrollArea* scrollArea() const { return m_scroll; }
    void restore(const QString& id);

private:
    void rebuild();

    QPointer<AssistantController> m_controller;
    QList<AssistantConversation> m_items;
    QWidget* m_frame;
    QScrollArea* m_scroll;
    QVBoxLayout* m_rows;
};

/// What one build of the assistant sidebar shows.
struct DesktopSidebarSpec {
    /// Absent: the history shows as loading and no conversation can be renamed or archived.
    AssistantController* controller = nullptr;
    DesktopWorkspaceMode mode = DesktopWorkspaceMode::Assistant;
    bool analysisAvailable = false;
    bool reportsAvailable = false;
    QString currentConversationId;
    int topInset = 0;
    /// Absent: "新对话" does nothing.
    std::function<void()> onNewConversation {};
    /// Absent: tapping a conversation does nothing.
    std::function<void(const QString&)> onSelectConversation {};
    /// Absent: the mode entries do nothing.
    std::function<void(DesktopWorkspaceMode)> onSelectMode {};
    /// Absent: the collapse button does nothing.
    std::function<void()> onToggleSidebar {};
};

/// The assistant column: the sidebar toggle, the primary navigation and the history by day
/// with rename and archive, the archive toast and the archived dialog. The history holds at
/// most the controller's 50 active conversations, so its tiles are widgets.
class DesktopAssistantSidebar : public QWidget {
    Q_OBJECT
public:
    explicit DesktopAssistantSidebar(QWidget* parent = nullptr);
    ~DesktopAssistantSidebar() override;

    void setSpec(DesktopSidebarSpec spec);
    const DesktopSidebarSpec& spec() const { return m_spec; }
    DesktopHistoryTile* tile(const QString& id) const;
    QList<DesktopHistoryTile*> tiles() const;
    TransientNotice* toast() const { return m_toast.get(); }

    Task<> rename(QString id);
    Task<> confirmArchive(QString id);
    /// Opens the archived dialog.
    Task<> showArchived();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuildHistory();
    void syncToast();
    void placeToast();

    DesktopSidebarSpec m_spec;
    QWidget* m_header;
    QWidget* m_toggle;
    QWidget* m_brand;
    QWidget* m_nav;
    QAbstractButton* m_newConversation;
    QList<std::pair<DesktopWorkspaceMode, QAbstractButton*>> m_navButtons;
    /// The history's state (loading, empty, failed) centred where the list goes.
    QWidget* m_stateBox;
    QLabel* m_state;
    /// Under the state text of a history whose list failed.
    QAbstractButton* m_retryHistory;
    QScrollArea* m_scroll;
    QWidget* m_list;
    QVBoxLayout* m_listColumn;
    QString m_historyKey;
    std::unique_ptr<TransientNotice> m_toast;
    QPointer<QWidget> m_toastView;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace pelican
