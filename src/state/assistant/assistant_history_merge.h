#pragma once

#include "protocol/assistant/assistant_conversation.h"

#include <QList>

namespace pelican {

/// Folds remote conversations into the local list: a remote one with messages and a strictly
/// later update time gives the local entry its messages, time and count (title, creation and
/// archive times, loaded flag and revision stay local); unknown ones are appended; empty ones
/// are ignored. Local order first, then the added ones.
QList<AssistantConversation> mergeAssistantHistories(
    const QList<AssistantConversation>& local, const QList<AssistantConversation>& remote);

} // namespace pelican
