/*
 * Gives an object its text scaler through scope objects parented to nodes of the QObject tree.
 * textScalerOf() asks the scope lookup for a context and falls back to a factor of 1, so callers
 * do not get null. Scalers are compared by value, which lets a scope skip its change signal when
 * an equal scaler replaces the old one.
 */
#include "ui/kit/text_scaler.h"

#include "core/scope_lookup.h"

namespace pelican {

TextScaler::~TextScaler() = default;

bool operator==(const TextScaler& a, const TextScaler& b)
{
    return a.equals(b);
}

LinearTextScaler::LinearTextScaler(qreal factor)
    : m_factor(factor)
{
}

bool LinearTextScaler::equals(const TextScaler& other) const
{
    // A scaler of another class is never equal, and factors must match exactly, without tolerance.
    auto* linear = dynamic_cast<const LinearTextScaler*>(&other);
    return linear && linear->m_factor == m_factor;
}

TextScalerPtr LinearTextScaler::noScaling()
{
    static const TextScalerPtr none = std::make_shared<LinearTextScaler>(1.0);
    return none;
}

TextScaleScope::TextScaleScope(TextScalerPtr scaler, QObject* node)
    : QObject(node)
    , m_scaler(std::move(scaler))
{
}

void TextScaleScope::setScaler(TextScalerPtr scaler)
{
    // The first test also covers two nulls. An equal scaler is still stored, so scaler() returns
    // the latest object, but listeners are not made to lay out again.
    if (m_scaler == scaler || (m_scaler && scaler && *m_scaler == *scaler)) {
        m_scaler = std::move(scaler);
        return;
    }
    m_scaler = std::move(scaler);
    Q_EMIT scalerChanged();
}

TextScalerPtr textScalerOf(const QObject* context)
{
    auto* scope = findScope<TextScaleScope>(context);
    if (scope && scope->scaler())
        return scope->scaler();
    return LinearTextScaler::noScaling();
}

TextScalerPtr inheritedTextScaler(const QObject* context)
{
    if (!context)
        return LinearTextScaler::noScaling();
    // A scope parented directly to the context is its own setting, not an inherited one, so the
    // lookup then starts at the parent.
    if (context->findChild<TextScaleScope*>(QString(), Qt::FindDirectChildrenOnly))
        return textScalerOf(context->parent());
    return textScalerOf(context);
}

} // namespace pelican
