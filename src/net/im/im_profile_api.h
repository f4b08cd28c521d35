#pragma once

#include "core/task.h"
#include "protocol/im/im_member.h"

#include <QString>

#include <optional>

namespace pelican {

/// The signed-in user's own IM profile.
class ImProfileApi {
public:
    virtual ~ImProfileApi();
    virtual Task<ImProfile> profileGet() = 0;
    /// The signature as stored (trimmed), none when cleared.
    virtual Task<std::optional<QString>> profileSignatureSet(QString signature) = 0;
    /// `avatarUrl` names an image the caller uploaded already; the URL the server keeps.
    virtual Task<QString> profileAvatarSet(QString avatarUrl) = 0;
};

} // namespace pelican
