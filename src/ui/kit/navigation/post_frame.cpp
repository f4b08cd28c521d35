/*
 * Runs callbacks once a widget has painted. Each widget gets one watcher, created on the first
 * request and kept as its child, which filters the widget's events. Adding a callback asks for a
 * repaint; the paint event then marks the widget as painted through a dynamic property and hands
 * the waiting batch to the event loop.
 */
#include "ui/kit/navigation/post_frame.h"

#include "core/spawn.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QWidget>

#include <vector>

namespace pelican {

namespace {

const char* const kPaintedProperty = "pelicanPaintedFrame";

/// Watches one widget's paints and runs the waiting callbacks after each.
class FrameWatcher : public QObject {
public:
    explicit FrameWatcher(QWidget* widget)
        : QObject(widget)
        , m_widget(widget)
    {
        setObjectName(QStringLiteral("pelican-frame-watcher"));
        widget->installEventFilter(this);
    }

    void add(std::function<void()> fn)
    {
        m_waiting.push_back(std::move(fn));
        if (m_widget)
            m_widget->update();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_widget && event->type() == QEvent::Paint) {
            m_widget->setProperty(kPaintedProperty, true);
            if (!m_waiting.empty()) {
                // The whole batch is taken out first, so a callback that adds another one puts it
                // in line for the next paint instead of this run.
                auto due = std::move(m_waiting);
                m_waiting.clear();
                QPointer<QWidget> widget = m_widget;
                // After the paint has finished, not inside it.
                QMetaObject::invokeMethod(this, [widget, due = std::move(due)] {
                    if (!widget)
                        return;
                    for (const auto& fn : due)
                        guarded(fn);
                }, Qt::QueuedConnection);
            }
        }
        // False lets the paint go on to the widget itself.
        return false;
    }

private:
    QPointer<QWidget> m_widget;
    std::vector<std::function<void()>> m_waiting;
};

} // namespace

void addPostFrameCallback(QWidget* widget, std::function<void()> fn)
{
    if (!widget || !fn)
        return;
    // The class has no Q_OBJECT, so the name is what tells the watcher from other child objects;
    // direct children only, or a nested widget's watcher could be found.
    auto* watcher = widget->findChild<FrameWatcher*>(QStringLiteral("pelican-frame-watcher"), Qt::FindDirectChildrenOnly);
    if (!watcher)
        watcher = new FrameWatcher(widget);
    watcher->add(std::move(fn));
}

bool hasPaintedFrame(const QWidget* widget)
{
    return widget && widget->property(kPaintedProperty).toBool();
}

} // namespace pelican
