#pragma once

#include "core/task.h"
#include "protocol/im/im_bundle_detail.h"
#include "protocol/im/im_history_page.h"
#include "protocol/im/im_member.h"
#include "protocol/im/im_operation_results.h"
#include "protocol/im/im_room_summary.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace pelican {

/// The room and history reads of the IM server, with direct rooms and new groups. Failures are
/// `ImApiException`s, argument errors before any request, and the decoders' `FormatError`s.
class ImApi {
public:
    virtual ~ImApi();
    virtual Task<ImRoomListV2> roomListV2() = 0;
    /// The newest page without `beforeSeq`, else the messages before that room sequence.
    virtual Task<ImHistoryPage> historyPaginate(
        QString roomId, qint64 limit, std::optional<qint64> beforeSeq)
        = 0;
    /// The full contents of a forwarded-chat bundle message.
    virtual Task<ImBundleDetail> bundleDetail(qint64 messageId) = 0;
    virtual Task<std::vector<ImMember>> memberList(QString roomId) = 0;
    /// The one-to-one room with `target` (a principal), created when missing.
    virtual Task<ImDirectRoom> directEnsure(QString target) = 0;
    /// A group of people; repeating `clientRequestId` repeats the same creation.
    virtual Task<ImCreatedRoom> roomCreateHumanGroup(
        QString title, QStringList members, QString clientRequestId)
        = 0;
};

} // namespace pelican
