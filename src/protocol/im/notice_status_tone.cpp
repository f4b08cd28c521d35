/*
 * Picks the tone of a notice's status word and supplies the tone, icon and action label of a known
 * source. Tones the notice carries win; the source is asked only when both are absent.
 */
#include "protocol/im/notice_status_tone.h"

#include "core/text.h"

using namespace Qt::StringLiterals;

namespace pelican {

std::optional<SystemNoticeSourceDefault> systemNoticeSourceDefault(const std::optional<QString>& source)
{
    if (!source)
        return std::nullopt;
    if (unicodeTrim(*source) == u"奥贝笔录"_s)
        return SystemNoticeSourceDefault { ImNoticeTone::Meeting, u"graphic_eq"_s, u"查看纪要"_s };
    return std::nullopt;
}

ImNoticeTone resolveNoticeStatusTone(
    const std::optional<QString>& source, std::optional<ImNoticeTone> tone, std::optional<ImNoticeTone> statusTone)
{
    // A notice with tone `Danger` and status tone `Success` gives `Success`.
    if (statusTone)
        return *statusTone;
    if (tone)
        return *tone;
    if (const auto known = systemNoticeSourceDefault(source))
        return known->tone;
    return ImNoticeTone::Info;
}

} // namespace pelican
