#pragma once

#include "core/change_notifier.h"
#include "core/completer.h"
#include "core/json.h"
#include "core/serial_queue.h"
#include "core/task.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace pelican {

class ScribeClient;
class ScribeDurationProbe;

/// One queued meeting recording. Screens, the recorder and the queue share it by pointer; the
/// queue changes it only on the UI thread and notifies.
struct ScribeDraft {
    /// Microseconds since the epoch when it was made, in decimal; unique within a queue.
    QString key;
    QString title;
    /// The audio file, directly inside the queue directory.
    QString path;
    /// The file the audio was prepared from, deleted together with `path`.
    std::optional<QString> originalPath;
    bool needsPreparation = false;
    /// An imported file is still being copied in (not stored).
    bool staging = false;
    std::optional<qint64> meetingId;
    qint64 durationSec = 0;
    /// Set once the audio is on the document service: it is never uploaded again.
    std::optional<QString> docId;
    /// The last failure or notice to show (not stored).
    std::optional<QString> message;
    bool recording = false;
    /// Not stored.
    bool uploading = false;
    /// 0 to 1 while uploading (not stored).
    double progress = 0;
};

using ScribeDraftPtr = std::shared_ptr<ScribeDraft>;

/// What preparing an imported file gives: its length and the file to upload.
struct ScribePreparedAudio {
    qint64 durationSec = 0;
    QString path;
};

/// Prepares an imported file for upload (`prepareScribeAudio`).
using ScribePrepareFunction = std::function<Task<ScribePreparedAudio>(QString path)>;
/// Uploads a file to the document service and answers its document id; reports progress from
/// 0 to 1.
using ScribeUploadFunction = std::function<Task<QString>(
    QString path, QString contentType, std::function<void(double)> onProgress)>;

/// Named settings of `ScribeQueue::prepare`.
struct ScribeDraftOptions {
    QString extension = QStringLiteral("m4a");
    bool needsPreparation = false;
    bool recording = false;
    bool staging = false;
};

/// The persistent upload queue of one principal on one gateway: audio files and the index
/// "queue.json" in "<support>/scribe/<sha256 of gateway|sub>". A draft leaves it only after the
/// gateway confirmed its record, or by `discard`. One send at a time. UI thread only.
class ScribeQueue : public ChangeNotifier {
    Q_OBJECT
public:
    static constexpr qint64 kMinUploadBytes = 128;
    static constexpr qint64 kMaxUploadBytes = 104857600;
    /// Largest index read; a larger one fails the load.
    static constexpr qint64 kMaxIndexBytes = 4 * 1024 * 1024;

    /// Computes the directory from the client's gateway and subject; touches no disk.
    ScribeQueue(ScribeClient* client, QString supportDir, ScribeUploadFunction upload,
        ScribePrepareFunction prepare, QObject* parent = nullptr);
    ~ScribeQueue() override;

    ScribeClient* client() const { return m_client; }
    const QString& directory() const { return m_dir; }
    QString indexPath() const;
    const QList<ScribeDraftPtr>& drafts() const { return m_drafts; }
    bool isSending() const { return m_inFlight.has_value(); }
    /// Ends when the running send ends; finished when none runs.
    SharedFuture<> inFlight() const;

    /// Creates the directory and reads the index, dropping drafts whose files lie elsewhere and
    /// recovering drafts cut off while recording. Throws for an unreadable index (left as it is).
    Task<> load();
    /// Adds a new draft and stores the index.
    Task<ScribeDraftPtr> prepare(
        QString title, std::optional<qint64> meetingId, ScribeDraftOptions options = {});
    /// Uploads one draft and registers it with the gateway; answers the record id, or none when
    /// it was not sent or failed (the failure text is then in `draft->message`). Throws only the
    /// client's session failure, before doing anything.
    Task<std::optional<qint64>> send(ScribeDraftPtr draft);
    /// Removes a draft that is neither uploading nor recording, with its files.
    Task<> discard(ScribeDraftPtr draft);
    /// Stores the index as it is now, after every earlier write.
    Task<> save();
    /// Tells the listeners that a draft changed (unless disposed).
    void notify();
    void dispose() override;

    /// The upload content type of `path` by its extension.
    static QString contentTypeFor(const QString& path);

private:
    bool inQueueDirectory(const QString& path) const;
    Json indexDocument() const;
    void finishSend(const ScribeDraftPtr& draft);
    /// Takes the draft out, stores the index and deletes its files; puts it back when the write
    /// fails.
    Task<> removeAndSave(ScribeDraftPtr draft);

    ScribeClient* m_client;
    QString m_dir;
    ScribeUploadFunction m_upload;
    ScribePrepareFunction m_prepare;
    QList<ScribeDraftPtr> m_drafts;
    /// Set while a send runs; completed when it ends.
    std::optional<Completer<>> m_inFlight;
    /// The index writes, one after another on a worker.
    SerialQueue m_writes;
};

/// The preparation of imported files on this platform: only "m4a" and "mp3" are accepted
/// (`ScribeException` "请先将此音频转换为 m4a 或 mp3，再导入"); answers the duration `probe` reports,
/// in whole seconds, and the same path.
Task<ScribePreparedAudio> prepareScribeAudio(QString path, std::shared_ptr<ScribeDurationProbe> probe);

} // namespace pelican
