#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <functional>
#include <vector>

namespace pelican {

/// The layer above a window's content: modal barriers, sheets, snack bars, toasts. Entries are
/// children of the host widget, kept raised and placed by their placement when the host resizes.
/// Reached with `OverlayLayer::of` from any widget of the window.
class OverlayLayer : public QObject {
    Q_OBJECT
public:
    /// Where an entry goes inside the host's rect.
    using Placement = std::function<QRect(const QRect& hostRect, const QWidget& entry)>;

    explicit OverlayLayer(QWidget* host);
    ~OverlayLayer() override;

    QWidget* host() const { return m_host; }

    /// Takes `entry` (reparented to the host), places and raises it. It leaves the layer when
    /// it is destroyed or removed.
    void insert(QWidget* entry, Placement placement);
    /// Takes `entry` out and deletes it later.
    void remove(QWidget* entry);
    void relayout();
    QList<QWidget*> entries() const;

    /// The whole host.
    static Placement fill();

    /// The layer of the nearest node above `context` that has one, else a new one on
    /// `context`'s window. Null without a widget context.
    static OverlayLayer* of(QObject* context);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Entry {
        QPointer<QWidget> widget;
        Placement placement;
    };
    void place(const Entry& entry);
    void prune();

    QWidget* m_host;
    std::vector<Entry> m_entries;
};

} // namespace pelican
