/*
 * Steps the text percentage within its bounds and saves each user change. `increase()`,
 * `decrease()` and `reset()` go through `apply()`, which raises the generation so that a `load()`
 * begun earlier drops its value. A loaded value is shown but not written back.
 */
#include "state/shell/desktop_font_scale_controller.h"

namespace pelican {

DesktopFontScaleController::DesktopFontScaleController(
    DesktopFontScaleStore* store, QObject* parent)
    : ControllerBase(parent)
    , m_store(store)
{
}

DesktopFontScaleController::~DesktopFontScaleController() = default;

DesktopFontScaleChange DesktopFontScaleController::increase()
{
    // Only a press at the bound reports it: 150 to 160 is an ordinary change, the next press
    // returns `Maximum` and saves nothing.
    if (m_percent >= DesktopFontScaleStore::kMaximum)
        return { m_percent, false, DesktopFontScaleBoundary::Maximum };
    return apply(m_percent + DesktopFontScaleStore::kStep);
}

DesktopFontScaleChange DesktopFontScaleController::decrease()
{
    if (m_percent <= DesktopFontScaleStore::kMinimum)
        return { m_percent, false, DesktopFontScaleBoundary::Minimum };
    return apply(m_percent - DesktopFontScaleStore::kStep);
}

DesktopFontScaleChange DesktopFontScaleController::reset()
{
    return apply(DesktopFontScaleStore::kReset);
}

DesktopFontScaleChange DesktopFontScaleController::apply(int percent)
{
    if (isDisposed() || percent == m_percent)
        return { m_percent, false, DesktopFontScaleBoundary::None };
    // A load still reading must not undo the user's own choice.
    bumpGeneration();
    m_percent = percent;
    notifyChanged();
    m_store->save(percent);
    return { percent, true, DesktopFontScaleBoundary::None };
}

Task<> DesktopFontScaleController::load()
{
    // The token is taken before the wait, so a change made while the file is read makes it
    // outdated.
    const auto life = token();
    const auto stored = co_await m_store->load();
    if (!life.isCurrent() || !stored || *stored == m_percent)
        co_return;
    m_percent = *stored;
    notifyChanged();
}

QString DesktopFontScaleController::noticeText(const DesktopFontScaleChange& change)
{
    // The bounds are written out in these texts and must be edited together with `kMaximum` and
    // `kMinimum`.
    switch (change.boundary) {
    case DesktopFontScaleBoundary::Maximum:
        return QStringLiteral("已是最大字体 160%");
    case DesktopFontScaleBoundary::Minimum:
        return QStringLiteral("已是最小字体 80%");
    case DesktopFontScaleBoundary::None:
        break;
    }
    return QStringLiteral("字体 %1%").arg(change.percent);
}

} // namespace pelican
