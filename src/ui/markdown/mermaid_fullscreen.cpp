#include "ui/markdown/mermaid_fullscreen.h"

#include "ui/markdown/mermaid_flowchart_painter.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

class MermaidViewport : public QWidget {
public:
    MermaidViewport(MermaidFullscreen* owner, const FlowchartViewData& data)
        : QWidget(owner)
        , m_owner(owner)
        , m_data(data)
    {
        setObjectName(u"mermaid-viewport"_s);
        QStringList labels;
        for (const MermaidNode& node : data.diagram.nodes)
            labels.append(node.label);
        setAccessibleName(labels.join(u"；"_s));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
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
        m_owner->pan(event->position() - m_last);
        m_last = event->position();
    }
    void wheelEvent(QWheelEvent* event) override
    {
        const int steps = event->angleDelta().y();
        if (steps != 0)
            m_owner->zoom(steps > 0 ? 1.1 : 1 / 1.1);
        event->accept();
    }

private:
    MermaidFullscreen* m_owner;
    const FlowchartViewData& m_data;
    QPointF m_last;
};

QToolButton* viewerButton(
    const QString& key, const QString& tooltip, const QString& glyph, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(key);
    button->setToolTip(tooltip);
    button->setText(glyph);
    button->setAutoRaise(true);
    return button;
}

} // namespace

MermaidFullscreen::MermaidFullscreen(FlowchartViewData data, QWidget* parent)
    : QWidget(parent, Qt::Window)
    , m_data(std::move(data))
{
    setObjectName(u"mermaid-fullscreen"_s);
    setWindowTitle(u"流程图"_s);
    setAutoFillBackground(true);
    QPalette background = palette();
    background.setColor(QPalette::Window, m_data.style.background);
    setPalette(background);
    auto* column = new QVBoxLayout(this);
    auto* bar = new QHBoxLayout;
    bar->addWidget(new QLabel(u"流程图"_s, this), 1);
    auto* zoomOut = viewerButton(u"mermaid-zoom-out"_s, u"缩小"_s, u"−"_s, this);
    auto* zoomIn = viewerButton(u"mermaid-zoom-in"_s, u"放大"_s, u"+"_s, this);
    auto* fitButton = viewerButton(u"mermaid-fit"_s, u"适合窗口"_s, u"⛶"_s, this);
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

void MermaidFullscreen::viewportResized(QSizeF size)
{
    if (m_viewport == size)
        return;
    m_viewport = size;
    fit(size);
}

void MermaidFullscreen::fit(QSizeF viewport)
{
    const QSizeF chart = m_data.size;
    m_fitScale
        = std::min({ viewport.width() / chart.width(), viewport.height() / chart.height(), 1.0 });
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
    const qreal present = std::max(std::abs(m_transform.m11()), std::abs(m_transform.m22()));
    const qreal next = std::clamp(present * factor, minimumScale(), kMaximumScale);
    const QPointF centre(m_viewport->width() / 2, m_viewport->height() / 2);
    const QPointF under = m_transform.inverted().map(centre);
    m_transform
        = QTransform::fromTranslate(centre.x() - under.x() * next, centre.y() - under.y() * next)
              .scale(next, next);
    for (QWidget* child : findChildren<QWidget*>())
        child->update();
}

void MermaidFullscreen::pan(QPointF delta)
{
    m_transform = m_transform * QTransform::fromTranslate(delta.x(), delta.y());
    for (QWidget* child : findChildren<QWidget*>())
        child->update();
}

} // namespace pelican
