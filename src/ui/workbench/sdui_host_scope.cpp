/*
 * Answers lookups for the host and page around a view by finding the nearest scope and reading the
 * page it points to; a missing scope or a destroyed page gives null, or false for the layout
 * question.
 */
#include "ui/workbench/sdui_host_scope.h"

#include "core/scope_lookup.h"
#include "state/workbench/sdui_page_controller.h"

namespace pelican {

SduiHostScope::SduiHostScope(SduiPageController* page, QObject* node)
    : QObject(node)
    , m_page(page)
{
}

SduiPageController* SduiHostScope::page() const { return m_page.data(); }

// Read from the page on each call and not stored, so a caller should ask again instead of keeping
// the pointer across a reset.
SduiHost* SduiHostScope::host() const { return m_page ? m_page->host() : nullptr; }

SduiHost* SduiHostScope::maybeOf(const QObject* context)
{
    auto* scope = findScope<SduiHostScope>(context);
    return scope ? scope->host() : nullptr;
}

SduiPageController* SduiHostScope::pageOf(const QObject* context)
{
    auto* scope = findScope<SduiHostScope>(context);
    return scope ? scope->page() : nullptr;
}

bool SduiHostScope::isDesktop(const QObject* context)
{
    const SduiHost* host = maybeOf(context);
    return host && host->desktopLayout();
}

} // namespace pelican
