/*
 * Turns the bytes of an event stream into lines with `push` and `finish`, and lines into events
 * with `addLine`. The two halves share no state: `m_tail` and `m_fault` belong to the line
 * splitter, while the name, data lines and byte count belong to the event being assembled. The
 * caller passes each line on in order, including the one `finish` may return.
 */
#include "core/event_stream_reader.h"

#include "core/errors.h"
#include "core/text.h"

using namespace Qt::Literals::StringLiterals;

namespace pelican {

EventStreamReader::EventStreamReader(Limits limits, Fields fields)
    : m_limits(limits)
    , m_fields(fields)
{
}

EventStreamReader::Pushed EventStreamReader::push(QByteArrayView chunk)
{
    if (m_fault)
        return { {}, m_fault };
    // The kept tail holds no line end but perhaps a last "\r": scan only what is new.
    qsizetype from = m_tail.size();
    if (from > 0 && m_tail.endsWith(u'\r'))
        --from;
    // `invalid` is acted on only after the scan, so lines completed by the text decoded so far are
    // still returned.
    bool invalid = false;
    m_tail += m_decoder.pushUntilInvalid(chunk, invalid);
    Pushed out;
    qsizetype start = 0;
    const qsizetype size = m_tail.size();
    // Every line meets the bound, ended or not, so the verdict never depends on where the
    // chunks were cut.
    const auto take = [&](qsizetype end) {
        if (end - start > m_limits.maxLineUnits)
            return false;
        out.lines.append(m_tail.mid(start, end - start));
        return true;
    };
    bool tooLong = false;
    for (qsizetype i = from; i < size && !tooLong; ++i) {
        const QChar c = m_tail.at(i);
        if (c == u'\n') {
            tooLong = !take(i);
            start = i + 1;
        } else if (c == u'\r') {
            // With chunks "a\r" and "\nb\n", the first push stops here and returns nothing. The
            // second resumes at the "\r", takes "a", skips the "\n" and then takes "b".
            if (i + 1 == size)
                break; // wait: the next byte may be its "\n"
            tooLong = !take(i);
            if (m_tail.at(i + 1) == u'\n')
                ++i;
            start = i + 1;
        }
    }
    if (start > 0)
        m_tail.remove(0, start);
    // A lone "\r" kept at the end belongs to no line yet.
    tooLong = tooLong || m_tail.size() - (m_tail.endsWith(u'\r') ? 1 : 0) > m_limits.maxLineUnits;
    // Length is judged first, because the overlong text was decoded ahead of the invalid byte.
    if (tooLong)
        m_fault = std::make_exception_ptr(EventStreamLineTooLong());
    else if (invalid)
        m_fault = std::make_exception_ptr(FormatError(u"invalid UTF-8 byte"_s));
    if (m_fault) {
        m_tail.clear();
        out.fault = m_fault;
    }
    return out;
}

// A tail of just "\r" returns an empty string, not none: it is a blank line, and `addLine` needs
// it to end the event.
std::optional<QString> EventStreamReader::finish()
{
    if (m_fault)
        std::rethrow_exception(m_fault);
    m_decoder.finish();
    if (m_tail.isEmpty())
        return std::nullopt;
    QString last = std::move(m_tail);
    m_tail.clear();
    if (last.endsWith(u'\r'))
        last.chop(1);
    return last;
}

std::optional<EventStreamEvent> EventStreamReader::addLine(const QString& line)
{
    if (line.isEmpty()) {
        std::optional<EventStreamEvent> event;
        // Tests the line count, not the text, so a single "data:" line still gives an event with
        // empty data.
        if (!m_dataLines.isEmpty())
            event = EventStreamEvent { m_eventName.value_or(u"message"_s), m_dataLines.join(u'\n') };
        // Clears the name even when nothing is dispatched, so it cannot leak into the next event.
        clearEvent();
        return event;
    }
    if (m_fields == Fields::DataPrefix) {
        if (std::optional<QString> data = prefixedData(line))
            addData(std::move(*data));
        return std::nullopt;
    }
    if (line.startsWith(u':'))
        return std::nullopt;
    const qsizetype colon = line.indexOf(u':');
    const QStringView field = colon < 0 ? QStringView(line) : QStringView(line).left(colon);
    QString value = colon < 0 ? QString() : line.mid(colon + 1);
    // Removes one blank only: "data:  x" keeps " x".
    if (value.startsWith(u' '))
        value.remove(0, 1);
    if (field == u"event")
        m_eventName = std::move(value);
    else if (field == u"data")
        addData(std::move(value));
    return std::nullopt;
}

std::optional<QString> EventStreamReader::prefixedData(const QString& line)
{
    if (!line.startsWith(u"data:"))
        return std::nullopt;
    return unicodeTrimStart(line.mid(5));
}

void EventStreamReader::addData(QString value)
{
    // The extra byte makes empty lines count too. With a bound of 5, "ab" and "c" reach 3 and 5
    // and fit; one more empty line makes 6 and throws.
    m_dataBytes += utf8ByteLength(value) + 1;
    if (m_dataBytes > m_limits.maxDataBytes) {
        clearEvent();
        throw EventStreamEventTooLarge();
    }
    m_dataLines.append(std::move(value));
}

void EventStreamReader::clearEvent()
{
    m_eventName.reset();
    m_dataLines.clear();
    m_dataBytes = 0;
}

} // namespace pelican
