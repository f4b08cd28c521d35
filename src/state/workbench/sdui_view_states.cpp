/*
 * Sweeps entries whose state nobody holds out of the table, once in 64 calls of prune.
 */
#include "state/workbench/sdui_view_states.h"

namespace pelican {

void SduiViewStates::prune()
{
    if (++m_sincePrune < 64)
        return;
    m_sincePrune = 0;
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (it->state.expired())
            it = m_entries.erase(it);
        else
            ++it;
    }
}

} // namespace pelican
