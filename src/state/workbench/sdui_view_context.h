#pragma once

#include "core/life_guard.h"

#include <QObject>
#include <QPointer>

#include <optional>

namespace pelican {

/// The element of a workbench page that a tap came from. It is "mounted" while that element is
/// still part of the screen; every flow re-checks it after each wait and stops silently once it
/// is gone. The view layer passes the tapped widget; state code and tests may pass a life token.
class SduiViewContext {
public:
    /// Never mounted.
    SduiViewContext() = default;
    /// Mounted while `element` lives.
    explicit SduiViewContext(QObject* element);
    /// Mounted while `token` is alive.
    explicit SduiViewContext(LifeToken token);
    /// Mounted while both live.
    SduiViewContext(QObject* element, LifeToken token);

    bool isMounted() const;
    /// The tapped element, for surfaces that look up their host from it; null once gone.
    QObject* element() const { return m_element.data(); }

private:
    QPointer<QObject> m_element;
    bool m_hasElement = false;
    std::optional<LifeToken> m_token;
};

} // namespace pelican
