/*
 * Runs a first-in, first-out queue whose front item is the bar on screen. Closing that bar pops
 * it, starts the timer of the next one, tells the listeners and only then completes the popped
 * bar's future. A timer belongs to the front bar alone, so waiting bars lose none of their time.
 */
#include "state/shell/snack_bar_controller.h"

#include "core/spawn.h"

namespace pelican {

SnackBarController::SnackBarController(QObject* parent)
    : ControllerBase(parent)
{
}

SnackBarController::~SnackBarController() { removeAll(); }

SharedFuture<SnackBarClosedReason> SnackBarController::show(SnackBarSpec spec)
{
    Item item { std::move(spec), {} };
    auto future = item.done.future();
    // After dispose the caller still gets an answer, at once, instead of a future that stays open.
    if (isDisposed()) {
        item.done.complete(SnackBarClosedReason::Remove);
        return future;
    }
    m_queue.push_back(std::move(item));
    if (m_queue.size() == 1) {
        startCurrent();
        notifyChanged();
    }
    return future;
}

void SnackBarController::startCurrent()
{
    m_timer.cancel();
    if (m_queue.empty())
        return;
    const auto& spec = m_queue.front().spec;
    if (spec.persist)
        return;
    m_timer.start(spec.durationMs, [this] { hideCurrent(SnackBarClosedReason::Timeout); });
}

void SnackBarController::hideCurrent(SnackBarClosedReason reason)
{
    if (m_queue.empty())
        return;
    m_timer.cancel();
    // Copied out because the pop destroys the item that holds it.
    auto done = m_queue.front().done;
    m_queue.pop_front();
    startCurrent();
    notifyChanged();
    done.complete(reason);
}

void SnackBarController::pressAction()
{
    if (m_queue.empty() || !m_queue.front().spec.action)
        return;
    // Copied before hideCurrent pops its owner.
    auto action = m_queue.front().spec.action->onPressed;
    hideCurrent(SnackBarClosedReason::Action);
    if (action)
        guarded(action);
}

void SnackBarController::removeAll()
{
    m_timer.cancel();
    // Emptied before anyone is told, so a show from a listener or waiter does not alter the list
    // being looped over.
    auto items = std::move(m_queue);
    m_queue.clear();
    if (!items.empty())
        notifyChanged();
    for (auto& item : items)
        item.done.complete(SnackBarClosedReason::Remove);
}

void SnackBarController::dispose()
{
    if (isDisposed())
        return;
    removeAll();
    ControllerBase::dispose();
}

} // namespace pelican
