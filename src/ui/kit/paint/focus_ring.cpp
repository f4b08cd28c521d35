#include "ui/kit/paint/focus_ring.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QStyle>
#include <QWidget>

namespace pelican {

namespace {

constexpr char kFocusRingProperty[] = "focusRing";

// Follows the application's input: which device was used last, and whether the widget holding
// the focus got it in a way that shows a ring.
class FocusRingWatch final : public QObject {
public:
    bool shown() const { return m_shown; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::KeyPress:
            if (isKeyboardUse(*static_cast<QKeyEvent*>(event))) {
                m_keyboard = true;
                setShown(true);
            }
            break;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::TouchBegin:
        case QEvent::TabletPress:
            m_keyboard = false;
            break;
        case QEvent::FocusIn:
            if (watched->isWidgetType()) {
                setShown(showsFor(static_cast<QFocusEvent*>(event)->reason()));
                markButton(static_cast<QWidget*>(watched), m_shown);
            }
            break;
        case QEvent::FocusOut:
            if (watched->isWidgetType())
                markButton(static_cast<QWidget*>(watched), false);
            break;
        default:
            break;
        }
        return false;
    }

private:
    // Shortcuts with Ctrl, Alt or Meta (copy after a mouse selection) and modifiers alone leave the
    // ring as it is.
    static bool isKeyboardUse(const QKeyEvent& key)
    {
        if (key.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
            return false;
        switch (key.key()) {
        case Qt::Key_Shift:
        case Qt::Key_Control:
        case Qt::Key_Alt:
        case Qt::Key_AltGr:
        case Qt::Key_Meta:
        case Qt::Key_CapsLock:
        case Qt::Key_unknown:
            return false;
        default:
            return true;
        }
    }

    bool showsFor(Qt::FocusReason reason) const
    {
        switch (reason) {
        case Qt::TabFocusReason:
        case Qt::BacktabFocusReason:
        case Qt::ShortcutFocusReason:
            return true;
        case Qt::MouseFocusReason:
        case Qt::PopupFocusReason:
            return false;
        default:
            return m_keyboard;
        }
    }

    // A button drawn by a style sheet selects its ring with `[focusRing="true"]`: the sheet's
    // `:focus` cannot tell a press from a key.
    static void markButton(QWidget* widget, bool shown)
    {
        if (!qobject_cast<QAbstractButton*>(widget)
            || widget->property(kFocusRingProperty).toBool() == shown)
            return;
        widget->setProperty(kFocusRingProperty, shown);
        // A style sheet reads properties when it polishes.
        if (QStyle* style = widget->style(); style->inherits("QStyleSheetStyle")) {
            style->unpolish(widget);
            style->polish(widget);
        }
        widget->update();
    }

    void setShown(bool shown)
    {
        if (shown == m_shown)
            return;
        m_shown = shown;
        // The widget holding the focus draws its ring, or stops drawing it, at once; a list
        // draws its row's ring in its viewport's parent.
        if (QWidget* focus = QApplication::focusWidget()) {
            markButton(focus, shown);
            focus->update();
            if (QWidget* parent = focus->parentWidget())
                parent->update();
        }
    }

    bool m_keyboard = true;
    bool m_shown = true;
};

FocusRingWatch* watch()
{
    static QPointer<FocusRingWatch> instance;
    // Widgets live only under a QApplication; a core application has no focus to watch.
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!instance && app) {
        // Owned by the application, so a test's next application object gets a fresh one.
        instance = new FocusRingWatch;
        instance->setParent(app);
        app->installEventFilter(instance);
    }
    return instance;
}

// Watching from the application's start: a press before the first paint must hide the ring too.
void watchFromStart() { watch(); }

} // namespace

Q_COREAPP_STARTUP_FUNCTION(watchFromStart)

bool focusRingShown(const QWidget* widget)
{
    if (!widget || !widget->hasFocus())
        return false;
    const FocusRingWatch* w = watch();
    return !w || w->shown();
}

} // namespace pelican
