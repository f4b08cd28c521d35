#include "state/im/im_session_access.h"

#include "net/im/im_agent_client.h"
#include "net/im/im_announcement_client.h"
#include "net/im/im_client.h"
#include "net/im/im_external_person_client.h"
#include "net/im/im_governance_client.h"
#include "net/im/im_message_client.h"
#include "net/im/im_reaction_client.h"
#include "net/im/im_room_client.h"
#include "net/im/im_room_membership_client.h"
#include "net/push/im_push_client.h"
#include "state/im/im_store.h"

namespace pelican {

ImSessionClients ImSessionClients::over(std::shared_ptr<ImClient> core)
{
    ImSessionClients c;
    c.rooms = std::make_shared<ImRoomClient>(core);
    c.agents = std::make_shared<ImAgentClient>(core);
    c.announcements = std::make_shared<ImAnnouncementClient>(core);
    c.reactions = std::make_shared<ImReactionClient>(core);
    c.governance = std::make_shared<ImGovernanceClient>(core);
    c.membership = std::make_shared<ImRoomMembershipClient>(core);
    c.messages = std::make_shared<ImMessageClient>(core);
    c.externalPeople = std::make_shared<ImExternalPersonClient>(core);
    c.push = std::make_shared<ImPushClient>(core);
    c.core = std::move(core);
    return c;
}

ImSessionAccess::~ImSessionAccess() = default;

bool ImSessionAccess::isCurrentSession(const ImSession& captured) const
{
    const auto now = imSession();
    return now && captured.clients.core && now->clients.core == captured.clients.core && captured.store
        && now->store == captured.store;
}

bool ImSessionAccess::isCurrentAt(quint64 epoch, const ImSession& captured) const
{
    return mounted() && identityEpoch() == epoch && isCurrentSession(captured);
}

} // namespace pelican
