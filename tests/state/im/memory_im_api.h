#pragma once

// An in-memory IM server for projections over `ImStore`: it answers the room list, the newest
// history page and the member lists it was given, and nothing else.

#include "core/completer.h"
#include "core/errors.h"
#include "net/im/im_api.h"
#include "net/im/im_room_state_api.h"
#include "state/im/im_read_cursor_sink.h"

#include <QHash>

#include <vector>

namespace pelican::test {

class MemoryImApi final : public ImApi, public ImRoomStateApi {
public:
    ImRoomListV2 list;
    QHash<QString, std::vector<ImMessage>> history;
    QHash<QString, std::vector<ImMember>> members;

    /// When set, every list request waits for the test to complete or fail its completer.
    bool holdLists = false;
    std::vector<Completer<ImRoomListV2>> heldLists;

    Task<ImRoomListV2> roomListV2() override
    {
        if (!holdLists)
            co_return list;
        const Completer<ImRoomListV2> answer;
        heldLists.push_back(answer);
        const auto future = answer.future();
        co_return co_await future;
    }
    Task<ImHistoryPage> historyPaginate(QString roomId, qint64, std::optional<qint64>) override
    {
        co_return ImHistoryPage { history.value(roomId), false };
    }
    Task<ImBundleDetail> bundleDetail(qint64) override { throw StateError(QStringLiteral("not served")); }
    Task<std::vector<ImMember>> memberList(QString roomId) override { co_return members.value(roomId); }
    Task<ImDirectRoom> directEnsure(QString) override { throw StateError(QStringLiteral("not served")); }
    Task<ImCreatedRoom> roomCreateHumanGroup(QString, QStringList, QString) override
    {
        throw StateError(QStringLiteral("not served"));
    }
    Task<ImRoomReadResult> roomRead(QString, qint64) override { throw StateError(QStringLiteral("not served")); }
    Task<ImRoomSetting> roomSetting(QString, ImRoomSettingChange) override
    {
        throw StateError(QStringLiteral("not served"));
    }
};

/// Durable read state held in memory; `cursors` seeds the store's read cursors.
class MemoryCursorSink final : public ImReadCursorSink {
public:
    ImRoomSeqMap cursors;
    ImRoomSeqMap epochs;

    Task<ImRoomSeqMap> load() override { co_return cursors; }
    Task<QSet<QString>> loadMarkedUnread() override { co_return QSet<QString>(); }
    Task<ImRoomSeqMap> loadMembershipEpochs() override { co_return epochs; }
    Task<> save(ImRoomSeqMap c, std::optional<QSet<QString>>) override
    {
        cursors = std::move(c);
        co_return;
    }
    Task<> reconcileMembershipEpoch(QString, std::optional<qint64>) override { co_return; }
};

} // namespace pelican::test
