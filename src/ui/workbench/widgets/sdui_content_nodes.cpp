#include "core/json_object.h"
#include "protocol/workbench/sdui_values.h"
#include "state/workbench/sdui_graphemes.h"
#include "ui/kit/paint/focus_ring.h"
#include "ui/workbench/sdui_node_registry.h"
#include "ui/workbench/widgets/sdui_builders.h"
#include "ui/workbench/widgets/sdui_icon_badge.h"
#include "ui/workbench/widgets/sdui_node_parts.h"

#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace pelican {

using namespace Qt::StringLiterals;

namespace {

const QColor kContentDeep = QColor::fromRgba(0xFFC25E3F);

SduiToneColors contentToneOf(const SduiNode& node, const SduiRenderContext& rc, const QString& fallback = u"neutral"_s)
{
    return sduiTone(Json(rc.tone(node, fallback).toStdString()), rc.palette());
}

/// The look of one button.
struct ContentButtonLook {
    std::optional<QColor> background;
    std::optional<QLinearGradient> gradient;
    QColor label;
    std::optional<QColor> border;
    std::optional<SduiShadow> shadow;
    int weight = 500;
};

/// The painted button: ground, border, shadow, icons and label on one line.
class SduiButtonView final : public QWidget {
public:
    struct Spec {
        QString text;
        QString icon;
        QString iconAfter;
        qreal height = 40;
        qreal radius = 14;
        qreal font = 14;
        qreal sidePadding = 22;
        bool square = false;
        ContentButtonLook look;
        std::function<void()> action;
    };
    SduiButtonView(Spec spec, QWidget* parent)
        : QWidget(parent)
        , m_spec(std::move(spec))
    {
        setFixedHeight(int(std::lround(m_spec.height)));
        setAccessibleName(m_spec.text.isEmpty() ? m_spec.icon : m_spec.text);
        if (!m_spec.text.isEmpty())
            setToolTip(QString());
        if (m_spec.action) {
            setCursor(Qt::PointingHandCursor);
            setFocusPolicy(Qt::StrongFocus);
            setAttribute(Qt::WA_Hover);
        }
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        setObjectName(u"sdui-button"_s);
    }
    void setAction(std::function<void()> action)
    {
        m_spec.action = std::move(action);
        if (m_spec.action) {
            setCursor(Qt::PointingHandCursor);
            setFocusPolicy(Qt::StrongFocus);
            setAttribute(Qt::WA_Hover);
        }
    }
    const Spec& spec() const { return m_spec; }
    bool enabledForTaps() const { return bool(m_spec.action); }
    QSize sizeHint() const override
    {
        if (m_spec.square)
            return { int(m_spec.height), int(m_spec.height) };
        return { int(std::ceil(contentWidth() + 2 * m_spec.sidePadding)), int(m_spec.height) };
    }
    QSize minimumSizeHint() const override { return { m_spec.square ? int(m_spec.height) : 0, int(m_spec.height) }; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        const qreal r = std::min(m_spec.radius, box.height() / 2);
        QPainterPath shape;
        shape.addRoundedRect(box, r, r);
        if (m_spec.look.shadow && m_spec.look.shadow->color.alpha() > 0) {
            QColor c = m_spec.look.shadow->color;
            c.setAlphaF(c.alphaF() / 3);
            for (int i = 1; i <= 2; ++i)
                p.fillPath(shape.translated(0, i), c);
        }
        if (m_spec.look.gradient) {
            QLinearGradient g = *m_spec.look.gradient;
            g.setStart(box.topLeft());
            g.setFinalStop(box.bottomRight());
            p.fillPath(shape, g);
        } else if (m_spec.look.background) {
            p.fillPath(shape, *m_spec.look.background);
        }
        if (m_pressed || m_hover) {
            p.fillPath(shape, QColor(0, 0, 0, m_pressed ? 24 : 10));
        }
        if (m_spec.look.border) {
            p.setPen(QPen(*m_spec.look.border, 1));
            p.drawPath(shape);
        }
        if (focusRingShown(this)) {
            p.setPen(QPen(sduiAlpha(m_spec.look.label, 0.5), 1, Qt::DotLine));
            p.drawRoundedRect(box.adjusted(2, 2, -2, -2), std::max<qreal>(0, r - 2), std::max<qreal>(0, r - 2));
        }
        const qreal iconSize = m_spec.text.isEmpty() ? m_spec.font + 6 : m_spec.font + 2;
        const bool lead = sduiIsKnownIcon(m_spec.icon);
        const bool trail = sduiIsKnownIcon(m_spec.iconAfter);
        const QFont font = labelFont();
        const QFontMetricsF metrics(font);
        const qreal room = width() - (m_spec.square ? 0 : 2 * m_spec.sidePadding);
        const qreal total = std::min(room, contentWidth());
        qreal x = (width() - total) / 2;
        const qreal cy = height() / 2.0;
        if (lead) {
            paintSduiIcon(p, QRectF(x, cy - iconSize / 2, iconSize, iconSize), m_spec.look.label, m_spec.icon);
            x += iconSize + (m_spec.text.isEmpty() ? 0 : 5);
        }
        if (!m_spec.text.isEmpty()) {
            const qreal trailing = trail ? 6 + m_spec.font - 1 : 0;
            const qreal labelRoom = std::max<qreal>(0, total - (x - (width() - total) / 2) - trailing);
            const QString shown = metrics.elidedText(m_spec.text, Qt::ElideRight, labelRoom);
            p.setFont(font);
            p.setPen(m_spec.look.label);
            p.drawText(QPointF(x, cy - metrics.height() / 2 + metrics.ascent()), shown);
            x += metrics.horizontalAdvance(shown);
        }
        if (trail) {
            x += 6;
            const qreal s = m_spec.font - 1;
            paintSduiIcon(p, QRectF(x, cy - s / 2, s, s), m_spec.look.label, m_spec.iconAfter);
        }
    }
    void enterEvent(QEnterEvent*) override
    {
        m_hover = bool(m_spec.action);
        update();
    }
    void leaveEvent(QEvent*) override
    {
        m_hover = false;
        update();
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        if (m_spec.action && event->button() == Qt::LeftButton) {
            m_pressed = true;
            update();
        }
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        const bool was = std::exchange(m_pressed, false);
        update();
        if (was && rect().contains(event->position().toPoint()) && m_spec.action)
            m_spec.action();
    }
    void keyPressEvent(QKeyEvent* event) override
    {
        if (m_spec.action && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space)) {
            m_spec.action();
            return;
        }
        QWidget::keyPressEvent(event);
    }

private:
    QFont labelFont() const
    {
        SduiTextSpec spec { m_spec.look.label, m_spec.font, m_spec.look.weight, 1.2 };
        return sduiFont(spec, this);
    }
    qreal contentWidth() const
    {
        const qreal iconSize = m_spec.text.isEmpty() ? m_spec.font + 6 : m_spec.font + 2;
        qreal w = 0;
        if (sduiIsKnownIcon(m_spec.icon))
            w += iconSize + (m_spec.text.isEmpty() ? 0 : 5);
        if (!m_spec.text.isEmpty())
            w += QFontMetricsF(labelFont()).horizontalAdvance(m_spec.text);
        if (sduiIsKnownIcon(m_spec.iconAfter))
            w += 6 + m_spec.font - 1;
        return w;
    }

