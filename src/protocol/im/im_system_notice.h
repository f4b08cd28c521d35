#pragma once

#include "core/json.h"

#include <QString>

#include <optional>
#include <vector>

namespace pelican {

/// The tone of a notice card or its status word.
enum class ImNoticeTone { Pending, Success, Danger, Info, Meeting, Neutral };

/// "pending" and "warning" give `Pending`, "success", "danger", "meeting" and "neutral" their own
/// tone; every other value, of any type and letter case, `Info`.
ImNoticeTone imNoticeToneOf(const Json& value);
/// Text form such as "ImNoticeTone.pending".
QString toString(ImNoticeTone tone);

/// One labelled value of a notice card (label 1 to 40, value 1 to 400 characters, one line each).
struct ImSystemNoticeField {
    QString label;
    QString value;
    bool operator==(const ImSystemNoticeField&) const = default;
};

/// One link button of a notice card (label 1 to 12, target 1 to 512 characters, one line each).
struct ImSystemNoticeAction {
    QString label;
    QString target;
    bool operator==(const ImSystemNoticeAction&) const = default;
};

/// A structured card an agent message carries under "notice", for example a meeting summary.
/// Every text is trimmed and limited (UTF-16 code units); a text that breaks its limit is left
/// out, and a card without a valid title does not exist.
/// {"v":1,"title":"会议纪要 · 周会","status":"会议纪要","tone":"meeting",
///  "fields":[{"label":"时长","value":"32 分钟"}],"target":"pelican://page/minutes?id=9"}
struct ImSystemNotice {
    QString title;
    std::optional<QString> subtitle;
    std::optional<QString> body;
    std::optional<QString> target;
    std::optional<QString> source;
    std::vector<ImSystemNoticeField> fields;
    std::optional<ImNoticeTone> tone;
    std::optional<ImNoticeTone> statusTone;
    std::optional<QString> icon;
    std::optional<QString> status;
    std::vector<ImSystemNoticeAction> actions;
    std::optional<QString> footnote;

    static constexpr qsizetype kMaxFields = 8;
    static constexpr qsizetype kMaxActions = 2;

    /// The card in `value`, or none. Never fails.
    static std::optional<ImSystemNotice> tryFromJson(const Json& value);

    /// The title without a leading status and " · " when something is left after it.
    QString displayTitle() const;
    /// The actions; else one "查看详情" action to the target when there is one.
    std::vector<ImSystemNoticeAction> effectiveActions() const;

    bool operator==(const ImSystemNotice&) const = default;
};

} // namespace pelican
