/*
 * Decides whether a tap's origin still exists, from an element, a life token or both.
 */
#include "state/workbench/sdui_view_context.h"

namespace pelican {

SduiViewContext::SduiViewContext(QObject* element)
    : m_element(element)
    , m_hasElement(true)
{
}

SduiViewContext::SduiViewContext(LifeToken token)
    : m_token(std::move(token))
{
}

SduiViewContext::SduiViewContext(QObject* element, LifeToken token)
    : m_element(element)
    , m_hasElement(true)
    , m_token(std::move(token))
{
}

bool SduiViewContext::isMounted() const
{
    if (!m_hasElement && !m_token)
        return false;
    // The flag is needed because a null QPointer alone can't tell a destroyed element from one
    // never given.
    if (m_hasElement && !m_element)
        return false;
    return !m_token || m_token->isAlive();
}

} // namespace pelican