    Spec m_spec;
    bool m_hover = false;
    bool m_pressed = false;
};

ContentButtonLook contentButtonLook(const QString& kind, const std::optional<QString>& tone, bool active, bool iconOnly,
    const QString& size, const SduiPalette& palette)
{
    ContentButtonLook look;
    if (kind == u"primary"_s) {
        QLinearGradient g;
        g.setColorAt(0, palette.primary);
        g.setColorAt(1, kContentDeep);
        look.gradient = g;
        look.label = Qt::white;
        const bool small = size == u"sm"_s;
        look.shadow = SduiShadow { sduiAlpha(kContentDeep, small ? 0.2 : 0.3), QPointF(0, size == u"md"_s ? 6 : 8),
            size == u"md"_s ? 16.0 : 20.0 };
        look.weight = 700;
    } else if (kind == u"danger"_s) {
        look.background = palette.danger;
        look.label = Qt::white;
    } else if (kind == u"ghost"_s) {
        look.background = QColor(Qt::transparent);
        look.label = palette.ink;
    } else if (kind == u"chip"_s) {
        look.background = active ? palette.primarySoft : palette.paper;
        look.label = active ? kContentDeep : palette.subtle;
        look.border = active ? palette.primary : palette.line;
        look.weight = active ? 500 : 400;
    } else if (kind == u"glass"_s) {
        if (iconOnly) {
            look.background = sduiAlpha(palette.paper, 0.8);
            look.label = palette.muted;
            look.border = sduiAlpha(palette.paper, 0.85);
            look.shadow = SduiShadow { sduiAlpha(QColor::fromRgba(0xFF202020), 0.06), QPointF(0, 2), 10 };
        } else {
            look.background = sduiAlpha(Qt::white, 0.2);
            look.label = Qt::white;
            look.border = sduiAlpha(Qt::white, 0.32);
        }
    } else if (tone == u"neutral"_s) {
        look.background = palette.paper;
        look.label = palette.body;
        look.border = sduiAlpha(palette.ink, 0.12);
    } else {
        look.background = palette.primarySoft;
        look.label = kContentDeep;
    }
    return look;
}

