/*
 * Downloads documents into a temporary folder and publishes a snapshot of each download's
 * progress. download runs one operation per key of owner, conversation and document, and fetch
 * follows redirects itself, checking the address before each request. The data goes to a partial
 * file that gets its final name only when size and SHA-256 match. Each key has a generation
 * number; raising it makes snapshots from an older run void, which is how cancel, discard and
 * bindingChanged keep late progress from showing. Aborting sets a flag that makes the coroutine
 * leave through DocCancelled.
 */
#include "state/assistant/assistant_doc_download_controller.h"

#include "core/clock.h"
#include "core/errors.h"
#include "log/log.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

const QString kDocDownloadTag = u"assistant-doc-download"_s;

// The download was cancelled or superseded; the cancelling call has set the snapshot.
struct DocCancelled { };

[[noreturn]] void failDownload(AssistantDocDownloadFailure failure)
{
    throw AssistantDocDownloadException(failure);
}

// Other 3xx codes, such as 304, do not count as redirects and end the download as unavailable.
bool isDocRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

} // namespace

// The null character keeps the parts apart: without it, the pairs "ab", "c" and "a", "bc" would
// give the same key.
QString AssistantDocDownloadScope::key() const
{
    const QChar separator(u'\0');
    return ownerKey + separator + conversationId + separator + docId;
}

AssistantDocDownloadController::AssistantDocDownloadController(
    ActivityRegistry* activityRegistry, QString ownerKey, Options options, QObject* parent)
    : ControllerBase(parent)
    , m_activityRegistry(activityRegistry)
    , m_ownerKey(std::move(ownerKey))
    , m_temporaryRootName(std::move(options.temporaryRootName))
    , m_transport(std::move(options.transport))
    , m_temporaryDirectory(std::move(options.temporaryDirectory))
    , m_trustedHost(std::move(options.trustedHost))
{
    // The folder of this name is later deleted with all its contents, so the name needs the fixed
    // prefix and must not hold slashes or dots.
    static const QRegularExpression rootName(u"^pelican_[a-zA-Z0-9_]+$"_s);
    if (!rootName.match(m_temporaryRootName).hasMatch())
        throw ArgumentError(u"temporaryRootName"_s, u"must match ^pelican_[a-zA-Z0-9_]+$"_s, m_temporaryRootName);
    if (!m_transport)
        m_transport = std::make_shared<IoAssistantDocTransport>();
    if (!m_temporaryDirectory)
        m_temporaryDirectory = [] { return QDir::tempPath(); };
    if (!m_trustedHost)
        m_trustedHost = [](const QString& host) { return isTrustedAssistantDocHost(host); };
}

AssistantDocDownloadController::~AssistantDocDownloadController()
{
    dispose();
}

// Worked out once and then kept. Until then m_temporaryRoot is empty, and deleteManagedQuietly
// deletes nothing.
QString AssistantDocDownloadController::temporaryRoot()
{
    if (!m_temporaryRoot)
        m_temporaryRoot = QDir::cleanPath(m_temporaryDirectory()) + u'/' + m_temporaryRootName;
    return *m_temporaryRoot;
}

AssistantDocDownloadScope AssistantDocDownloadController::scopeFor(
    const AssistantDocFileV1& doc, const QString& conversationId) const
{
    return { m_ownerKey, conversationId, doc.docId() };
}

AssistantDocDownloadSnapshot AssistantDocDownloadController::snapshotOf(
    const AssistantDocFileV1& doc, const QString& conversationId) const
{
    return m_snapshots.value(scopeFor(doc, conversationId).key(), AssistantDocDownloadSnapshot::idle());
}

void AssistantDocDownloadController::setSnapshot(const QString& key, AssistantDocDownloadSnapshot snapshot)
{
    m_snapshots.insert(key, std::move(snapshot));
    if (!m_disposed)
        notifyChanged();
}

// Drops the snapshot if the key has moved on to a newer generation or the controller is disposed.
void AssistantDocDownloadController::setSnapshotIfCurrent(
    const QString& key, quint64 generation, AssistantDocDownloadSnapshot snapshot)
{
    if (!m_disposed && m_generations.value(key) == generation)
        setSnapshot(key, std::move(snapshot));
}

