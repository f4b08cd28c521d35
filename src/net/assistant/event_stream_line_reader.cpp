#include "net/assistant/event_stream_line_reader.h"

namespace pelican {

EventStreamLineReader::EventStreamLineReader(qsizetype maxLineUnits)
    : m_maxLineUnits(maxLineUnits)
{
}

QStringList EventStreamLineReader::push(QByteArrayView chunk)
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
    if (m_tail.size() > m_maxLineUnits + (m_tail.endsWith(u'\r') ? 1 : 0))
        throw EventStreamLineTooLong();
    return lines;
}

std::optional<QString> EventStreamLineReader::finish()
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

} // namespace pelican
