/*
 * Builds a left-aligned row of tab buttons from a fixed table and keeps their checked state equal
 * to the strip's current tab. A click goes from the button to the strip, which first puts the
 * checked states back and then hands the tapped tab to the callback. The highlight moves when
 * setTab is called with the new tab. The strip paints a plain ground, and the buttons paint over
 * it, raised when checked.
 */
#include "ui/im/sticker_tab_strip.h"

#include "ui/im/sticker_cell.h"
#include "ui/kit/style/theme.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPainter>

namespace pelican {

namespace {

/// One tab: a selected-or-not button around a rounded box with a glyph or an image.
class StickerTabButton final : public QAbstractButton {
public:
    StickerTabButton(StickerPanelTab tab, QString glyph, QString assetPath, QWidget* parent)
        : QAbstractButton(parent)
        , m_tab(tab)
        , m_glyph(std::move(glyph))
        , m_image(assetPath.isEmpty() ? QPixmap() : stickerAssetPixmap(assetPath))
    {
        // A checkable button flips its own state on a click, so the strip has to restore the
        // states in its click handler.
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        setFixedSize(theme().sticker.tabButton.toSize());
    }

    StickerPanelTab tab() const { return m_tab; }
    void setDelayedToolTip(const QString& text) { m_toolTip.set(text, theme().sticker.tabToolTipMs); }

protected:
    bool event(QEvent* event) override
    {
        if (m_toolTip.handle(this, event))
            return true;
        return QAbstractButton::event(event);
    }

    void paintEvent(QPaintEvent*) override
    {
        const auto& t = theme().sticker;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const QRectF box(QPointF(rect().center()) - QPointF(t.tabBox.width() / 2, t.tabBox.height() / 2), t.tabBox);
        // The shadow is the same box one pixel lower. It is drawn first so that the raised face
        // covers all but its lower edge.
        if (isChecked()) {
            p.setPen(Qt::NoPen);
            p.setBrush(t.tabShadow);
            p.drawRoundedRect(box.translated(0, 1), t.tabBoxRadius, t.tabBoxRadius);
            p.setBrush(t.tabRaised);
            p.drawRoundedRect(box, t.tabBoxRadius, t.tabBoxRadius);
        }
        const QRectF icon(box.center() - QPointF(t.tabImage / 2, t.tabImage / 2), QSizeF(t.tabImage, t.tabImage));
        if (!m_glyph.isEmpty()) {
            p.setFont(theme().font(t.tabImage * 0.7));
            p.setPen(theme().colors.ink);
            p.drawText(icon, Qt::AlignCenter, m_glyph);
        } else if (!m_image.isNull()) {
            p.drawPixmap(icon, m_image, QRectF(m_image.rect()));
        } else {
            // Outlined smiley in place of an image that did not load.
            p.setPen(QPen(theme().colors.secondaryText, 1.6, Qt::SolidLine, Qt::RoundCap));
            // A checked tab has left the raised brush set, and the ellipse would be filled with
            // it.
            p.setBrush(Qt::NoBrush);
            const QRectF face = icon.adjusted(3, 3, -3, -3);
            p.drawEllipse(face);
            const qreal eye = face.width() * 0.12;
            p.drawPoint(QPointF(face.center().x() - face.width() * 0.18, face.center().y() - eye));
            p.drawPoint(QPointF(face.center().x() + face.width() * 0.18, face.center().y() - eye));
            // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three
            // o'clock. From 200° the arc spans 140° to 340°, passing the bottom at 270°, which
            // makes a smile.
            p.drawArc(face.adjusted(face.width() * 0.28, face.height() * 0.3, -face.width() * 0.28,
                          -face.height() * 0.22),
                200 * 16, 140 * 16);
        }
    }

private:
    StickerPanelTab m_tab;
    QString m_glyph;
    QPixmap m_image;
    StickerToolTip m_toolTip;
};

} // namespace

StickerTabStrip::StickerTabStrip(
    StickerPanelTab tab, std::function<void(StickerPanelTab)> onTab, bool floating, QWidget* parent)
    : QWidget(parent)
    , m_tab(tab)
    , m_floating(floating)
{
    setObjectName(QStringLiteral("sticker-tab-strip"));
    setFixedHeight(int(theme().sticker.stripHeight));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    struct Spec {
        StickerPanelTab tab;
        const char* glyph;
        const char* asset;
        const char* label;
        const char* key;
    };
    // The row order is the order from left to right. sizeHint counts three buttons, so a new row
    // needs a change there too.
    const Spec specs[] = {
        { StickerPanelTab::Emoji, "😀", "", "表情符号", "sticker-tab-emoji" },
        { StickerPanelTab::Favorites, "", "assets/stickers/tabs/favorites.png", "收藏的表情", "sticker-tab-favorites" },
        { StickerPanelTab::Builtin, "", "assets/stickers/tabs/pack.png", "超级表情", "sticker-tab-builtin" },
    };
    for (const auto& spec : specs) {
        auto* button = new StickerTabButton(
            spec.tab, QString::fromUtf8(spec.glyph), QString::fromLatin1(spec.asset), this);
        button->setObjectName(QString::fromLatin1(spec.key));
        button->setDelayedToolTip(QString::fromUtf8(spec.label));
        button->setAccessibleName(QString::fromUtf8(spec.label));
        button->setChecked(spec.tab == tab);
        // With Emoji current, a tap on Favorites leaves both checked until setTab(m_tab) unchecks
        // Favorites. That happens before onTab, so a setTab made inside the callback is not
        // undone.
        connect(button, &QAbstractButton::clicked, this, [this, onTab, which = spec.tab] {
            // The button stays as the strip's tab says; the host decides.
            setTab(m_tab);
            if (onTab)
                onTab(which);
        });
        row->addWidget(button);
    }
    row->addStretch(1);
}

// Never reports through onTab: setChecked emits no clicked signal, so a host can call this from
// the callback without a loop.
void StickerTabStrip::setTab(StickerPanelTab tab)
{
    m_tab = tab;
    for (auto* button : findChildren<StickerTabButton*>())
        button->setChecked(button->tab() == tab);
}

QSize StickerTabStrip::sizeHint() const
{
    const auto& t = theme().sticker;
    return QSize(int(t.tabButton.width() * 3), int(t.stripHeight));
}

void StickerTabStrip::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const auto& t = theme().sticker;
    p.fillRect(rect(), m_floating ? t.stripGroundFloating : t.stripGround);
}

} // namespace pelican
