#pragma once

#include "protocol/agents/transcript_message.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

namespace pelican {

/// A transcript message shown as a message row.
struct MobileTranscriptMessage {
    TranscriptMessage message;

    bool operator==(const MobileTranscriptMessage&) const = default;
};

/// One activity row for a run of consecutive tool calls. `toolInputs` has the length of
/// `toolNames`: the input of each call, or the empty text when its message gave none.
struct MobileToolActivity {
    QStringList toolNames;
    QStringList toolInputs;
    /// The uuid of the run's first message.
    std::optional<QString> uuid;
    /// Index in the transcript of the run's first message.
    qsizetype firstIndex = 0;

    bool operator==(const MobileToolActivity&) const = default;
};

/// One row of the compact transcript the session page draws.
using MobileTranscriptItem = std::variant<MobileTranscriptMessage, MobileToolActivity>;

/// Folds a parsed transcript into rows: messages with text, images or questions stay rows of
/// their own, and the tool calls between them merge into one activity row, unless a message
/// marks the start of a new run. Linear in the transcript's size.
QList<MobileTranscriptItem> compactMobileTranscript(const QList<TranscriptMessage>& messages);

} // namespace pelican
