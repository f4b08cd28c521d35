/*
 * Shows one flowchart in a zoomable, pannable canvas under a bar of buttons. MermaidFullscreen
 * owns the chart and the single transform from chart to viewport coordinates; MermaidViewport
 * paints through that transform and turns resize, drag and wheel events into calls on its owner.
 * The first resize supplies the viewport size and with it the first fit, and until then zoom does
 * nothing. fit, zoom and pan each replace the transform and then ask the child widgets to repaint,
 * since the canvas reads it only while painting.
 */
#include "ui/markdown/mermaid_fullscreen.h"

#include "ui/kit/overlays/modal_route.h"
#include "ui/kit/paint/icons.h"
#include "ui/markdown/markdown_theme.h"
#include "ui/markdown/mermaid_flowchart_painter.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <functional>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

// The canvas inside the viewer. It keeps no view state except the last pointer position, and it
// refers to the owner's chart instead of copying it, so it must not be used beyond its owner's
// life.
class MermaidViewport : public QWidget {
public:
    MermaidViewport(MermaidFullscreen* owner, const FlowchartViewData& data)
        : QWidget(owner)
        , m_owner(owner)
        , m_data(data)
    {
        setObjectName(u"mermaid-viewport"_s);
        // The drawing is only pixels to assistive tools, so the node labels, joined in node order,
        // serve as its accessible name.
        QStringList labels;
        for (const MermaidNode& node : data.diagram.nodes)
            labels.append(node.label);
        setAccessibleName(labels.join(u"；"_s));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        // Filled before the transform is set: the chart painter fills just the chart's own
        // rectangle, which may cover only part of the widget.
        painter.fillRect(rect(), m_data.style.background);
        painter.setTransform(m_owner->transform());
        MermaidFlowchartPainter(m_data).paint(painter);
    }
    void resizeEvent(QResizeEvent*) override { m_owner->viewportResized(QSizeF(size())); }
    void mousePressEvent(QMouseEvent* event) override { m_last = event->position(); }
    void mouseMoveEvent(QMouseEvent* event) override
    {
        if (!(event->buttons() & Qt::LeftButton))
            return;
        // Each move passes on only the step since the previous one: from (10,10) to (15,12) pans
        // by (5,2). Updating m_last afterwards keeps steps from being counted twice.
        m_owner->pan(event->position() - m_last);
        m_last = event->position();
    }
    void wheelEvent(QWheelEvent* event) override
    {
        const int steps = event->angleDelta().y();
        // Only the direction counts, not the size of the turn. The two factors are inverses, so
        // one step in and one step out cancel unless a scale limit cuts in.
        if (steps != 0)
            m_owner->zoom(steps > 0 ? 1.1 : 1 / 1.1);
        event->accept();
    }

private:
    MermaidFullscreen* m_owner;
    const FlowchartViewData& m_data;
    QPointF m_last;
};

using IconPainter = void (*)(QPainter&, const QRectF&, const QColor&);

// Lets `draw` work on a 24 by 24 grid whatever the size of `box`. The pen scales along: in a 48
// pixel box its width of 2 becomes 4 pixels.
void strokeIcon(QPainter& p, const QRectF& box, const QColor& color, const std::function<void(QPainter&)>& draw)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(box.topLeft());
    p.scale(box.width() / 24, box.height() / 24);
    QPen pen(color, 2);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    draw(p);
    p.restore();
}

void paintMinus(QPainter& p, const QRectF& box, const QColor& color)
{
    strokeIcon(p, box, color, [](QPainter& q) { q.drawLine(QPointF(5, 12), QPointF(19, 12)); });
}

void paintPlus(QPainter& p, const QRectF& box, const QColor& color)
{
    strokeIcon(p, box, color, [](QPainter& q) {
        q.drawLine(QPointF(5, 12), QPointF(19, 12));
        q.drawLine(QPointF(12, 5), QPointF(12, 19));
    });
}

