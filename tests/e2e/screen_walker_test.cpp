// The screen walker: the real client from process start over the stand-in on the fake clock,
// signed in as each provider, pressing only what a person can press — visible, enabled buttons
// (painted parts included) by mouse at their centre, Escape and Tab by keyboard — breadth first in
// a fixed order within a budget of presses. After every press it checks what each screen owes a
// person: a way out of whatever the press opened (a visible control and Escape, one level), room
// for the texts of every screen (nothing clipped, no two controls on top of each other, nothing
// outside its dialog), focus kept inside a dialog and back on its opener when it closes, Enter
// in a dialog keeping what was typed, one result per press, and no Qt layout warning. Sign-out
// runs last; nothing the walk opened may stay over the sign-in screen.
//
// PELICAN_WALK_STEPS sets the budget of presses per provider and PELICAN_WALK_SEED shuffles the
// order the controls of a screen are pressed in (0, the default, keeps the tree order).

#include "app/app_root.h"
#include "app/home_page_view.h"
#include "assembly/home_page.h"
#include "auth/signin/garment_login_coordinator.h"
#include "core/completer.h"
#include "core/spawn.h"
#include "road_harness.h"
#include "stand_in/stand_in_garment.h"
#include "state/assistant/assistant_controller.h"
#include "state/identity/garment_sign_in_controller.h"
#include "ui/desktop/desktop_assistant_composer.h"
#include "ui/desktop/desktop_assistant_panel.h"
#include "ui/desktop/desktop_assistant_shell.h"
#include "ui/kit/navigation/navigator.h"
#include "ui/markdown/mermaid_block.h"
#include "ui/kit/overlays/modal_route.h"
#include "ui/signin/customer_choice_pages.h"
#include "ui/signin/login_page.h"
#include "state/room/room_chat_controller.h"
#include "ui/assistant/assistant_conversation_view.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QRadioButton>
#include <QTextEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>

using namespace Qt::StringLiterals;

// Its own namespace: the unity build puts road files into one unit.
namespace pelican::screen_walk {
namespace {

using test::Road;

// Qt's layout warnings, collected while the walk runs.
QStringList& layoutWarnings()
{
    static QStringList warnings;
    return warnings;
}

QtMessageHandler g_previousHandler = nullptr;

void collectLayoutWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtWarningMsg
        && (message.contains(u"QLayout"_s) || message.contains(u"QGridLayoutEngine"_s)
            || message.contains(u"QWidget::setLayout"_s) || message.contains(u"QWidget::setMinimumSize"_s)
            || message.contains(u"QWidget::setMaximumSize"_s)))
        layoutWarnings().append(message);
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

int envNumber(const char* name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok ? value : fallback;
}

QString wordsOf(const QAbstractButton* button)
{
    return (button->text() + u" "_s + button->toolTip() + u" "_s + button->accessibleName() + u" "_s
        + button->objectName())
        .toLower();
}

// What ends the session goes last, once, at the end of the walk.
bool endsTheSession(const QAbstractButton* button)
{
    static const QRegularExpression words(u"退出|解散|注销|离开|logout|sign-out|signout"_s);
    return words.match(wordsOf(button)).hasMatch();
}

// What reaches beyond the window (system file dialogs, the camera, the microphone, the
// screen, other programs) or throws away what was made is not pressed by the walk.
bool reachesOutside(const QAbstractButton* button)
{
    static const QRegularExpression words(
        u"附件|上传|更换头像|导出|保存|下载|文件夹|截图|截屏|拍照|相机|语音|录音|麦克风|删除|移除|撤回|清空|发送|打开方式|"
        "composer-file|composer-image|composer-camera|composer-screenshot|composer-voice|attach|upload|export|save|download|folder|screenshot|capture|camera|voice|record|delete|remove|recall|send|external|browser"_s);
    return words.match(wordsOf(button)).hasMatch();
}

bool closesALayer(const QAbstractButton* button)
{
    static const QRegularExpression words(u"关闭|返回|取消|完成|知道了|确定|close|back|cancel|dismiss|done"_s);
    return words.match(wordsOf(button)).hasMatch();
}

struct Layers {
    int routes = 0;
    int pages = 0;
    int popups = 0;
    bool operator==(const Layers&) const = default;
    int total() const { return routes + pages + popups; }
};

struct Finding {
    QString screen;
    QStringList path;
    QString what;
    QString picture;
};

// Findings the walk knows of and leaves for now, each with its reason: a finding matches when
// its screen and its text contain the two parts.
struct KnownFinding {
    const char16_t* screen;
    const char16_t* what;
    const char16_t* reason;
};
constexpr KnownFinding kKnownFindings[] = {
    { u"(none)", u"(none)", u"nothing is left yet" },
};

bool isKnown(const Finding& finding)
{
    for (const KnownFinding& known : kKnownFindings) {
        if (finding.screen.contains(QString::fromUtf16(known.screen))
            && finding.what.contains(QString::fromUtf16(known.what)))
            return true;
    }
    return false;
}

QString describeWidget(const QWidget* w)
{
    QString text = QString::fromLatin1(w->metaObject()->className());
    if (!w->objectName().isEmpty())
        text += u" "_s + w->objectName();
    return text;
}

// What Enter did to a dialog: still open, closed with an answer, or dismissed.
enum class Answered { No, WithValue, Dismissed };

Task<> noteAnswer(SharedFuture<std::optional<QVariant>> result, std::shared_ptr<Answered> out)
{
    const std::optional<QVariant> value = co_await result;
    *out = value ? Answered::WithValue : Answered::Dismissed;
}

class ScreenWalker {
public:
    ScreenWalker(Road& road, QString provider)
        : m_road(road)
        , m_provider(std::move(provider))
        , m_budget(envNumber("PELICAN_WALK_STEPS", 40))
        , m_seed(quint32(envNumber("PELICAN_WALK_SEED", 0)))
    {
        layoutWarnings().clear();
        g_previousHandler = qInstallMessageHandler(collectLayoutWarnings);
        // A modal loop or a menu of its own would hold the walk: it is closed, and told.
        m_watch.setInterval(50);
        QObject::connect(&m_watch, &QTimer::timeout, [this] { closeForeignModals(); });
        m_watch.start();
    }
    ~ScreenWalker()
    {
        m_watch.stop();
        qInstallMessageHandler(g_previousHandler);
        g_previousHandler = nullptr;
    }

