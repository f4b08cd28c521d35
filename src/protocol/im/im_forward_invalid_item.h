#pragma once

#include "core/json.h"

#include <QString>

#include <vector>

namespace pelican {

/// One source message a forward refused. {"source_msg_id":12,"reason_code":"recalled"}
struct ImForwardInvalidItem {
    qint64 sourceMsgId = 0;
    QString reasonCode;

    /// Fails with `FormatError` when "source_msg_id" is present and not a number.
    static ImForwardInvalidItem fromJson(const Json& json);
    /// One item per object element of an array; any other value gives none.
    static std::vector<ImForwardInvalidItem> decodeList(const Json& json);
    Json toJson() const;
    bool operator==(const ImForwardInvalidItem&) const = default;
};

} // namespace pelican