QWidget* contentWithCountBadge(QWidget* badge, qint64 count, const SduiPalette& palette, QWidget* parent)
{
    // The count pill stands over the badge's top right corner, outside the badge.
    auto* frame = new QWidget(parent);
    const QString text = count >= 100 ? u"99+"_s : QString::number(count);
    SduiTextSpec spec { Qt::white, 11, 700, 1.1 };
    spec.tabular = true;
    const qreal textWidth = QFontMetricsF(sduiFont(spec, nullptr)).horizontalAdvance(text);
    const qreal pillW = std::max<qreal>(19, textWidth + 10);
    const QSize side = badge->sizeHint().isValid() ? badge->size().expandedTo(badge->minimumSize()) : QSize(54, 54);
    frame->setFixedSize(side.width() + 7, side.height() + 5);
    badge->setParent(frame);
    badge->move(0, 5);
    const QColor ring = palette.paper;
    auto* pill = new SduiPaintedView(QSizeF(pillW, 19), [text, ring, spec](QPainter& p, const QRectF& r) {
        p.setPen(Qt::NoPen);
        p.setBrush(ring);
        p.drawRoundedRect(r, 9.5, 9.5);
        p.setBrush(QColor::fromRgba(0xFFFF5F57));
        p.drawRoundedRect(r.adjusted(2, 2, -2, -2), 7.5, 7.5);
        p.setFont(sduiFont(spec, nullptr));
        p.setPen(Qt::white);
        p.drawText(r, Qt::AlignCenter, text);
    }, frame);
    pill->move(int(side.width() + 7 - pillW), 0);
    pill->setObjectName(u"sdui-app-badge"_s);
    pill->setAccessibleName(text);
    pill->raise();
    return frame;
}

} // namespace

QWidget* sduiText(QWidget* parent, const SduiNode& node, const SduiRenderContext& rc)
{
    SduiTextSpec spec;
    spec.size = rc.number(node, "size", 14);
    spec.weight = sduiFontWeight(rc.value(node, "weight"));
    spec.color = rc.color(node, "color", rc.palette().ink).value_or(rc.palette().ink);
    if (const Json spacing = sduiAsNum(rc.value(node, "spacing")); !spacing.is_null())
        spec.letterSpacing = sduiDoubleOf(spacing);
    spec.tabular = rc.flag(node, "num", false);
    if (spec.tabular) {
        spec.height = spec.size >= 19 ? 1.0 : 1.2;
    } else {
        spec.mono = rc.flag(node, "mono", false);
        spec.italic = rc.flag(node, "italic", false);
        spec.strike = rc.flag(node, "strike", false);
        spec.height = spec.size >= 24 ? 1.15 : 1.35;
    }
    spec.align = sduiTextAlign(rc.value(node, "align"));
    const qint64 maxLines = rc.integer(node, "max_lines", 0);
    spec.maxLines = maxLines >= 1 ? int(std::min<qint64>(maxLines, 1000)) : 0;
    auto* view = sduiTextOf(rc.text(node, "text"), spec, parent);
    view->setObjectName(u"sdui-text"_s);
    return view;
}