    const QList<Finding>& findings() const { return m_findings; }
    int presses() const { return m_presses; }
    /// The dialogs whose first line edit was typed into and Entered.
    const QStringList& typedInto() const { return m_typedInto; }
    /// Findings of the known table met on the way.
    const QList<Finding>& known() const { return m_known; }
    /// Every path pressed, in the order of the walk.
    const QStringList& walked() const { return m_walked; }

    /// Walks breadth first from the screen shown now: every control of the screen, then every
    /// control of each layer a press opened, within the budget.
    void walk()
    {
        m_home = modeNow();
        checkRoom({});
        std::deque<QStringList> queue { QStringList {} };
        while (!queue.empty() && m_presses < m_budget) {
            const QStringList path = queue.front();
            queue.pop_front();
            if (!replay(path))
                continue;
            const QString screen = screenName();
            for (const QString& key : controlKeys()) {
                if (m_presses >= m_budget)
                    break;
                if (!replay(path))
                    break;
                QAbstractButton* control = findControl(key);
                if (!control)
                    continue;
                const Layers before = layers();
                const std::optional<DesktopWorkspaceMode> modeBefore = modeNow();
                const QStringList at = path + QStringList { key };
                const QPointer<QWidget> opener = focusOnPress(control);
                press(control, at);
                const Layers after = layers();
                checkRoom(at);
                // Everything the client opens is a page or dialog of its window.
                if (QWidget* foreign = foreignWindow()) {
                    report(screen, at, u"opens a window of its own: "_s + QString::fromLatin1(foreign->metaObject()->className()));
                    foreign->close();
                    settle();
                }
                // Another screen of the shell: walked in its turn.
                if (after.total() == before.total() && modeNow() != modeBefore && path.size() < 2)
                    queue.push_back(at);
                if (after.total() > before.total()) {
                    const bool hasLineEdit = firstLineEdit() != nullptr;
                    const bool closing = after.routes > before.routes || after.popups > before.popups;
                    checkTheLayer(at);
                    if (path.size() < 2)
                        queue.push_back(at);
                    if (!closeOneLevel(at, before)) {
                        recover();
                    } else {
                        if (closing)
                            checkFocusBack(screen, at, opener, u"Escape"_s);
                        checkOnePerPress(key, at, before);
                        if (after.routes > before.routes && reopen(path, key, before)) {
                            closeByItsControl(at, before, opener);
                            if (hasLineEdit && reopen(path, key, before))
                                checkEnterKeepsTyping(at);
                        }
                    }
                }
                // A press inside a dialog that shows a line edit (an editor opened in place).
                if (after.total() == before.total() && after.routes > 0 && firstLineEdit())
                    checkEnterKeepsTyping(at);
                checkWarnings(screen, at);
                restore();
            }
        }
        restore();
    }

    /// The session ends through the account menu; nothing the walk opened is left over the
    /// sign-in screen.
    void signOutLast()
    {
        restore();
        m_road.focusWindow();
        m_road.signOut();
        test::drainEvents();
        const QString screen = u"sign-in"_s;
        if (layers().routes > 0)
            report(screen, { u"退出登录"_s }, u"a dialog stays over the sign-in screen"_s);
        if (QWidget* foreign = foreignWindow())
            report(screen, { u"退出登录"_s }, u"a window of its own stays after sign-out: "_s + foreign->objectName());
        checkWarnings(screen, { u"退出登录"_s });
    }

private:
    QWidget& window() const { return m_road.window(); }