// The path is cleaned so that ".." cannot fake the prefix, and the added slash keeps a sibling
// folder whose name merely starts the same from matching.
void AssistantDocDownloadController::deleteManagedQuietly(const QString& path)
{
    // Only files under the root: a copy the user saved elsewhere is theirs.
    if (m_temporaryRoot && QDir::cleanPath(path).startsWith(*m_temporaryRoot + u'/'))
        QFile::remove(path);
}

// A failed purge is only logged, so the callers carry on with their own cleanup.
void AssistantDocDownloadController::purgeTemporaryRoot()
{
    QDir root(temporaryRoot());
    if (root.exists() && !root.removeRecursively())
        Log::w(kDocDownloadTag, u"purge failed err=FileSystemError"_s);
}

// The flag is set first, so code resumed by the abort already sees it. The function is copied
// before the call, because the ending request clears operation->abort.
void AssistantDocDownloadController::abortOperation(const OperationPtr& operation)
{
    operation->cancelled = true;
    if (const auto abort = operation->abort)
        abort();
}

// Requires https, a host that m_trustedHost accepts, and no user name or password in the address.
// fetch calls this for the first address and again for each redirect target.
void AssistantDocDownloadController::requireTrusted(const QUrl& url) const
{
    if (!url.isValid() || url.scheme() != u"https"_s || url.host().isEmpty() || !url.userInfo().isEmpty()
        || !m_trustedHost(url.host()))
        failDownload(AssistantDocDownloadFailure::untrusted);
}

// Reports failures in the outcome as well as in the snapshot. A second call for a key that is
// still running is refused as unavailable and leaves the running download's snapshot alone.
Task<AssistantDocDownloadOutcome> AssistantDocDownloadController::download(
    AssistantDocFileV1 doc, QString conversationId)
{
    const QString key = scopeFor(doc, conversationId).key();
    if (m_disposed || m_operations.contains(key))
        co_return AssistantDocDownloadOutcome { std::nullopt, AssistantDocDownloadFailure::unavailable };
    const auto life = token();
    // Any snapshot still to come from an earlier run of this key is void from here on.
    const quint64 generation = ++m_generations[key];
    const auto operation = std::make_shared<Operation>();
    m_operations.insert(key, operation);
    ActivityLease lease;
    if (m_activityRegistry)
        lease = m_activityRegistry->acquire(ActivitySite::AssistantDocDownload);
    setSnapshot(key, { AssistantDocDownloadPhase::downloading, 0, doc.size(), std::nullopt, std::nullopt });

    // The key holds null characters and so cannot name a folder. The first 32 hex digits of its
    // hash can, and the same key leads to the same folder each time.
    const QByteArray keyDigest = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex();
    const QString directory = temporaryRoot() + u'/' + QString::fromLatin1(keyDigest.left(32));
    const Files files { directory + u'/' + doc.name(), directory + u'/' + doc.name() + u".part"_s };
    AssistantDocDownloadOutcome outcome;
    try {
        if (!QDir().mkpath(directory))
            failDownload(AssistantDocDownloadFailure::storage);
        // Clears what an interrupted run may have left behind.
        QFile::remove(files.partial);
        auto fetching = fetch(doc, generation, key, operation, files);
        const QString path = co_await std::move(fetching);
        if (!life)
            throw DocCancelled {};
        setSnapshotIfCurrent(
            key, generation, { AssistantDocDownloadPhase::ready, doc.size(), doc.size(), path, std::nullopt });
        outcome.localPath = path;
    } catch (const DocCancelled&) {
        QFile::remove(files.partial);
        outcome.failure = AssistantDocDownloadFailure::unavailable;
    } catch (const AssistantDocDownloadException& e) {
        QFile::remove(files.partial);
        Log::w(kDocDownloadTag, u"download failed reason="_s + assistantDocDownloadFailureName(e.failure()));
        if (life)
            setSnapshotIfCurrent(
                key, generation, { AssistantDocDownloadPhase::failed, 0, doc.size(), std::nullopt, e.failure() });
        outcome.failure = e.failure();
    } catch (const std::exception& e) {
        QFile::remove(files.partial);
        Log::w(kDocDownloadTag, u"download failed err="_s + exceptionTypeName(e));
        if (life)
            setSnapshotIfCurrent(key, generation,
                { AssistantDocDownloadPhase::failed, 0, std::nullopt, std::nullopt,
                    AssistantDocDownloadFailure::storage });
        outcome.failure = AssistantDocDownloadFailure::storage;
    }
    lease.close();
    // Until this entry is removed, a new download of the same key is refused, even if this one was
    // cancelled.
    if (life && m_operations.value(key) == operation)
        m_operations.remove(key);
    co_return outcome;
}

