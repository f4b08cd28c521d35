#pragma once

#include "core/utf8.h"

#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <exception>
#include <optional>

namespace pelican {

/// Turns the chunks of an event stream into lines: strict UTF-8 (a character split across
/// chunks waits for its last byte), lines ending at "\n", "\r\n" or a lone "\r". A "\r" at the
/// end of a chunk waits for the next byte, which tells "\r\n" from a lone "\r".
class EventStreamLineReader {
public:
    /// An unfinished line longer than `maxLineUnits` UTF-16 units fails the push.
    explicit EventStreamLineReader(qsizetype maxLineUnits);

    /// The lines `chunk` completes, in order. Throws `FormatError` on malformed UTF-8 and
    /// `EventStreamLineTooLong` when the unfinished line passes the bound.
    QStringList push(QByteArrayView chunk);
    /// Ends the stream: the unfinished line, if any. Throws `FormatError` when a character
    /// was cut off.
    std::optional<QString> finish();

private:
    Utf8StreamDecoder m_decoder;
    QString m_tail;
    qsizetype m_maxLineUnits;
};

/// An event-stream line grew past its reader's bound.
class EventStreamLineTooLong : public std::exception {
public:
    const char* what() const noexcept override { return "event stream line too long"; }
};

} // namespace pelican
