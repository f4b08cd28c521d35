/*
 * Multiplies a base text scaler by the user's factor, compares such scalers by value and caps the
 * factor for dense areas.
 */
#include "ui/kit/style/desktop_font_text_scaler.h"

namespace pelican {

// A null base becomes the shared no-scaling scaler, so the other methods can dereference m_base
// unchecked.
DesktopFontTextScaler::DesktopFontTextScaler(TextScalerPtr base, qreal factor)
    : m_base(base ? std::move(base) : LinearTextScaler::noScaling())
    , m_factor(factor)
{
}

bool DesktopFontTextScaler::equals(const TextScaler& other) const
{
    auto* o = dynamic_cast<const DesktopFontTextScaler*>(&other);
    return o && o->m_factor == m_factor && *o->m_base == *m_base;
}

TextScalerPtr DesktopFontTextScaler::withMaximumUserFactor(const std::shared_ptr<const DesktopFontTextScaler>& scaler)
{
    // A factor of 1.0 returns the same object; 1.25 gives a new scaler at 1.1.
    if (scaler->m_factor <= kDenseMaximum)
        return scaler;
    return std::make_shared<DesktopFontTextScaler>(scaler->m_base, kDenseMaximum);
}

} // namespace pelican
