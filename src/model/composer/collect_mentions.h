#pragma once

#include "protocol/im/im_mention.h"
#include "protocol/im/mention_span.h"

#include <QList>
#include <QStringView>

#include <vector>

namespace pelican {

/// The mentions whose tokens still stand intact in `text`, in range order: every range inside the
/// text (start at least 0, end at most the length and not before the start) whose slice reads
/// exactly "@" followed by the mention's display name. No de-duplication. Pure.
std::vector<ImMention> collectMentions(const QList<MentionSpan>& spans, QStringView text);

} // namespace pelican
