#pragma once

#include "ui/workbench/sdui_page.h"

#include <QString>

class QWidget;

namespace pelican {

/// Opens a workbench deep link ("pelican://page/…"): the native route table decides first for
/// the page id's first segment, else a workbench page opens with `options` (what they leave
/// out comes as `openSduiPage` finds it). False for links that are none and when nothing could
/// be opened.
bool openSduiDeepLink(QWidget* context, const QString& link, SduiOpenInputs options = {});

/// A workbench link tapped in a chat message or an answer: opens it, or tells the user to sign
/// in to the internal staff account ("请先登录 CRM 内部员工账号后打开工作台"). A link tapped
/// outside any workbench page has no page to take the layout from: the desktop passes
/// `desktopLayout`, so the page sits as it does when opened from the workbench.
void openSduiChatLink(QWidget* context, const QString& link, SduiOpenInputs options = {});

} // namespace pelican
