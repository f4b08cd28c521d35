/*
 * Holds the avatar and signature of the bound identity and loads them with retries. A refresh
 * starts a chain of attempts tied to one generation; binding, setting a value locally or
 * refreshing again bumps the generation and stops the retry timer, which ends the older chain. Two
 * free coroutines do the guarded fetch and the guarded signature update.
 */
#include "state/im/im_profile_state.h"

#include "core/errors.h"
#include "core/spawn.h"
#include "core/text.h"
#include "net/im/im_profile_api.h"
#include "protocol/im/im_api_exception.h"

#include <algorithm>
#include <array>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

constexpr std::array<qint64, ImProfileState::kMaxRetries> kProfileBackoffMs { 1000, 3000, 10000 };

// Blank text counts as none, so callers need not tell an empty value from an absent one.
std::optional<QString> profileTextOrNone(const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    QString trimmed = unicodeTrim(*text);
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

} // namespace

ImProfileState::ImProfileState() = default;

ImProfileState::~ImProfileState() = default;

// The longer of the two waits wins: attempt 1 backs off 3000 ms, but with a server wait of 5 s the
// result is 5000. A server wait of 200000 s is cut to 86400 s, or 86400000 ms.
qint64 ImProfileState::retryDelayMs(int attempt, std::optional<qint64> retryAfterSeconds)
{
    const qint64 backoff = kProfileBackoffMs.at(std::clamp(attempt, 0, kMaxRetries - 1));
    // A server that asks for an absurd wait gets at most a day; the timer takes milliseconds.
    const qint64 retryAfter = std::clamp<qint64>(retryAfterSeconds.value_or(0), 0, 86400);
    return std::max(backoff, retryAfter * 1000);
}

void ImProfileState::cancelLoad()
{
    m_life.bump();
    m_retryTimer.cancel();
}

void ImProfileState::bind(std::optional<ImProfileIdentityKey> key)
{
    cancelLoad();
    // Binding the same identity again keeps the shown values; only a different one clears them.
    if (key != m_identityKey) {
        m_avatarUrl.reset();
        m_signature.reset();
    }
    m_identityKey = std::move(key);
}

void ImProfileState::setSignature(std::optional<QString> signature)
{
    // Without this, an answer already on its way could overwrite the value just set.
    cancelLoad();
    m_signature = std::move(signature);
}

void ImProfileState::setAvatarUrl(std::optional<QString> avatarUrl)
{
    cancelLoad();
    m_avatarUrl = std::move(avatarUrl);
}

bool ImProfileState::isLoadCurrent(const Load& load) const
{
    // An empty isCurrent callback places no condition of its own.
    return m_life.generation() == load.generation && (!load.isCurrent || load.isCurrent());
}

Task<> ImProfileState::refresh(
    std::shared_ptr<ImProfileApi> client, IsCurrent isCurrent, OnChanged onChanged, OnError onError)
{
    cancelLoad();
    // Nothing to load: the empty load makes attempt return at once, so the caller still gets a
    // task to await.
    if (!m_identityKey || !client)
        return attempt({}, kMaxRetries + 1);
    // The generation is read after cancelLoad bumped it, so this load is current and earlier ones
    // are not.
    Load load { std::move(client), std::move(isCurrent), std::move(onChanged), std::move(onError),
        m_identityKey->imPrincipal, m_life.generation() };
    return attempt(std::move(load), 0);
}

Task<> ImProfileState::attempt(Load load, int n)
{
    if (!load.client || n > kMaxRetries)
        co_return;
    const auto life = m_life.token();
    if (!isLoadCurrent(load))
        co_return;
    std::exception_ptr failure;
    try {
        auto loading = loadImProfileSnapshotIfCurrent(
            load.client, load.imPrincipal,
            [life, this, current = load.isCurrent, generation = load.generation] {
                // The life token is tested first because the rest reaches through `this`, which
                // may be gone when the answer arrives.
                return life && m_life.generation() == generation && (!current || current());
            },
            [this, onChanged = load.onChanged](const ImProfile& profile) {
                m_avatarUrl = profileTextOrNone(profile.avatarUrl);
                m_signature = profileTextOrNone(profile.signature);
                if (onChanged)
                    onChanged();
            });
        co_await std::move(loading);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure || !life || !isLoadCurrent(load))
        co_return;
    if (load.onError)
        load.onError(failure);
    // Asked again because onError may have destroyed this object, bound another identity or
    // started a new load.
    if (!life || !isLoadCurrent(load) || n >= kMaxRetries)
        co_return;
    std::optional<qint64> retryAfter;
    try {
        // Rethrown to sort it by type: only a retriable ImApiException leads to another attempt,
        // any other failure ends the chain.
        std::rethrow_exception(failure);
    } catch (const ImApiException& e) {
        if (!e.isRetriable())
            co_return;
        retryAfter = e.retryAfterSeconds();
    } catch (...) {
        co_return;
    }
    // The load is copied with its old generation, so a retry that fires after a change returns
    // before fetching.
    m_retryTimer.start(
        retryDelayMs(n, retryAfter), [this, load, next = n + 1] { spawn(attempt(load, next)); });
}

Task<bool> loadImProfileSnapshotIfCurrent(std::shared_ptr<ImProfileApi> client,
    QString expectedPrincipal, std::function<bool()> isCurrent,
    std::function<void(const ImProfile&)> apply)
{
    auto fetching = client->profileGet();
    const ImProfile profile = co_await std::move(fetching);
    // Checked after the await, since the identity can change during the request. Unlike in
    // isLoadCurrent, a missing callback counts as not current; an answer for another principal is
    // dropped too.
    if (!(isCurrent && isCurrent()) || profile.principal != expectedPrincipal)
        co_return false;
    if (apply)
        apply(profile);
    co_return true;
}

Task<std::optional<QString>> setImProfileSignatureIfCurrent(
    std::shared_ptr<ImProfileApi> client, std::function<bool()> isCurrent, QString signature)
{
    auto storing = client->profileSignatureSet(std::move(signature));
    const std::optional<QString> stored = co_await std::move(storing);
    // Throws instead of returning none, because none already means that the stored signature is
    // blank.
    if (!(isCurrent && isCurrent()))
        throw StateError(u"stale profile signature response"_s);
    co_return profileTextOrNone(stored);
}

} // namespace pelican
