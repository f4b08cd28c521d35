/*
 * Saves the signed-in person's signature and avatar through the IM client and mirrors the result
 * into the shared profile state. Both edits are coroutines that note the client and the identity
 * epoch before their first await and carry a check against them through the request, so that a
 * late reply is not stored for another identity. A flag shared with the running coroutines says
 * whether this object still exists, and it has to be read before any member after a resume.
 */
#include "assembly/home_profile.h"

#include "assembly/home_im_runtime.h"
#include "core/errors.h"
#include "log/log.h"
#include "media/upload/doc_upload_exception.h"
#include "net/im/im_client.h"
#include "net/im/im_profile_client.h"
#include "protocol/im/im_api_exception.h"
#include "protocol/im/im_decode.h"
#include "state/identity/identity_coordinator.h"
#include "state/im/im_profile_state.h"

using namespace Qt::StringLiterals;

namespace pelican {

HomeProfileEdits::HomeProfileEdits(HomeProfileInputs host)
    : m_host(std::move(host))
{
}

HomeProfileEdits::~HomeProfileEdits()
{
    *m_alive = false;
}

bool HomeProfileEdits::mounted() const
{
    return !m_host.mounted || m_host.mounted();
}

std::shared_ptr<ImClient> HomeProfileEdits::currentClient() const
{
    ImRuntimeSession* session = m_host.im ? m_host.im->current() : nullptr;
    return session ? session->client : nullptr;
}

Task<std::optional<QString>> HomeProfileEdits::saveSignature(QString text)
{
    const std::shared_ptr<ImClient> client = currentClient();
    const std::optional<QString> principal = m_host.im && m_host.im->plan() ? m_host.im->plan()->principal : std::nullopt;
    if (!client || !principal)
        throw StateError(u"profile signature write unavailable"_s);
    const quint64 epoch = m_host.identity->identityEpoch();
    const auto alive = m_alive;
    // Handed to the write itself, because after the await only `alive` is tested before the
    // profile state changes. `*alive` comes first, since the other terms read members.
    auto isCurrent = [this, alive, client, principal, epoch] {
        return *alive && mounted() && m_host.identity->identityEpoch() == epoch && currentClient() == client
            && m_host.im->plan() && m_host.im->plan()->principal == principal;
    };
    const QString signature = im::normalizeImSignature(text);
    auto write = setImProfileSignatureIfCurrent(std::make_shared<ImProfileClient>(client), isCurrent, signature);
    std::optional<QString> saved = co_await std::move(write);
    if (!*alive)
        co_return saved;
    m_host.profile->setSignature(saved);
    if (mounted() && m_host.rebuild)
        m_host.rebuild();
    co_return saved;
}

void HomeProfileEdits::endAvatarUpload(quint64 epoch)
{
    // An upload begun at epoch 4 that ends at epoch 5 leaves the flag alone, as it may by then
    // belong to an upload of the new identity; `resetAvatarUpload` opens the gate for that change.
    if (!mounted() || m_host.identity->identityEpoch() != epoch)
        return;
    m_avatarInFlight = false;
    if (m_host.rebuild)
        m_host.rebuild();
}

Task<std::optional<QString>> HomeProfileEdits::uploadAvatar(LocalFile file)
{
    const std::shared_ptr<ImClient> client = currentClient();
    if (!client || m_avatarInFlight || !m_host.upload)
        co_return std::nullopt;
    const quint64 epoch = m_host.identity->identityEpoch();
    const auto alive = m_alive;
    // Set before the first await, so a second call meanwhile stops at the check above.
    m_avatarInFlight = true;
    if (mounted() && m_host.rebuild)
        m_host.rebuild();
    const auto stillCurrent = [&] {
        return *alive && mounted() && m_host.identity->identityEpoch() == epoch && currentClient() == client;
    };
    // Weaker than `stillCurrent`: the client is not compared, so a failure is still shown when the
    // IM client was replaced under the same identity.
    const auto told = [&] { return *alive && mounted() && m_host.identity->identityEpoch() == epoch; };
    std::optional<QString> failure;
    std::optional<QString> answer;
    try {
        ImUploadRequest request;
        request.filePath = file.path;
        request.fileName = file.name;
        request.mime = file.mime;
        request.expectedSize = file.size;
        auto upload = m_host.upload(std::move(request));
        const DocUploadResult uploaded = co_await std::move(upload);
        if (stillCurrent()) {
            const auto profiles = std::make_shared<ImProfileClient>(client);
            auto set = profiles->profileAvatarSet(uploaded.url);
            const QString stored = co_await std::move(set);
            if (stillCurrent()) {
                const QString trimmed = stored.trimmed();
                // A reply of " a.png " is kept as "a.png"; a blank one falls back to the URL the
                // upload returned.
                answer = trimmed.isEmpty() ? uploaded.url : trimmed;
                m_host.profile->setAvatarUrl(answer);
            }
        }
    } catch (const DocUploadException& e) {
        failure = docUploadFailureText(e);
    } catch (const ImApiException& e) {
        Log::w(u"im"_s, u"profile.avatar.set failed kind="_s + toString(e.kind()) + u" status="_s
                + (e.status() ? QString::number(*e.status()) : u"null"_s));
        failure = u"头像设置失败，请稍后重试"_s;
    } catch (const std::exception& e) {
        failure = docUploadFailureText(e);
    }
    // The object may have gone during an await, and everything below reads members.
    if (!*alive)
        co_return std::nullopt;
    if (failure && told() && m_host.notice)
        m_host.notice(*failure);
    endAvatarUpload(epoch);
    co_return answer;
}

} // namespace pelican
