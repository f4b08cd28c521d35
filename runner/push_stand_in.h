#pragma once

#include "core/codec_value.h"
#include "core/task.h"

#include <QString>

#include <utility>
#include <vector>

namespace pelican {

class ChannelHost;

/// The Linux stand-in of the host's push end. There is no push service here, so "status"
/// answers an unconfigured Windows device. Calls for the app ("notificationOpened", ...) wait
/// until the app has installed its handler, which it does right before its first "status": a
/// notification tapped at cold start still reaches the app.
class PushStandIn {
public:
    static constexpr auto kChannel = "com.lanmoor.compass_mobile/push";

    /// Registers the native end on `host`, which must outlive this object.
    explicit PushStandIn(ChannelHost& host);
    ~PushStandIn();
    PushStandIn(const PushStandIn&) = delete;
    PushStandIn& operator=(const PushStandIn&) = delete;

    /// Sends `method` to the app now, or once its handler is installed.
    void deliver(QString method, CodecValue args);
    int heldCount() const { return int(m_held.size()); }

private:
    Task<CodecValue> answer(QString method, CodecValue args);
    void flush();

    ChannelHost& m_host;
    std::vector<std::pair<QString, CodecValue>> m_held;
    bool m_flushQueued = false;
};

} // namespace pelican
