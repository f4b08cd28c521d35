/*
 * Turns nodes into Qt widgets through one table shared by the whole process. sduiBuildChildren
 * hands each node to sduiExpandNode, which calls sduiBuildWidget once per instance and applies the
 * size and flex that were read for it. sduiBuildWidget picks the builder by type name and falls
 * back to a placeholder; "header" goes through a separate builder. The table is created on first
 * use without extra locking around later changes, so install, clear and restoreBuiltins must not
 * run beside a lookup.
 */
#include "ui/workbench/sdui_node_registry.h"

#include "log/log.h"
#include "state/workbench/sdui_host.h"
#include "ui/kit/paint/focus_ring.h"
#include "ui/kit/paint/paint_context.h"
#include "ui/workbench/sdui_feedback.h"
#include "ui/workbench/widgets/sdui_builders.h"
#include "ui/workbench/workbench_page_header.h"

#include <QHash>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <utility>

namespace pelican {

using namespace Qt::StringLiterals;

namespace {

// sduiExpandNode writes this dynamic property and sduiFlexOf reads it; both must use the same
// name, or each stretch reads as 0.
const char* const kSduiFlexProperty = "sduiFlex";

// The header builder sits outside the hash because its signature also carries a fallback title and
// a back action.
struct SduiBuilderTable {
    QHash<QString, SduiNodeBuilder> builders;
    SduiHeaderBuilder header;
};

// Assigns the whole hash instead of merging, so types added through install are gone after
// restoreBuiltins.
void installBuiltins(SduiBuilderTable& table)
{
    table.builders = sduiBuiltinNodeBuilders();
    table.header = sduiHeader;
}

SduiBuilderTable& sduiBuilderTable()
{
    // Built on the first call, so an install that runs before any lookup still adds to a table
    // that holds the built-ins.
    static SduiBuilderTable table = [] {
        SduiBuilderTable made;
        installBuiltins(made);
        return made;
    }();
    return table;
}

QWidget* sduiPlainHeader(QWidget* parent, const SduiNode& node, const SduiRenderContext& context,
    const QString& fallbackTitle, std::function<void()> onBack)
{
    WorkbenchPageHeader::Spec spec;
    spec.title = context.optionalText(node, "title").value_or(fallbackTitle);
    spec.subtitle = context.optionalText(node, "subtitle");
    spec.onBack = std::move(onBack);
    spec.titleColor = context.palette().ink;
    spec.secondaryColor = context.palette().subtle;
    return new WorkbenchPageHeader(std::move(spec), parent);
}

class SduiPlaceholder final : public QLabel {
public:
    SduiPlaceholder(const QString& typeName, const SduiPalette& palette, QWidget* parent)
        : QLabel(u"暂不支持的内容："_s + typeName, parent)
        , m_line(palette.line)
    {
        setObjectName(u"sdui-unknown-widget"_s);
        setFont(theme().font(12));
        QPalette colours = this->palette();
        colours.setColor(QPalette::WindowText, palette.muted);
        setPalette(colours);
        setContentsMargins(10, 8, 10, 8);
        setWordWrap(true);
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        {
            // The inner block ends this painter before QLabel::paintEvent opens its own; two
            // painters may not be active on one widget.
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            QColor ground = m_line;
            ground.setAlphaF(m_line.alphaF() * 0.5);
            p.setBrush(ground);
            p.setPen(QPen(m_line, 1));
            // The half-pixel inset keeps the 1 px border inside the widget: at width 100 the
            // stroke is centred on 0.5 and 99.5, so it covers 0 to 100.
            p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        }
        QLabel::paintEvent(event);
    }

private:
    QColor m_line;
};

// Wraps a child so that the whole area acts as one button; the highlight is painted by the parent
// and therefore lies behind the child.
class SduiTapSurface final : public QWidget {
public:
    SduiTapSurface(QWidget* child, std::function<void()> action, qreal radius, std::optional<QColor> hover)
        : m_action(std::move(action))
        , m_radius(radius)
        , m_hover(std::move(hover))
    {
        setObjectName(u"sdui-tappable"_s);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        child->setParent(this);
        // Lets presses fall through to the surface. Controls nested in the child get no mouse
        // events either.
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
        layout->addWidget(child);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setAttribute(Qt::WA_Hover);
        setAccessibleName(child->accessibleName());
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (!m_hovered && !m_pressed && !focusRingShown(this))
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        QColor ground = m_hover.value_or(QColor(0, 0, 0, 10));
        // Pressing doubles the alpha, capped at 255: the default 10 becomes 20, and a hover colour
        // of 200 becomes 255.
        if (m_pressed)
            ground.setAlpha(std::min(255, ground.alpha() * 2));
        p.setBrush(ground);
        p.drawRoundedRect(QRectF(rect()), m_radius, m_radius);
    }
    void enterEvent(QEnterEvent*) override { setHovered(true); }
    void leaveEvent(QEvent*) override { setHovered(false); }
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton) {
            m_pressed = true;
            update();
        }
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // Releasing any button ends the press, and the action needs a left release inside the
        // surface, so dragging off before letting go cancels it.
        const bool was = std::exchange(m_pressed, false);
        update();
        if (was && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            run();
    }
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
            run();
            return;
        }
        // Other keys go to the base class, which ignores them, so Escape can still travel up to
        // the page.
        QWidget::keyPressEvent(event);
    }

private:
    void setHovered(bool hovered)
    {
        m_hovered = hovered;
        update();
    }
    void run()
    {
        if (m_action)
            m_action();
    }

    std::function<void()> m_action;
    qreal m_radius;
    std::optional<QColor> m_hover;
    bool m_hovered = false;
    bool m_pressed = false;
};

} // namespace

