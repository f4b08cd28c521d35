#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace pelican {

struct Me;

/// The application tabs, in declaration order.
enum class AppTab {
    Assistant,
    Agent,
    Apps,
    Messages,
    Profile,
};

/// "AppTab.assistant".
QString toString(AppTab tab);

/// The tabs an identity may see, in display order: the agent tab only with the compass
/// capability; the apps tab only when `includeApps`.
QList<AppTab> visibleAppTabs(const std::optional<Me>& me, bool includeApps);

} // namespace pelican
