#pragma once

#include "state/workbench/sdui_surfaces.h"

#include <QPointer>
#include <QWidget>

namespace pelican {

/// The workbench surfaces as widgets: toasts, confirmations and the two sheets open above the
/// tapped element's window, or above `fallback` when the element is no widget.
class SduiWidgetSurfaces final : public SduiSurfaces {
public:
    explicit SduiWidgetSurfaces(QWidget* fallback);

    void toast(const SduiViewContext& context, const QString& message, const QString& tone) override;
    Task<std::optional<bool>> confirm(SduiViewContext context, SduiConfirmRequest request) override;
    Task<std::optional<SduiMenuItem>> showMenuSheet(SduiViewContext context, SduiMenu menu, bool desktop) override;
    Task<std::optional<Json>> showActionInputSheet(
        SduiViewContext context, SduiAction action, QPointer<SduiHost> host, QString label) override;

private:
    QWidget* widgetOf(const SduiViewContext& context) const;

    QPointer<QWidget> m_fallback;
};

} // namespace pelican
