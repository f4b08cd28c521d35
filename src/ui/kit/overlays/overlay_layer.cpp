/*
 * Keeps a list of widgets lying over a host widget, each with a function that computes its
 * rectangle. Inserting reparents, places and shows an entry; afterwards the event filter on the
 * host places them all again when the host changes. The list holds guarded pointers, so an entry
 * destroyed elsewhere turns null and is dropped at the next relayout.
 */
#include "ui/kit/overlays/overlay_layer.h"

#include "core/scope_lookup.h"

#include <QEvent>

#include <algorithm>

namespace pelican {

OverlayLayer::OverlayLayer(QWidget* host)
    : QObject(host)
    , m_host(host)
{
    host->installEventFilter(this);
}

OverlayLayer::~OverlayLayer() = default;

void OverlayLayer::insert(QWidget* entry, Placement placement)
{
    if (!entry)
        return;
    // Reparenting hides a widget, hence the show below; placing it in between means it first
    // appears at its final geometry.
    entry->setParent(m_host);
    m_entries.push_back(Entry { entry, std::move(placement) });
    place(m_entries.back());
    entry->show();
    entry->raise();
}

void OverlayLayer::remove(QWidget* entry)
{
    auto it = std::find_if(m_entries.begin(), m_entries.end(),
        [entry](const Entry& e) { return e.widget == entry; });
    // A widget that is not in the layer is left untouched, neither hidden nor deleted.
    if (it == m_entries.end())
        return;
    m_entries.erase(it);
    entry->hide();
    entry->deleteLater();
}

void OverlayLayer::relayout()
{
    prune();
    // Placements run inside this loop, so they must not insert or remove entries.
    for (const auto& entry : m_entries)
        place(entry);
}

QList<QWidget*> OverlayLayer::entries() const
{
    // Insertion order, oldest first; entries destroyed since the last relayout are skipped.
    QList<QWidget*> out;
    for (const auto& entry : m_entries) {
        if (entry.widget)
            out.append(entry.widget.data());
    }
    return out;
}

OverlayLayer::Placement OverlayLayer::fill()
{
    return [](const QRect& host, const QWidget&) { return host; };
}

OverlayLayer* OverlayLayer::of(QObject* context)
{
    if (auto* layer = findScope<OverlayLayer>(context))
        return layer;
    auto* widget = qobject_cast<QWidget*>(context);
    if (!widget)
        return nullptr;
    return new OverlayLayer(widget->window());
}

bool OverlayLayer::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_host && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest))
        relayout();
    // The event is only observed: passing it to the base class lets the host handle it as usual.
    return QObject::eventFilter(watched, event);
}

void OverlayLayer::place(const Entry& entry)
{
    if (!entry.widget)
        return;
    entry.widget->setGeometry(entry.placement(m_host->rect(), *entry.widget));
}

void OverlayLayer::prune()
{
    m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(),
                        [](const Entry& e) { return e.widget.isNull(); }),
        m_entries.end());
}

} // namespace pelican