QWidget* sduiTag(QWidget* parent, const SduiNode& node, const SduiRenderContext& rc)
{
    const SduiToneColors tone = contentToneOf(node, rc);
    const auto size = rc.optionalText(node, "size");
    SduiTextSpec spec { tone.foreground, !size || *size == u"sm"_s ? 11.5 : 13.0, 500, 1.2 };
    spec.tabular = rc.flag(node, "num", false);
    SduiBoxStyle style;
    style.background = tone.background;
    style.radius = rc.number(node, "radius", 999);
    style.padding = QMarginsF(10, 4, 10, 4);
    auto* box = new SduiBox(style);
    box->setContent(sduiTextOf(rc.text(node, "text"), spec, nullptr));
    box->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    QBoxLayout* layout = nullptr;
    QWidget* slot = sduiHolder(parent, QBoxLayout::LeftToRight, &layout);
    layout->addWidget(box, 0, Qt::AlignVCenter);
    layout->addStretch(1);
    slot->setObjectName(u"sdui-tag"_s);
    return slot;
}

QWidget* sduiIcon(QWidget* parent, const SduiNode& node, const SduiRenderContext& rc)
{
    const qreal size = std::max<qreal>(0, rc.number(node, "size", 20));
    const QColor color = rc.color(node, "color", rc.palette().muted).value_or(rc.palette().muted);
    const QString name = rc.text(node, "name");
    auto* view = new SduiPaintedView(QSizeF(size, size), [name, color](QPainter& p, const QRectF& box) {
        if (sduiIsKnownIcon(name) && paintSduiIcon(p, box, color, name))
            return;
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(box.center(), box.width() * 0.16, box.width() * 0.16);
    }, parent);
    view->setObjectName(u"sdui-icon"_s);
    view->setAccessibleName(name);
    return view;
}

QWidget* sduiImage(QWidget* parent, const SduiNode& node, const SduiRenderContext& rc)
{
    const auto src = rc.optionalText(node, "src");
    if (!src)
        return sduiNothing(parent);
    const QColor line = rc.palette().line;
    const QColor muted = rc.palette().muted;
    auto* image = new SduiNetworkImage(*src, sduiBoxFit(rc.value(node, "fit")), rc.number(node, "radius", 0),
        [line, muted](QPainter& p, const QRectF& box, bool failed) {
            p.fillRect(box, line);
            if (failed)
                paintSduiIcon(p, QRectF(box.center() - QPointF(10, 10), QSizeF(20, 20)), muted, u"hide_image"_s);
        }, parent);
    image->setFallbackHeight(80);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    image->setSizePolicy(policy);
    image->setObjectName(u"sdui-image"_s);
    return image;
}

QWidget* sduiAvatar(QWidget* parent, const SduiNode& node, const SduiRenderContext& rc)
{
    const qreal size = std::max<qreal>(0, rc.number(node, "size", 32));
    const QColor bg = rc.color(node, "bg", QColor::fromRgba(0xFFFFF4F2)).value_or(QColor::fromRgba(0xFFFFF4F2));
    const QColor fg = rc.color(node, "fg", kContentDeep).value_or(kContentDeep);
    const QString initial = sduiFirstGrapheme(rc.text(node, "name"));
    const auto paintInitial = [bg, fg, initial](QPainter& p, const QRectF& box) {
        p.setPen(Qt::NoPen);
        p.setBrush(bg);
        p.drawEllipse(box);
        SduiTextSpec spec { fg, box.width() * 0.45, 700, 1.0 };
        p.setFont(sduiFont(spec, nullptr));
        p.setPen(fg);
        p.drawText(box, Qt::AlignCenter, initial);
    };
    QWidget* view = nullptr;
    if (const auto src = rc.optionalText(node, "src")) {
        auto* image = new SduiNetworkImage(*src, SduiBoxFit::Cover, size / 2,
            [paintInitial](QPainter& p, const QRectF& box, bool) { paintInitial(p, box); }, parent);
        image->setCircle(true);
        image->setFixedSize(int(std::lround(size)), int(std::lround(size)));
        view = image;
    } else {
        view = new SduiPaintedView(QSizeF(size, size), paintInitial, parent);
    }
    view->setObjectName(u"sdui-avatar"_s);
    view->setAccessibleName(initial);
    return view;
}

