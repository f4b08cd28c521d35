#pragma once

#include "protocol/workbench/sdui_node.h"
#include "state/workbench/sdui_render_context.h"

#include <QColor>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

namespace pelican {

/// Builds the one view of a node; `parent` is the view context (the widget the view goes
/// into, for scopes, surfaces and taps).
using SduiNodeBuilder
    = std::function<QWidget*(QWidget* parent, const SduiNode& node, const SduiRenderContext& context)>;
/// The header builder, which the page also calls with its fallback title and back action.
using SduiHeaderBuilder = std::function<QWidget*(QWidget* parent, const SduiNode& node,
    const SduiRenderContext& context, const QString& fallbackTitle, std::function<void()> onBack)>;

/// The table from node type names (matched exactly, case-sensitive) to their builders. It starts
/// with the builders of the 37 types of `knownTypes()` ("header" through `header()`);
/// `install` adds further types or replaces one; a type without a builder is drawn by
/// `sduiUnknownWidget`. UI thread.
class SduiNodeRegistry {
public:
    SduiNodeRegistry() = delete;

    static void install(const QString& typeName, SduiNodeBuilder builder);
    /// Null when none is installed.
    static const SduiNodeBuilder* builder(const QString& typeName);
    /// The installed header builder, else a plain `WorkbenchPageHeader`.
    static SduiHeaderBuilder header();
    /// The 37 type names the workbench knows.
    static const QStringList& knownTypes();
    /// Tests: forgets every builder, the built-in ones too.
    static void clear();
    /// Tests: back to the built-in builders alone.
    static void restoreBuiltins();
};

/// One view for the node by its type; an unknown type gets the placeholder.
QWidget* sduiBuildWidget(QWidget* parent, const SduiNode& node, const SduiRenderContext& context);

/// The views of one node: one per repeat element that passes its condition and "visible",
/// with the fixed "width" and "height" it reads; with `flexAware` a positive "flex" becomes
/// the view's stretch (`sduiFlexOf`).
QList<QWidget*> sduiExpandNode(
    QWidget* parent, const SduiNodePtr& node, const SduiRenderContext& context, bool flexAware = false);
/// The expansions of `nodes`, in order.
QList<QWidget*> sduiBuildChildren(QWidget* parent, const std::vector<SduiNodePtr>& nodes,
    const SduiRenderContext& context, bool flexAware = false);
/// The stretch a flex-aware parent gives the view (0: none).
int sduiFlexOf(const QWidget* view);

/// The placeholder of an unsupported type ("暂不支持的内容：" + the type); logs a warning.
QWidget* sduiUnknownWidget(const QString& typeName, const SduiPalette& palette, QWidget* parent = nullptr);

/// `child` unchanged without an action; otherwise `child` on a surface that runs `action` on a
/// click, Enter or Space, with a hover and press highlight of `radius` (10 by default).
QWidget* sduiTappable(QWidget* child, std::function<void()> action, qreal radius = 10,
    std::optional<QColor> hoverColor = std::nullopt);

} // namespace pelican
