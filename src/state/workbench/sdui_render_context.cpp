/*
 * Reads the attributes of page nodes as typed values, evaluating expressions against a scope, and
 * builds from them what a view needs: tap handlers, repeated instances and box sizes. The typed
 * readers go through value(), which evaluates what raw() finds, and differ in when they fall back.
 * sduiNodeInstances() turns one node into the contexts it shows under; reads for an instance need
 * its own context, since that scope holds the repeated item.
 */
#include "state/workbench/sdui_render_context.h"

#include "core/json_object.h"
#include "core/spawn.h"
#include "model/workbench/sdui_expression.h"
#include "model/workbench/sdui_style.h"
#include "protocol/workbench/sdui_values.h"
#include "state/workbench/sdui_actions.h"
#include "state/workbench/sdui_host.h"

#include <limits>
#include <utility>

namespace pelican {

// The palette is kept by address, so it must outlive this context and its copies.
SduiRenderContext::SduiRenderContext(
    SduiScope scope, const SduiPalette& palette, QPointer<SduiHost> host, bool desktopHome)
    : m_scope(std::move(scope))
    , m_palette(&palette)
    , m_host(std::move(host))
    , m_desktopHome(desktopHome)
{
}

SduiHost* SduiRenderContext::host() const { return m_host.data(); }

SduiRenderContext SduiRenderContext::withScope(SduiScope scope) const
{
    // The copy keeps the slot, palette and host; only the scope changes.
    SduiRenderContext copy = *this;
    copy.m_scope = std::move(scope);
    return copy;
}

SduiRenderContext SduiRenderContext::withSlot(QString slot) const
{
    SduiRenderContext copy = *this;
    copy.m_slot = std::move(slot);
    return copy;
}

const Json& SduiRenderContext::raw(const SduiNode& node, const char* key) const
{
    return sduiMember(*node.a, key);
}

Json SduiRenderContext::value(const SduiNode& node, const char* key) const
{
    return sduiEval(raw(node, key), m_scope);
}

bool SduiRenderContext::has(const SduiNode& node, const char* key) const
{
    return node.a->is_object() && node.a->contains(key);
}

QString SduiRenderContext::text(const SduiNode& node, const char* key, const QString& fallback) const
{
    if (!has(node, key))
        return fallback;
    const Json v = value(node, key);
    // Only null falls back here: an expression that gives an empty text stays empty, unlike in
    // optionalText().
    return v.is_null() ? fallback : sduiStringify(v);
}

std::optional<QString> SduiRenderContext::optionalText(const SduiNode& node, const char* key) const
{
    if (!has(node, key))
        return std::nullopt;
    const Json v = value(node, key);
    if (v.is_null())
        return std::nullopt;
    QString s = sduiStringify(v);
    if (s.isEmpty())
        return std::nullopt;
    return s;
}

bool SduiRenderContext::flag(const SduiNode& node, const char* key, bool fallback) const
{
    if (!has(node, key))
        return fallback;
    const Json v = value(node, key);
    if (v.is_null())
        return fallback;
    if (v.is_boolean())
        return v.get<bool>();
    return sduiTruthy(v);
}

qint64 SduiRenderContext::integer(const SduiNode& node, const char* key, qint64 fallback) const
{
    return has(node, key) ? sduiAsInt(value(node, key), fallback) : fallback;
}

double SduiRenderContext::number(const SduiNode& node, const char* key, double fallback) const
{
    return sduiAsDouble(value(node, key)).value_or(fallback);
}

Json SduiRenderContext::list(const SduiNode& node, const char* key) const
{
    Json v = value(node, key);
    // Null or any other kind gives an empty list, so callers can iterate without a check.
    return v.is_array() ? v : Json::array();
}

Json SduiRenderContext::map(const SduiNode& node) const { return sduiAsMap(value(node, "value")); }

std::optional<QColor> SduiRenderContext::color(
    const SduiNode& node, const char* key, std::optional<QColor> fallback) const
{
    return sduiColor(value(node, key), *m_palette, fallback);
}

QMarginsF SduiRenderContext::insets(const SduiNode& node, const char* key, QMarginsF fallback) const
{
    return has(node, key) ? sduiInsets(value(node, key), fallback) : fallback;
}

QString SduiRenderContext::tone(const SduiNode& node, const QString& fallback) const
{
    // An empty tone counts as absent too, since optionalText() drops it, and gives the fallback.
    return optionalText(node, "tone").value_or(fallback);
}

std::optional<SduiTap> SduiRenderContext::tap(const SduiNode& node) const
{
    const Json& onTap = raw(node, "on_tap");
    if (!onTap.is_object())
        return std::nullopt;
    enum class Field { Act, Open, Url, Native };
    static constexpr std::pair<const char*, Field> kFields[] = {
        { "act", Field::Act }, { "open", Field::Open }, { "url", Field::Url }, { "native", Field::Native } };
    // The table order is the priority: with both "act" and "url" present, "act" wins and "url" is
    // not evaluated.
    for (const auto& [key, field] : kFields) {
        if (!onTap.contains(key))
            continue;
        const QString target = sduiStringify(sduiEval(onTap.at(key), m_scope));
        // An empty target ends the search; the keys after it are not tried.
        if (target.isEmpty())
            return std::nullopt;
        SduiTap tap;
        switch (field) {
        case Field::Act:
            tap.act = target;
            break;
        case Field::Open:
            tap.open = target;
            // "nav" is read as written, without evaluation.
            tap.nav = sduiStringField(onTap, "nav");
            break;
        case Field::Url:
            tap.url = target;
            break;
        case Field::Native:
            tap.native = target;
            break;
        }
        return tap;
    }
    // None of the four keys is there, so the whole map is evaluated and read in its general form.
    return SduiTap::fromValue(sduiEval(onTap, m_scope));
}

std::function<void()> SduiRenderContext::onTap(
    const SduiViewContext& context, const SduiNode& node, std::optional<QString> label) const
{
    auto target = tap(node);
    if (!target)
        return {};
    // The target was evaluated above, so a later click uses the values of this scope as they were
    // then; the host is a weak pointer and may be null by that time.
    return [context, host = m_host, tap = std::move(*target), label = std::move(label)] {
        spawn(sduiHandleTap(context, host, tap, label));
    };
}

std::vector<SduiRenderContext> sduiNodeInstances(
    const SduiNode& node, const SduiRenderContext& context)
{
    std::vector<SduiRenderContext> candidates;
    if (node.each) {
        const Json items = sduiEval(*node.each->in, context.scope());
        // A source that is not a list shows nothing, rather than the node once.
        if (!items.is_array())
            return {};
        const std::string as = node.each->as.toStdString();
        std::size_t index = 0;
        candidates.reserve(items.size());
        for (const Json& item : items) {
            Json local = Json::object();
            local[as] = item;
            // With `as` of "row", the second item is seen as row and its position as row_index 1;
            // hidden items keep their number, so the shown ones can skip from 0 to 2.
            local[as + "_index"] = qint64(index++);
            candidates.push_back(context.withScope(context.scope().withLocal(SduiJson(std::move(local)))));
        }
    } else {
        candidates.push_back(context);
    }
    std::vector<SduiRenderContext> shown;
    for (auto& candidate : candidates) {
        // Tested in the candidate's own scope, so the condition can use the item and its index.
        if (node.hasIf && !sduiTruthy(sduiEval(*node.condition, candidate.scope())))
            continue;
        if (!candidate.flag(node, "visible", true))
            continue;
        shown.push_back(std::move(candidate));
    }
    return shown;
}

SduiNodeBox sduiNodeBox(const SduiNode& node, const SduiRenderContext& context, bool flexAware)
{
    SduiNodeBox box;
    if (context.has(node, "width"))
        box.width = sduiAsDouble(context.value(node, "width"));
    if (context.has(node, "height"))
        box.height = sduiAsDouble(context.value(node, "height"));
    if (flexAware) {
        const qint64 flex = context.integer(node, "flex", 0);
        // Zero and negative values leave flex unset; a value above the int range is held at its
        // maximum.
        if (flex > 0)
            box.flex = int(std::min<qint64>(flex, std::numeric_limits<int>::max()));
    }
    return box;
}

} // namespace pelican
