/*
 * Decides whether one principal's AI data consent is in force, from a local record, a cached
 * account state and the account behind the remote. The store's methods hand State to free
 * coroutines, which hold it by shared pointer and so can finish after the store is destroyed. The
 * cache file is read once, before account work; refreshes and revocations then pass through one
 * serial queue, replace the known snapshot and write the cache back. A running or pending
 * revocation overrides any grant.
 */
#include "state/identity/ai_data_consent_store.h"

#include "core/clock.h"
#include "core/errors.h"
#include "core/json_file.h"
#include "core/json_read.h"
#include "core/serial_queue.h"
#include "core/shared_task.h"
#include "core/spawn.h"
#include "core/time_format.h"
#include "core/worker_pool.h"
#include "log/log.h"

#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

using namespace Qt::Literals::StringLiterals;

namespace pelican {

AiDataConsentRemote::~AiDataConsentRemote() = default;

namespace {

const QString kTag = u"AiConsent"_s;

// The two fields are separate because a file that is present but unusable still matters: it sets
// cacheExists and so rules out the local record.
struct FileRead {
    bool exists = false;
    std::optional<Json> object; // of a regular file within the bound
};

FileRead readConsentFile(const QString& path)
{
    const QFileInfo info(path);
    FileRead read;
    read.exists = info.exists() || info.isSymLink();
    if (!info.isFile() || info.isSymLink())
        return read;
    auto bounded = readJsonFile(path, AiDataConsentStore::kMaxFileBytes, JsonFileType::Object);
    if (bounded.ok())
        read.object = std::move(bounded.document);
    return read;
}

Task<FileRead> readOnWorker(QString path)
{
    auto reading = QtConcurrent::run(workerPool(), readConsentFile, std::move(path));
    co_return co_await reading;
}

// Path and document are moved into the closure, so the worker shares no data with State, which can
// change while the write runs.
Task<bool> writeOnWorker(QString path, Json document)
{
    auto writing
        = QtConcurrent::run(workerPool(), [path = std::move(path), document = std::move(document)] {
              return writeJsonFileAtomic(path, document);
          });
    co_return co_await writing;
}

std::optional<qint64> wholeNumber(const Json& value)
{
    const auto number = json::integerLiteral(value);
    return number && *number >= 0 ? number : std::nullopt;
}

Json isoOrNull(const std::optional<qint64>& micros)
{
    return micros ? json::fromQString(formatIsoUtc(*micros)) : Json(nullptr);
}

} // namespace

struct AiDataConsentStore::State {
    PrincipalCacheNamespace principal;
    QString directory;
    std::function<bool()> isCurrent;
    std::shared_ptr<AiDataConsentRemote> remote;

    std::optional<AiDataConsentSnapshot> account;
    std::optional<AiDataConsentRecord> local;
    std::optional<AiDataConsentRecord> pendingGrant;
    bool pendingGrantActive = false;
    std::optional<qint64> pendingGrantExpected;
    // Written to the cache and so still in force after a restart, unlike revoking, which lives in
    // memory for the length of a revoke call.
    bool pendingRevocation = false;
    bool revoking = false;
    bool cacheExists = false;
    bool disposed = false;

    std::optional<SharedFuture<>> cacheRead;
    std::optional<SharedFuture<std::optional<AiDataConsentRecord>>> refreshing;
    quint64 refreshSerial = 0;
    std::optional<qint64> lastRefreshStart;
    SerialQueue queue;

    State(PrincipalCacheNamespace p)
        : principal(std::move(p))
    {
    }

    QString localPath() const { return directory + u"/privacy/ai_data_consent.json"_s; }
    QString cachePath() const { return directory + u"/privacy/ai_data_consent_account.json"_s; }

    void checkCurrent() const
    {
        // An empty isCurrent function counts as not current. The check is repeated after waits
        // because dispose() or an identity change can happen while a coroutine is suspended.
        if (disposed || !isCurrent || !isCurrent())
            throw StateError(u"AI consent identity changed"_s);
    }

