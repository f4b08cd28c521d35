/*
 * Controls what assistive technology finds in a widget tree, either by silencing a widget or by
 * adding an undrawn child that stands for something painted. Silencing sets a dynamic property,
 * which the accessibility factory reads when Qt asks it for a widget's interface. The added
 * children are looked up by object name among the view's direct children, so a later call with the
 * same key reuses the earlier widget.
 */
#include "ui/kit/controls/accessible_parts.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QWidget>

namespace pelican {

namespace {

constexpr char kHidden[] = "pelican.accessibilityHidden";

class HiddenAccessible final : public QAccessibleWidget {
public:
    explicit HiddenAccessible(QWidget* widget)
        : QAccessibleWidget(widget, QAccessible::NoRole)
    {
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.invisible = true;
        s.focusable = false;
        return s;
    }
    QString text(QAccessible::Text) const override { return {}; }
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
};

QAccessibleInterface* hiddenFactory(const QString&, QObject* object)
{
    // Null declines the object, so Qt goes on to its other factories and unmarked widgets keep
    // their usual interface.
    if (object && object->isWidgetType() && object->property(kHidden).toBool())
        return new HiddenAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

/// Draws nothing and takes no input: the part stays the view's.
class AccessiblePart final : public QWidget {
public:
    explicit AccessiblePart(QWidget* view)
        : QWidget(view)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
    }

    /// Covers the view from now on.
    void fill()
    {
        if (m_filling)
            return;
        m_filling = true;
        parentWidget()->installEventFilter(this);
        setGeometry(parentWidget()->rect());
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == parentWidget() && event->type() == QEvent::Resize)
            setGeometry(parentWidget()->rect());
        // The event is only observed; returning false lets the view handle its own resize.
        return false;
    }

private:
    bool m_filling = false;
};

} // namespace

void hideFromAccessibility(QWidget* view)
{
    // The static initialiser runs once, so the factory is registered a single time however many
    // views are hidden.
    static const bool installed = [] {
        QAccessible::installFactory(hiddenFactory);
        return true;
    }();
    Q_UNUSED(installed);
    if (view)
        view->setProperty(kHidden, true);
}

bool isHiddenFromAccessibility(const QWidget* view)
{
    // Starts at the view and climbs through its parents, as a mark on an ancestor covers its whole
    // subtree. A null view gives false.
    for (const QWidget* w = view; w; w = w->parentWidget())
        if (w->property(kHidden).toBool())
            return true;
    return false;
}

QWidget* placeAccessiblePart(QWidget* view, const QString& key, const QRect& rect, const QString& name)
{
    if (!view)
        return nullptr;
    auto* part = view->findChild<AccessiblePart*>(key, Qt::FindDirectChildrenOnly);
    if (!part) {
        part = new AccessiblePart(view);
        part->setObjectName(key);
    }
    if (part->accessibleName() != name)
        part->setAccessibleName(name);
    if (part->geometry() != rect)
        part->setGeometry(rect);
    // Visibility is compared relative to the view, so the test also holds while the view itself is
    // not on screen.
    const bool shown = !rect.isEmpty();
    if (part->isVisibleTo(view) != shown)
        part->setVisible(shown);
    return part;
}

QWidget* fillingAccessiblePart(QWidget* view, const QString& key, const QString& name)
{
    QWidget* part = placeAccessiblePart(view, key, view ? view->rect() : QRect(), name);
    if (part) {
        static_cast<AccessiblePart*>(part)->fill();
        // A view that has no size yet gives an empty rect, for which the placing step hides the
        // part. It is shown again here because the resize filter will give it its size later.
        part->show();
    }
    return part;
}

} // namespace pelican