    Navigator* navigator() const { return m_road.app() ? appNavigator() : nullptr; }

    QList<ModalRoute*> openRoutes() const
    {
        QList<ModalRoute*> open;
        for (ModalRoute* route : window().findChildren<ModalRoute*>()) {
            if (!route->isClosed() && route->isVisible())
                open.append(route);
        }
        return open;
    }

    Layers layers() const
    {
        Layers l;
        l.routes = int(openRoutes().size());
        if (Navigator* nav = navigator())
            l.pages = nav->depth() - 1;
        l.popups = QApplication::activePopupWidget() ? 1 : 0;
        return l;
    }

    /// The layer presses go to: the top dialog, else the top page, else the window.
    QWidget* topLayer() const
    {
        if (QWidget* popup = QApplication::activePopupWidget())
            return popup;
        const QList<ModalRoute*> routes = openRoutes();
        if (!routes.isEmpty() && routes.last()->content())
            return routes.last()->content();
        if (Navigator* nav = navigator(); nav && nav->canPop() && nav->currentPage())
            return nav->currentPage();
        return &window();
    }

    QString screenName() const
    {
        if (QWidget* popup = QApplication::activePopupWidget())
            return u"popup "_s + popup->objectName();
        const QList<ModalRoute*> routes = openRoutes();
        if (!routes.isEmpty() && routes.last()->content())
            return u"dialog "_s + routes.last()->content()->objectName();
        if (Navigator* nav = navigator(); nav && nav->canPop())
            return u"page "_s + nav->currentName();
        const auto mode = modeNow();
        return u"shell "_s + (mode ? railKeyOf(*mode) : QString());
    }

    /// The shell's screen, none off the shell.
    std::optional<DesktopWorkspaceMode> modeNow() const
    {
        if (DesktopAssistantShell* shell = m_road.shell())
            return shell->frame().mode();
        return std::nullopt;
    }

    static QString railKeyOf(DesktopWorkspaceMode mode)
    {
        switch (mode) {
        case DesktopWorkspaceMode::Messages:
            return u"desktop-workspace-mode-messages"_s;
        case DesktopWorkspaceMode::Organization:
            return u"desktop-workspace-organization"_s;
        case DesktopWorkspaceMode::Workbench:
            return u"desktop-workspace-workbench"_s;
        default:
            return u"desktop-workspace-assistant-segment"_s;
        }
    }

    static QString keyOf(QAbstractButton* button)
    {
        const QString name = button->objectName();
        return name.isEmpty() ? u"text:"_s + button->text() + u"|"_s + button->toolTip() : name;
    }

    bool pressable(QAbstractButton* b, QWidget* layer) const
    {
        if (!b->isVisible() || !b->isEnabled() || b->width() <= 0 || b->height() <= 0)
            return false;
        if (!layer->isAncestorOf(b) || endsTheSession(b) || reachesOutside(b))
            return false;
        // Only what lies in sight inside its window.
        QWidget* own = b->window();
        const QRect inWindow(b->mapTo(own, QPoint()), b->size());
        return own->rect().contains(inWindow.center()) && !b->visibleRegion().isEmpty();
    }

    QStringList controlKeys() const
    {
        QWidget* layer = topLayer();
        QStringList keys;
        for (QAbstractButton* b : layer->findChildren<QAbstractButton*>()) {
            if (!pressable(b, layer))
                continue;
            const QString key = keyOf(b);
            if (!keys.contains(key) && !key.isEmpty())
                keys.append(key);
        }
        // The screen's own content first; what moves to another screen or folds the sidebar last.
        std::stable_partition(keys.begin(), keys.end(), [](const QString& key) {
            static const QRegularExpression switching(u"rail|workspace|sidebar-toggle|account-menu-button"_s);
            return !switching.match(key).hasMatch();
        });
        if (m_seed != 0) {
            QRandomGenerator shuffle(m_seed);
            std::shuffle(keys.begin(), keys.end(), shuffle);
        }
        return keys;
    }

    QAbstractButton* findControl(const QString& key) const
    {
        QWidget* layer = topLayer();
        for (QAbstractButton* b : layer->findChildren<QAbstractButton*>()) {
            if (keyOf(b) == key && pressable(b, layer))
                return b;
        }
        return nullptr;
    }

    void settle()
    {
        test::drainEvents();
        m_road.clock().advance(400);
        test::drainEvents();
    }

    void press(QAbstractButton* control, const QStringList& path)
    {
        ++m_presses;
        m_path = path;
        m_walked.append(path.join(u" > "_s));
        clickAtCentre(control);
        settle();
    }

    static void clickAtCentre(QAbstractButton* control)
    {
        QWidget* own = control->window();
        QTest::mouseClick(own->windowHandle(), Qt::LeftButton, {}, control->mapTo(own, control->rect().center()));
    }

