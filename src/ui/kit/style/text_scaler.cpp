#include "ui/kit/style/text_scaler.h"

#include "core/scope_lookup.h"

#include <QMutex>
#include <QMutexLocker>

#include <vector>

namespace pelican {

namespace {

// The live scopes, a handful per window. Painted items ask for their scaler on every paint:
// matching their parents against these is far cheaper than searching every parent's children.
struct TextScaleScopes {
    QMutex mutex;
    std::vector<const TextScaleScope*> live;
};

TextScaleScopes& textScaleScopes()
{
    static TextScaleScopes scopes;
    return scopes;
}

constexpr std::size_t kTextScaleScopesMatched = 32;

} // namespace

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
    auto& scopes = textScaleScopes();
    const QMutexLocker lock(&scopes.mutex);
    scopes.live.push_back(this);
}

TextScaleScope::~TextScaleScope()
{
    auto& scopes = textScaleScopes();
    const QMutexLocker lock(&scopes.mutex);
    std::erase(scopes.live, this);
}

void TextScaleScope::setScaler(TextScalerPtr scaler)
{
    if (m_scaler == scaler || (m_scaler && scaler && *m_scaler == *scaler)) {
        m_scaler = std::move(scaler);
        return;
    }
    m_scaler = std::move(scaler);
    Q_EMIT scalerChanged();
}

namespace {

const TextScaleScope* nearestTextScaleScope(const QObject* context)
{
    auto& scopes = textScaleScopes();
    const QMutexLocker lock(&scopes.mutex);
    if (scopes.live.size() > kTextScaleScopesMatched)
        return findScope<TextScaleScope>(context);
    // Parents are read now, so a scope moved to another node is found there.
    for (const QObject* node = context; node; node = node->parent()) {
        const TextScaleScope* found = nullptr;
        for (const TextScaleScope* scope : scopes.live) {
            if (scope->parent() != node)
                continue;
            if (found) // Two on one node: the first child of the node holds.
                return node->findChild<TextScaleScope*>(QString(), Qt::FindDirectChildrenOnly);
            found = scope;
        }
        if (found)
            return found;
    }
    return nullptr;
}

} // namespace

TextScalerPtr textScalerOf(const QObject* context)
{
    auto* scope = nearestTextScaleScope(context);
    if (scope && scope->scaler())
        return scope->scaler();
    return LinearTextScaler::noScaling();
}

TextScalerPtr inheritedTextScaler(const QObject* context)
{
    if (!context)
        return LinearTextScaler::noScaling();
    if (context->findChild<TextScaleScope*>(QString(), Qt::FindDirectChildrenOnly))
        return textScalerOf(context->parent());
    return textScalerOf(context);
}

} // namespace pelican
