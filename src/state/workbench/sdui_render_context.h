#pragma once

#include "core/json.h"
#include "model/workbench/sdui_palette.h"
#include "model/workbench/sdui_scope.h"
#include "protocol/workbench/sdui_node.h"
#include "protocol/workbench/sdui_tap.h"
#include "state/workbench/sdui_view_context.h"

#include <QColor>
#include <QMarginsF>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace pelican {

class SduiHost;

/// What every node builder receives: the expression scope, the palette, the page's host and
/// whether the node sits in the body of the desktop workbench home. A value; repeat clauses
/// make copies that differ only in the scope. The readers evaluate a node's attributes (the
/// expressions under the keys of its "a") in the scope; a missing attribute reads as null.
class SduiRenderContext {
public:
    SduiRenderContext() = default;
    SduiRenderContext(SduiScope scope, const SduiPalette& palette, QPointer<SduiHost> host,
        bool desktopHome = false);

    const SduiScope& scope() const { return m_scope; }
    const SduiPalette& palette() const { return *m_palette; }
    SduiHost* host() const;
    const QPointer<SduiHost>& hostPointer() const { return m_host; }
    bool desktopHome() const { return m_desktopHome; }

    SduiRenderContext withScope(SduiScope scope) const;
    /// The node's place in the page: a path of child positions that the expansion extends,
    /// under which stateful nodes keep their state (`SduiHost::viewStates`).
    const QString& slot() const { return m_slot; }
    SduiRenderContext withSlot(QString slot) const;

    /// The attribute's value.
    Json value(const SduiNode& node, const char* key) const;
    /// Whether the attributes hold the key at all (also with a null value).
    bool has(const SduiNode& node, const char* key) const;
    /// The display text of a present, non-null value, else `fallback` (an empty text stays).
    QString text(const SduiNode& node, const char* key, const QString& fallback = {}) const;
    /// The display text of a present, non-null value when it is not empty; else none.
    std::optional<QString> optionalText(const SduiNode& node, const char* key) const;
    /// `fallback` when absent or null; a boolean as it comes; anything else by its truthiness.
    bool flag(const SduiNode& node, const char* key, bool fallback) const;
    qint64 integer(const SduiNode& node, const char* key, qint64 fallback) const;
    double number(const SduiNode& node, const char* key, double fallback) const;
    /// The value when it is a list; else an empty list.
    Json list(const SduiNode& node, const char* key) const;
    /// The "value" attribute as an object (an empty one when it is none).
    Json map(const SduiNode& node) const;
    std::optional<QColor> color(
        const SduiNode& node, const char* key, std::optional<QColor> fallback = std::nullopt) const;
    QMarginsF insets(const SduiNode& node, const char* key, QMarginsF fallback) const;
    /// The "tone" attribute as optional text, else `fallback`.
    QString tone(const SduiNode& node, const QString& fallback = QStringLiteral("neutral")) const;

    /// The node's tap (its "on_tap"): {"act"|"open"|"url"|"native": expression} gives a tap of
    /// the first of these keys present ("open" with a textual "nav"), none when its text is
    /// empty; any other value is evaluated and read as a tap ({"lit": {...}} for menus).
    std::optional<SduiTap> tap(const SduiNode& node) const;
    /// Empty without a tap; otherwise runs the tap through the host from `context`.
    std::function<void()> onTap(const SduiViewContext& context, const SduiNode& node,
        std::optional<QString> label = std::nullopt) const;

private:
    const Json& raw(const SduiNode& node, const char* key) const;

    SduiScope m_scope;
    const SduiPalette* m_palette = &SduiPalette::light();
    QPointer<SduiHost> m_host;
    bool m_desktopHome = false;
    QString m_slot;
};

/// The render contexts a node is built in, in order: one per element of its repeat clause
/// (the element under "as", its index under "as" + "_index", innermost first) or one without
/// it, then only those whose condition is truthy (a present null hides) and whose "visible"
/// is not false (a null keeps the node).
std::vector<SduiRenderContext> sduiNodeInstances(
    const SduiNode& node, const SduiRenderContext& context);

/// A node's box: fixed width and height where they read as numbers, and its flex share
/// (0 outside a flex-aware parent or without a positive "flex").
struct SduiNodeBox {
    std::optional<double> width;
    std::optional<double> height;
    int flex = 0;

    bool operator==(const SduiNodeBox&) const = default;
};
SduiNodeBox sduiNodeBox(const SduiNode& node, const SduiRenderContext& context, bool flexAware);

} // namespace pelican
