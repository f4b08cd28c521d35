#pragma once

#include "core/utf8.h"

#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <exception>
#include <limits>
#include <optional>

namespace pelican {

/// One event of an event stream: its name ("message" when the stream named none) and its data
/// lines joined with "\n".
struct EventStreamEvent {
    QString name;
    QString data;
};

/// Reads an event stream (text/event-stream) in two steps that the caller runs in turn, so it
/// can act on each line (a timer, a count, a closed service) before the line's event:
/// - `push` turns chunks into lines: strict UTF-8 (a character split across chunks waits for its
///   last byte), lines ending at "\n", "\r\n" or a lone "\r". A "\r" at the end of a chunk waits
///   for the next byte, which tells "\r\n" from a lone "\r"; at the end of the stream it ends
///   the line.
/// - `addLine` assembles events from those lines: data lines are joined with "\n", an empty line
///   ends the event (which is dispatched only when it has data), comments and fields other than
///   "event" and "data" are ignored.
class EventStreamReader {
public:
    static constexpr qint64 kUnbounded = std::numeric_limits<qint64>::max();

    /// How a line gives its field and value.
    enum class Fields {
        /// The field is the line up to its first ":" (the whole line when it has none) and one
        /// leading blank of the value is removed; a line beginning ":" is a comment.
        Standard,
        /// Only a line beginning "data:" counts: what follows, without its leading white space,
        /// is a data line (`prefixedData`). The event keeps the name "message".
        DataPrefix,
    };

    struct Limits {
        /// A line, ended or not, longer than this many UTF-16 units (its line end not counted)
        /// is a fault of `push`.
        qint64 maxLineUnits = kUnbounded;
        /// The UTF-8 bytes of one event's data lines, one more for each line, that `addLine`
        /// takes.
        qint64 maxDataBytes = kUnbounded;
    };

    /// What one chunk gave: the lines before the stream's first fault, then the fault. The same
    /// bytes give the same lines and the same fault however they are cut into chunks.
    struct Pushed {
        QStringList lines;
        /// `FormatError` (malformed UTF-8) or `EventStreamLineTooLong`; null when none.
        std::exception_ptr fault;
        /// Throws the fault, if any.
        void throwFault() const
        {
            if (fault)
                std::rethrow_exception(fault);
        }
    };

    explicit EventStreamReader(Limits limits, Fields fields = Fields::Standard);

    /// The lines `chunk` completes, in order, without their line ends, up to the first fault:
    /// malformed UTF-8, or a line (ended or not) past the bound. The caller takes the lines,
    /// then the fault; once faulted, the reader gives that fault again and no line.
    Pushed push(QByteArrayView chunk);
    /// Ends the stream: the unfinished line, if any. Throws `FormatError` when a character was
    /// cut off.
    std::optional<QString> finish();
    /// The UTF-16 units held for the unfinished line, without a "\r" at its end that waits to
    /// tell "\r\n" from a lone "\r": that "\r" ends the line either way and is no part of it.
    qsizetype pendingLineUnits() const { return m_tail.size() - (m_tail.endsWith(u'\r') ? 1 : 0); }

    /// Adds one line given by `push` (or `finish`): the event an empty line ends, if it has data.
    /// Throws `EventStreamEventTooLarge` when the event's data passes the bound; the event is
    /// then dropped.
    std::optional<EventStreamEvent> addLine(const QString& line);

    /// The data of a line beginning "data:": what follows, without its leading white space
    /// (`unicodeTrimStart`). None for any other line.
    static std::optional<QString> prefixedData(const QString& line);

private:
    void addData(QString value);
    void clearEvent();

    Limits m_limits;
    Fields m_fields;
    Utf8StreamDecoder m_decoder;
    QString m_tail;
    std::exception_ptr m_fault;
    std::optional<QString> m_eventName;
    QStringList m_dataLines;
    qint64 m_dataBytes = 0;
};

/// An event-stream line grew past its reader's bound.
class EventStreamLineTooLong : public std::exception {
public:
    const char* what() const noexcept override { return "event stream line too long"; }
};

/// The data of one event-stream event grew past its reader's bound.
class EventStreamEventTooLarge : public std::exception {
public:
    const char* what() const noexcept override { return "event stream event too large"; }
};

} // namespace pelican
