/*
 * Caps the inherited text scale on mobile platforms and lets a subtree opt out of the cap. The
 * capping scaler keeps the one it wraps, which is how undoMobileTextScale() can put that one back.
 */
#include "ui/kit/scopes/mobile_typography_scope.h"

#include <QWidget>

#include <algorithm>

namespace pelican {

// A null base becomes the no-scaling scaler, so the other methods use m_base unchecked.
MobileTextScaler::MobileTextScaler(TextScalerPtr base)
    : m_base(base ? std::move(base) : LinearTextScaler::noScaling())
{
}

qreal MobileTextScaler::textScaleFactor() const
{
    // An ambient factor of 1.1 stays 1.1, while 1.5 becomes 1.3, so a size of 10 scales to 13.
    return std::min(m_base->textScaleFactor(), kMaximum);
}

qreal MobileTextScaler::scale(qreal fontSize) const
{
    return fontSize * textScaleFactor();
}

bool MobileTextScaler::equals(const TextScaler& other) const
{
    auto* o = dynamic_cast<const MobileTextScaler*>(&other);
    return o && *o->m_base == *m_base;
}

bool MobileTypographyScope::isActiveOn(TargetPlatform platform)
{
    return isMobilePlatform(platform);
}

TextScaleScope* MobileTypographyScope::install(QWidget* host, TargetPlatform platform)
{
    if (!host || !isActiveOn(platform))
        return nullptr;
    return new TextScaleScope(std::make_shared<MobileTextScaler>(inheritedTextScaler(host)), host);
}

QWidget* undoMobileTextScale(QWidget* child)
{
    if (!child)
        return child;
    const auto ambient = inheritedTextScaler(child);
    if (auto* mobile = dynamic_cast<const MobileTextScaler*>(ambient.get()))
        new TextScaleScope(mobile->base(), child);
    return child;
}

} // namespace pelican