    /// Replays `path` from the home screen; false when a step's control is gone.
    bool replay(const QStringList& path)
    {
        restore();
        for (const QString& key : path) {
            QAbstractButton* control = findControl(key);
            if (!control)
                return false;
            clickAtCentre(control);
            settle();
        }
        return true;
    }

    void sendEscape()
    {
        // The keys go to the popup that has grabbed them, else to the focus.
        QWidget* focus = QApplication::focusWidget();
        QWidget* layer = topLayer();
        QWidget* target = focus && focus->window() == layer->window() ? focus : layer;
        QTest::keyClick(target, Qt::Key_Escape);
        settle();
    }

    /// Escape closes what the last press opened, one level.
    bool closeOneLevel(const QStringList& path, const Layers& before)
    {
        const QString screen = screenName();
        const int opened = layers().total();
        sendEscape();
        if (layers().total() < opened)
            return true;
        report(screen, path, u"Escape does not close it"_s);
        // The visible control then, if there is one.
        QWidget* layer = topLayer();
        for (QAbstractButton* b : layer->findChildren<QAbstractButton*>()) {
            if (b->isVisible() && b->isEnabled() && closesALayer(b)) {
                b->click();
                settle();
                break;
            }
        }
        return layers().total() <= before.total();
    }

    /// Whatever the walk could not close is taken down, so that the walk goes on.
    void recover()
    {
        for (ModalRoute* route : openRoutes())
            route->dismiss();
        if (QWidget* popup = QApplication::activePopupWidget())
            popup->close();
        if (Navigator* nav = navigator())
            nav->popPrincipalRoutes();
        settle();
    }

    /// Back to the home screen: Escape through what is open, then the home rail item.
    void restore()
    {
        for (int i = 0; i < 4 && layers().total() > 0; ++i)
            sendEscape();
        if (layers().total() > 0)
            recover();
        if (m_home && modeNow() != m_home) {
            for (QAbstractButton* b : window().findChildren<QAbstractButton*>(railKeyOf(*m_home))) {
                if (b->isVisible()) {
                    QTest::mouseClick(window().windowHandle(), Qt::LeftButton, {}, b->mapTo(&window(), b->rect().center()));
                    settle();
                    break;
                }
            }
        }
    }

