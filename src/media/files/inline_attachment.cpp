/*
 * Writes an attachment as short text from its file's name and aspect.
 */
#include "media/files/inline_attachment.h"

namespace pelican {

QString InlineAttachment::toString() const
{
    // The two-argument `arg` substitutes in one pass, so a "%2" inside the name stays as it is.
    return QStringLiteral("InlineAttachment(%1, aspect=%2)").arg(file.name, QString::number(aspect));
}

} // namespace pelican
