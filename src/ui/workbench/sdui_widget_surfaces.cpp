#include "ui/workbench/sdui_widget_surfaces.h"

#include "core/json_object.h"
#include "ui/workbench/sdui_action_input_sheet.h"
#include "ui/workbench/sdui_feedback.h"
#include "ui/workbench/sdui_menu_sheet.h"

namespace pelican {

SduiWidgetSurfaces::SduiWidgetSurfaces(QWidget* fallback)
    : m_fallback(fallback)
{
}

QWidget* SduiWidgetSurfaces::widgetOf(const SduiViewContext& context) const
{
    if (auto* widget = qobject_cast<QWidget*>(context.element()))
        return widget;
    return m_fallback.data();
}

void SduiWidgetSurfaces::toast(const SduiViewContext& context, const QString& message, const QString& tone)
{
    sduiToast(widgetOf(context), message, tone);
}

Task<std::optional<bool>> SduiWidgetSurfaces::confirm(SduiViewContext context, SduiConfirmRequest request)
{
    co_return co_await sduiConfirm(widgetOf(context), std::move(request));
}

Task<std::optional<SduiMenuItem>> SduiWidgetSurfaces::showMenuSheet(
    SduiViewContext context, SduiMenu menu, bool desktop)
{
    co_return co_await showSduiMenuSheet(widgetOf(context), std::move(menu), desktop);
}

Task<std::optional<Json>> SduiWidgetSurfaces::showActionInputSheet(
    SduiViewContext context, SduiAction action, QPointer<SduiHost> host, QString label)
{
    co_return co_await pelican::showSduiActionInputSheet(widgetOf(context), std::move(action), host, std::move(label));
}

} // namespace pelican