    QWidget* foreignWindow() const
    {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w == &window() || !w->isVisible() || qobject_cast<QMenu*>(w) || w->windowType() == Qt::ToolTip
                || w->windowType() == Qt::Popup)
                continue;
            return w;
        }
        return nullptr;
    }

    /// A way out, room for the text and focus kept inside whatever the press opened.
    void checkTheLayer(const QStringList& path)
    {
        const QString screen = screenName();
        if (QWidget* foreign = foreignWindow())
            report(screen, path, u"opens a window of its own: "_s + QString::fromLatin1(foreign->metaObject()->className()));
        if (QApplication::activePopupWidget())
            return; // menus close on Escape and on a press outside
        QWidget* layer = topLayer();
        if (layer == &window())
            return;
        bool wayOut = false;
        for (QAbstractButton* b : layer->findChildren<QAbstractButton*>()) {
            if (b->isVisible() && b->isEnabled() && closesALayer(b))
                wayOut = true;
        }
        if (!wayOut)
            report(screen, path, u"no visible control closes it"_s);
        if (openRoutes().isEmpty())
            return;
        // Tab keeps the focus inside the dialog.
        for (int i = 0; i < 8; ++i) {
            QWidget* focus = QApplication::focusWidget();
            QTest::keyClick(focus ? focus : layer, Qt::Key_Tab);
            focus = QApplication::focusWidget();
            if (focus && focus != layer && !layer->isAncestorOf(focus) && !ModalRoute::of(focus)) {
                report(screen, path, u"Tab leaves the dialog for "_s + QString::fromLatin1(focus->metaObject()->className()));
                break;
            }
        }
    }

    /// Where a press on `control` puts the focus, as Qt gives it: the control or its nearest
    /// ancestor taking focus by click, else where the focus was. Closing what the press opened
    /// brings the focus back there.
    QWidget* focusOnPress(QAbstractButton* control) const
    {
        for (QWidget* w = control; w; w = w->parentWidget()) {
            if (w->isEnabled() && (w->focusPolicy() & Qt::ClickFocus))
                return w;
            if (w->isWindow())
                break;
        }
        return window().focusWidget();
    }

    /// The layer `path` opened, opened again from the home screen.
    bool reopen(const QStringList& path, const QString& key, const Layers& before)
    {
        if (!replay(path))
            return false;
        QAbstractButton* control = findControl(key);
        if (!control)
            return false;
        ++m_presses;
        clickAtCentre(control);
        settle();
        return layers().total() > before.total() && !openRoutes().isEmpty();
    }

    /// The dialog's own close control closes it, and the focus goes back to what opened it.
    void closeByItsControl(const QStringList& path, const Layers& before, const QPointer<QWidget>& opener)
    {
        static const QRegularExpression closing(u"关闭|取消|返回|close|cancel|back|dismiss"_s);
        const QString screen = screenName();
        QWidget* layer = topLayer();
        QAbstractButton* control = nullptr;
        for (QAbstractButton* b : layer->findChildren<QAbstractButton*>()) {
            if (pressable(b, layer) && closing.match(wordsOf(b)).hasMatch()) {
                control = b;
                break;
            }
        }
        if (!control)
            return; // a way out by another word; the way-out check has seen it
        const QString how = u"its control "_s + keyOf(control);
        ++m_presses;
        clickAtCentre(control);
        settle();
        if (layers().total() > before.total())
            return; // one level of several; Escape's check holds for the rest
        checkFocusBack(screen, path, opener, how);
    }

    /// After a sheet, picker or dialog closes the focus is on what opened it, or in its window
    /// when that is gone.
    void checkFocusBack(const QString& screen, const QStringList& path, const QPointer<QWidget>& opener, const QString& how)
    {
        QWidget* focus = window().focusWidget();
        if (opener && opener->isVisible()) {
            if (focus != opener)
                report(screen, path, u"closed by "_s + how + u" it leaves the focus on "_s
                        + (focus ? describeWidget(focus) : u"nothing"_s) + u", not on "_s + describeWidget(opener));
        } else if (!focus || !focus->isVisible()) {
            report(screen, path, u"closed by "_s + how + u" it leaves the focus nowhere"_s);
        }
    }

    QLineEdit* firstLineEdit() const
    {
        const QList<ModalRoute*> routes = openRoutes();
        if (routes.isEmpty() || !routes.last()->content())
            return nullptr;
        for (QLineEdit* edit : routes.last()->content()->findChildren<QLineEdit*>()) {
            if (edit->isVisible() && edit->isEnabled() && !edit->isReadOnly() && !edit->visibleRegion().isEmpty())
                return edit;
        }
        return nullptr;
    }

    /// Text typed into a dialog's first line edit survives Enter: the dialog answers with it, or
    /// still shows it (in the edit or where it was saved to); it is never dismissed nor dropped.
    void checkEnterKeepsTyping(const QStringList& path)
    {
        QLineEdit* edit = firstLineEdit();
        if (!edit)
            return;
        const QString screen = screenName();
        const QString what = describeWidget(edit);
        m_typedInto.append(screen);
        const QPointer<ModalRoute> route = openRoutes().last();
        auto answered = std::make_shared<Answered>(Answered::No);
        spawn(noteAnswer(route->result(), answered));
        static const QString typed = u"走查walk"_s;
        edit->setFocus(Qt::OtherFocusReason);
        test::typeText(edit, typed);
        QTest::keyClick(edit, Qt::Key_Return);
        settle();
        if (*answered == Answered::WithValue)
            return;
        if (*answered == Answered::Dismissed || !route || route->isClosed()) {
            report(screen, path, u"Enter in "_s + what + u" closes the dialog and drops what was typed"_s);
            return;
        }
        QWidget* content = route->content();
        const auto shows = [&](const QString& text) { return text.contains(typed); };
        for (QWidget* w : content->findChildren<QWidget*>()) {
            if (!w->isVisible())
                continue;
            if (auto* line = qobject_cast<QLineEdit*>(w); line && shows(line->text()))
                return;
            if (auto* label = qobject_cast<QLabel*>(w); label && shows(label->text()))
                return;
            if (auto* button = qobject_cast<QAbstractButton*>(w); button && shows(button->text()))
                return;
        }
        report(screen, path, u"Enter in "_s + what + u" drops what was typed"_s);
    }

    /// Room on the screen shown now: every text of a label or button fits (or is elided with its
    /// whole text in its tooltip or accessible name), no two controls lie on top of each other,
    /// nothing lies outside its dialog.
    void checkRoom(const QStringList& path)
    {
        if (QApplication::activePopupWidget())
            return; // menus are drawn by Qt
        QWidget* layer = topLayer();
        const QString screen = screenName();
        const auto inSight = [](const QWidget* w) {
            return w->isVisible() && w->width() > 0 && w->height() > 0 && !w->visibleRegion().isEmpty();
        };
        for (QLabel* label : layer->findChildren<QLabel*>()) {
            if (!inSight(label) || label->text().isEmpty() || label->textFormat() == Qt::RichText
                || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text())))
                continue;
            if (const QString cut = clipped(label); !cut.isEmpty())
                report(screen, path, u"\""_s + label->text() + u"\" in "_s + describeWidget(label) + u" "_s + cut);
        }
        for (QAbstractButton* button : layer->findChildren<QAbstractButton*>()) {
            if (!inSight(button) || button->text().isEmpty())
                continue;
            if (const QString cut = clipped(button); !cut.isEmpty())
                report(screen, path, u"\""_s + button->text() + u"\" in "_s + describeWidget(button) + u" "_s + cut);
        }
        checkOverlaps(screen, path, layer);
        if (openRoutes().isEmpty() || layer != openRoutes().last()->content())
            return;
        const QRect bounds = layer->rect();
        for (QWidget* child : layer->findChildren<QWidget*>()) {
            if (!child->isVisible() || child->isWindow() || child->width() <= 0 || child->height() <= 0
                || scrolled(child, layer))
                continue;
            const QRect box(child->mapTo(layer, QPoint()), child->size());
            if (!bounds.contains(box))
                report(screen, path, describeWidget(child) + u" lies outside its dialog"_s);
        }
    }

    /// A widget inside a scroll area's viewport: the viewport clips it on purpose.
    static bool scrolled(const QWidget* w, const QWidget* layer)
    {
        for (const QWidget* node = w->parentWidget(); node && node != layer; node = node->parentWidget()) {
            if (qobject_cast<const QAbstractScrollArea*>(node))
                return true;
        }
        return false;
    }

    static bool elidedWithWholeText(const QString& text, const QWidget* w)
    {
        const qsizetype at = text.indexOf(u'…');
        if (at < 0)
            return false;
        const QString kept = text.left(at);
        for (const QString& whole : { w->toolTip(), w->accessibleName() }) {
            if (whole.size() > kept.size() && whole.startsWith(kept))
                return true;
        }
        return false;
    }

    /// Why `label`'s text does not fit, empty when it does.
    static QString clipped(const QLabel* label)
    {
        const QRect room = label->contentsRect().adjusted(label->margin(), label->margin(), -label->margin(), -label->margin());
        const QFontMetrics metrics = label->fontMetrics();
        const QString text = label->text();
        if (label->wordWrap()) {
            if (label->height() < label->heightForWidth(label->width()))
                return u"is cut: %1 px of %2"_s.arg(label->height()).arg(label->heightForWidth(label->width()));
            return {};
        }
        const QStringList lines = text.split(u'\n');
        int widest = 0;
        for (const QString& line : lines)
            widest = std::max(widest, metrics.horizontalAdvance(line));
        const int tall = metrics.height() + metrics.lineSpacing() * int(lines.size() - 1);
        if (widest > room.width() + 1 && !elidedWithWholeText(text, label))
            return u"is clipped: %1 px in %2"_s.arg(widest).arg(room.width());
        if (tall > room.height() + 1)
            return u"is cut: %1 px high in %2"_s.arg(tall).arg(room.height());
        return {};
    }

    static QString clipped(const QAbstractButton* button)
    {
        QString text = button->text();
        text.remove(QRegularExpression(u"&(?!&)"_s));
        const QFontMetrics metrics = button->fontMetrics();
        int needed = metrics.horizontalAdvance(text);
        if (!button->icon().isNull())
            needed += button->iconSize().width();
        if (qobject_cast<const QCheckBox*>(button) || qobject_cast<const QRadioButton*>(button))
            needed += 12;
        const QRect room = button->contentsRect();
        if (needed > room.width() + 1 && !elidedWithWholeText(button->text(), button))
            return u"is clipped: %1 px in %2"_s.arg(needed).arg(room.width());
        if (metrics.height() > room.height() + 1)
            return u"is cut: %1 px high in %2"_s.arg(metrics.height()).arg(room.height());
        return {};
    }

    static bool isControl(const QWidget* w)
    {
        return qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QLineEdit*>(w)
            || qobject_cast<const QTextEdit*>(w) || qobject_cast<const QPlainTextEdit*>(w)
            || qobject_cast<const QComboBox*>(w) || qobject_cast<const QAbstractSpinBox*>(w);
    }

    /// No two visible enabled controls share ground, one inside the other aside.
    void checkOverlaps(const QString& screen, const QStringList& path, QWidget* layer)
    {
        struct Placed {
            QWidget* widget;
            QRect box;
        };
        QList<Placed> placed;
        for (QWidget* w : layer->findChildren<QWidget*>()) {
            if (!isControl(w) || !w->isVisible() || !w->isEnabled())
                continue;
            const QRegion seen = w->visibleRegion();
            if (seen.isEmpty())
                continue;
            placed.append({ w, seen.boundingRect().translated(w->mapTo(&window(), QPoint())) });
        }
        for (qsizetype i = 0; i < placed.size(); ++i) {
            for (qsizetype j = i + 1; j < placed.size(); ++j) {
                QWidget* a = placed[i].widget;
                QWidget* b = placed[j].widget;
                if (a->isAncestorOf(b) || b->isAncestorOf(a))
                    continue;
                const QRect shared = placed[i].box.intersected(placed[j].box);
                if (shared.width() > 1 && shared.height() > 1)
                    report(screen, path, describeWidget(a) + u" and "_s + describeWidget(b) + u" overlap"_s);
            }
        }
    }

    /// Pressing twice opens what one press opens, once.
    void checkOnePerPress(const QString& key, const QStringList& path, const Layers& before)
    {
        QAbstractButton* control = findControl(key);
        if (!control)
            return;
        const QString screen = screenName();
        ++m_presses;
        clickAtCentre(control);
        clickAtCentre(control);
        settle();
        if (layers().total() > before.total() + 1)
            report(screen, path, u"a second press opens a second layer"_s);
    }

    void checkWarnings(const QString& screen, const QStringList& path)
    {
        for (const QString& warning : std::as_const(layoutWarnings()))
            report(screen, path, u"Qt warns: "_s + warning);
        layoutWarnings().clear();
    }

    void closeForeignModals()
    {
        if (QWidget* modal = QApplication::activeModalWidget(); modal && modal != &window()) {
            report(screenName(), m_path, u"opens a modal loop of its own: "_s + QString::fromLatin1(modal->metaObject()->className()));
            if (auto* dialog = qobject_cast<QDialog*>(modal))
                dialog->reject();
            else
                modal->close();
        }
    }

    void report(const QString& screen, const QStringList& path, const QString& what)
    {
        Finding finding { screen, path, what, {} };
        // One finding once: the same screen is seen after many presses.
        for (const Finding& seen : std::as_const(m_findings) + m_known) {
            if (seen.screen == screen && seen.what == what)
                return;
        }
        if (isKnown(finding)) {
            m_known.append(finding);
            return;
        }
        const QString dir = qEnvironmentVariable("PELICAN_WALK_DIR", QDir::tempPath());
        finding.picture = QDir(dir).filePath(
            u"walk_%1_%2.png"_s.arg(m_provider).arg(m_findings.size() + 1));
        window().grab().save(finding.picture);
        m_findings.append(finding);
    }

    Road& m_road;
    QString m_provider;
    int m_budget;
    quint32 m_seed;
    int m_presses = 0;
    std::optional<DesktopWorkspaceMode> m_home;
    QStringList m_path;
    QTimer m_watch;
    QList<Finding> m_findings;
    QList<Finding> m_known;
    QStringList m_walked;
    QStringList m_typedInto;
};

