/*
 * Reads and sets a room's announcement with one POST each on the shared ImClient. Both methods
 * check their input before sending and pass the answer through `im::answerObject` before decoding
 * it.
 */
#include "net/im/im_announcement_client.h"

#include "core/json_object.h"
#include "core/json_read.h"
#include "net/im/im_client.h"
#include "net/im/im_governance_checks.h"
#include "net/im/im_request_checks.h"

namespace pelican {

ImAnnouncementClient::ImAnnouncementClient(std::shared_ptr<ImClient> core)
    : m_core(std::move(core))
{
}

Task<ImGroupAnnouncementSnapshot> ImAnnouncementClient::groupAnnouncementGet(QString roomId)
{
    // Held by the frame, so the core stays alive through the wait even if this object is destroyed
    // first.
    auto core = m_core;
    Json body = Json::object();
    body["room_id"] = json::toStd(im::requireWireId(roomId, QStringLiteral("roomId")));
    const auto answer
        = co_await core->request(QByteArrayLiteral("POST"), QStringLiteral("/group.announcement.get"), std::move(body));
    co_return ImGroupAnnouncementSnapshot::fromJson(im::answerObject(answer));
}

Task<ImGroupAnnouncementSetResponse> ImAnnouncementClient::groupAnnouncementSet(ImGroupAnnouncementSetRequest request)
{
    auto core = m_core;
    Json body = im::checkedBody(request);
    const auto answer
        = co_await core->request(QByteArrayLiteral("POST"), QStringLiteral("/group.announcement.set"), std::move(body));
    co_return ImGroupAnnouncementSetResponse::fromJson(im::answerObject(answer));
}

} // namespace pelican