    // The order decides: a revocation beats everything, then an active pending grant beats the
    // account snapshot, and the local record comes last. With a pending grant and a Revoked
    // snapshot, the pending grant is answered until refreshBody drops or sends it.
    std::optional<AiDataConsentRecord> effective() const
    {
        if (revoking || pendingRevocation)
            return std::nullopt;
        if (pendingGrantActive && pendingGrant)
            return pendingGrant;
        if (account) {
            if (auto record = account->record())
                return record;
        }
        // The local record counts only while there is neither a cache file nor a known snapshot.
        // This arises when refreshBody has loaded it but the grant call then failed, which leaves
        // the account unknown.
        if (!cacheExists && !account)
            return local;
        return std::nullopt;
    }

    void dropPendingGrant()
    {
        pendingGrant.reset();
        pendingGrantActive = false;
        pendingGrantExpected.reset();
    }

    /// Takes the cache's state when every rule holds; leaves everything alone otherwise.
    void acceptCache(const Json& object)
    {
        const auto schema = object.find("schema_version");
        if (schema == object.end() || json::integerLiteral(*schema) != 1)
            return;
        const auto principalField = object.find("principal");
        if (principalField == object.end() || !principalField->is_string()
            || json::stringText(*principalField) != principal.principal())
            return;
        const auto revocation = object.find("pending_revocation");
        if (revocation == object.end() || !revocation->is_boolean())
            return;
        AiDataConsentSnapshot snapshot;
        try {
            snapshot = AiDataConsentSnapshot::fromJson(object);
        } catch (const FormatError&) {
            return;
        }
        bool known = true;
        const auto knownField = object.find("account_state_known");
        if (knownField != object.end()) {
            if (!knownField->is_boolean())
                return;
            known = knownField->get<bool>();
        }
        std::optional<AiDataConsentRecord> grant;
        std::optional<qint64> expected;
        const auto grantField = object.find("pending_grant");
        if (grantField == object.end())
            return;
        if (!grantField->is_null()) {
            if (!grantField->is_object())
                return;
            const auto at = grantField->find("accepted_at");
            if (at == grantField->end())
                return;
            const QString atText = at->is_string() ? json::stringText(*at) : QString::fromStdString(at->dump());
            const auto micros = parseZonedIsoMicros(atText);
            if (!micros)
                return;
            const auto revision = grantField->find("expected_revision");
            if (revision != grantField->end() && !revision->is_null()) {
                expected = wholeNumber(*revision);
                if (!expected)
                    return;
            }
            grant = AiDataConsentRecord { QString::fromLatin1(kAiDataDisclosureVersion), *micros };
        }
        // State is first changed here, after the last possible return, so a rejected file cannot
        // leave half of its values behind.
        account = known ? std::optional(snapshot) : std::nullopt;
        pendingGrant = grant;
        pendingGrantExpected = grant ? expected : std::nullopt;
        pendingGrantActive = grant.has_value();
        pendingRevocation = revocation->get<bool>();
    }

