#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <iosfwd>
#include <optional>

namespace pelican {

/// A question the agent asked the user, with the answer when the transcript shows one.
struct TranscriptQuestion {
    QString header;
    QString question;
    QStringList options;
    std::optional<QString> answer;

    bool operator==(const TranscriptQuestion&) const = default;
};

/// One message of a parsed agent transcript: an immutable value, safe to hand across threads.
///
/// `tools` holds one label per tool call ("Read main.cpp"); `toolInputs`, when filled, runs
/// parallel to it and holds what the tool-activity view shows as the call's input.
struct TranscriptMessage {
    QString role; ///< "user" or "assistant"
    QString text;
    QStringList tools;
    QList<TranscriptQuestion> questions;
    QList<QByteArray> images; ///< raw file bytes
    QStringList toolInputs;
    std::optional<QString> uuid; ///< stable id within the session log
    bool startsToolGroup = false; ///< do not fold these tool calls into the previous row
    std::optional<QString> model;

    bool operator==(const TranscriptMessage&) const = default;
};

/// The result of parsing one transcript window.
struct ParsedTranscript {
    QList<TranscriptMessage> messages; ///< oldest first
    QStringList pendingQueued; ///< prompts queued and not yet taken up (default family only)

    bool operator==(const ParsedTranscript&) const = default;
};

/// State of a transcript fetch.
enum class TranscriptStatus { Loading, Ready, Failed };

/// Readable form for test failure output and diagnostics.
std::ostream& operator<<(std::ostream& out, const TranscriptQuestion& question);
std::ostream& operator<<(std::ostream& out, const TranscriptMessage& message);

} // namespace pelican