QWidget* sduiButton(QWidget* parent, const SduiNode& node, const SduiRenderContext& rc)
{
    const SduiPalette& palette = rc.palette();
    SduiButtonView::Spec spec;
    spec.text = rc.text(node, "text");
    const QString kind = rc.optionalText(node, "kind").value_or(u"secondary"_s);
    const QString size = rc.optionalText(node, "size").value_or(u"md"_s);
    const bool disabled = rc.flag(node, "disabled", false);
    const bool round = rc.flag(node, "round", false);
    spec.icon = rc.text(node, "icon");
    spec.iconAfter = rc.text(node, "icon_after");
    struct Metrics {
        qreal height, radius, font, side;
    };
    static const QHash<QString, Metrics> sizes = { { u"sm"_s, { 30, 999, 13, 13 } }, { u"md"_s, { 40, 14, 14, 16 } },
        { u"lg"_s, { 50, 16, 15, 22 } }, { u"xl"_s, { 52, 17, 16, 22 } } };
    const Metrics m = sizes.value(size, Metrics { 40, 14, 14, 22 });
    spec.height = m.height;
    spec.radius = round ? 999 : m.radius;
    spec.font = m.font;
    spec.sidePadding = m.side;
    const bool iconOnly = spec.text.isEmpty();
    spec.square = iconOnly;
    if (iconOnly && round)
        spec.height = 38;
    spec.look = contentButtonLook(kind, rc.optionalText(node, "tone"), rc.flag(node, "active", false), iconOnly, size, palette);
    if (disabled) {
        if (spec.look.gradient) {
            spec.look.background = sduiAlpha(kContentDeep, 0.4);
            spec.look.gradient.reset();
        } else if (spec.look.background && spec.look.background->alpha() > 0) {
            spec.look.background = sduiAlpha(*spec.look.background, 0.4);
        }
        spec.look.label = sduiAlpha(spec.look.label, 0.5);
        spec.look.shadow.reset();
    }
    auto* button = new SduiButtonView(spec, nullptr);
    if (!disabled) {
        auto action = rc.onTap(SduiViewContext(button), node, spec.text);
        button->setAction(std::move(action));
    }
    button->setProperty("sduiDisabled", disabled);
    if (rc.flag(node, "block", false)) {
        button->setParent(parent);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        return button;
    }
    QBoxLayout* layout = nullptr;
    QWidget* slot = sduiHolder(parent, QBoxLayout::LeftToRight, &layout);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    layout->addWidget(button, 0, Qt::AlignVCenter);
    layout->addStretch(1);
    slot->setObjectName(u"sdui-button-slot"_s);
    return slot;
}

QWidget* sduiLink(QWidget* parent, const SduiNode& node, const SduiRenderContext& rc)
{
    const QString text = rc.text(node, "text");
    SduiTextSpec spec { rc.color(node, "color", rc.palette().primary).value_or(rc.palette().primary), 14 };
    spec.underline = true;
    spec.height = 1.35;
    auto* label = sduiTextOf(text, spec, nullptr);
    label->setObjectName(u"sdui-link"_s);
    auto action = rc.onTap(SduiViewContext(label), node, text);
    if (!action) {
        label->setParent(parent);
        return label;
    }
    // A link has no highlight of its own: a transparent one, the hand pointer and the keys.
    QWidget* tappable = sduiTappable(label, std::move(action), 0, QColor(Qt::transparent));
    tappable->setParent(parent);
    return tappable;
}

