#include "core/controller_base.h"

namespace pelican {

ControllerBase::ControllerBase(QObject* parent)
    : ChangeNotifier(parent)
{
}

ControllerBase::~ControllerBase() { ControllerBase::dispose(); }

void ControllerBase::dispose()
{
    if (isDisposed())
        return;
    // Kill first, so coroutines resumed by the aborts see a dead token.
    m_life.kill();
    m_requests.dispose();
    ChangeNotifier::dispose();
}

} // namespace pelican