// Each pass of the loop sends one request and either returns the finished file, throws, or moves
// on to the redirect target. The document is taken by reference, so the caller has to keep it
// alive until the task ends.
Task<QString> AssistantDocDownloadController::fetch(
    const AssistantDocFileV1& doc, quint64 generation, QString key, OperationPtr operation, Files files)
{
    const auto life = token();
    const auto transport = m_transport;
    QUrl address(doc.url(), QUrl::StrictMode);
    // The first request counts too, so at most kMaxRequests - 1 redirects can be followed to a
    // file.
    for (int request = 0; request < kMaxRequests; ++request) {
        if (operation->cancelled)
            throw DocCancelled {};
        requireTrusted(address);

        // File, hash, byte count and timer start anew for each request. The callbacks hold them by
        // reference, which works because the request is awaited within the same pass.
        std::optional<QFile> file;
        QCryptographicHash digest(QCryptographicHash::Sha256);
        qint64 received = 0;
        Timer stall;
        // Armed before the answer and again by every piece of it.
        const auto armStall = [this, life, &stall, operation] {
            stall.start(kStallTimeoutMs, [this, life, operation] {
                // Disposing aborted every request already.
                if (!life)
                    return;
                // Lets the code after the await report the stall as offline, whatever error the
                // abort itself produces.
                operation->stalled = true;
                // Not from inside the timer: the abort may end the request, and with it the timer.
                QMetaObject::invokeMethod(
                    this,
                    [operation] {
                        if (const auto abort = operation->abort)
                            abort();
                    },
                    Qt::QueuedConnection);
            });
        };
        armStall();
        AssistantDocTransport::HeadFn onHead = [&](const AssistantDocResponseHead& head) {
            armStall();
            // Only a 200 answer opens the partial file; other statuses are dealt with after the
            // await.
            if (head.status != 200)
                return;
            // A wrong length fails before anything is written. A missing one is accepted, since
            // the bytes are counted as they arrive.
            if (head.contentLength && *head.contentLength != doc.size())
                failDownload(AssistantDocDownloadFailure::integrity);
            if (doc.size() > AssistantDocFileV1::kMaxSize)
                failDownload(AssistantDocDownloadFailure::oversize);
            file.emplace(files.partial);
            if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate))
                failDownload(AssistantDocDownloadFailure::offline);
        };
        AssistantDocTransport::ChunkFn onChunk = [&](QByteArray chunk) {
            if (operation->cancelled)
                throw DocCancelled {};
            armStall();
            received += chunk.size();
            // Checked before writing, so the partial file never outgrows the stated size. With a
            // size of 1000 and 900 received, a piece of 200 makes 1100 and is refused unwritten.
            if (received > doc.size())
                failDownload(AssistantDocDownloadFailure::oversize);
            // Also catches data that arrives without an open file, and short writes, as on a full
            // disk.
            if (!file || file->write(chunk) != chunk.size())
                failDownload(AssistantDocDownloadFailure::offline);
            digest.addData(chunk);
            setSnapshotIfCurrent(key, generation,
                { AssistantDocDownloadPhase::downloading, received, doc.size(), std::nullopt, std::nullopt });
        };
        std::function<void(AssistantDocTransport::AbortFn)> setAbort
            = [operation](AssistantDocTransport::AbortFn abort) { operation->abort = std::move(abort); };

        AssistantDocResponseHead head;
        std::exception_ptr error;
        try {
            auto getting = transport->get(address, std::move(onHead), std::move(onChunk), std::move(setAbort));
            head = co_await std::move(getting);
        } catch (...) {
            // Held back rather than thrown on, because the timer, the abort function and the file
            // must be settled first.
            error = std::current_exception();
        }
        stall.cancel();
        operation->abort = {};
        // Closing writes out buffered data before the file is renamed.
        if (file)
            file->close();
        // The order matters: an aborted request may come back with an error of its own, so
        // cancellation and stall are checked before that error is passed on.
        if (!life || operation->cancelled)
            throw DocCancelled {};
        if (operation->stalled)
            failDownload(AssistantDocDownloadFailure::offline);
        if (error)
            std::rethrow_exception(error);

        if (head.status == 200) {
            // The count catches a body that ended early. toHex() gives lower case, so the expected
            // hash is lowered to match.
            if (!file || received != doc.size()
                || QString::fromLatin1(digest.result().toHex()) != doc.sha256().toLower())
                failDownload(AssistantDocDownloadFailure::integrity);
            // QFile::rename does not overwrite, so an older copy has to go first.
            if (QFile::exists(files.target) && !QFile::remove(files.target))
                failDownload(AssistantDocDownloadFailure::storage);
            if (!QFile::rename(files.partial, files.target))
                failDownload(AssistantDocDownloadFailure::storage);
            co_return files.target;
        }
        // A 503 is reported as offline, a 404 as unavailable.
        if (!isDocRedirect(head.status))
            failDownload(head.status >= 500 ? AssistantDocDownloadFailure::offline : AssistantDocDownloadFailure::unavailable);
        if (!head.location || head.location->isEmpty())
            failDownload(AssistantDocDownloadFailure::unavailable);
        const QUrl location(*head.location, QUrl::StrictMode);
        if (!location.isValid())
            failDownload(AssistantDocDownloadFailure::untrusted);
        // A relative location is resolved against the current address; the next pass checks the
        // result before using it.
        address = address.resolved(location);
    }
    // Reached when the last permitted request was answered with yet another redirect.
    failDownload(AssistantDocDownloadFailure::unavailable);
}

