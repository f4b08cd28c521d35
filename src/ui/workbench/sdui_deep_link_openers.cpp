/*
 * Turns a link into a page id and offers it to the native route table, then to the workbench page
 * opener; the chat variant shows a toast when nothing opened.
 */
#include "ui/workbench/sdui_deep_link_openers.h"

#include "protocol/workbench/sdui_deep_link.h"
#include "state/workbench/app_page_routes.h"
#include "ui/workbench/sdui_feedback.h"
#include "ui/workbench/sdui_page.h"

namespace pelican {

using namespace Qt::StringLiterals;

bool openSduiDeepLink(QWidget* context, const QString& link, SduiOpenInputs options)
{
    const auto pageId = sduiPageIdFromDeepLink(link);
    if (!pageId)
        return false;
    // A false from the table is also an answer: the workbench page is tried only when it returns
    // no value.
    if (const auto native = AppPageRoutes::open(context, *pageId))
        return *native;
    return openSduiPage(context, *pageId, std::move(options));
}

void openSduiChatLink(QWidget* context, const QString& link, SduiOpenInputs options)
{
    if (!context)
        return;
    if (!openSduiDeepLink(context, link, std::move(options)))
        sduiToast(context, u"请先登录 CRM 内部员工账号后打开工作台"_s);
}

} // namespace pelican
