/*
 * Stores artifact payloads on disk, each with a meta file that states its identity, size and
 * digest, in one directory per scope. A write runs from `beginWrite`, which prepares a partial
 * file, to `commit`, which hashes it, renames it to the payload and writes the meta file last;
 * `lookup` trusts a payload only after checking it against that meta file. Two things end a write
 * early: the in-memory generation that `purgeManagedCache` raises, and the tombstone file that
 * keeps a scope closed across restarts. Both are checked again after hashing, since a purge can
 * run during that wait. `reconcile` finishes the purges whose tombstones are still there.
 */
#include "state/artifact/managed_artifact_cache.h"

#include "core/clock.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/json_file.h"
#include "core/json_read.h"
#include "core/platform_paths.h"
#include "core/time_format.h"
#include "core/worker_pool.h"
#include "media/files/received_file_mark.h"
#include "protocol/artifact/artifact_scope.h"
#include "protocol/artifact/artifact_strict_json.h"
#include "protocol/im/im_file_payload_extension.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

using namespace Qt::Literals::StringLiterals;

namespace pelican {

namespace {

// The exact member count of a meta file: the version, the seven identity keys, and name, mime,
// size, sha256 and saved_at (1 + 7 + 5 = 13). `lookup` treats any other count as a miss, so a
// field added in `commit` must be counted here.
constexpr auto kMetaEntries = 13;
// The version and the four scope fields that `scopeOfTombstone` reads.
constexpr auto kTombstoneEntries = 5;
// `commit` writes these fields and `lookup` compares them, so a change to the list turns stored
// entries into misses.
constexpr std::array kIdentityKeys { "provider", "principal", "scope_kind", "scope_id",
    "artifact_id", "content_version", "purpose" };

// Worker: the hex SHA-256 of a file, or none when it cannot be read or has another size.
std::optional<QString> hashFile(const QString& path, std::optional<qint64> expectedSize)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // The size is compared first, so a truncated file is refused without being read.
    if (expectedSize && file.size() != *expectedSize)
        return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return std::nullopt;
    return QString::fromLatin1(hash.result().toHex());
}

// Worker: deletes a directory tree; true when nothing is left.
// A cancelled download deletes its partial file while this may walk the directory: Qt counts
// the entry it can no longer remove as a failure and keeps the directory, so walk again.
bool removeTree(const QString& path)
{
    for (int pass = 0; pass < 3 && QFileInfo::exists(path); ++pass)
        QDir(path).removeRecursively();
    return !QFileInfo::exists(path);
}

// `isFile` is also true for a link to a file, so links are excluded explicitly; `reconcileTree`
// then neither reads nor deletes through them.
bool isPlainFile(const QFileInfo& info) { return info.isFile() && !info.isSymLink(); }

std::optional<ArtifactCacheScope> scopeOfTombstone(const QString& path)
{
    const auto bytes = readFileIfPresent(path);
    const auto doc = bytes ? json::parseJson(*bytes) : std::nullopt;
    // With the count fixed and each field required below, an extra or missing member makes the
    // file no tombstone. `reconcileTree` deletes a scope directory on the strength of this result,
    // so the check is strict.
    if (!doc || !doc->is_object() || doc->size() != kTombstoneEntries
        || json::integerLiteral(doc->value("schema_version", Json())) != 1)
        return std::nullopt;
    for (const char* key : { "provider", "principal", "scope_kind", "scope_id" }) {
        if (!doc->contains(key) || !(*doc)[key].is_string())
            return std::nullopt;
    }
    const auto provider = businessProviderFromWireCode(json::stringOr(*doc, "provider"));
    const QString id = json::stringOr(*doc, "scope_id");
    const QString principal = json::stringOr(*doc, "principal");
    if (!provider || json::stringOr(*doc, "scope_kind") != "conversation"_L1
        || !ArtifactScope::isValidId(id) || principal.isEmpty())
        return std::nullopt;
    return ArtifactCacheScope(*provider, principal, ArtifactScope::conversation(id));
}

// Worker: finishes interrupted purges and deletes partial files; false when a directory
// cannot be listed.
bool reconcileTree(const QString& root)
{
    const QString tombstones = root + u"/tombstones"_s;
    const QFileInfo tombInfo(tombstones);
    // No tombstone directory means that there is no purge to finish; it is not a failure.
    if (tombInfo.exists()) {
        const QDir dir(tombstones);
        if (!tombInfo.isDir() || !tombInfo.isReadable())
            return false;
        const auto entries = dir.entryInfoList(
            QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        for (const QFileInfo& entry : entries) {
            if (!isPlainFile(entry) || !entry.fileName().endsWith(".json"_L1))
                continue;
            const auto scope = scopeOfTombstone(entry.filePath());
            // A tombstone that does not name its own scope is someone else's file.
            if (!scope || entry.fileName() != scope->scopeKey() + u".json"_s)
                continue;
            // The tombstone goes only once the tree is gone. In the other order, a crash in
            // between would reopen the scope with old files still in it.
            if (removeTree(root + u"/scopes/"_s + scope->scopeKey()))
                QFile::remove(entry.filePath());
        }
    }
    const QFileInfo rootInfo(root);
    if (rootInfo.exists()) {
        if (!rootInfo.isDir() || !rootInfo.isReadable())
            return false;
        // Runs after the purges, so the trees they removed are not walked. Partial files are
        // matched by suffix alone, whatever their scope or generation.
        QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
            QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QFileInfo info(it.next());
            if (isPlainFile(info) && info.fileName().endsWith(".part"_L1))
                QFile::remove(info.filePath());
        }
    }
    return true;
}

// ISO 8601 in UTC with fractional seconds, as the meta file states the commit time.
QString savedAtText(qint64 micros)
{
    QString text = formatIsoUtc(micros);
    // Inserts before the last character, so it relies on a one-letter zone: "2024-01-02T03:04:05Z"
    // becomes "2024-01-02T03:04:05.000Z".
    if (!text.contains(u'.'))
        text.insert(text.size() - 1, ".000"_L1);
    return text;
}

} // namespace