QWidget* sduiNote(QWidget* parent, const SduiNode& node, const SduiRenderContext& rc)
{
    const QString toneName = rc.tone(node, u"info"_s);
    const SduiToneColors tone = sduiTone(Json(toneName.toStdString()), rc.palette());
    SduiBoxStyle style;
    style.background = tone.background;
    if (toneName == u"danger"_s || toneName == u"primary"_s)
        style.border = tone.border;
    style.radius = 18;
    style.padding = QMarginsF(14, 12, 14, 12);
    QBoxLayout* row = nullptr;
    QWidget* line = sduiHolder(nullptr, QBoxLayout::LeftToRight, &row);
    const QString mark = toneName == u"warning"_s || toneName == u"danger"_s ? u"error"_s : u"info"_s;
    auto* icon = new SduiPaintedView(QSizeF(17, 18), [mark, fg = tone.foreground](QPainter& p, const QRectF&) {
        paintSduiIcon(p, QRectF(0, 1, 17, 17), fg, mark);
    }, line);
    icon->setObjectName(u"sdui-note-"_s + mark);
    row->addWidget(icon, 0, Qt::AlignTop);
    row->addSpacing(10);
    QBoxLayout* column = nullptr;
    QWidget* texts = sduiHolder(line, QBoxLayout::TopToBottom, &column);
    const auto title = rc.optionalText(node, "title");
    const QString text = rc.text(node, "text");
    if (title)
        column->addWidget(sduiTextOf(*title, { tone.foreground, 13, 700, 1.35 }, texts));
    if (title && !text.isEmpty())
        column->addSpacing(3);
    if (!text.isEmpty())
        column->addWidget(sduiTextOf(text, { rc.palette().body, 12.5, 400, 1.55 }, texts));
    row->addWidget(texts, 1, Qt::AlignTop);
    QWidget* boxed = sduiDecorate(line, style, parent);
    boxed->setObjectName(u"sdui-note"_s);
    return boxed;
}

QWidget* sduiStat(QWidget* parent, const SduiNode& node, const SduiRenderContext& rc)
{
    const SduiPalette& palette = rc.palette();
    const QColor valueColor = rc.has(node, "tone") ? contentToneOf(node, rc).foreground : palette.ink;
    SduiTextSpec value { valueColor, 22, 700, 1.0 };
    value.tabular = true;
    value.maxLines = 1;
    SduiTextSpec label { palette.muted, 12, 400, 1.35 };
    label.maxLines = 1;
    QBoxLayout* column = nullptr;
    QWidget* texts = sduiHolder(nullptr, QBoxLayout::TopToBottom, &column);
    const QString labelText = rc.text(node, "label");
    auto* valueView = sduiTextOf(rc.text(node, "value"), value, texts);
    valueView->setObjectName(u"sdui-stat-value"_s);
    column->addWidget(valueView);
    column->addSpacing(3);
    column->addWidget(sduiTextOf(labelText, label, texts));
    SduiBoxStyle style;
    style.background = palette.paper;
    style.border = palette.line;
    style.radius = 20;
    style.padding = QMarginsF(14, 13, 14, 13);
    QWidget* boxed = sduiDecorate(texts, style, nullptr);
    boxed->setObjectName(u"sdui-stat"_s);
    QWidget* result = sduiTapOf(boxed, node, rc, labelText, 20);
    result->setParent(parent);
    return result;
}

