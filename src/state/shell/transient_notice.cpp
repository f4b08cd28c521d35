/*
 * Shows one text at a time and takes it away when its timer fires or clear is called.
 */
#include "state/shell/transient_notice.h"

namespace pelican {

TransientNotice::TransientNotice(int durationMs, QObject* parent)
    : ControllerBase(parent)
    , m_durationMs(durationMs)
{
}

TransientNotice::~TransientNotice() = default;

void TransientNotice::show(const QString& text)
{
    if (isDisposed())
        return;
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        clear();
        return;
    }
    // The generation moves before token() is taken below, so a callback left over from an earlier
    // show finds its token outdated and leaves the newer text alone.
    bumpGeneration();
    m_timer.cancel();
    m_message = trimmed;
    notifyChanged();
    m_timer.start(m_durationMs, [this, life = token()] {
        if (!life.isCurrent())
            return;
        m_message.reset();
        notifyChanged();
    });
}

void TransientNotice::clear()
{
    if (isDisposed())
        return;
    bumpGeneration();
    m_timer.cancel();
    if (m_message) {
        m_message.reset();
        notifyChanged();
    }
}

void TransientNotice::dispose()
{
    if (isDisposed())
        return;
    m_timer.cancel();
    m_message.reset();
    ControllerBase::dispose();
}

} // namespace pelican
