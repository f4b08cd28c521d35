#include "protocol/assistant/assistant_timestamp.h"

#include "core/time_format.h"

using namespace Qt::StringLiterals;

namespace pelican {

QString formatAssistantTimestamp(qint64 epochMicros)
{
    // The kernel writer drops a zero fraction; the history keeps the milliseconds always.
    QString text = formatIsoUtc(epochMicros);
    const qint64 subSecond = ((epochMicros % 1000000) + 1000000) % 1000000;
    if (subSecond == 0)
        text.insert(text.size() - 1, u".000"_s);
    return text;
}

std::optional<qint64> parseAssistantTimestamp(QStringView text) { return parseIsoMicros(text); }

} // namespace pelican
