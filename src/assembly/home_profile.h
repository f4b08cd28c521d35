#pragma once

#include "core/required.h"
#include "core/task.h"
#include "media/files/local_file.h"
#include "media/upload/doc_upload_client.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace pelican {

class HomeImRuntime;
class IdentityCoordinator;
class ImClient;
class ImProfileState;

/// What the own-profile edits read of the home page; the pointers outlive the edits.
struct HomeProfileInputs {
    Required<IdentityCoordinator*> identity;
    /// None: there is no IM client, so neither the signature nor the avatar is saved.
    HomeImRuntime* im = nullptr;
    Required<ImProfileState*> profile;
    /// None: always mounted.
    std::function<bool()> mounted {};
    /// Rebuilds the page (only called while mounted); none: nothing is rebuilt.
    std::function<void()> rebuild {};
    /// None: a failed edit is not told.
    std::function<void(const QString& text)> notice {};
    /// The document service upload of the avatar (tests: a fake); none: the avatar is not changed.
    std::function<Task<DocUploadResult>(ImUploadRequest request)> upload {};
};

/// The signed-in person's own signature and avatar on the IM server, kept in `ImProfileState`.
/// One avatar upload at a time; every answer is dropped once the identity or the IM session
/// moved on. UI thread.
class HomeProfileEdits {
public:
    explicit HomeProfileEdits(HomeProfileInputs host);
    ~HomeProfileEdits();
    HomeProfileEdits(const HomeProfileEdits&) = delete;
    HomeProfileEdits& operator=(const HomeProfileEdits&) = delete;

    /// The stored signature (none when cleared). `StateError` "profile signature write
    /// unavailable" without an IM session naming a principal, "stale profile signature response"
    /// when the identity moved meanwhile; the IM server's refusal passes through.
    Task<std::optional<QString>> saveSignature(QString text);
    /// The new avatar URL, none when nothing was set (another upload runs, no IM session, the
    /// identity moved, or a failure that was told).
    Task<std::optional<QString>> uploadAvatar(LocalFile file);
    bool avatarUploadInFlight() const { return m_avatarInFlight; }
    /// A new identity's profile: a running upload no longer holds the gate.
    void resetAvatarUpload() { m_avatarInFlight = false; }

private:
    bool mounted() const;
    std::shared_ptr<ImClient> currentClient() const;
    void endAvatarUpload(quint64 epoch);

    HomeProfileInputs m_host;
    bool m_avatarInFlight = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace pelican
