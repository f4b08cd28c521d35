#pragma once

#include "ui/kit/style/target_platform.h"
#include "ui/kit/style/text_scaler.h"

#include <QObject>

class QWidget;

namespace pelican {

/// The text scaler of mobile layouts: the ambient scaling, capped at `kMaximum` so dense
/// mobile screens keep their shape.
class MobileTextScaler final : public TextScaler {
public:
    static constexpr qreal kMaximum = 1.3;

    explicit MobileTextScaler(TextScalerPtr base);
    const TextScalerPtr& base() const { return m_base; }
    qreal scale(qreal fontSize) const override;
    qreal textScaleFactor() const override;
    bool equals(const TextScaler& other) const override;

private:
    TextScalerPtr m_base;
};

/// Puts the mobile text scaler (wrapping the ambient one) below `host` on mobile platforms;
/// on Windows and the other desktops it leaves the host unchanged.
class MobileTypographyScope {
public:
    static bool isActiveOn(TargetPlatform platform);
    /// The scope installed on `host`, or null when inactive.
    static TextScaleScope* install(QWidget* host, TargetPlatform platform);
};

/// Gives `child` the unscaled base scaler when the mobile scaler is in force above it; else
/// leaves it unchanged. Answers `child`.
QWidget* undoMobileTextScale(QWidget* child);

} // namespace pelican
