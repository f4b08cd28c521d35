#pragma once

#include "state/directory/person_picker_directory_controller.h"
#include "ui/desktop/desktop_im_session.h"
#include "ui/room/info/room_member_profile_card.h"

#include <QPointer>

#include <memory>

namespace pelican {

class DesktopClipboardPasteBridge;
class RoomComposerHost;
class Session;
class VantorIdentityApi;
struct PreparedAgentDirectChat;
struct MobileRoomPageSharedInputs;
struct RoomInfoPageInputs;
struct RoomMessageActionInputs;
struct RoomTimelineOpenerInputs;

/// The identity API's directory, as the department views call it.
PersonPickerDirectoryController::SearchDepartments departmentSearchOf(std::shared_ptr<VantorIdentityApi> api);
PersonPickerDirectoryController::ResolveSelection selectionResolveOf(std::shared_ptr<VantorIdentityApi> api);

/// A prepared agent chat as the room views take it: opening it runs on its own.
Task<RoomAgentDirectPrepared> roomAgentDirectOf(Task<PreparedAgentDirectChat> preparing);

/// The desktop shell's side of one `Session`: the one place the room pages' inputs (the
/// timeline's openers, the message actions, the info panel, the composer) are made from the
/// session. A child of the session, made on the first ask, so it goes first when the session is
/// disposed; the composer entries of the message actions reach the shown page's composer.
class DesktopSessionAdapter final : public DesktopImSession {
    Q_OBJECT
public:
    /// The adapter of `session`, made when it has none.
    static DesktopSessionAdapter& of(Session& session);
    ~DesktopSessionAdapter() override;

    Session& session() const { return m_session; }
    /// The composer of the room page the pane shows now.
    RoomComposerHost* composer() const;
    /// The timeline services of the session's room pages, one object for the session.
    const std::shared_ptr<const RoomTimelineOpenerInputs>& timelineServices() const { return m_timeline; }

    bool canStartConversations() const override;
    void composeDirectChat() override;
    void composeGroupChat() override;
    Task<> openDirectChat(QString principal) override;
    bool canSearchPeople() const override;
    Task<QList<ImPersonOption>> searchPeople(QString query) override;
    void setConversationPinned(const ConversationRow& row, bool pinned) override;
    void setConversationMuted(const ConversationRow& row, bool muted) override;
    void hideConversation(const ConversationRow& row) override;
    RoomPageInputs roomPageInputs() override;
    void installRoomComposer(RoomPage* page) override;
    DirectGroupOutcomePtr directGroupOutcomeOf(const QString& roomId) const override;
    /// The paste bridge each room page's composer binds to; the process-wide one unless set.
    void setPasteBridge(DesktopClipboardPasteBridge* bridge) { m_pasteBridge = bridge; }

private:
    explicit DesktopSessionAdapter(Session& session);
    RoomMessageActionInputs messageActions();
    RoomInfoPageInputs roomInfoServices(const MobileRoomPageSharedInputs& host) const;

    Session& m_session;
    std::shared_ptr<const RoomTimelineOpenerInputs> m_timeline;
    QPointer<RoomComposerHost> m_composer;
    DesktopClipboardPasteBridge* m_pasteBridge = nullptr;
};

} // namespace pelican