// Replaces an existing entry of the same name. An entry named "header" is not consulted by
// sduiBuildWidget, which handles that type before the lookup.
void SduiNodeRegistry::install(const QString& typeName, SduiNodeBuilder builder)
{
    sduiBuilderTable().builders.insert(typeName, std::move(builder));
}

const SduiNodeBuilder* SduiNodeRegistry::builder(const QString& typeName)
{
    // The returned pointer refers into the hash, so use it at once: a later install, clear or
    // restoreBuiltins can invalidate it.
    const auto& builders = sduiBuilderTable().builders;
    const auto it = builders.constFind(typeName);
    return it == builders.constEnd() ? nullptr : &it.value();
}

SduiHeaderBuilder SduiNodeRegistry::header()
{
    const auto& installed = sduiBuilderTable().header;
    // Returns a copy; the plain header serves once clear() has emptied the slot.
    return installed ? installed : SduiHeaderBuilder(sduiPlainHeader);
}

const QStringList& SduiNodeRegistry::knownTypes()
{
    // A fixed list, kept apart from the table: install and clear do not change it.
    static const QStringList types = { u"column"_s, u"row"_s, u"stack"_s, u"card"_s, u"grid"_s, u"list"_s,
        u"fields"_s, u"collapse"_s, u"tabs"_s, u"tab"_s, u"divider"_s, u"header"_s, u"sticky_bottom"_s,
        u"segmented"_s, u"icon_tile"_s, u"spacer"_s, u"empty"_s, u"text"_s, u"tag"_s, u"icon"_s, u"image"_s,
        u"avatar"_s, u"button"_s, u"link"_s, u"note"_s, u"stat"_s, u"field"_s, u"list_item"_s, u"app_icon"_s,
        u"steps"_s, u"timeline"_s, u"people"_s, u"attachments"_s, u"progress"_s, u"chart"_s, u"lottie"_s,
        u"form"_s };
    return types;
}

void SduiNodeRegistry::clear()
{
    sduiBuilderTable().builders.clear();
    sduiBuilderTable().header = {};
}

void SduiNodeRegistry::restoreBuiltins() { installBuiltins(sduiBuilderTable()); }

QWidget* sduiBuildWidget(QWidget* parent, const SduiNode& node, const SduiRenderContext& context)
{
    // The title falls back to the host's payload title, or to an empty string without a host; the
    // empty last argument means no back action here.
    if (node.w == u"header"_s) {
        const SduiHost* host = context.host();
        const QString fallback = host ? host->payload().title : QString();
        return SduiNodeRegistry::header()(parent, node, context, fallback, {});
    }
    // A builder may return null to decline the node; it then ends as the placeholder, so the
    // result is never null.
    if (const SduiNodeBuilder* builder = SduiNodeRegistry::builder(node.w)) {
        if (QWidget* view = (*builder)(parent, node, context))
            return view;
    }
    return sduiUnknownWidget(node.w, context.palette(), parent);
}

QList<QWidget*> sduiExpandNode(
    QWidget* parent, const SduiNodePtr& node, const SduiRenderContext& context, bool flexAware)
{
    QList<QWidget*> views;
    if (!node)
        return views;
    int index = 0;
    for (const auto& candidate : sduiNodeInstances(*node, context)) {
        // Gives each instance its own slot: two instances of a "text" node with slot "s/2" become
        // "s/2.0:text" and "s/2.1:text".
        const SduiRenderContext instance
            = candidate.withSlot(candidate.slot() + u'.' + QString::number(index++) + u':' + node->w);
        QWidget* view = sduiBuildWidget(parent, *node, instance);
        const SduiNodeBox box = sduiNodeBox(*node, instance, flexAware);
        // Negative sizes clamp to 0 and fractions are cut: -5 gives 0, 120.7 gives 120.
        if (box.width)
            view->setFixedWidth(int(std::max(0.0, *box.width)));
        if (box.height)
            view->setFixedHeight(int(std::max(0.0, *box.height)));
        if (box.flex > 0)
            view->setProperty(kSduiFlexProperty, box.flex);
        views.append(view);
    }
    return views;
}

QList<QWidget*> sduiBuildChildren(
    QWidget* parent, const std::vector<SduiNodePtr>& nodes, const SduiRenderContext& context, bool flexAware)
{
    QList<QWidget*> views;
    int index = 0;
    // The index advances for null nodes and nodes without views too, so a hidden sibling does not
    // shift the slots after it.
    for (const auto& node : nodes)
        views.append(sduiExpandNode(
            parent, node, context.withSlot(context.slot() + u'/' + QString::number(index++)), flexAware));
    return views;
}

int sduiFlexOf(const QWidget* view)
{
    return view ? view->property(kSduiFlexProperty).toInt() : 0;
}

QWidget* sduiUnknownWidget(const QString& typeName, const SduiPalette& palette, QWidget* parent)
{
    Log::w(u"sdui"_s, u"unknown widget rendered as placeholder"_s);
    return new SduiPlaceholder(typeName, palette, parent);
}

QWidget* sduiTappable(QWidget* child, std::function<void()> action, qreal radius, std::optional<QColor> hoverColor)
{
    if (!action)
        return child;
    // Read before the surface is made, because its constructor reparents the child. Callers must
    // place the returned widget, not the child.
    QWidget* parent = child->parentWidget();
    auto* surface = new SduiTapSurface(child, std::move(action), radius, std::move(hoverColor));
    if (parent)
        surface->setParent(parent);
    return surface;
}

} // namespace pelican
