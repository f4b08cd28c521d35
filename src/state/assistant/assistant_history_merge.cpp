/*
 * Folds two conversation lists into one with a hash from id to position in the result, so that
 * updates happen in place and order holds.
 */
#include "state/assistant/assistant_history_merge.h"

#include <QHash>

namespace pelican {

QList<AssistantConversation> mergeAssistantHistories(
    const QList<AssistantConversation>& local, const QList<AssistantConversation>& remote)
{
    QList<AssistantConversation> merged;
    QHash<QString, qsizetype> index;
    for (const AssistantConversation& conversation : local) {
        const auto found = index.constFind(conversation.id);
        if (found != index.constEnd()) {
            // A repeated local id keeps its first position but takes the later entry's content.
            merged[*found] = conversation;
            continue;
        }
        index.insert(conversation.id, merged.size());
        merged.append(conversation);
    }
    for (const AssistantConversation& theirs : remote) {
        if (theirs.messageCount == 0)
            continue;
        const auto found = index.constFind(theirs.id);
        if (found == index.constEnd()) {
            index.insert(theirs.id, merged.size());
            merged.append(theirs);
            continue;
        }
        AssistantConversation& ours = merged[*found];
        // On equal times the local entry stays; with local 100 and remote 101 the remote messages
        // win.
        if (theirs.updatedAt <= ours.updatedAt)
            continue;
        ours = ours.copyWith({ .updatedAt = theirs.updatedAt, .messages = theirs.messages });
    }
    return merged;
}

} // namespace pelican