// Four corner brackets around a small frame: fit the drawing to the screen.
void paintFitScreen(QPainter& p, const QRectF& box, const QColor& color)
{
    strokeIcon(p, box, color, [](QPainter& q) {
        q.drawPolyline(QPolygonF({ QPointF(4, 9), QPointF(4, 4), QPointF(9, 4) }));
        q.drawPolyline(QPolygonF({ QPointF(15, 4), QPointF(20, 4), QPointF(20, 9) }));
        q.drawPolyline(QPolygonF({ QPointF(20, 15), QPointF(20, 20), QPointF(15, 20) }));
        q.drawPolyline(QPolygonF({ QPointF(9, 20), QPointF(4, 20), QPointF(4, 15) }));
        q.drawRoundedRect(QRectF(8.5, 9, 7, 6), 1, 1);
    });
}

// Paints at 48 pixels, more than the 18 or 20 the buttons ask for, so the icon is scaled down
// rather than up. Painting has to end before the icon takes the pixmap.
QIcon viewerIcon(IconPainter paint, const QColor& color)
{
    QPixmap pixmap(48, 48);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    paint(p, QRectF(0, 0, 48, 48), color);
    p.end();
    return QIcon(pixmap);
}

// The button shows no text, so the tooltip doubles as its accessible name. The icon's colour is
// fixed when the button is made.
QToolButton* viewerButton(const QString& key, const QString& tooltip, IconPainter paint, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(key);
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    button->setIcon(viewerIcon(paint, markdownTokens().muted));
    button->setIconSize(QSize(20, 20));
    button->setMinimumSize(36, 36);
    button->setAutoRaise(true);
    return button;
}

} // namespace

// Takes the chart by value, so the viewer does not depend on the caller's chart staying alive. The
// canvas is created last and receives a reference to m_data, not to the parameter, which has been
// moved from.
MermaidFullscreen::MermaidFullscreen(FlowchartViewData data, QWidget* parent)
    : QWidget(parent)
    , m_data(std::move(data))
{
    setObjectName(u"mermaid-fullscreen"_s);
    setWindowTitle(u"流程图"_s);
    setAutoFillBackground(true);
    QPalette background = palette();
    background.setColor(QPalette::Window, m_data.style.background);
    setPalette(background);
    setFocusPolicy(Qt::StrongFocus);
    auto* column = new QVBoxLayout(this);
    auto* bar = new QHBoxLayout;
    auto* close = new QToolButton(this);
    close->setObjectName(u"mermaid-close"_s);
    close->setText(u"关闭"_s);
    close->setToolTip(u"关闭"_s);
    close->setAccessibleName(u"关闭"_s);
    close->setIcon(viewerIcon(paintCloseIcon, markdownTokens().muted));
    close->setIconSize(QSize(18, 18));
    close->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    close->setMinimumHeight(36);
    close->setAutoRaise(true);
    // Inside a modal route the route has to be dismissed; a viewer used on its own closes its
    // widget. `this->` is needed because the local button named close hides the method.
    connect(close, &QToolButton::clicked, this, [this] {
        if (auto* route = ModalRoute::of(this))
            route->dismiss();
        else
            this->close();
    });
    bar->addWidget(close);
    auto* title = new QLabel(u"流程图"_s, this);
    title->setObjectName(u"mermaid-fullscreen-title"_s);
    title->setAlignment(Qt::AlignCenter);
    bar->addWidget(title, 1);
    auto* zoomOut = viewerButton(u"mermaid-zoom-out"_s, u"缩小"_s, paintMinus, this);
    auto* zoomIn = viewerButton(u"mermaid-zoom-in"_s, u"放大"_s, paintPlus, this);
    auto* fitButton = viewerButton(u"mermaid-fit"_s, u"适合窗口"_s, paintFitScreen, this);
    // 0.8 and 1.25 are inverses, so zooming out and in again returns to the same scale while
    // neither limit is reached.
    connect(zoomOut, &QToolButton::clicked, this, [this] { zoom(0.8); });
    connect(zoomIn, &QToolButton::clicked, this, [this] { zoom(1.25); });
    connect(fitButton, &QToolButton::clicked, this, [this] {
        if (m_viewport)
            fit(*m_viewport);
    });
    bar->addWidget(zoomOut);
    bar->addWidget(zoomIn);
    bar->addWidget(fitButton);
    column->addLayout(bar);
    column->addWidget(new MermaidViewport(this, m_data), 1);
}

