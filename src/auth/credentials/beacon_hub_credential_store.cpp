/*
 * Obtains a staff member's hub credential from the secure store, from a bootstrap file in the home
 * directory or from a service ticket. `loadOrBootstrap` tries the stored record first, then the
 * files in order, and saves what a file yields. Credentials from files and tickets carry this
 * installation's own instance id, which is made once and kept in the same store. Storage steps run
 * one at a time on the queue; a step must not await another queued call of this object, since that
 * would wait for the step itself.
 */
#include "auth/credentials/beacon_hub_credential_store.h"

#include "auth/identity/auth_build_settings.h"
#include "auth/credentials/owner_only_file.h"
#include "auth/credentials/secure_key_set.h"
#include "core/errors.h"
#include "core/json_object.h"
#include "core/json_read.h"
#include "core/json_write.h"
#include "core/secure_store.h"
#include "core/text.h"
#include "core/utf8.h"
#include "log/log.h"
#include "protocol/directory/directory_text.h"

#include <QRandomGenerator>

#include <array>

using namespace Qt::Literals::StringLiterals;

namespace pelican {

using secure_key_set::logFailure;
using secure_key_set::ready;

namespace {

using Credential = std::optional<BeaconHubCredential>;

// Must stay a multiple of 4: the array below holds 24 / 4 = 6 words, and all 24 bytes are read
// from it. The result is 48 hex digits.
constexpr int kRandomBytes = 24;

QString randomHex()
{
    std::array<quint32, kRandomBytes / sizeof(quint32)> words {};
    QRandomGenerator::system()->fillRange(words.data(), qsizetype(words.size()));
    const QByteArray bytes(reinterpret_cast<const char*>(words.data()), kRandomBytes);
    return QString::fromLatin1(bytes.toHex());
}

QString textAt(const Json& object, const char* key) { return json::requireString(object, key); }

/// Values of the files are all texts; the legacy file also allows null.
bool valuesAreTexts(const Json& object, bool allowNull)
{
    // Checks types only, not which keys are present. In the legacy file `identity_path` is the one
    // key that is never read through `textAt`.
    for (const auto& item : object.items()) {
        if (!item.value().is_string() && !(allowNull && item.value().is_null()))
            return false;
    }
    return true;
}

/// The file's staff id and user id, checked against the requested staff member.
void checkPerson(const Json& file, const QString& staffId)
{
    const QString fileStaffId = textAt(file, "staff_id");
    BeaconHubCredential::checkStaffId(fileStaffId);
    // Compared as text, which is enough because the check above rules out leading zeros. The user
    // id is checked below but does not become part of the credential.
    if (fileStaffId != staffId)
        throw FormatError(u"bootstrap file of another staff member"_s);
    BeaconHubCredential::checkOpaque(textAt(file, "user_id"), "userId", 256);
}

BeaconHubCredential fromLegacyFile(const Json& file, const QString& staffId,
    const QString& instanceId, const QString& defaultHubUrl)
{
    // Accepts a subset of these keys; the ones that are needed are then demanded one by one
    // through `textAt`. The hub address comes from the store's default.
    if (!directory_text::keysWithin(
            file, { "base_url", "client_id", "token", "user_id", "staff_id", "identity_path" })
        || !valuesAreTexts(file, true))
        throw FormatError(u"legacy bootstrap file has unexpected keys"_s);
    checkPerson(file, staffId);
    textAt(file, "base_url"); // required, not used
    return BeaconHubCredential::make(
        textAt(file, "client_id"), defaultHubUrl, instanceId, staffId, textAt(file, "token"));
}

BeaconHubCredential fromBootstrapFile(
    const Json& file, const QString& staffId, const QString& instanceId)
{
    if (!directory_text::keysExactly(
            file, { "hub_url", "client_id", "token", "instance_id", "user_id", "staff_id" })
        || !valuesAreTexts(file, false))
        throw FormatError(u"bootstrap file has unexpected keys"_s);
    checkPerson(file, staffId);
    // The helper's own instance id is checked, but this installation presents its own.
    BeaconHubCredential::checkOpaque(textAt(file, "instance_id"), "helperInstanceId", 128);
    // The file's own hub address goes through the same URL rules as others, so a file cannot
    // select plain "ws" on a remote host.
    return BeaconHubCredential::make(textAt(file, "client_id"), textAt(file, "hub_url"), instanceId,
        staffId, textAt(file, "token"));
}

} // namespace

BeaconHubCredentialStore::BeaconHubCredentialStore(SecureStore& store, QString defaultHubUrl)
    : m_store(store)
    , m_defaultHubUrl(std::move(defaultHubUrl))
{
}

QString BeaconHubCredentialStore::defaultHubUrlOfBuild()
{
    return AuthBuildSettings::defaultBeaconHubUrl();
}

QString BeaconHubCredentialStore::keyFor(const QString& staffId)
{
    // One record per staff member, whereas the installation id below is shared by all of them.
    return u"pelican:beacon-hub:crm:staff:"_s + staffId;
}

QString BeaconHubCredentialStore::installationIdKey()
{
    return u"pelican:beacon-hub:crm:installation_instance_id"_s;
}

QStringList BeaconHubCredentialStore::defaultDesktopBootstrapPaths()
{
    const QString home = unicodeTrim(qEnvironmentVariable("HOME"));
    // Without an absolute home directory there are no candidates, so a relative path is never
    // tried against the working directory.
    if (home.isEmpty() || !home.startsWith(u'/'))
        return {};
    // The order is the order of preference, and the directory name also selects the file format in
    // `readBootstrap`.
    return { home + u"/.compass/beacon-hub/config.json"_s,
        home + u"/.compass/beacon/config.json"_s };
}

Task<Credential> BeaconHubCredentialStore::load(QString staffId)
{
    // A malformed staff id throws, while a missing or unusable record gives an empty result.
    BeaconHubCredential::checkStaffId(staffId);
    // A named task: GCC 12 mishandles a lambda temporary inside a co_await expression.
    auto queued = m_queue.run<Credential>([this, life = m_life.token(), staffId] {
        return life ? runLoad(life, staffId) : ready(Credential());
    });
    co_return co_await std::move(queued);
}

Task<bool> BeaconHubCredentialStore::save(BeaconHubCredential credential)
{
    return m_queue.run<bool>([this, life = m_life.token(), credential = std::move(credential)] {
        return life ? runSave(life, credential) : ready(false);
    });
}

Task<Credential> BeaconHubCredentialStore::loadOrBootstrap(QString staffId)
{
    BeaconHubCredential::checkStaffId(staffId);
    // Taken before the first await, because afterwards `m_life` itself may no longer exist.
    const auto life = m_life.token();
    if (auto stored = co_await load(staffId))
        co_return stored;
    for (const QString& path : defaultDesktopBootstrapPaths()) {
        if (!life)
            co_return std::nullopt;
        auto credential = co_await readBootstrap(path, staffId);
        if (!life)
            co_return std::nullopt;
        if (credential) {
            // The outcome is not looked at: if saving fails, the credential is still usable now
            // and the next call reads the file again.
            co_await save(*credential);
            co_return credential;
        }
    }
    co_return std::nullopt;
}

Task<Credential> BeaconHubCredentialStore::fromServiceTicket(QString staffId, QString ticketToken)
{
    BeaconHubCredential::checkStaffId(staffId);
    const auto life = m_life.token();
    auto instanceId = co_await installationId();
    if (!life)
        co_return std::nullopt;
    try {
        // For staff id 42 the client id is "pelican-staff-42". If storage gives no installation
        // id, an id held in memory stands in. The credential is not saved here.
        co_return BeaconHubCredential::make(u"pelican-staff-"_s + staffId, m_defaultHubUrl,
            instanceId.value_or(ephemeralInstanceId()), staffId, ticketToken);
    } catch (const FormatError&) {
        // Reached for example with an empty ticket or one above 4096 bytes; the log names the
        // staff member, not the ticket.
        Log::w(u"store"_s, u"beacon ticket credential invalid staff="_s + staffId);
        co_return std::nullopt;
    }
}

QString BeaconHubCredentialStore::ephemeralInstanceId()
{
    // Made once per store object, so repeated ticket calls present the same instance while storage
    // is failing.
    if (m_ephemeralId.isEmpty())
        m_ephemeralId = u"pelican-ephemeral-"_s + randomHex();
    return m_ephemeralId;
}

Task<Credential> BeaconHubCredentialStore::readBootstrap(QString path, QString staffId)
{
    const auto life = m_life.token();
    // Read before the installation id is requested, so an absent file does not cause an id to be
    // created.
    const auto bytes = readOwnerOnlyFile(path, kMaxBootstrapBytes);
    if (!bytes)
        co_return std::nullopt;
    // Decoded only to refuse invalid UTF-8; the parser below works on the bytes.
    const auto text = decodeUtf8Strict(*bytes);
    if (!text)
        co_return std::nullopt;
    const auto instanceId = co_await installationId();
    // No ephemeral id is used here, because `loadOrBootstrap` saves the result and would make a
    // temporary id permanent.
    if (!life || !instanceId)
        co_return std::nullopt;
    try {
        const Json file = json::requireObject(json::parseJsonOrThrow(*bytes), u"file");
        // "/.compass/beacon/config.json" matches and is read as the legacy format;
        // "/.compass/beacon-hub/config.json" does not, as "-hub" follows "beacon".
        if (path.endsWith(u"/beacon/config.json"_s))
            co_return fromLegacyFile(file, staffId, *instanceId, m_defaultHubUrl);
        co_return fromBootstrapFile(file, staffId, *instanceId);
    } catch (const PelicanError&) {
        Log::w(u"store"_s, u"beacon bootstrap file ignored"_s);
        co_return std::nullopt;
    }
}

Task<Credential> BeaconHubCredentialStore::runLoad(LifeToken life, QString staffId)
{
    try {
        const auto stored = co_await m_store.read(keyFor(staffId));
        if (!life || !stored)
            co_return std::nullopt;
        const auto record = json::parseJson(stored->toUtf8());
        // A record of another shape counts as none, so `loadOrBootstrap` moves on to the files and
        // may overwrite it.
        if (!record || !record->is_object()
            || !directory_text::keysExactly(
                *record, { "hub_url", "client_id", "token", "instance_id", "staff_id" })
            || !valuesAreTexts(*record, false))
            co_return std::nullopt;
        // Stored text passes the same checks as new input; a violation throws and ends as none in
        // the catch.
        auto credential = BeaconHubCredential::make(textAt(*record, "client_id"),
            textAt(*record, "hub_url"), textAt(*record, "instance_id"), textAt(*record, "staff_id"),
            textAt(*record, "token"));
        // Guards against a record filed under the wrong key, such as one for staff id 43 under the
        // key of 42.
        if (credential.staffId != staffId)
            co_return std::nullopt;
        co_return credential;
    } catch (...) {
        logFailure("beacon credential load");
        co_return std::nullopt;
    }
}

Task<bool> BeaconHubCredentialStore::runSave(LifeToken life, BeaconHubCredential credential)
{
    try {
        co_await m_store.write(
            keyFor(credential.staffId), QString::fromUtf8(json::writeCompact(credential.toJson())));
        // True means that the write did not throw and the store still exists; nothing is read
        // back.
        co_return bool(life);
    } catch (...) {
        logFailure("beacon credential save");
        co_return false;
    }
}

Task<std::optional<QString>> BeaconHubCredentialStore::installationId()
{
    // Queued so that two first-time callers cannot each create an id: the second runs after the
    // first and finds the stored one.
    return m_queue.run<std::optional<QString>>([this, life = m_life.token()] {
        return life ? runInstallationId(life) : ready(std::optional<QString>());
    });
}

Task<std::optional<QString>> BeaconHubCredentialStore::runInstallationId(LifeToken life)
{
    try {
        const QString key = installationIdKey();
        if (const auto stored = co_await m_store.read(key)) {
            // An unusable stored id throws into the catch and gives none; it is not replaced.
            BeaconHubCredential::checkOpaque(*stored, "instanceId", 128);
            co_return stored;
        }
        if (!life)
            co_return std::nullopt;
        const QString fresh = u"pelican-"_s + randomHex();
        co_await m_store.write(key, fresh);
        if (!life)
            co_return std::nullopt;
        const auto readBack = co_await m_store.read(key);
        // An id that storage did not keep is not handed out, since a later call would create a
        // different one.
        if (readBack != fresh)
            co_return std::nullopt;
        co_return fresh;
    } catch (...) {
        logFailure("beacon installation id");
        co_return std::nullopt;
    }
}

} // namespace pelican