ManagedArtifactCache::ManagedArtifactCache(QString documentsDir)
    : m_documentsDir(std::move(documentsDir))
{
}

Task<std::shared_ptr<ManagedArtifactCache>> ManagedArtifactCache::open()
{
    co_return std::make_shared<ManagedArtifactCache>(PlatformPaths::documentsDir());
}

QString ManagedArtifactCache::rootDir() const { return m_documentsDir + u"/managed_artifacts_v1"_s; }

QString ManagedArtifactCache::scopeDir(const ArtifactCacheScope& scope) const
{
    // `reconcileTree` builds the same path from the key in a tombstone's file name, so the two
    // must stay in step.
    return rootDir() + u"/scopes/"_s + scope.scopeKey();
}

QString ManagedArtifactCache::tombstonePath(const ArtifactCacheScope& scope) const
{
    return rootDir() + u"/tombstones/"_s + scope.scopeKey() + u".json"_s;
}

QString ManagedArtifactCache::payloadPath(
    const ManagedArtifactCacheKey& key, const QString& name, const QString& mediaType) const
{
    // The extension depends on name and media type, so one key can have different payload paths.
    // `lookup` therefore takes both from the meta file to find the payload.
    return scopeDir(key.scope()) + u'/' + key.storageKey() + imFilePayloadExtension(name, mediaType);
}

QString ManagedArtifactCache::metaPath(const ManagedArtifactCacheKey& key) const
{
    return scopeDir(key.scope()) + u'/' + key.storageKey() + u".meta.json"_s;
}

qint64 ManagedArtifactCache::generationOf(const ArtifactCacheScope& scope) const
{
    // Generations live in memory only and start again at 0 with a new cache object, so a partial
    // file of generation 0 from an earlier run can be resumed.
    const auto it = m_generations.find(scope.scopeKey());
    return it == m_generations.end() ? 0 : it->second;
}

bool ManagedArtifactCache::isCurrent(const ManagedArtifactWriteLease& lease) const
{
    return lease.generation == generationOf(lease.key.scope());
}

