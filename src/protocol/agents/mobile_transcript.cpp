/*
 * Folds messages into rows in one pass, gathering tool calls in an open run that is flushed before
 * each message row, at a marked group start and at the end.
 */
#include "protocol/agents/mobile_transcript.h"

namespace pelican {

QList<MobileTranscriptItem> compactMobileTranscript(const QList<TranscriptMessage>& messages)
{
    QList<MobileTranscriptItem> items;
    MobileToolActivity run;
    const auto flush = [&] {
        if (run.toolNames.isEmpty())
            return;
        items.append(std::move(run));
        // The moved-from run is replaced, so that its names are empty and no old uuid carries
        // over.
        run = MobileToolActivity();
    };
    for (qsizetype i = 0; i < messages.size(); ++i) {
        const TranscriptMessage& message = messages[i];
        if (!message.text.isEmpty() || !message.images.isEmpty() || !message.questions.isEmpty()) {
            flush();
            items.append(MobileTranscriptMessage { message });
        }
        if (message.tools.isEmpty())
            continue;
        // After a message row the run is already empty, so this second flush adds nothing.
        if (message.startsToolGroup)
            flush();
        if (run.toolNames.isEmpty()) {
            run.firstIndex = i;
            run.uuid = message.uuid;
        }
        for (qsizetype j = 0; j < message.tools.size(); ++j) {
            run.toolNames.append(message.tools[j]);
            run.toolInputs.append(j < message.toolInputs.size() ? message.toolInputs[j] : QString());
        }
    }
    flush();
    return items;
}

} // namespace pelican
