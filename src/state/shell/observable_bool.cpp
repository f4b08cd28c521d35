/*
 * Stores one bool and notifies its listeners after each real change, when the new value can
 * already be read.
 */
#include "state/shell/observable_bool.h"

namespace pelican {

ObservableBool::ObservableBool(bool value, QObject* parent)
    : ChangeNotifier(parent)
    , m_value(value)
{
}

void ObservableBool::setValue(bool value)
{
    if (m_value == value)
        return;
    m_value = value;
    notifyChanged();
}

} // namespace pelican
