/*
 * Builds the widgets that surround a session's transcript and hands them to the page's slots, with
 * one back action shared by the header and the revoked view.
 */
#include "ui/agents/session_controls.h"

#include "ui/agents/session_composer_column.h"
#include "ui/agents/session_detail_page.h"
#include "ui/agents/session_header.h"
#include "ui/agents/session_status_views.h"
#include "ui/kit/navigation/navigator.h"

#include <QPointer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace pelican {

void installSessionControls(SessionDetailPage* page, SessionControlsEnvironment environment)
{
    SessionDetailController* controller = page->controller();
    const QPointer<SessionDetailPage> shown(page);
    // Holds a guarded pointer, so a call after the page is destroyed returns early; a page without
    // a navigator stays where it is.
    auto leave = [shown] {
        if (!shown)
            return;
        if (auto* nav = Navigator::of(shown))
            nav->popPage(shown);
    };
    auto* top = new QWidget;
    top->setObjectName(u"session-top"_s);
    auto* column = new QVBoxLayout(top);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new SessionHeader(controller, leave, top));
    column->addWidget(new OfflineBanner(controller, top));
    page->setHeader(top);
    // The environment is moved from here, so nothing below may read it.
    page->setComposer(new SessionComposerColumn(controller, std::move(environment)));
    page->setReadOnlyBar(new SessionReadOnlyBar);
    page->setRevokedView(new SessionRevokedView(controller, leave));
}

} // namespace pelican
