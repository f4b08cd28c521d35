/*
 * Sends a tapped link down the first route whose test accepts its target, trying workbench, web
 * and file in that order. The result names the matching route and does not tell whether anything
 * was opened.
 */
#include "model/markdown/markdown_link_router.h"

#include "protocol/workbench/sdui_deep_link.h"

#include <QDesktopServices>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace pelican {

MarkdownLinkRoute routeMarkdownLink(
    const MarkdownLinkActivation& activation, const MarkdownLinkRoutes& routes)
{
    const QString& url = activation.url;
    if (sduiPageIdFromDeepLink(url)) {
        if (routes.onOpenWorkbenchLink)
            routes.onOpenWorkbenchLink(url);
        return MarkdownLinkRoute::Workbench;
    }
    if (isHttpMarkdownUrl(url)) {
        // Only `onOpenLink` learns whether the link was explicit or bare; the other two openers
        // get the target alone.
        if (routes.onOpenLink)
            routes.onOpenLink(activation);
        else if (routes.openExternal)
            routes.openExternal(url);
        else
            openMarkdownHttpUrl(url);
        return MarkdownLinkRoute::Web;
    }
    if (markdownFilePath(url)) {
        if (routes.onOpenFile)
            routes.onOpenFile(url);
        return MarkdownLinkRoute::File;
    }
    return MarkdownLinkRoute::None;
}

void openMarkdownHttpUrl(const QString& target)
{
    if (!isHttpMarkdownUrl(target))
        return;
    // The test above looks at the scheme alone, so the rest of the target is first judged here,
    // without Qt's tolerant repairs.
    const QUrl url(target, QUrl::StrictMode);
    if (!url.isValid())
        return;
    const QString scheme = url.scheme().toLower();
    if (scheme != u"http"_s && scheme != u"https"_s)
        return;
    // A browser that cannot start is not the caller's problem: the tap simply does nothing.
    QDesktopServices::openUrl(url);
}

} // namespace pelican
