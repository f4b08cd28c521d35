#pragma once

#include "core/life_guard.h"
#include "core/task.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QAbstractButton;
class QLabel;

namespace pelican {

class SessionDetailController;

/// The label of the model option with `slug`, else the slug itself.
QString labelOf(const QString& slug);
/// "/model " and the slug.
QString commandFor(const QString& slug);
/// The option a model id names ("opus" before "sonnet", "haiku", "fable"); never "default".
std::optional<QString> matchOptionSlug(const std::optional<QString>& modelId);

/// One line of the session menu.
struct SessionMenuItem {
    QString key;
    QString label;
    int glyph = 0;
    bool danger = false;
    /// Absent: the entry only closes the menu.
    std::function<void()> action {};
};

/// The session menu over a barrier that a tap outside or Escape closes: a white card 188 wide,
/// 8 below and 12 from the right of the menu button, entering in 180 ms (at once with reduced
/// motion). A tap first closes the menu, then runs the item's action.
class SessionHeaderMenu : public QWidget {
    Q_OBJECT
public:
    SessionHeaderMenu(QList<SessionMenuItem> items, QPoint anchorBottomRight, QWidget* window);
    ~SessionHeaderMenu() override;

    QWidget* card() const { return m_card; }
    const QList<SessionMenuItem>& items() const { return m_items; }
    void closeMenu();

Q_SIGNALS:
    void closed();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void place();

    QList<SessionMenuItem> m_items;
    QPoint m_anchor;
    QWidget* m_card;
    QRect m_cardRect;
    qreal m_entrance = 1;
};

/// The top of a session page: back, the title with the device badge, and the menu of refresh,
/// model switch (Claude), rename and close, each offered while the session is controllable.
class SessionHeader : public QWidget {
    Q_OBJECT
public:
    SessionHeader(SessionDetailController* page, std::function<void()> onBack, QWidget* parent = nullptr);
    ~SessionHeader() override;

    QLabel* title() const { return m_title; }
    QAbstractButton* menuButton() const { return m_menuButton; }
    SessionHeaderMenu* menu() const { return m_menu; }
    /// The items the menu would offer now.
    QList<SessionMenuItem> menuItems();
    SessionHeaderMenu* openMenu();

    void pickModel();
    void closeSession();
    void renameSession();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void sync();
    void elideTitle();
    Task<> runModelPick();
    Task<> runClose();
    void say(const QString& text);

    QPointer<SessionDetailController> m_page;
    std::function<void()> m_onBack;
    QLabel* m_title;
    QString m_fullTitle;
    QWidget* m_badge;
    QAbstractButton* m_menuButton;
    QPointer<SessionHeaderMenu> m_menu;
    LifeGuard m_life;
};

} // namespace pelican
