/*
 * Names the tabs as text and builds the tab list for an identity. The list starts from one of two
 * fixed orders, chosen by the compass capability, and the apps tab is then taken out if it is not
 * wanted.
 */
#include "auth/identity/app_tab.h"

#include "auth/identity/me.h"

using namespace Qt::Literals::StringLiterals;

namespace pelican {

QString toString(AppTab tab)
{
    switch (tab) {
    case AppTab::Assistant:
        return u"AppTab.assistant"_s;
    case AppTab::Agent:
        return u"AppTab.agent"_s;
    case AppTab::Apps:
        return u"AppTab.apps"_s;
    case AppTab::Messages:
        return u"AppTab.messages"_s;
    case AppTab::Profile:
        return u"AppTab.profile"_s;
    }
    return {};
}

QList<AppTab> visibleAppTabs(const std::optional<Me>& me, bool includeApps)
{
    QList<AppTab> tabs;
    // No identity is treated like one without the capability: with `includeApps` false it gets
    // Assistant, Messages and Profile. Messages comes before Apps here, unlike in the enum.
    if (me && me->capabilities.compass)
        tabs
            = { AppTab::Assistant, AppTab::Agent, AppTab::Messages, AppTab::Apps, AppTab::Profile };
    else
        tabs = { AppTab::Assistant, AppTab::Messages, AppTab::Apps, AppTab::Profile };
    if (!includeApps)
        tabs.removeAll(AppTab::Apps);
    return tabs;
}

} // namespace pelican
