#include "core/event_stream_reader.h"

#include "core/text.h"

using namespace Qt::Literals::StringLiterals;

namespace pelican {

EventStreamReader::EventStreamReader(Limits limits, Fields fields)
    : m_limits(limits)
    , m_fields(fields)
{
}

QStringList EventStreamReader::push(QByteArrayView chunk)
{
    // The kept tail holds no line end but perhaps a last "\r": scan only what is new.
    qsizetype from = m_tail.size();
    if (from > 0 && m_tail.endsWith(u'\r'))
        --from;
    m_tail += m_decoder.push(chunk);
    QStringList lines;
    qsizetype start = 0;
    const qsizetype size = m_tail.size();
    for (qsizetype i = from; i < size; ++i) {
        const QChar c = m_tail.at(i);
        if (c == u'\n') {
            lines.append(m_tail.mid(start, i - start));
            start = i + 1;
        } else if (c == u'\r') {
            if (i + 1 == size)
                break; // wait: the next byte may be its "\n"
            lines.append(m_tail.mid(start, i - start));
            if (m_tail.at(i + 1) == u'\n')
                ++i;
            start = i + 1;
        }
    }
    if (start > 0)
        m_tail.remove(0, start);
    // A lone "\r" kept at the end belongs to no line yet; a line that never ends is bounded.
    if (m_tail.size() - (m_tail.endsWith(u'\r') ? 1 : 0) > m_limits.maxLineUnits)
        throw EventStreamLineTooLong();
    return lines;
}

std::optional<QString> EventStreamReader::finish()
{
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
        if (!m_dataLines.isEmpty())
            event = EventStreamEvent { m_eventName.value_or(u"message"_s), m_dataLines.join(u'\n') };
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
