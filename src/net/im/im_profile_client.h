#pragma once

#include "net/im/im_profile_api.h"

#include <memory>

namespace pelican {

class ImClient;

/// The own IM profile over the IM request core.
class ImProfileClient final : public ImProfileApi {
public:
    explicit ImProfileClient(std::shared_ptr<ImClient> core);

    Task<ImProfile> profileGet() override;
    /// The answer must hold "signature" (`FormatError` "profile.signature.set missing
    /// signature"): null or blank gives none, a text its trimmed form, anything else fails with
    /// "profile.signature.set invalid signature".
    Task<std::optional<QString>> profileSignatureSet(QString signature) override;
    /// The answer's "avatar_url" when a text, else the URL sent.
    Task<QString> profileAvatarSet(QString avatarUrl) override;

private:
    std::shared_ptr<ImClient> m_core;
};

} // namespace pelican
