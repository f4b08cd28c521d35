#pragma once

#include "protocol/im/im_mention.h"

namespace pelican {

/// One inserted mention token of composer text: [start, end) in UTF-16 code units, "@" at start; the blank after
/// the token is not part of it.
struct MentionSpan {
    int start = 0;
    int end = 0;
    ImMention mention;
    bool operator==(const MentionSpan&) const = default;
};

} // namespace pelican