QWidget* sduiField(QWidget* parent, const SduiNode& node, const SduiRenderContext& rc)
{
    const SduiPalette& palette = rc.palette();
    QBoxLayout* row = nullptr;
    QWidget* line = sduiHolder(parent, QBoxLayout::LeftToRight, &row);
    row->setContentsMargins(0, 9, 0, 9);
    auto* label = sduiTextOf(rc.text(node, "label"), { palette.muted, 13, 400, 1.35 }, line);
    label->setFixedWidth(104);
    row->addWidget(label, 0, Qt::AlignTop);
    row->addSpacing(12);
    const QColor color = rc.has(node, "tone") ? contentToneOf(node, rc).foreground : palette.ink;
    SduiTextSpec spec { color, 13.5, 400, 1.35 };
    if (rc.flag(node, "mono", false)) {
        spec.tabular = true;
        spec.weight = 500;
    }
    row->addWidget(sduiTextOf(rc.text(node, "text"), spec, line), 1, Qt::AlignTop);
    line->setObjectName(u"sdui-field"_s);
    return line;
}

QWidget* sduiListItem(QWidget* parent, const SduiNode& node, const SduiRenderContext& rc)
{
    const SduiPalette& palette = rc.palette();
    QBoxLayout* row = nullptr;
    QWidget* line = sduiHolder(nullptr, QBoxLayout::LeftToRight, &row);
    row->setContentsMargins(14, 12, 14, 12);
    const Json icon = rc.value(node, "icon");
    const auto avatar = rc.optionalText(node, "avatar");
    QWidget* lead = nullptr;
    if (!icon.is_null()) {
        lead = sduiIconBadge(icon, palette, 10, 38, line);
    } else if (avatar) {
        const QString initial = sduiFirstGrapheme(*avatar);
        lead = new SduiPaintedView(QSizeF(38, 38), [initial, soft = palette.primarySoft, fg = palette.primary](QPainter& p, const QRectF& box) {
            p.setPen(Qt::NoPen);
            p.setBrush(soft);
            p.drawEllipse(box);
            p.setFont(sduiFont({ fg, 15, 600 }, nullptr));
            p.setPen(fg);
            p.drawText(box, Qt::AlignCenter, initial);
        }, line);
        lead->setObjectName(u"sdui-list-item-avatar"_s);
        lead->setAccessibleName(initial);
    }
    if (lead) {
        row->addWidget(lead, 0, Qt::AlignTop);
        row->addSpacing(10);
    }
    QBoxLayout* column = nullptr;
    QWidget* texts = sduiHolder(line, QBoxLayout::TopToBottom, &column);
    const QString title = rc.text(node, "title");
    SduiTextSpec titleSpec { palette.ink, 14.5, 500, 1.35 };
    titleSpec.maxLines = 2;
    column->addWidget(sduiTextOf(title, titleSpec, texts));
    if (const auto subtitle = rc.optionalText(node, "subtitle")) {
        column->addSpacing(3);
        SduiTextSpec sub { palette.muted, 12.5, 400, 1.35 };
        sub.maxLines = 2;
        column->addWidget(sduiTextOf(*subtitle, sub, texts));
    }
    row->addWidget(texts, 1, Qt::AlignTop);
    row->addSpacing(8);
    const auto meta = rc.optionalText(node, "meta");
    const auto badge = rc.optionalText(node, "badge");
    if (meta || badge) {
        QBoxLayout* right = nullptr;
        QWidget* side = sduiHolder(line, QBoxLayout::TopToBottom, &right);
        if (meta) {
            SduiTextSpec spec { palette.muted, 11.5, 400, 1.35 };
            spec.align = Qt::AlignRight;
            right->addWidget(sduiTextOf(*meta, spec, side), 0, Qt::AlignRight);
        }
        if (badge) {
            right->addSpacing(5);
            const SduiToneColors tone = contentToneOf(node, rc);
            SduiBoxStyle style;
            style.background = tone.background;
            style.radius = 5;
            style.padding = QMarginsF(7, 2, 7, 2);
            auto* pill = new SduiBox(style, side);
            pill->setContent(sduiTextOf(*badge, { tone.foreground, 11, 500, 1.35 }, nullptr));
            pill->setObjectName(u"sdui-list-item-badge"_s);
            right->addWidget(pill, 0, Qt::AlignRight);
        }
        row->addWidget(side, 0, Qt::AlignTop);
    }
    line->setObjectName(u"sdui-list-item"_s);
    QWidget* result = sduiTapOf(line, node, rc, title, 0);
    result->setParent(parent);
    return result;
}