// Does nothing when no download is running. The entry in m_operations stays until the coroutine
// has ended.
void AssistantDocDownloadController::cancel(const AssistantDocFileV1& doc, const QString& conversationId)
{
    const QString key = scopeFor(doc, conversationId).key();
    const OperationPtr operation = m_operations.value(key);
    if (!operation)
        return;
    abortOperation(operation);
    // Raised before the idle snapshot is set, so late progress cannot replace it.
    ++m_generations[key];
    setSnapshot(key, AssistantDocDownloadSnapshot::idle());
}

void AssistantDocDownloadController::discard(const AssistantDocFileV1& doc, const QString& conversationId)
{
    const QString key = scopeFor(doc, conversationId).key();
    if (const auto path = m_snapshots.value(key).localPath)
        deleteManagedQuietly(*path);
    ++m_generations[key];
    setSnapshot(key, AssistantDocDownloadSnapshot::idle());
}

// Points the snapshot at the copy the user saved and deletes the temporary one, unless both are
// the same path. If the saved copy lies outside the temporary root, a later discard leaves it in
// place.
void AssistantDocDownloadController::adoptSavedCopy(
    const AssistantDocFileV1& doc, const QString& conversationId, const QString& path)
{
    const QString key = scopeFor(doc, conversationId).key();
    if (const auto old = m_snapshots.value(key).localPath; old && *old != path)
        deleteManagedQuietly(*old);
    setSnapshot(key, { AssistantDocDownloadPhase::ready, doc.size(), doc.size(), path, std::nullopt });
}

Task<> AssistantDocDownloadController::bindingChanged()
{
    for (const OperationPtr& operation : std::as_const(m_operations))
        abortOperation(operation);
    // Raised before the snapshots are cleared, as their keys are the list to walk. A running
    // download set a snapshot when it started, so its key is among them.
    for (const QString& key : m_snapshots.keys())
        ++m_generations[key];
    m_snapshots.clear();
    purgeTemporaryRoot();
    if (!m_disposed)
        notifyChanged();
    co_return;
}

// Works once; further calls, such as the one from the destructor, return at once.
void AssistantDocDownloadController::dispose()
{
    if (m_disposed)
        return;
    // Set first, so that nothing set off by the aborts below sends a notification.
    m_disposed = true;
    // Walks a copy, because a download that ends during its abort may change m_operations.
    const auto operations = m_operations;
    m_operations.clear();
    for (const OperationPtr& operation : operations)
        abortOperation(operation);
    m_transport->close();
    purgeTemporaryRoot();
    ControllerBase::dispose();
}

} // namespace pelican
