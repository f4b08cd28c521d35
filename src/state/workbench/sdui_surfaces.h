#pragma once

#include "core/json.h"
#include "core/task.h"
#include "protocol/workbench/sdui_action.h"
#include "protocol/workbench/sdui_tap.h"
#include "state/workbench/sdui_view_context.h"

#include <QPointer>
#include <QString>

#include <optional>

namespace pelican {

class SduiHost;

/// The texts of a yes/no confirmation.
struct SduiConfirmRequest {
    QString confirmLabel;
    /// Empty: no note.
    QString note;
    QString title;
    QString cancelLabel = QStringLiteral("取消");
    bool danger = false;

    bool operator==(const SduiConfirmRequest&) const = default;
};

/// The workbench's feedback and choice surfaces as taps and actions reach them: toasts,
/// confirmations, the menu sheet and the action input sheet. The view layer implements it;
/// tests record.
class SduiSurfaces {
public:
    virtual ~SduiSurfaces();

    /// A short message near `context`; tone "success", "warning", "danger", ... Nothing happens
    /// where the screen has no message host.
    virtual void toast(const SduiViewContext& context, const QString& message, const QString& tone)
        = 0;
    /// True when confirmed, false when cancelled, none when dismissed otherwise.
    virtual Task<std::optional<bool>> confirm(SduiViewContext context, SduiConfirmRequest request)
        = 0;
    /// The chosen item, or none.
    virtual Task<std::optional<SduiMenuItem>> showMenuSheet(
        SduiViewContext context, SduiMenu menu, bool desktop)
        = 0;
    /// The values the user entered by input name (an object), or none when cancelled.
    virtual Task<std::optional<Json>> showActionInputSheet(
        SduiViewContext context, SduiAction action, QPointer<SduiHost> host, QString label)
        = 0;
};

} // namespace pelican