QWidget* sduiAppIcon(QWidget* parent, const SduiNode& node, const SduiRenderContext& rc)
{
    const SduiPalette& palette = rc.palette();
    const bool home = rc.desktopHome();
    const qreal size = home ? 44 : rc.number(node, "size", 54);
    const bool disabled = rc.flag(node, "disabled", false);
    const QString name = rc.text(node, "name");
    const auto hint = rc.optionalText(node, "hint");
    QWidget* badge = sduiIconBadge(rc.value(node, "icon"), palette, size * 0.35, size, nullptr);
    const qint64 count = rc.integer(node, "badge", 0);
    if (count >= 1)
        badge = contentWithCountBadge(badge, count, palette, nullptr);
    QWidget* content = nullptr;
    std::function<void()> action;
    if (home) {
        QBoxLayout* row = nullptr;
        QWidget* line = sduiHolder(nullptr, QBoxLayout::LeftToRight, &row);
        badge->setParent(line);
        row->addWidget(badge, 0, Qt::AlignVCenter);
        row->addSpacing(16);
        QBoxLayout* column = nullptr;
        QWidget* texts = sduiHolder(line, QBoxLayout::TopToBottom, &column);
        SduiTextSpec nameSpec { palette.ink, 15, 500, 1.35 };
        nameSpec.maxLines = 2;
        column->addWidget(sduiTextOf(name, nameSpec, texts));
        if (hint) {
            column->addSpacing(4);
            SduiTextSpec hintSpec { palette.subtle, 12, 400, 1.35 };
            hintSpec.maxLines = 2;
            column->addWidget(sduiTextOf(*hint, hintSpec, texts));
        }
        row->addWidget(texts, 1, Qt::AlignVCenter);
        SduiBoxStyle style;
        style.background = palette.paper;
        style.radius = 12;
        style.border = palette.isDark() ? palette.line : QColor::fromRgba(0xFFE6E8EB);
        style.padding = QMarginsF(20, 20, 20, 20);
        style.clip = true;
        auto* tile = new SduiBox(style);
        tile->setContent(line);
        if (!disabled)
            action = rc.onTap(SduiViewContext(tile), node, name);
        if (action) {
            row->addSpacing(8);
            row->addWidget(new SduiPaintedView(QSizeF(18, 18), [muted = palette.muted](QPainter& p, const QRectF& r) {
                paintSduiIcon(p, r, muted, u"chevron_right"_s);
            }, line), 0, Qt::AlignVCenter);
        }
        content = tile;
    } else {
        QBoxLayout* column = nullptr;
        QWidget* box = sduiHolder(nullptr, QBoxLayout::TopToBottom, &column);
        badge->setParent(box);
        column->addWidget(badge, 0, Qt::AlignHCenter);
        column->addSpacing(8);
        SduiTextSpec nameSpec { palette.body, 12.5, 400, 1.2 };
        nameSpec.align = Qt::AlignHCenter;
        nameSpec.maxLines = 1;
        column->addWidget(sduiTextOf(name, nameSpec, box));
        if (hint) {
            SduiTextSpec hintSpec { palette.muted, 10.5, 400, 1.35 };
            hintSpec.align = Qt::AlignHCenter;
            hintSpec.maxLines = 1;
            column->addWidget(sduiTextOf(*hint, hintSpec, box));
        }
        content = box;
        if (!disabled)
            action = rc.onTap(SduiViewContext(box), node, name);
    }
    content->setObjectName(u"sdui-app-icon"_s);
    content->setAccessibleName(name);
    content->setProperty("sduiDisabled", disabled);
    if (disabled) {
        auto* effect = new QGraphicsOpacityEffect(content);
        effect->setOpacity(0.45);
        content->setGraphicsEffect(effect);
    }
    QWidget* result = sduiTappable(content, std::move(action), home ? 12 : 16,
        home ? std::optional<QColor>(QColor(Qt::transparent)) : std::nullopt);
    result->setParent(parent);
    return result;
}

} // namespace pelican