// The viewer is built without a parent and handed to the route along with `context`. Focus is
// requested once the route is open, so that keyboard input starts in the viewer.
ModalRoute* MermaidFullscreen::open(QWidget* context, FlowchartViewData data)
{
    auto* viewer = new MermaidFullscreen(std::move(data));
    ModalOptions options;
    options.presentation = ModalPresentation::FullScreen;
    ModalRoute* route = ModalRoute::open(context, viewer, options);
    viewer->setFocus(Qt::OtherFocusReason);
    return route;
}

void MermaidFullscreen::viewportResized(QSizeF size)
{
    // A repeated size must not refit, as that would throw away the user's zoom and pan; a real
    // change does discard them.
    if (m_viewport == size)
        return;
    m_viewport = size;
    fit(size);
}

void MermaidFullscreen::fit(QSizeF viewport)
{
    const QSizeF chart = m_data.size;
    // The tighter side decides, and small charts are not enlarged: an 800 by 400 chart in a 400 by
    // 400 viewport gets min(0.5, 1, 1) = 0.5.
    m_fitScale
        = std::min({ viewport.width() / chart.width(), viewport.height() / chart.height(), 1.0 });
    // Points are scaled first and then moved, so the offsets are in viewport pixels. In the same
    // example the drawing is 400 by 200 and moves by (0, 100).
    m_transform = QTransform::fromTranslate((viewport.width() - chart.width() * m_fitScale) / 2,
        (viewport.height() - chart.height() * m_fitScale) / 2)
                      .scale(m_fitScale, m_fitScale);
    update();
    for (QWidget* child : findChildren<QWidget*>())
        child->update();
}

void MermaidFullscreen::zoom(qreal factor)
{
    if (!m_viewport)
        return;
    // The transform holds just a uniform scale and a shift, so its diagonal gives the present
    // scale.
    const qreal present = std::max(std::abs(m_transform.m11()), std::abs(m_transform.m22()));
    // The lower limit is at most 0.1, so it stays below the maximum. A fit scale of 0.5 allows
    // zooming out to 0.1, one of 0.1 down to 0.05.
    const qreal next = std::clamp(present * factor, minimumScale(), kMaximumScale);
    const QPointF centre(m_viewport->width() / 2, m_viewport->height() / 2);
    // Finds the chart point now at the centre, then picks the shift that keeps it there. At scale
    // 0.5 with shift (0, 100) in a 400 by 400 viewport that point is (400, 200); zooming to 0.625
    // needs the shift (-50, 75), which maps it to (200, 200) again.
    const QPointF under = m_transform.inverted().map(centre);
    m_transform
        = QTransform::fromTranslate(centre.x() - under.x() * next, centre.y() - under.y() * next)
              .scale(next, next);
    for (QWidget* child : findChildren<QWidget*>())
        child->update();
}

void MermaidFullscreen::pan(QPointF delta)
{
    // Multiplying on the right applies the shift after the scale, so the drawing follows the
    // pointer pixel for pixel at every zoom. The shift has no limit; fit brings a lost drawing
    // back.
    m_transform = m_transform * QTransform::fromTranslate(delta.x(), delta.y());
    for (QWidget* child : findChildren<QWidget*>())
        child->update();
}

} // namespace pelican
