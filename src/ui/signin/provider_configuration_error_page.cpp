/*
 * Draws a static full-window notice: a gear glyph above two centred lines of text, on the themed
 * page colour. The constructor builds the whole widget tree once and nothing changes it
 * afterwards. The gear is painted as a vector path on each paint event, so it needs no image
 * resource.
 */
#include "ui/signin/provider_configuration_error_page.h"

#include "ui/kit/style/theme.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

// A gear: a ring with eight teeth.
void paintSettingsIcon(QPainter& p, const QRectF& box, const QColor& color)
{
    // All measures are fractions of the half width r. For the 40 px box used below, r is 20: teeth
    // are 6.4 px wide and reach from 20 to 10 px off the centre, the ring has radius 14.4 and the
    // hole radius 6. Teeth start inside the ring, so the union leaves no gap.
    const QPointF c = box.center();
    const qreal r = box.width() / 2;
    QPainterPath gear;
    for (int i = 0; i < 8; ++i) {
        QPainterPath tooth;
        tooth.addRoundedRect(QRectF(-r * 0.16, -r, r * 0.32, r * 0.5), r * 0.06, r * 0.06);
        QTransform t;
        // QTransform applies the last call first: the tooth turns about the origin, then moves to
        // the centre. Swapping the two calls would swing the teeth around the widget's corner.
        t.translate(c.x(), c.y());
        t.rotate(i * 45.0);
        gear = gear.united(t.map(tooth));
    }
    QPainterPath ring;
    ring.addEllipse(c, r * 0.72, r * 0.72);
    gear = gear.united(ring);
    QPainterPath hole;
    hole.addEllipse(c, r * 0.3, r * 0.3);
    gear = gear.subtracted(hole);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(gear, color);
    p.restore();
}

class SettingsGlyph : public QWidget {
public:
    explicit SettingsGlyph(QWidget* parent = nullptr)
        : QWidget(parent)
    {
        setFixedSize(48, 48);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        paintSettingsIcon(p, QRectF(rect()).adjusted(4, 4, -4, -4), theme().roomComposer.error);
    }
};

QLabel* label(const QString& text, qreal px, int weight, const QColor& color)
{
    auto* l = new QLabel(text);
    l->setFont(theme().font(px, weight));
    l->setAlignment(Qt::AlignCenter);
    l->setWordWrap(true);
    QPalette palette = l->palette();
    palette.setColor(QPalette::WindowText, color);
    l->setPalette(palette);
    return l;
}

} // namespace

ProviderConfigurationErrorPage::ProviderConfigurationErrorPage(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(u"provider-configuration-error"_s);
    auto* column = new QWidget;
    column->setMaximumWidth(kMaxColumnWidth);
    auto* inner = new QVBoxLayout(column);
    inner->setSpacing(12);
    auto* glyph = new SettingsGlyph;
    inner->addWidget(glyph, 0, Qt::AlignHCenter);
    inner->addWidget(label(u"应用配置错误"_s, theme().type.headline, 600, theme().colors.ink));
    inner->addWidget(label(u"业务方配置无效"_s, theme().type.body, 400, theme().colors.secondaryText));
    auto* layout = new QVBoxLayout(this);
    // Equal stretches above and below keep the column vertically centred at any window height.
    layout->addStretch();
    layout->addWidget(column, 0, Qt::AlignHCenter);
    layout->addStretch();
}

void ProviderConfigurationErrorPage::paintEvent(QPaintEvent*)
{
    QPainter(this).fillRect(rect(), theme().colors.page);
}

} // namespace pelican
