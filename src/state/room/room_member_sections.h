#pragma once

#include "state/room/room_chat_controller_types.h"

#include <QString>

#include <optional>
#include <vector>

namespace pelican {

/// One section of the all-members list: "群主", "管理员", a capital letter A to Z or "#", and its
/// members in sort order. An immutable value.
struct RoomMemberSection {
    QString title;
    std::vector<RoomRosterMember> members;
};

/// The name a roster entry shows: the stored name trimmed, else the principal after its first
/// ":" (the whole principal without one).
QString roomMemberShownName(const RoomRosterMember& member);

/// In the room now: no leave seq, and a source member (if any) whose status is not 1.
bool isLiveRosterEntry(const RoomRosterMember& member);

/// The toneless lower-case pinyin of one code point of Han script (ü written v), or nothing
/// when it is not Han or has no reading. Readings are cached per code point; UI thread only.
std::optional<QString> hanPinyinOf(char32_t codePoint);

/// Pinyin of the trimmed stored name, U+0000, the trimmed name, U+0000, the principal. Han
/// characters become their pinyin, everything else stays as it is.
QString roomMemberPinyinKey(const RoomRosterMember& member);
/// "A" to "Z" from the key's first code unit, "#" for anything else.
QString roomMemberAlphabetGroup(const RoomRosterMember& member);
/// 0 for the owner, 1 for an admin, 2 for everyone else.
int roomMemberRoleRank(const RoomRosterMember& member);

/// Owner first, then admins, then the rest, each by pinyin key in UTF-16 order. Stable.
std::vector<RoomRosterMember> sortRoomMembers(std::vector<RoomRosterMember> members);
/// The entries whose shown name or principal (lower-cased) or pinyin contains the trimmed,
/// lower-cased query, sorted; every entry for a blank query.
std::vector<RoomRosterMember> filterRoomMembers(std::vector<RoomRosterMember> members, const QString& query);
/// The filtered entries in sections: owners, admins, then letters in ascending order with "#"
/// last. No empty section.
std::vector<RoomMemberSection> groupRoomMembers(std::vector<RoomRosterMember> members, const QString& query);

} // namespace pelican
