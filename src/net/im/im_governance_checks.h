#pragma once

#include "core/json.h"

#include <QtGlobal>

#include <optional>

namespace pelican {
struct ImBatchAddRequest;
struct ImBatchRemoveRequest;
struct ImMemberRoleSetRequest;
struct ImOwnerTransferRequest;
struct ImMemberLeaveRequest;
struct ImRoomDisbandRequest;
struct ImRoomRenameRequest;
struct ImTerminalAckRequest;
struct ImGroupAnnouncementSetRequest;
} // namespace pelican

/// The checks a group command passes before it is sent: each returns the body to send or fails
/// with the first failing check's `ArgumentError` (rich content that does not fit its
/// announcement fails with `FormatError`).
namespace pelican::im {

Json checkedBody(const ImBatchAddRequest& request);
Json checkedBody(const ImBatchRemoveRequest& request);
Json checkedBody(const ImMemberRoleSetRequest& request);
Json checkedBody(const ImOwnerTransferRequest& request);
Json checkedBody(const ImMemberLeaveRequest& request);
Json checkedBody(const ImRoomDisbandRequest& request);
Json checkedBody(const ImRoomRenameRequest& request);
Json checkedBody(const ImTerminalAckRequest& request);
/// At most 2,000 code points of well-formed, trimmed content, a revision of 0 or more and at
/// most 96 KiB of request.
Json checkedBody(const ImGroupAnnouncementSetRequest& request);

/// The answer when it is a JSON object, an empty object otherwise (no answer included).
const Json& answerObject(const std::optional<Json>& answer);

/// Largest body of an announcement change, in UTF-8 bytes of compact JSON.
inline constexpr qsizetype kMaxAnnouncementRequestBytes = 98304;
/// Longest room title, in code points.
inline constexpr qsizetype kMaxRoomTitleCodePoints = 80;

} // namespace pelican::im
