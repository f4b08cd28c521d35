#pragma once

#include "core/task.h"
#include "protocol/im/im_mention.h"

#include <QObject>
#include <QString>

#include <optional>
#include <vector>

namespace pelican {

/// The live connection of one open room: new messages and reaction changes come down it, text
/// messages go up. Made by `ImLiveRoomChannel::open`; owned by the room's controller, which
/// closes it when the room closes. UI thread only.
class ImRoomChannel : public QObject {
    Q_OBJECT
public:
    ~ImRoomChannel() override;

    /// Hands a "send" frame to the socket; false (nothing written) when closed or not
    /// connected. The echo arrives later as a message carrying `corrId`.
    virtual bool send(QString text, QString corrId, std::vector<ImMention> mentions,
        std::optional<QString> msgType, std::optional<qint64> replyTo)
        = 0;
    /// Tells the server the room is read up to `upToSeq`; dropped silently when not connected.
    virtual void ack(qint64 upToSeq) = 0;
    /// Stops for good; no signal follows. Idempotent.
    virtual Task<> close() = 0;
    virtual bool connected() const = 0;

Q_SIGNALS:
    /// One per change of `connected()`.
    void connectedChanged(bool connected);
    /// The reaction revision the server announced for this room.
    void reactionRevisionAnnounced(qint64 revision);
};

} // namespace pelican
