#pragma once

#include "core/json.h"

#include <QString>

#include <optional>
#include <vector>

namespace pelican {

/// One preview line of a forwarded-chat bundle: who said what, both trimmed and never empty.
/// {"sender_display_name":"王芳","summary":"这批面料明天到"}
struct ImBundlePreview {
    QString senderDisplayName;
    QString summary;

    static constexpr qsizetype kMaxLines = 3;

    /// The first three valid lines of a "bundle_preview" value; the empty list unless an array.
    static std::vector<ImBundlePreview> decodeList(const Json& value);
    Json toJson() const;
    bool operator==(const ImBundlePreview&) const = default;
};

/// The one-line text of a bundle message: its trimmed content, or "[聊天记录]" when that is
/// empty or looks like raw JSON.
QString imForwardBundlePreviewText(const std::optional<QString>& content);

} // namespace pelican
