#pragma once

#include "net/im/im_api.h"
#include "net/im/im_room_state_api.h"

#include <memory>

namespace pelican {

class ImClient;

/// Rooms, history, members, read state and settings over the IM request core.
class ImRoomClient final : public ImApi, public ImRoomStateApi {
public:
    explicit ImRoomClient(std::shared_ptr<ImClient> core);

    Task<ImRoomListV2> roomListV2() override;
    Task<ImHistoryPage> historyPaginate(
        QString roomId, qint64 limit, std::optional<qint64> beforeSeq) override;
    Task<ImBundleDetail> bundleDetail(qint64 messageId) override;
    Task<std::vector<ImMember>> memberList(QString roomId) override;
    Task<ImDirectRoom> directEnsure(QString target) override;
    /// Members are trimmed ("member" "must not be empty") and de-duplicated, first kept; none
    /// left fails ("members"). A created room that is not "active" fails with `unknown`.
    Task<ImCreatedRoom> roomCreateHumanGroup(
        QString title, QStringList members, QString clientRequestId) override;

    /// An empty or partial answer is completed from what was posted.
    Task<ImRoomReadResult> roomRead(QString roomId, qint64 seq) override;
    /// `observedLastSeq` (non-negative) comes with `hidden` true and only then.
    Task<ImRoomSetting> roomSetting(QString roomId, ImRoomSettingChange change) override;

private:
    std::shared_ptr<ImClient> m_core;
};

} // namespace pelican