std::string described(const QList<Finding>& findings)
{
    std::string text;
    for (const Finding& f : findings) {
        text += "\n  on " + f.screen.toStdString() + " after " + f.path.join(u" > "_s).toStdString() + ": "
            + f.what.toStdString() + " (" + f.picture.toStdString() + ")";
    }
    return text;
}

/// The assistant asked once by keyboard, so that its answer (a table, a flowchart and a
/// workbench link) is on the screen. The CRM assistant's hub credential comes over the IM
/// runtime's live channel, which opening a room brings up.
void askTheCrmAssistant(Road& road, const QString& question)
{
    ASSERT_NO_FATAL_FAILURE(test::openRoom(road, u"r-fabric"_s));
    ASSERT_TRUE(test::runUntil([&] { return test::roomController(road)->connected(); }, 60000)) << road.describe();
    ASSERT_NO_FATAL_FAILURE(road.focusWindow());
    DesktopAssistantShell* shell = road.shell();
    auto* segment = shell->findChild<QAbstractButton*>(u"desktop-workspace-assistant-segment"_s);
    ASSERT_NE(segment, nullptr);
    QTest::mouseClick(segment, Qt::LeftButton);
    auto* panel = dynamic_cast<DesktopAssistantPanel*>(shell->inputs().assistant);
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(test::runUntil([&] { return panel->composer() && panel->composer()->isVisible(); })) << road.describe();
    QPlainTextEdit* field = panel->composer()->field();
    ASSERT_TRUE(test::runUntil([&] {
        road.clock().advance(100);
        return field->isEnabled();
    }, 30000)) << road.describe();
    test::typeText(field, question);
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(test::runUntil([&] {
        for (MermaidBlock* block : panel->conversationView()->findChildren<MermaidBlock*>())
            if (block->flowchart().has_value())
                return true;
        return false;
    }, 60000)) << road.describe();
    test::drainEvents();
}

