/*
 * Keeps a list of audio drafts in memory and mirrors it to a JSON index beside the audio files. A
 * draft enters through prepare() or load(); send() takes it through preparation, upload and
 * registration, storing the index after each step so that a retry goes on from the last one
 * finished. Index writes pass through one serial queue, so an earlier snapshot does not overwrite
 * a later one. The index is read and written on worker threads with copied values, while the list
 * itself changes on the UI thread. load() creates the directory, so it belongs before the other
 * calls.
 */
#include "scribe/scribe_queue.h"

#include "core/clock.h"
#include "core/json_file.h"
#include "core/json_read.h"
#include "core/worker_pool.h"
#include "media/files/im_file_types.h"
#include "scribe/scribe_client.h"
#include "scribe/scribe_duration_probe.h"
#include "scribe/scribe_exception.h"
#include "scribe/scribe_readers.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

using namespace Qt::Literals::StringLiterals;

namespace pelican {

namespace {

QString queueExtensionOf(const QString& path) { return imFileExtension(fileNameOfPath(path)); }

Json queueOptionalText(const std::optional<QString>& text)
{
    return text ? json::fromQString(*text) : Json();
}

// The index does not hold staging, uploading, progress or message, so a loaded draft starts with
// their defaults.
ScribeDraftPtr queueDraftFromJson(const Json& element)
{
    const Json object = element.is_object() ? element : Json::object();
    auto draft = std::make_shared<ScribeDraft>();
    draft->key = json::requireString(object, "key");
    draft->path = json::requireString(object, "path");
    draft->title = json::requireString(object, "title");
    draft->meetingId = json::optionalInt(object, "meetingId");
    draft->durationSec = object.contains("durationSec") ? scribeInt(object.at("durationSec")) : 0;
    draft->docId = json::optionalString(object, "docId");
    draft->recording = json::boolOr(object, "recording");
    draft->needsPreparation = json::boolOr(object, "needsPreparation");
    draft->originalPath = json::optionalString(object, "originalPath");
    return draft;
}

// Absent optional values are written as null, so every object has the same nine keys. A new stored
// field has to be added both here and in queueDraftFromJson.
Json queueDraftToJson(const ScribeDraft& draft)
{
    Json object = Json::object();
    object["key"] = json::fromQString(draft.key);
    object["path"] = json::fromQString(draft.path);
    object["title"] = json::fromQString(draft.title);
    object["meetingId"] = draft.meetingId ? Json(*draft.meetingId) : Json();
    object["durationSec"] = draft.durationSec;
    object["docId"] = queueOptionalText(draft.docId);
    object["recording"] = draft.recording;
    object["needsPreparation"] = draft.needsPreparation;
    object["originalPath"] = queueOptionalText(draft.originalPath);
    return object;
}

// The results are ignored: by now the stored index no longer names these files, so one that cannot
// be removed is only left over on disk.
void queueDeleteFiles(const ScribeDraft& draft)
{
    QFile::remove(draft.path);
    if (draft.originalPath)
        QFile::remove(*draft.originalPath);
}

QString queueCleanDir(const QString& path) { return QDir::cleanPath(QDir(path).absolutePath()); }

} // namespace

ScribeQueue::ScribeQueue(ScribeClient* client, QString supportDir, ScribeUploadFunction upload,
    ScribePrepareFunction prepare, QObject* parent)
    : ChangeNotifier(parent)
    , m_client(client)
    , m_upload(std::move(upload))
    , m_prepare(std::move(prepare))
{
    const QByteArray digest = QCryptographicHash::hash(
        (client->gateway().toString() + u'|' + client->sub()).toUtf8(), QCryptographicHash::Sha256);
    while (supportDir.endsWith(u'/') || supportDir.endsWith(u'\\'))
        supportDir.chop(1);
    m_dir = supportDir + u"/scribe/"_s + QString::fromLatin1(digest.toHex());
}

ScribeQueue::~ScribeQueue() = default;

QString ScribeQueue::indexPath() const { return m_dir + u"/queue.json"_s; }

SharedFuture<> ScribeQueue::inFlight() const
{
    if (m_inFlight)
        return m_inFlight->future();
    Completer<> done;
    done.complete();
    return done.future();
}

bool ScribeQueue::inQueueDirectory(const QString& path) const
{
    const QFileInfo info(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    // Only the direct parent counts: with m_dir "/q", "/q/a.m4a" passes, while "/q/sub/a.m4a" and
    // "/q/../a.m4a" do not, the last because cleaning turns it into "/a.m4a".
    return QDir::cleanPath(info.absolutePath()) == queueCleanDir(m_dir);
}

Json ScribeQueue::indexDocument() const
{
    Json list = Json::array();
    for (const auto& draft : m_drafts)
        list.push_back(queueDraftToJson(*draft));
    return list;
}

Task<> ScribeQueue::save()
{
    // The snapshot is taken now; the writes run on a worker one after another, in call order.
    const Json index = indexDocument();
    // Path and index are captured by value, so the write does not need the queue object or the
    // live list, which may change before its turn comes.
    auto writing = m_writes.run<void>([path = indexPath(), index]() -> Task<> {
        QFuture<bool> written = QtConcurrent::run(
            workerPool(), [path, index] { return writeJsonFileAtomic(path, index); });
        if (!co_await written)
            throw StateError(u"scribe queue index not written"_s);
    });
    co_await std::move(writing);
}

void ScribeQueue::notify() { notifyChanged(); }

Task<> ScribeQueue::load()
{
    const QPointer<ScribeQueue> self(this);
    QFuture<std::optional<JsonFileRead>> reading
        = QtConcurrent::run(workerPool(), [dir = m_dir, path = indexPath()] {
              return QDir().mkpath(dir)
                  ? std::optional(readJsonFile(path, kMaxIndexBytes, JsonFileType::Array))
                  : std::nullopt;
          });
    const std::optional<JsonFileRead> found = co_await reading;
    if (!self)
        co_return;
    if (!found)
        throw StateError(u"scribe queue directory not created"_s);
    const JsonFileRead& read = *found;
    switch (read.status) {
    case JsonFileRead::Status::TooLarge:
        throw FormatError(u"scribe queue index too large"_s);
    case JsonFileRead::Status::Unreadable:
        throw StateError(u"scribe queue index unreadable"_s);
    case JsonFileRead::Status::NotJson:
        throw FormatError(u"invalid JSON"_s);
    case JsonFileRead::Status::WrongType:
        throw FormatError(u"scribe queue index: expected array"_s);
    case JsonFileRead::Status::Missing:
    case JsonFileRead::Status::Ok:
        break;
    }
    if (read.ok()) {
        // The whole index is parsed into a local list first, so an element that throws leaves
        // m_drafts as it was.
        QList<ScribeDraftPtr> drafts;
        for (const Json& element : read.document)
            drafts.append(queueDraftFromJson(element));
        m_drafts.clear();
        for (auto& draft : drafts) {
            // Files elsewhere are not ours to upload or delete: drop the entry, keep the files.
            if (!inQueueDirectory(draft->path)
                || (draft->originalPath && !inQueueDirectory(*draft->originalPath)))
                continue;
            if (draft->recording) {
                draft->recording = false;
                draft->message = u"上次录音意外中断，文件已保留；请试听后上传"_s;
            }
            m_drafts.append(draft);
        }
        // Makes the dropped entries and cleared recording flags permanent. The notice itself is
        // not stored, so a later load no longer shows it.
        auto written = save();
        co_await std::move(written);
    }
    if (self)
        notify();
}

Task<ScribeDraftPtr> ScribeQueue::prepare(
    QString title, std::optional<qint64> meetingId, ScribeDraftOptions options)
{
    m_client->requireActive();
    auto draft = std::make_shared<ScribeDraft>();
    qint64 key = clock().nowMicros();
    // Two drafts made within one microsecond would share a file.
    for (const auto& other : std::as_const(m_drafts)) {
        if (other->key == QString::number(key))
            ++key;
    }
    draft->key = QString::number(key);
    draft->title = std::move(title);
    draft->path = m_dir + u'/' + draft->key + u'.' + options.extension;
    draft->meetingId = meetingId;
    draft->needsPreparation = options.needsPreparation;
    draft->recording = options.recording;
    draft->staging = options.staging;
    // Added before save(), because the snapshot is taken from m_drafts; the catch below takes it
    // out again, so a draft whose entry was not stored does not stay in the list.
    m_drafts.append(draft);
    const QPointer<ScribeQueue> self(this);
    try {
        auto written = save();
        co_await std::move(written);
    } catch (...) {
        if (self)
            m_drafts.removeAll(draft);
        throw;
    }
    if (self)
        notify();
    co_return draft;
}

Task<std::optional<qint64>> ScribeQueue::send(ScribeDraftPtr draft)
{
    m_client->requireActive();
    // A draft still being recorded or copied in has an unfinished file. The membership test stops
    // a draft that was already sent or discarded but is still held by pointer elsewhere.
    if (isDisposed() || isSending() || !draft || draft->recording || draft->staging
        || !m_drafts.contains(draft))
        co_return std::nullopt;
    // Set before the first co_await, so that a second send() sees isSending() and returns at once.
    m_inFlight.emplace();
    draft->uploading = true;
    draft->message.reset();
    notify();
    std::optional<qint64> recordId;
    try {
        if (draft->needsPreparation) {
            auto prepared = m_prepare(draft->path);
            const ScribePreparedAudio audio = co_await std::move(prepared);
            // A changed path means the upload uses another file: the source is kept as
            // originalPath so that both are deleted with the draft. Without this the source would
            // stay on disk with no entry naming it.
            if (audio.path != draft->path) {
                draft->originalPath = draft->path;
                draft->path = audio.path;
            }
            draft->durationSec = audio.durationSec;
            draft->needsPreparation = false;
            auto written = save();
            co_await std::move(written);
        }
        // A stored docId means an earlier try got past the upload, so this one goes straight to
        // registration.
        if (!draft->docId) {
            const QFileInfo file(draft->path);
            // Both limits are inclusive: 128 bytes and 104857600 bytes pass, 127 and 104857601 do
            // not. A missing file is reported like one that is too short.
            if (!file.exists() || file.size() < kMinUploadBytes)
                throw ScribeException(u"录音文件不完整，请保留文件并重新选择音频"_s);
            if (file.size() > kMaxUploadBytes)
                throw ScribeException(u"音频超过 100 MB，请分段后上传"_s);
            std::function<void(double)> onProgress = [this, draft](double progress) {
                draft->progress = progress;
                notify();
            };
            auto uploaded = m_upload(draft->path, contentTypeFor(draft->path), std::move(onProgress));
            const QString docId = co_await std::move(uploaded);
            draft->docId = docId;
            // Stored before the gateway is called, so a failed registration or a restart does not
            // cost a second upload.
            auto written = save();
            co_await std::move(written);
        }
        m_client->requireActive();
        Json params = Json::object();
        params["docId"] = json::fromQString(*draft->docId);
        params["title"] = json::fromQString(draft->title);
        params["durationSec"] = draft->durationSec;
        if (draft->meetingId)
            params["meetingRecordId"] = *draft->meetingId;
        auto called = m_client->call(u"upload"_s, std::move(params));
        const Json data = co_await std::move(called);
        const qint64 id = scribeInt(data.contains("id") ? data.at("id") : Json());
        auto removed = removeAndSave(draft);
        co_await std::move(removed);
        // Set last: if registration or the index write fails, the answer stays empty and the draft
        // is still listed with its docId.
        recordId = id;
    } catch (const ScribeException& e) {
        draft->message = e.message();
    } catch (...) {
        draft->message = u"上传未完成，录音已保留，可重试"_s;
    }
    finishSend(draft);
    co_return recordId;
}

void ScribeQueue::finishSend(const ScribeDraftPtr& draft)
{
    // A moved-from optional still counts as filled, so the reset is what makes isSending() false.
    // Listeners are told before the completer ends, so whoever waits on inFlight() resumes with
    // the draft already idle.
    std::optional<Completer<>> done = std::move(m_inFlight);
    m_inFlight.reset();
    draft->uploading = false;
    notify();
    if (done)
        done->complete();
}

Task<> ScribeQueue::discard(ScribeDraftPtr draft)
{
    if (!draft || draft->uploading || draft->recording || !m_drafts.contains(draft))
        co_return;
    const QPointer<ScribeQueue> self(this);
    auto removed = removeAndSave(draft);
    co_await std::move(removed);
    if (self)
        notify();
}

Task<> ScribeQueue::removeAndSave(ScribeDraftPtr draft)
{
    m_drafts.removeAll(draft);
    const QPointer<ScribeQueue> self(this);
    try {
        // The index is stored before the files go. The other order could leave, after a crash
        // between the steps, an entry whose audio is gone.
        auto written = save();
        co_await std::move(written);
    } catch (...) {
        // Not stored as gone: it stays, at the end of the list.
        if (self)
            m_drafts.append(draft);
        throw;
    }
    QFuture<void> deleting
        = QtConcurrent::run(workerPool(), [gone = *draft] { queueDeleteFiles(gone); });
    co_await deleting;
}

void ScribeQueue::dispose()
{
    ChangeNotifier::dispose();
    disconnect(this, &ChangeNotifier::changed, nullptr, nullptr);
}

QString ScribeQueue::contentTypeFor(const QString& path)
{
    const QString extension = queueExtensionOf(path);
    if (extension == u"mp3"_s)
        return u"audio/mpeg"_s;
    if (extension == u"wav"_s)
        return u"audio/wav"_s;
    if (extension == u"aac"_s)
        return u"audio/aac"_s;
    if (extension == u"amr"_s)
        return u"audio/amr"_s;
    if (extension == u"flac"_s)
        return u"audio/flac"_s;
    // The default covers m4a and any extension not listed above, including none.
    return u"audio/mp4"_s;
}

Task<ScribePreparedAudio> prepareScribeAudio(QString path, std::shared_ptr<ScribeDurationProbe> probe)
{
    const QString extension = queueExtensionOf(path);
    if (extension != u"m4a"_s && extension != u"mp3"_s)
        throw ScribeException(u"请先将此音频转换为 m4a 或 mp3，再导入"_s);
    auto probed = probe->durationMicros(path);
    const qint64 micros = co_await std::move(probed);
    // Integer division drops the fraction: 1999999 microseconds give 1 second. The path comes back
    // unchanged, so send() sets no originalPath.
    co_return ScribePreparedAudio { micros / 1000000, path };
}

} // namespace pelican
