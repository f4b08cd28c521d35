#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace pelican {

/// One line of a raw meeting transcript: a speaker turn with its start time, or a plain line.
struct ScribeTurn {
    /// "发言人 " and the speaker number as written; empty for a line that is no speaker line.
    QString speaker;
    QString text;
    /// Seconds from the start of the recording.
    std::optional<double> start;

    friend bool operator==(const ScribeTurn&, const ScribeTurn&) = default;
};

/// Cuts a raw transcript into turns, one per non-blank line. Lines of the form
/// "[说话人N][12.5s - 20.1s] text" (blanks allowed inside the brackets and around "-") are speaker
/// turns; other lines are kept whole. Linear in the size of `transcript`.
QList<ScribeTurn> scribeTurns(const QString& transcript);

} // namespace pelican
