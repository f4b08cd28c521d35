/*
 * Collects the lines of one event and hands its name and joined data to the handler at the empty
 * line that ends it.
 */
#include "net/assistant/birch_sse_frame_parser.h"

#include "core/text.h"

using namespace Qt::Literals::StringLiterals;

namespace pelican {

BirchSseFrameParser::BirchSseFrameParser(Handler handler, qint64 maxDataBytes)
    : m_handler(std::move(handler))
    , m_maxDataBytes(maxDataBytes)
{
}

bool BirchSseFrameParser::addLine(const QString& line)
{
    if (line.isEmpty()) {
        // A moved-from optional still holds a value, so the resets below are needed to make the
        // next event unnamed. Clearing comes before the handler runs, which leaves nothing of this
        // event behind if it throws.
        const std::optional<QString> name = std::move(m_eventName);
        const QStringList data = std::move(m_dataLines);
        m_eventName.reset();
        m_dataLines.clear();
        m_dataBytes = 0;
        if (!data.isEmpty())
            m_handler(name.value_or(u"message"_s), data.join(u'\n'));
        return true;
    }
    if (line.startsWith(u':'))
        return true;
    const qsizetype colon = line.indexOf(u':');
    const QString field = colon < 0 ? line : line.left(colon);
    QString value = colon < 0 ? QString() : line.mid(colon + 1);
    // One space is dropped, no more: "data:  x" gives " x".
    if (value.startsWith(u' '))
        value.remove(0, 1);
    if (field == u"event"_s) {
        m_eventName = value;
    } else if (field == u"data"_s) {
        // The added 1 stands for the joining "\n". With a bound of 10, two lines of four bytes fit
        // exactly (5 + 5); an empty third makes 11 and fails.
        m_dataBytes += utf8ByteLength(value) + 1;
        if (m_dataBytes > m_maxDataBytes) {
            m_eventName.reset();
            m_dataLines.clear();
            m_dataBytes = 0;
            return false;
        }
        m_dataLines.append(std::move(value));
    }
    return true;
}

} // namespace pelican
