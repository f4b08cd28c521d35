#pragma once

#include "protocol/im/im_system_notice.h"

#include <QString>

#include <optional>

namespace pelican {

/// What a known notice source implies when its notice says nothing itself.
struct SystemNoticeSourceDefault {
    ImNoticeTone tone = ImNoticeTone::Info;
    QString icon;
    QString actionLabel;
};

/// The default of the trimmed `source`; none for an unknown, empty or absent source.
std::optional<SystemNoticeSourceDefault> systemNoticeSourceDefault(const std::optional<QString>& source);

/// The tone a notice's status word is drawn in: the status tone, else the tone, else `Meeting`
/// for a known source, else `Info`.
ImNoticeTone resolveNoticeStatusTone(const std::optional<QString>& source, std::optional<ImNoticeTone> tone,
    std::optional<ImNoticeTone> statusTone = std::nullopt);

} // namespace pelican
