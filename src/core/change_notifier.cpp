/*
 * Gates the change signal behind a flag that dispose() sets and nothing clears, so muting is
 * permanent.
 */
#include "core/change_notifier.h"

namespace pelican {

ChangeNotifier::ChangeNotifier(QObject* parent)
    : QObject(parent)
{
}

ChangeNotifier::~ChangeNotifier() = default;

void ChangeNotifier::dispose()
{
    m_disposed = true;
}

void ChangeNotifier::notifyChanged()
{
    if (!m_disposed)
        Q_EMIT changed();
}

} // namespace pelican
