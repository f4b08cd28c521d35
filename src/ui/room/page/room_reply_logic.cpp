/*
 * Finds a message by its seq and pages a room's history back until that message is held.
 * loadUntilSeq alternates between loading a page and checking, and it joins a load that is already
 * running instead of starting a second. The controller can be destroyed or disposed during a wait,
 * so it is held through a QPointer and tested again after each one.
 */
#include "ui/room/page/room_reply_logic.h"

#include "core/clock.h"
#include "core/completer.h"
#include "state/room/room_chat_controller.h"

#include <QPointer>

namespace pelican {

namespace {

bool roomReplyHolds(const RoomChatController& controller, qint64 seq)
{
    // Either place is enough: a message may be known to the controller without being found among
    // its rows.
    return controller.messages().count(seq) > 0 || indexOfSeq(*controller.rows(), seq) >= 0;
}

/// Resumes once the controller's running older-page load has ended (or the controller went).
Task<> roomReplyLoadSettled(QPointer<RoomChatController> controller)
{
    if (!controller || controller->isDisposed() || !controller->loadingOlder())
        co_return;
    Completer<> done;
    const auto check = [controller, done]() mutable {
        if (!controller || controller->isDisposed() || !controller->loadingOlder())
            done.complete();
    };
    // Lives in this coroutine's frame, so both connections end with the wait.
    QObject guard;
    QObject::connect(controller.data(), &ChangeNotifier::changed, &guard, check);
    QObject::connect(controller.data(), &QObject::destroyed, &guard, check);
    // A disposed controller no longer notifies; look again now and then.
    Timer poll;
    poll.startRepeating(250, check);
    co_await done.future();
}

} // namespace

int indexOfSeq(const RoomChatRows& rows, qint64 seq)
{
    for (int i = 0; i < int(rows.size()); ++i) {
        // A row without a seq matches nothing, not even 0.
        if (rows[i]->seq == seq)
            return i;
    }
    return -1;
}

Task<bool> loadUntilSeq(RoomChatController* target, qint64 seq)
{
    QPointer<RoomChatController> controller = target;
    if (!controller)
        co_return false;
    if (roomReplyHolds(*controller, seq))
        co_return true;
    int loads = 0;
    for (;;) {
        if (!controller || controller->isDisposed())
            co_return false;
        // The limit is tested before a load begins, so the tenth load is still followed by a
        // check, and no eleventh starts.
        if (loads >= RoomSeqLoader::kMaxPages || controller->reachedOldest())
            co_return roomReplyHolds(*controller, seq);
        if (controller->loadingOlder()) {
            co_await roomReplyLoadSettled(controller);
        } else {
            auto load = controller->loadOlder();
            // A call that did not start a load (no history yet) would repeat for nothing.
            const bool started = controller && controller->loadingOlder();
            // The started flag is read before this wait, because loadingOlder() would be false
            // again once the load has ended.
            co_await std::move(load);
            if (!started) {
                if (!controller || controller->isDisposed())
                    co_return false;
                co_return roomReplyHolds(*controller, seq);
            }
        }
        // Counts loads that were only waited for too, which bounds the loop whoever started them.
        ++loads;
        if (!controller || controller->isDisposed())
            co_return false;
        if (roomReplyHolds(*controller, seq))
            co_return true;
    }
}

} // namespace pelican
