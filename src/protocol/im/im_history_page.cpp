/*
 * Reads one page of messages from JSON and writes it back, handing each message to ImMessage in
 * list order.
 */
#include "protocol/im/im_history_page.h"

#include "core/json_object.h"
#include "protocol/im/im_decode.h"
#include "protocol/im/im_json_access.h"

namespace pelican {

ImHistoryPage ImHistoryPage::fromJson(const Json& object)
{
    ImHistoryPage page;
    // Without the key the page keeps its empty list, so an answer lacking "messages" decodes as an
    // empty page.
    if (const Json* messages = im::valueAt(object, "messages"))
        page.messages = im::decodeList<ImMessage>(*messages, &ImMessage::fromJson);
    page.hasMore = im::flag(object, "has_more");
    return page;
}

Json ImHistoryPage::toJson() const
{
    Json out = Json::object();
    Json list = Json::array();
    for (const auto& message : messages)
        list.push_back(message.toJson());
    out["messages"] = std::move(list);
    out["has_more"] = hasMore;
    return out;
}

} // namespace pelican