std::optional<CustomerEnterpriseOption> enterpriseOption(Road& road, const QString& sn)
{
    for (const CustomerEnterpriseOption& option : road.home()->garmentLogin()->enterpriseOptions()) {
        if (option.enterprise.sn == sn)
            return option;
    }
    return std::nullopt;
}

QAbstractButton* waitForButton(Road& road, const QString& key)
{
    QAbstractButton* found = nullptr;
    test::runUntil([&] {
        found = test::shownInWindow<QAbstractButton>(road, key);
        return found != nullptr;
    }, 60000);
    return found;
}

/// The garment tab: the code, then the enterprise `sn` and, when given, the account set or shop.
void signInToTheGarmentShell(Road& road, const QString& sn, const std::function<QString()>& nextKey)
{
    ASSERT_NO_FATAL_FAILURE(road.requestCode());
    ASSERT_NO_FATAL_FAILURE(road.enterCodeAndSignIn());
    QAbstractButton* enterprise = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        const auto option = road.home()->garmentLogin()->enterpriseOptions().isEmpty() ? std::nullopt
                                                                                        : enterpriseOption(road, sn);
        enterprise = option ? test::shownInWindow<QAbstractButton>(road, customerEnterpriseKey(*option)) : nullptr;
        return enterprise != nullptr;
    }, 60000)) << road.describe();
    QTest::mouseClick(enterprise, Qt::LeftButton);
    if (nextKey) {
        QString key;
        ASSERT_TRUE(test::runUntil([&] {
            key = nextKey();
            return !key.isEmpty();
        }, 60000)) << road.describe();
        QAbstractButton* next = waitForButton(road, key);
        ASSERT_NE(next, nullptr) << road.describe();
        QTest::mouseClick(next, Qt::LeftButton);
    }
    ASSERT_TRUE(test::runUntil([&] { return road.shell() != nullptr; }, 60000)) << road.describe();
    ASSERT_NO_FATAL_FAILURE(road.focusWindow());
}

