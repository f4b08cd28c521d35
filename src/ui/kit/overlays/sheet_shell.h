#pragma once

#include "core/task.h"
#include "ui/kit/paint/paint_context.h"

#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <optional>

namespace pelican {

/// Where the parts of a sheet go (pure layout).
struct SheetShellGeometry {
    QRectF handle;
    QRectF icon;
    QRectF title;
    QRectF trailing;
    QRectF divider;
    QRectF body;
};

/// The frame of the app's bottom sheets: grab handle, a header of glyph, title and optional
/// trailing button, a hairline, then the body. At most `heightFactor` of the window high.
class SheetShell : public QWidget {
    Q_OBJECT
public:
    SheetShell(QString icon, QString title, bool monoTitle, qreal heightFactor, QWidget* child,
        QWidget* trailing = nullptr, QWidget* parent = nullptr);

    /// Paints the header icon instead of drawing `icon` as text (a glyph fonts may lack).
    void setIconPainter(void (*paint)(QPainter&, const QRectF&, const QColor&)) { m_iconPainter = paint; }

    qreal heightFactor() const { return m_heightFactor; }
    QString title() const { return m_title; }
    QWidget* body() const { return m_child; }

    static SheetShellGeometry layout(const QSizeF& size, const QSizeF& trailingHint, const Theme& theme);
    QSize sizeHint() const override;
    void paint(QPainter& p, const PaintContext& ctx) const;

    /// Shows `sheet` as a bottom sheet above `context`'s window; answers what it closed with.
    static Task<std::optional<QVariant>> show(QWidget* context, SheetShell* sheet);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QString m_icon;
    void (*m_iconPainter)(QPainter&, const QRectF&, const QColor&) = nullptr;
    QString m_title;
    bool m_monoTitle;
    qreal m_heightFactor;
    QPointer<QWidget> m_child;
    QPointer<QWidget> m_trailing;
};

} // namespace pelican