    Json cacheDocument() const
    {
        // With no known account the default snapshot fills the fields, and account_state_known
        // false makes acceptCache discard it on reading. A pending grant or revocation can thus be
        // stored without an account answer.
        const AiDataConsentSnapshot shown = account.value_or(AiDataConsentSnapshot {});
        Json object = Json::object();
        object["schema_version"] = 1;
        object["principal"] = json::fromQString(principal.principal());
        object["disclosure_version"] = json::fromQString(shown.disclosureVersion);
        object["status"] = json::fromQString(wireName(shown.status));
        object["revision"] = shown.revision;
        object["accepted_at"] = isoOrNull(shown.acceptedAtMicros);
        object["pending_revocation"] = pendingRevocation;
        object["account_state_known"] = account.has_value();
        if (pendingGrant) {
            Json grant = Json::object();
            grant["accepted_at"] = json::fromQString(formatIsoUtc(pendingGrant->acceptedAtMicros));
            grant["expected_revision"] = pendingGrantExpected ? Json(*pendingGrantExpected) : Json(nullptr);
            object["pending_grant"] = std::move(grant);
        } else {
            object["pending_grant"] = nullptr;
        }
        return object;
    }
};

namespace {

using State = AiDataConsentStore::State;
using Record = std::optional<AiDataConsentRecord>;

Task<> readCacheOnce(std::shared_ptr<State> s)
{
    s->checkCurrent();
    const FileRead read = co_await readOnWorker(s->cachePath());
    s->checkCurrent();
    s->cacheExists = read.exists;
    if (read.object)
        s->acceptCache(*read.object);
}

/// The first read is shared by every later caller, also when it failed.
Task<> loadAccountCache(std::shared_ptr<State> s)
{
    // Reading once also protects newer values: a second acceptCache could replace what State has
    // learned since with the contents of the file.
    if (!s->cacheRead)
        s->cacheRead = shareTask(readCacheOnce(s));
    const SharedFuture<> read = *s->cacheRead;
    co_await read;
}

Task<bool> persistAccountCache(std::shared_ptr<State> s)
{
    // No throw inside this frame: failures are answers, so the frame ends one way only.
    bool written = false;
    // The document is built before the wait, so the file holds State as it was at this call. A
    // stale identity writes nothing and takes the failure path.
    if (!s->disposed && s->isCurrent && s->isCurrent())
        written = co_await writeOnWorker(s->cachePath(), s->cacheDocument());
    if (!written) {
        Log::w(kTag, u"account_cache_write_failed"_s);
        co_return false;
    }
    s->cacheExists = true;
    co_return true;
}

Task<Record> loadLocal(std::shared_ptr<State> s)
{
    if (s->local) {
        // A copy: co_return moves from what it names, which would empty the kept one.
        Record kept = s->local;
        co_return kept;
    }
    try {
        const FileRead read = co_await readOnWorker(s->localPath());
        if (!read.object || read.object->size() != 3)
            co_return std::nullopt;
        const Json& object = *read.object;
        const auto schema = object.find("schema_version");
        const auto version = object.find("disclosure_version");
        const auto at = object.find("accepted_at");
        // Consent to another disclosure version counts as none: the stored text has to equal
        // kAiDataDisclosureVersion.
        if (schema == object.end() || json::integerLiteral(*schema) != 1 || version == object.end()
            || !version->is_string() || version->get_ref<const std::string&>() != kAiDataDisclosureVersion
            || at == object.end() || !at->is_string())
            co_return std::nullopt;
        const auto micros = parseIsoMicros(json::stringText(*at));
        if (!micros)
            co_return std::nullopt;
        s->local = AiDataConsentRecord { QString::fromLatin1(kAiDataDisclosureVersion), *micros };
        // A copy: co_return moves from what it names, which would empty the kept one.
        Record kept = s->local;
        co_return kept;
    } catch (...) {
        co_return std::nullopt;
    }
}

// Runs inside the serial queue, so it does not overlap with revokeOnAccount. The snapshot is
// stored only after the last remote call, so a failed call leaves the known account as it was.
Task<Record> refreshBody(std::shared_ptr<State> s)
{
    s->checkCurrent();
    AiDataConsentSnapshot snapshot
        = co_await s->remote->aiConsentGet(QString::fromLatin1(kAiDataDisclosureVersion));
    s->checkCurrent();
    const bool stopped = s->revoking || s->pendingRevocation;
    // The device's own consent is sent only to an account that is not granted at revision 0, with
    // no cache file here and no revocation. An account at revision 3 is left as it is.
    if (snapshot.status == AiDataConsentStatus::NotGranted && snapshot.revision == 0 && !s->cacheExists
        && !stopped) {
        auto reading = loadLocal(s);
        const Record local = co_await std::move(reading);
        if (local) {
            s->checkCurrent();
            snapshot = co_await s->remote->aiConsentGrant(0);
            s->checkCurrent();
        }
    }
    // The revocation flags are read again because a revoke may have started during the waits
    // above.
    if (s->pendingGrantActive && s->pendingGrant && !s->revoking && !s->pendingRevocation) {
        const auto expected = s->pendingGrantExpected;
        // A pending grant is obsolete once the account is granted, or revoked at another revision
        // than expected. With expected 4, Revoked at 5 drops it, while Revoked at 4 goes on to the
        // next branch and sends it. Without an expected revision, Revoked always drops it.
        if (snapshot.status == AiDataConsentStatus::Granted
            || (snapshot.status == AiDataConsentStatus::Revoked
                && (!expected || snapshot.revision != *expected))) {
            s->dropPendingGrant();
        } else if (snapshot.revision == expected.value_or(0)) {
            // Without an expected revision the grant is sent only at revision 0. NotGranted at 5
            // with expected 4 matches neither branch, so the grant stays pending.
            const auto sent = s->pendingGrant;
            snapshot = co_await s->remote->aiConsentGrant(snapshot.revision);
            s->checkCurrent();
            // A revoke during the call may have dropped the pending grant, so it is cleared only
            // if it is still the one sent.
            if (s->pendingGrant == sent)
                s->dropPendingGrant();
        }
    }
    s->account = snapshot;
    // Only a Revoked answer settles a pending revocation; with another status the flag stays and
    // effective() keeps answering nothing.
    if (snapshot.status == AiDataConsentStatus::Revoked)
        s->pendingRevocation = false;
    auto persisting = persistAccountCache(s);
    co_await std::move(persisting);
    s->checkCurrent();
    co_return s->effective();
}

// The refresh empties its own slot on success and on failure, otherwise later callers would keep
// getting the finished result. The serial keeps it from emptying the slot of a newer refresh.
Task<Record> clearRefreshAfter(std::shared_ptr<State> s, Task<Record> body, quint64 serial)
{
    try {
        Record result = co_await std::move(body);
        if (s->refreshSerial == serial)
            s->refreshing.reset();
        co_return result;
    } catch (...) {
        if (s->refreshSerial == serial)
            s->refreshing.reset();
        throw;
    }
}

SharedFuture<Record> refresh(const std::shared_ptr<State>& s)
{
    if (s->refreshing)
        return *s->refreshing;
    s->lastRefreshStart = clock().nowMicros();
    const quint64 serial = ++s->refreshSerial;
    auto body = s->queue.run<Record>([s] { return refreshBody(s); });
    s->refreshing = shareTask(clearRefreshAfter(s, std::move(body), serial));
    return *s->refreshing;
}

Task<> backgroundRefresh(std::shared_ptr<State> s)
{
    if (s->disposed)
        co_return;
    try {
        auto reading = loadAccountCache(s);
        co_await std::move(reading);
        s->checkCurrent();
        if (s->refreshing) {
            const auto running = *s->refreshing;
            co_await running;
            co_return;
        }
        const qint64 now = clock().nowMicros();
        // A refresh started 4 minutes ago blocks a new one; at exactly 5 minutes it no longer
        // does. A start later than now, after the clock was set back, does not block either.
        if (s->lastRefreshStart && *s->lastRefreshStart <= now
            && now - *s->lastRefreshStart < AiDataConsentStore::kRefreshFloorMicros)
            co_return;
        const auto running = refresh(s);
        co_await running;
    } catch (const std::exception& e) {
        if (!s->disposed)
            Log::w(kTag, u"background_read_failed type="_s + exceptionTypeName(e));
    } catch (...) {
        if (!s->disposed)
            Log::w(kTag, u"background_read_failed type="_s + currentExceptionTypeName());
    }
}

Task<bool> revokeOnAccount(std::shared_ptr<State> s, std::optional<qint64> expected)
{
    try {
        s->checkCurrent();
        // The caller's revision wins over the known one. The latter is read when the queue reaches
        // this step, so it reflects refreshes queued earlier. With neither, nothing is sent and
        // the revocation stays pending.
        const auto revision = expected ? expected : (s->account ? std::optional(s->account->revision) : std::nullopt);
        if (!revision)
            co_return false;
        const AiDataConsentSnapshot snapshot = co_await s->remote->aiConsentRevoke(revision);
        s->checkCurrent();
        s->account = snapshot;
        const bool revoked = snapshot.status == AiDataConsentStatus::Revoked;
        if (revoked)
            s->pendingRevocation = false;
        s->lastRefreshStart = clock().nowMicros();
        auto persisting = persistAccountCache(s);
        co_await std::move(persisting);
        s->checkCurrent();
        co_return revoked;
    } catch (...) {
        co_return false;
    }
}

Task<bool> revokeSteps(std::shared_ptr<State> s, std::optional<qint64> expected)
{
    try {
        // The cache has to be read before the flags are set, because acceptCache would otherwise
        // overwrite pendingRevocation and the pending grant with the file's values.
        auto reading = loadAccountCache(s);
        co_await std::move(reading);
        s->checkCurrent();
        s->pendingRevocation = true;
        s->dropPendingGrant();
        // Saved before the remote call, so that a revocation cut short by an exit or a network
        // failure is still pending at the next start.
        auto persisting = persistAccountCache(s);
        co_await std::move(persisting);
        auto revoking = s->queue.run<bool>([s, expected] { return revokeOnAccount(s, expected); });
        co_return co_await std::move(revoking);
    } catch (...) {
        co_return false;
    }
}

// revokeSteps turns failures into false, so revoking is cleared on failure as well as on success.
Task<bool> revokeAndClear(std::shared_ptr<State> s, std::optional<qint64> expected)
{
    auto steps = revokeSteps(s, expected);
    const bool confirmed = co_await std::move(steps);
    s->revoking = false;
    co_return confirmed;
}

Task<Record> loadEffective(std::shared_ptr<State> s)
{
    s->checkCurrent();
    auto reading = loadAccountCache(s);
    co_await std::move(reading);
    s->checkCurrent();
    // With nothing in force and no revocation, the caller waits for the account and receives its
    // errors too. During a revocation the answer is empty at once.
    if (!s->effective() && !s->revoking && !s->pendingRevocation) {
        const auto running = refresh(s);
        co_return co_await running;
    }
    // The answer is what is in force now, whatever the background read finds later.
    const Record inForce = s->effective();
    spawn(backgroundRefresh(s));
    co_return inForce;
}

} // namespace

AiDataConsentStore::AiDataConsentStore(PrincipalCacheNamespace principal, QString baseDirectory,
    std::function<bool()> isCurrent, std::shared_ptr<AiDataConsentRemote> remote)
    : m_state(std::make_shared<State>(std::move(principal)))
{
    m_state->directory = m_state->principal.directoryPathUnder(baseDirectory);
    m_state->isCurrent = std::move(isCurrent);
    m_state->remote = std::move(remote);
}

AiDataConsentStore::~AiDataConsentStore() { dispose(); }

const PrincipalCacheNamespace& AiDataConsentStore::principal() const { return m_state->principal; }

Task<std::optional<AiDataConsentRecord>> AiDataConsentStore::load() { return loadEffective(m_state); }

Task<> AiDataConsentStore::refreshInBackground() { return backgroundRefresh(m_state); }

// Not a coroutine itself, so the flag is set by the call and does not depend on the returned task
// being awaited.
Task<bool> AiDataConsentStore::revoke(std::optional<qint64> expectedRevision)
{
    // The device stops before anything waits.
    m_state->revoking = true;
    return revokeAndClear(m_state, expectedRevision);
}

void AiDataConsentStore::dispose()
{
    if (m_state->disposed)
        return;
    // Set before close(), so that work resumed by the closing fails in checkCurrent() instead of
    // storing a result.
    m_state->disposed = true;
    if (m_state->remote)
        m_state->remote->close();
}

std::optional<AiDataConsentRecord> AiDataConsentStore::effectiveRecord() const { return m_state->effective(); }
bool AiDataConsentStore::isRevoking() const { return m_state->revoking; }
bool AiDataConsentStore::hasPendingRevocation() const { return m_state->pendingRevocation; }

std::optional<qint64> AiDataConsentStore::accountRevision() const
{
    return m_state->account ? std::optional(m_state->account->revision) : std::nullopt;
}

QString AiDataConsentStore::localConsentPath() const { return m_state->localPath(); }
QString AiDataConsentStore::accountCachePath() const { return m_state->cachePath(); }

} // namespace pelican
