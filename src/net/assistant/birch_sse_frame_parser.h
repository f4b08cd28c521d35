#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace pelican {

/// Server-sent-event frames from lines: "event" names the event, "data" lines are joined with
/// "\n", other fields and ":" comments are ignored, an empty line ends the event (dispatched
/// only with data, as "message" when unnamed).
class BirchSseFrameParser {
public:
    using Handler = std::function<void(const QString& name, const QString& data)>;

    /// `maxDataBytes` bounds the UTF-8 bytes of one event's data.
    BirchSseFrameParser(Handler handler, qint64 maxDataBytes);

    /// False when the current event's data passed the bound (the event is dropped).
    bool addLine(const QString& line);

private:
    Handler m_handler;
    qint64 m_maxDataBytes;
    std::optional<QString> m_eventName;
    QStringList m_dataLines;
    qint64 m_dataBytes = 0;
};

} // namespace pelican
