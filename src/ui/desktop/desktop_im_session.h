#pragma once

#include "core/task.h"
#include "protocol/im/im_person_option.h"
#include "state/im/conversation_rows.h"
#include "state/im/direct_group_creation.h"
#include "ui/room/page/room_page.h"

#include <QObject>

namespace pelican {

/// What the desktop shell's messages area asks of the signed-in principal's session: the list's
/// menus, the people search and the room pages of the messages pane. The home page's `Session`
/// answers through `DesktopSessionAdapter`; tests put a fake in. The shell holds it weakly: it
/// goes with the session, and the pane's room page with it.
class DesktopImSession : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~DesktopImSession() override;

    /// Whether human conversations may be started: the compose menu, the people search and
    /// opening a found person.
    virtual bool canStartConversations() const = 0;
    virtual void composeDirectChat() = 0;
    virtual void composeGroupChat() = 0;
    virtual Task<> openDirectChat(QString principal) = 0;
    virtual bool canSearchPeople() const = 0;
    virtual Task<QList<ImPersonOption>> searchPeople(QString query) = 0;

    virtual void setConversationPinned(const ConversationRow& row, bool pinned) = 0;
    virtual void setConversationMuted(const ConversationRow& row, bool muted) = 0;
    virtual void hideConversation(const ConversationRow& row) = 0;

    /// The session's part of every room page (names, directory, files, the timeline's openers,
    /// the message actions, the info panel); the pane adds each room's own.
    virtual RoomPageInputs roomPageInputs() = 0;
    /// Puts the session's composer into a room page the pane made.
    virtual void installRoomComposer(RoomPage* page) = 0;
    /// The outcome of a group made from the direct chat `roomId`, for the room's banner.
    virtual DirectGroupOutcomePtr directGroupOutcomeOf(const QString& roomId) const = 0;
};

} // namespace pelican
