#pragma once

#include "ui/kit/style/text_scaler.h"

namespace pelican {

/// The platform's text scaling times the user's desktop factor (percent / 100).
class DesktopFontTextScaler final : public TextScaler {
public:
    static constexpr qreal kDenseMaximum = 1.1;

    DesktopFontTextScaler(TextScalerPtr base, qreal factor);

    const TextScalerPtr& base() const { return m_base; }
    qreal factor() const { return m_factor; }
    qreal scale(qreal fontSize) const override { return m_base->scale(fontSize) * m_factor; }
    qreal textScaleFactor() const override { return m_base->textScaleFactor() * m_factor; }
    bool equals(const TextScaler& other) const override;

    /// This scaler when its factor is at most 1.1, else the same base at 1.1 (dense areas).
    static TextScalerPtr withMaximumUserFactor(const std::shared_ptr<const DesktopFontTextScaler>& scaler);

private:
    TextScalerPtr m_base;
    qreal m_factor;
};

} // namespace pelican
