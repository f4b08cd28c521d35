#include "media/files/room_composer_draft.h"

#include <QFile>
#include <QFileInfo>

namespace pelican {

bool RoomComposerDraft::isEmpty() const
{
    return value.text.isEmpty() && attachments.isEmpty() && !reply;
}

RoomComposerDraft RoomComposerDraft::finished(UploadedImages uploaded) const
{
    RoomComposerDraft copy = *this;
    copy.uploadedImages = std::move(uploaded);
    copy.sending = false;
    return copy;
}

void RoomComposerDraft::discardFiles() const
{
    if (sending)
        return;
    for (const auto& attachment : attachments) {
        const auto& file = attachment.file;
        if (!file.ownedTemporary || file.path.isEmpty())
            continue;
        // A file that is gone already, or locked, is left as it is; the next one is still tried.
        if (QFileInfo(file.path).isFile())
            QFile::remove(file.path);
    }
}

} // namespace pelican
