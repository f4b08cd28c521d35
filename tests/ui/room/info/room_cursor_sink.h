#pragma once

#include "state/im/im_read_cursor_sink.h"

namespace pelican::test {

/// Durable read state kept in memory, for a real store in room screen tests.
class RoomInfoCursorSink final : public ImReadCursorSink {
public:
    Task<ImRoomSeqMap> load() override { co_return {}; }
    Task<QSet<QString>> loadMarkedUnread() override { co_return {}; }
    Task<ImRoomSeqMap> loadMembershipEpochs() override { co_return {}; }
    Task<> save(ImRoomSeqMap, std::optional<QSet<QString>>) override { co_return; }
    Task<> reconcileMembershipEpoch(QString, std::optional<qint64>) override { co_return; }
};

} // namespace pelican::test
