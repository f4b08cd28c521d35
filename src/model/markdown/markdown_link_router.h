#pragma once

#include "model/markdown/markdown_link.h"

#include <functional>

namespace pelican {

/// The callbacks a Markdown view's host gives for tapped links; any may be empty.
struct MarkdownLinkRoutes {
    std::function<void(const MarkdownLinkActivation&)> onOpenLink;
    std::function<void(const QString&)> onOpenFile;
    std::function<void(const QString&)> onOpenWorkbenchLink;
    /// Opens a web link without `onOpenLink`; `openMarkdownHttpUrl` unless a test replaces it.
    std::function<void(const QString&)> openExternal;
};

/// Where a tapped link went.
enum class MarkdownLinkRoute { None, Workbench, Web, File };

/// Routes a tapped link: a workbench deep link goes to `onOpenWorkbenchLink` (and never further),
/// then a web link to `onOpenLink` or the external opener, then a local file to `onOpenFile` with
/// the target as written. Answers the rule that applied, also when its callback was missing.
MarkdownLinkRoute routeMarkdownLink(
    const MarkdownLinkActivation& activation, const MarkdownLinkRoutes& routes);

/// Opens an http(s) target in the system's default browser; failures are swallowed.
void openMarkdownHttpUrl(const QString& target);

} // namespace pelican
