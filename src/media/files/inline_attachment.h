#pragma once

#include "media/files/local_file.h"

#include <QString>

#include <memory>

namespace pelican {

/// One inline image of the composer: an app-owned image file standing at a U+FFFC of the text.
struct InlineAttachment {
    /// Identity of one attachment: upload results and drafts are keyed by it, never by the file.
    struct Key {};

    LocalFile file;
    /// Width over height; 1.6 when the image could not be read.
    double aspect = 1.6;
    std::shared_ptr<const Key> key = std::make_shared<const Key>();

    /// "InlineAttachment(<name>, aspect=<aspect>)".
    QString toString() const;
    bool sameAs(const InlineAttachment& other) const { return key == other.key; }
};

} // namespace pelican