void walkAndSignOut(Road& road, const QString& provider)
{
    ScreenWalker walker(road, provider);
    walker.walk();
    walker.signOutLast();
    EXPECT_GT(walker.presses(), 0) << "nothing to press on the " << provider.toStdString() << " shell";
    if (qEnvironmentVariableIsSet("PELICAN_WALK_VERBOSE")) {
        qInfo().noquote() << provider << "walked:\n " << walker.walked().join(u"\n  "_s);
        qInfo().noquote() << provider << "typed into:" << walker.typedInto().join(u", "_s);
        qInfo().noquote() << provider << "known and left:" << QString::fromStdString(described(walker.known()));
    }
    EXPECT_TRUE(walker.findings().isEmpty()) << provider.toStdString() << ":" << described(walker.findings());
}

TEST(ScreenWalkerTest, TheCrmShellWithAnAnswerOnScreen)
{
    Road road;
    ASSERT_NO_FATAL_FAILURE(road.signInToShell());
    ASSERT_NO_FATAL_FAILURE(askTheCrmAssistant(road, u"面料到货情况？"_s));
    walkAndSignOut(road, u"crm"_s);
}

// The session can end while a viewer covers the window (here the sign-out is asked for from
// under it): the viewer goes with the session and nothing of it stays over the sign-in screen.
TEST(ScreenWalkerTest, AViewerOpenWhenTheSessionEndsGoesWithIt)
{
    Road road;
    ASSERT_NO_FATAL_FAILURE(road.signInToShell());
    ASSERT_NO_FATAL_FAILURE(askTheCrmAssistant(road, u"面料到货情况？"_s));
    QAbstractButton* expand = test::shownInWindow<QAbstractButton>(road, u"mermaid-expand"_s);
    ASSERT_NE(expand, nullptr);
    QTest::mouseClick(road.window().windowHandle(), Qt::LeftButton, {}, expand->mapTo(&road.window(), expand->rect().center()));
    test::drainEvents();
    ASSERT_NE(test::shownInWindow(road, u"mermaid-fullscreen"_s), nullptr);
    spawn(road.home()->logout());
    QAbstractButton* confirm = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        confirm = test::shownInWindow<QAbstractButton>(road, u"dialog-confirm"_s);
        return confirm != nullptr;
    }));
    QTest::mouseClick(confirm, Qt::LeftButton);
    ASSERT_TRUE(test::runUntil([&] { return road.loginPage() != nullptr; }, 60000)) << road.describe();
    test::drainEvents();
    EXPECT_EQ(test::shownInWindow(road, u"mermaid-fullscreen"_s), nullptr) << "the viewer stays over the sign-in screen";
    for (ModalRoute* route : road.window().findChildren<ModalRoute*>())
        EXPECT_TRUE(route->isClosed() || !route->isVisible()) << "a dialog stays over the sign-in screen";
}

TEST(ScreenWalkerTest, TheSableAndBirchShells)
{
    Road road;
    ASSERT_NO_FATAL_FAILURE(road.start());
    ASSERT_NO_FATAL_FAILURE(signInToTheGarmentShell(road, u"E2001"_s, [] { return customerTenantKey(72); }));
    walkAndSignOut(road, u"sable"_s);
    // Two shops: the person picks the first.
    ASSERT_NO_FATAL_FAILURE(signInToTheGarmentShell(road, u"E3001"_s, [&road]() -> QString {
        const auto& state = road.home()->garmentSignIn()->state();
        return state.shops.isEmpty() || state.shopsLoading ? QString() : customerShopKey(state.shops.front());
    }));
    walkAndSignOut(road, u"birch"_s);
}

} // namespace
} // namespace pelican::screen_walk