bool ManagedArtifactCache::isScopeOpen(const ArtifactCacheScope& scope) const
{
    // Asked of the disk each time, so a purge that was interrupted before a restart still keeps
    // its scope closed.
    return !QFileInfo::exists(tombstonePath(scope));
}

Task<std::optional<ManagedArtifactCacheEntry>> ManagedArtifactCache::lookup(
    ManagedArtifactCacheKey key)
{
    // Keeps the cache alive while the worker hashes, even if the last outside owner lets go.
    const auto self = shared_from_this();
    try {
        const QString meta = metaPath(key);
        if (!isScopeOpen(key.scope()) || !QFileInfo::exists(meta))
            co_return std::nullopt;
        const auto bytes = readFileIfPresent(meta);
        const auto doc = bytes ? json::parseJson(*bytes) : std::nullopt;
        if (!doc || !doc->is_object() || doc->size() != kMetaEntries
            || json::integerLiteral(doc->value("schema_version", Json())) != 1)
            co_return std::nullopt;
        // The meta file is found by storage key alone; comparing the identity fields ensures that
        // it was written for this very key.
        const Json identity = key.identity();
        for (const char* field : kIdentityKeys) {
            if (!doc->contains(field) || (*doc)[field] != identity[field])
                co_return std::nullopt;
        }
        const Json& name = doc->value("name", Json());
        const Json& mime = doc->value("mime", Json());
        const auto size = json::integerLiteral(doc->value("size", Json()));
        const Json& sha = doc->value("sha256", Json());
        // An entry holds 1 to `kMaxEntryBytes` bytes, the same limits that `commit` applies.
        if (!name.is_string() || !mime.is_string() || !size || *size < 1
            || *size > kMaxEntryBytes || !sha.is_string()
            || !artifact::isSha256Hex(json::toQString(sha.get<std::string>())))
            co_return std::nullopt;
        const QString payload = payloadPath(
            key, json::toQString(name.get<std::string>()), json::toQString(mime.get<std::string>()));
        auto hashing = QtConcurrent::run(workerPool(), hashFile, payload, size);
        const auto digest = co_await std::move(hashing);
        // The scope is checked a second time because a purge may have started during the hashing.
        if (!digest || *digest != json::toQString(sha.get<std::string>())
            || !isScopeOpen(key.scope()))
            co_return std::nullopt;
        co_return ManagedArtifactCacheEntry { payload, *size };
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
}

Task<std::optional<ManagedArtifactWriteLease>> ManagedArtifactCache::beginWrite(
    ManagedArtifactCacheKey key, bool supportsRange)
{
    if (!isScopeOpen(key.scope()))
        co_return std::nullopt;
    const qint64 generation = generationOf(key.scope());
    const QString dir = scopeDir(key.scope());
    if (!QDir().mkpath(dir))
        throw StateError(u"artifact scope directory cannot be created"_s);
    // The generation is part of the name: after a first purge a new lease writes to
    // "<key>.1.part", apart from the "<key>.0.part" of a stale writer.
    const QString part
        = dir + u'/' + key.storageKey() + u'.' + QString::number(generation) + u".part"_s;
    const QFileInfo info(part);
    if (info.exists()) {
        // Kept bytes are where the download resumes: a file of 5000 bytes continues at offset
        // 5000. Without range support the content comes from the start again, so the old bytes
        // must go.
        const bool keep = supportsRange && info.size() >= 0 && info.size() <= kMaxEntryBytes;
        if (!keep && !QFile::remove(part))
            co_return std::nullopt;
    }
    // The lease names a file that exists, empty at first; committing it untouched fails on the
    // minimum size of 1.
    if (!QFileInfo::exists(part)) {
        QFile file(part);
        if (!file.open(QIODevice::WriteOnly))
            co_return std::nullopt;
    }
    co_return ManagedArtifactWriteLease { std::move(key), generation, part };
}

Task<std::optional<ManagedArtifactCacheEntry>> ManagedArtifactCache::commit(
    ManagedArtifactWriteLease lease, std::optional<QString> expectedDigest, QString contentType,
    QString name)
{
    const auto self = shared_from_this();
    const auto& scope = lease.key.scope();
    QString payload;
    QString digest;
    qint64 size = 0;
    bool kept = false;
    try {
        // The size is read once and passed to `hashFile`, which refuses the file if its length has
        // changed since.
        size = QFileInfo(lease.file).size();
        if (isCurrent(lease) && isScopeOpen(scope) && QFileInfo::exists(lease.file) && size >= 1
            && size <= kMaxEntryBytes) {
            auto hashing = QtConcurrent::run(workerPool(), hashFile, lease.file, size);
            const auto hashed = co_await std::move(hashing);
            // Repeats the lease and scope checks because a purge may have run during the hashing.
            // Without an expected digest the computed one is accepted, and it goes into the meta
            // file.
            if (hashed && (!expectedDigest || *expectedDigest == *hashed) && isCurrent(lease)
                && isScopeOpen(scope)) {
                digest = *hashed;
                payload = payloadPath(lease.key, name, contentType);
                // `QFile::rename` does not replace an existing file, so an earlier payload at this
                // path has to be removed first.
                QFile::remove(payload);
                kept = QFile::rename(lease.file, payload);
            }
        }
    } catch (const std::exception&) {
        kept = false;
    }
    // A refused check, a failed rename and an exception all end here. The partial file is deleted,
    // so the next write starts from nothing.
    if (!kept) {
        QFile::remove(lease.file);
        co_return std::nullopt;
    }
    markReceivedFile(payload);
    try {
        // The meta file comes last: a payload without one is invisible to `lookup`, so a crash
        // before this point leaves no half-made entry.
        Json meta = lease.key.identity();
        Json doc = Json::object();
        doc["schema_version"] = 1;
        for (const char* field : kIdentityKeys)
            doc[field] = meta[field];
        doc["name"] = json::toStd(name);
        doc["mime"] = json::toStd(contentType);
        doc["size"] = size;
        doc["sha256"] = json::toStd(digest);
        doc["saved_at"] = json::toStd(savedAtText(clock().nowMicros()));
        // Nothing interleaves between this check and the replace below: both run in one turn.
        if (!isCurrent(lease) || !isScopeOpen(scope)) {
            QFile::remove(payload);
            co_return std::nullopt;
        }
        // Through a temporary beside it on the disk, so a crash leaves no meta file or a whole one.
        if (!writeJsonFileAtomic(metaPath(lease.key), doc))
            co_return std::nullopt;
        co_return ManagedArtifactCacheEntry { payload, size };
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
}

Task<> ManagedArtifactCache::purgeManagedCache(ArtifactCacheScope scope)
{
    const auto self = shared_from_this();
    // Raised before the first wait, so open leases turn stale at once: a lease of generation 0 no
    // longer matches 1. This holds even when the tombstone cannot be written.
    ++m_generations[scope.scopeKey()];
    Json tombstone = scope.toJson();
    Json doc = Json::object();
    doc["schema_version"] = 1;
    // Version and scope fields together must give the shape that `scopeOfTombstone` accepts, or an
    // interrupted purge would not be finished by `reconcile`.
    for (const auto& [key, value] : tombstone.items())
        doc[key] = value;
    const QString tomb = tombstonePath(scope);
    // On the disk before the scope goes: a crash then leaves a whole tombstone for reconcile.
    if (!writeJsonFileAtomic(tomb, doc))
        throw StateError(u"artifact tombstone cannot be written"_s);
    // While the worker deletes, the tombstone makes `beginWrite` and `lookup` answer none;
    // removing it below opens the scope again.
    auto removing = QtConcurrent::run(workerPool(), removeTree, scopeDir(scope));
    const bool removed = co_await std::move(removing);
    // A failure keeps the tombstone, which keeps the scope closed until a reconcile.
    if (removed)
        QFile::remove(tomb);
}

Task<> ManagedArtifactCache::reconcile()
{
    const auto self = shared_from_this();
    auto walking = QtConcurrent::run(workerPool(), reconcileTree, rootDir());
    // Only a directory that cannot be listed throws. A scope that could not be deleted keeps its
    // tombstone, stays closed and is tried again by the next `reconcile`.
    if (!co_await std::move(walking))
        throw StateError(u"artifact cache cannot be listed"_s);
}

} // namespace pelican
