#pragma once

#include "core/json.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace pelican {

/// One reaction of one person: an emoji, or a short phrase with a palette colour.
/// {"kind":"text","content":"收到","principal":"staff:7","display_name":"王芳","color":"green"}
struct ImReaction {
    QString kind;
    QString content;
    QString principal;
    QString displayName;
    /// None, "" or one of the palette names, as found.
    std::optional<QString> color;

    /// Strict; fails with `FormatError` "invalid reaction".
    static ImReaction fromJson(const Json& json);
    Json toJson() const;
    QString effectiveColor() const;
    bool operator==(const ImReaction&) const = default;
};

/// The reactions of one message at a revision.
/// {"msg_id":42,"revision":3,"reactions":[…]}
struct ImReactionSnapshot {
    qint64 messageId = 0;
    qint64 revision = 0;
    std::vector<ImReaction> reactions;

    /// Strict; fails with `FormatError` "invalid reaction snapshot" or the reaction's error.
    static ImReactionSnapshot fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const ImReactionSnapshot&) const = default;
};

/// The text-reaction palette, in order.
const QStringList& imReactionPalette();
/// The colour to draw: "" for emoji, a given palette colour, else the code-point sum modulo 5.
QString imReactionColor(const QString& kind, const QString& content, const std::optional<QString>& color);
/// The revision a "message-reactions-update" frame announces for `roomId`; none otherwise.
std::optional<qint64> imReactionRevision(const Json& frame, const QString& roomId);

} // namespace pelican
