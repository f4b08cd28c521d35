/*
 * Drops the focus of a text field when a press lands elsewhere in the same window. An event filter
 * on the application sees presses for widgets at any depth, compares the pressed widget with the
 * focused field, and lets the event continue to its target in either case.
 */
#include "ui/kit/scopes/app_keyboard_dismiss_scope.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QGuiApplication>
#include <QInputMethod>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>

namespace pelican {

AppKeyboardDismissScope::AppKeyboardDismissScope(QWidget* host)
    : QObject(host)
    , m_host(host)
{
    qApp->installEventFilter(this);
}

AppKeyboardDismissScope::~AppKeyboardDismissScope()
{
    // qApp is null once the application object is gone.
    if (qApp)
        qApp->removeEventFilter(this);
}

bool AppKeyboardDismissScope::isTextField(const QWidget* widget)
{
    if (!widget)
        return false;
    if (qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget))
        return true;
    if (auto* edit = qobject_cast<const QTextEdit*>(widget))
        return !edit->isReadOnly();
    if (auto* plain = qobject_cast<const QPlainTextEdit*>(widget))
        return !plain->isReadOnly();
    return widget->testAttribute(Qt::WA_InputMethodEnabled);
}

bool AppKeyboardDismissScope::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::TouchBegin)
        return false;
    // An application filter also sees the press on its way through the QWindow, which is not a
    // widget and is dropped here.
    auto* target = qobject_cast<QWidget*>(watched);
    if (!target || !m_host || target->window() != m_host->window())
        return false;
    QWidget* focused = QApplication::focusWidget();
    if (!focused || focused->window() != m_host->window())
        return false;
    // The field itself or anything inside it (a text edit's viewport) keeps the focus.
    QWidget* field = focused;
    // Focus may sit on a child of the field, so the search climbs to the nearest ancestor that
    // takes text.
    while (field && !isTextField(field))
        field = field->parentWidget();
    if (!field)
        return false;
    if (target == field || field->isAncestorOf(target))
        return false;
    field->clearFocus();
    if (auto* im = QGuiApplication::inputMethod())
        im->hide();
    // Returning false keeps the press alive, so a button pressed outside the field still reacts to
    // that same press.
    return false;
}

} // namespace pelican
