#pragma once

#include "core/json.h"
#include "protocol/im/im_message.h"

#include <vector>

namespace pelican {

/// One page of "/history.paginate". {"messages":[…],"has_more":true}
struct ImHistoryPage {
    /// Elements that are not objects are skipped.
    std::vector<ImMessage> messages;
    /// Older messages exist.
    bool hasMore = false;

    /// A message that fails to decode fails the whole page (`FormatError`).
    static ImHistoryPage fromJson(const Json& object);
    Json toJson() const;
    bool operator==(const ImHistoryPage&) const = default;
};

} // namespace pelican
