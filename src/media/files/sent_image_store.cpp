/*
 * Keeps copies of sent images in one folder per device and session, each with an index of records,
 * and pairs those records with transcript messages. save, updateStatus, cleanup and clearAll queue
 * their disk work on m_chain, so one read-change-write of an index ends before the next begins,
 * while load and readImage go straight to the disk. The queued steps look at m_closed again when
 * their turn comes, because clearAll may have closed the store while they waited. The matching
 * touches no disk and gets its image bytes from the caller's lookup.
 */
#include "media/files/sent_image_store.h"

#include "core/clock.h"
#include "core/errors.h"
#include "core/file_system_error.h"
#include "core/files.h"
#include "core/json_file.h"
#include "core/json_read.h"
#include "core/platform_paths.h"
#include "core/safe_segment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace pelican {

namespace {

const QString kSentIndexName = QStringLiteral("index.json");
const QString kSentConfirmed = QStringLiteral("confirmed");
// Holds no blank, so an occurrence lies wholly inside one run of non-blanks; findStagedPaths
// relies on that.
constexpr QStringView kStagedLiteral = u".compass/paste/attach-";

// The blanks of "\s" in the pattern the staged paths were first matched with.
bool stagedIsBlank(QChar c) { return c.isSpace() || c == QChar(0xFEFF); }

bool stagedIsDigit(QChar c) { return c >= u'0' && c <= u'9'; }

// ASCII only. isPlainFileName uses this too, so widening it would also let more names reach the
// disk.
bool stagedIsWord(QChar c)
{
    return stagedIsDigit(c) || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_';
}

// Where "\d+-\d+\.\w+" after the literal at `at` ends, or -1.
qsizetype stagedTailEnd(QStringView text, qsizetype at)
{
    // The caller has already found the literal at `at`. With "17-0.png," behind it, the end falls
    // after the "g" and the comma stays outside.
    qsizetype i = at + kStagedLiteral.size();
    const qsizetype n = text.size();
    // Moves `i` over the accepted characters and answers whether there was at least one, as "+"
    // demands.
    const auto run = [&](bool (*accept)(QChar)) {
        const qsizetype from = i;
        while (i < n && accept(text[i]))
            ++i;
        return i > from;
    };
    if (!run(stagedIsDigit) || i >= n || text[i] != u'-')
        return -1;
    ++i;
    if (!run(stagedIsDigit) || i >= n || text[i] != u'.')
        return -1;
    ++i;
    if (!run(stagedIsWord))
        return -1;
    return i;
}

// Turns each line break or tab into one blank and trims the ends. Blanks inside keep their number,
// so "a\r\nb" becomes "a", two blanks, "b".
QString sentNormalise(const QString& text)
{
    QString out = text;
    for (auto& c : out) {
        if (c == u'\r' || c == u'\n' || c == u'\t')
            c = u' ';
    }
    return out.trimmed();
}

// "ts", "corrId" and "files" must be there with the right type; "sentText" and "status" may be
// absent or null, and a record without a status keeps the default "sending".
std::optional<SentImageRecord> sentRecordFromJson(const Json& value)
{
    if (!value.is_object())
        return std::nullopt;
    SentImageRecord record;
    const auto ts = value.find("ts");
    if (ts == value.end() || !ts->is_number())
        return std::nullopt;
    const auto seconds = json::truncatedInteger(*ts);
    if (!seconds)
        return std::nullopt;
    record.ts = *seconds;
    const auto corr = value.find("corrId");
    if (corr == value.end() || !corr->is_string())
        return std::nullopt;
    record.corrId = json::stringText(*corr);
    // False only for a value of the wrong type; an absent or null one leaves `into` as it was.
    const auto optionalText = [&](const char* key, QString& into) {
        const auto it = value.find(key);
        if (it == value.end() || it->is_null())
            return true;
        if (!it->is_string())
            return false;
        into = json::stringText(*it);
        return true;
    };
    record.sentText.clear();
    if (!optionalText("sentText", record.sentText) || !optionalText("status", record.status))
        return std::nullopt;
    const auto files = value.find("files");
    if (files == value.end() || !files->is_array())
        return std::nullopt;
    for (const auto& file : *files) {
        if (!file.is_string())
            return std::nullopt;
        auto name = json::stringText(file);
        // A name from disk never leads out of the session folder.
        if (!SentImageStore::isPlainFileName(name))
            return std::nullopt;
        record.files.append(std::move(name));
    }
    return record;
}

// The records of an index, or none when anything about it is wrong.
std::optional<QList<SentImageRecord>> sentReadIndex(const QString& path)
{
    const auto read = readJsonFile(path, SentImageStore::kMaxIndexBytes, JsonFileType::Array);
    if (!read.ok())
        return std::nullopt;
    // One bad record rejects the whole index. None differs from an empty list, and cleanupNow
    // depends on that difference.
    QList<SentImageRecord> out;
    out.reserve(qsizetype(read.document.size()));
    for (const auto& item : read.document) {
        auto record = sentRecordFromJson(item);
        if (!record)
            return std::nullopt;
        out.append(std::move(*record));
    }
    return out;
}

// A file already gone counts as deleted, so a cleanup that stopped halfway can be repeated.
void sentRemoveIfPresent(const QString& path)
{
    if (QFileInfo::exists(path) && !QFile::remove(path))
        throw FileSystemError(QStringLiteral("could not delete a sent image"));
}

} // namespace

Json SentImageRecord::toJson() const
{
    Json list = Json::array();
    for (const auto& file : files)
        list.push_back(json::fromQString(file));
    Json out = Json::object();
    out["ts"] = ts;
    out["corrId"] = json::fromQString(corrId);
    out["sentText"] = json::fromQString(sentText);
    out["files"] = std::move(list);
    out["status"] = json::fromQString(status);
    return out;
}

SentImageRecord SentImageRecord::withStatus(QString newStatus) const
{
    auto copy = *this;
    copy.status = std::move(newStatus);
    return copy;
}

// Counts complete staged paths and notes where the first begins. In "look
// /u/.compass/paste/attach-17-0.png" the path starts at 5, with "look" and a blank before it, and
// the count is 1.
StagedPathMatches findStagedPaths(QStringView text)
{
    StagedPathMatches out;
    out.firstStart = text.size();
    qsizetype pos = 0;
    const qsizetype n = text.size();
    while (pos < n) {
        const qsizetype at = text.indexOf(kStagedLiteral, pos);
        if (at < 0)
            break;
        // The greedy "\S*" starts the match at the first non-blank after the last match and
        // ends it at the last complete path of the same run of non-blanks.
        qsizetype start = at;
        // Stops at `pos` so that a match never reaches back into the one before it.
        while (start > pos && !stagedIsBlank(text[start - 1]))
            --start;
        qsizetype runEnd = at;
        while (runEnd < n && !stagedIsBlank(text[runEnd]))
            ++runEnd;
        qsizetype lastEnd = -1;
        // Tries each occurrence in the run and keeps the last complete one, so two paths joined by
        // a comma without a blank count as one match.
        for (qsizetype k = at; k >= 0 && k < runEnd; k = text.indexOf(kStagedLiteral, k + 1)) {
            const qsizetype end = stagedTailEnd(text, k);
            if (end >= 0)
                lastEnd = end;
        }
        if (lastEnd < 0) {
            // The whole run was tried without a complete path, so the search goes on behind it.
            pos = runEnd;
            continue;
        }
        if (out.count == 0)
            out.firstStart = start;
        ++out.count;
        pos = lastEnd;
    }
    return out;
}

// Goes through the messages in order and lets each user message claim at most one record, by
// number of images and text. Messages of other roles pass through unchanged.
AugmentResult augmentTranscript(const QList<TranscriptMessage>& messages,
    const QList<SentImageRecord>& records,
    const std::function<std::optional<QByteArray>(const QString&)>& lookup)
{
    AugmentResult out;
    if (records.isEmpty()) {
        out.messages = messages;
        return out;
    }
    auto sorted = records;
    // `ts` is in whole seconds, so batches saved within one second tie; the stable sort leaves
    // them in the order given.
    std::stable_sort(sorted.begin(), sorted.end(),
        [](const SentImageRecord& a, const SentImageRecord& b) { return a.ts < b.ts; });
    // Runs parallel to `sorted`: the same position means the same record.
    QList<QString> normalised;
    normalised.reserve(sorted.size());
    for (const auto& record : sorted)
        normalised.append(sentNormalise(record.sentText));
    QList<bool> used(sorted.size(), false);
    // Claims the oldest free record that fits and answers its position, or -1. With two records
    // "hi" of one file each, saved at 10 and 20, the first matching message takes 10 and the
    // second takes 20.
    const auto take = [&](qsizetype files, const QString& text) -> qsizetype {
        for (qsizetype i = 0; i < sorted.size(); ++i) {
            if (used[i] || sorted[i].files.size() != files || normalised[i] != text)
                continue;
            used[i] = true;
            if (sorted[i].status != kSentConfirmed)
                out.confirmed.append(sorted[i].corrId);
            return i;
        }
        return -1;
    };
    out.messages.reserve(messages.size());
    for (const auto& message : messages) {
        if (message.role != QLatin1String("user")) {
            out.messages.append(message);
            continue;
        }
        // This message already has its images, so none are added. Its record is still claimed,
        // which keeps it out of `unmatched` and away from a later message with the same text.
        if (!message.images.isEmpty()
            && take(message.images.size(), sentNormalise(message.text)) >= 0) {
            out.messages.append(message);
            continue;
        }
        const auto staged = findStagedPaths(message.text);
        if (staged.count == 0) {
            out.messages.append(message);
            continue;
        }
        const auto prefix = message.text.left(staged.firstStart).trimmed();
        const auto found = take(staged.count, prefix);
        if (found < 0) {
            out.messages.append(message);
            continue;
        }
        auto copy = message;
        // A file the lookup has no bytes for is passed over; the record stays claimed all the
        // same. The message text keeps its staged paths.
        for (const auto& file : sorted[found].files) {
            if (auto bytes = lookup ? lookup(file) : std::nullopt)
                copy.images.append(std::move(*bytes));
        }
        out.messages.append(std::move(copy));
    }
    // Confirmed records that matched nothing are left out without a report.
    for (qsizetype i = 0; i < sorted.size(); ++i) {
        if (!used[i] && sorted[i].status != kSentConfirmed)
            out.unmatched.append(sorted[i]);
    }
    return out;
}

SentImageStore::SentImageStore(PrincipalCacheNamespace cacheNamespace, QString baseDirectory)
    : m_namespace(std::move(cacheNamespace))
    , m_base(std::move(baseDirectory))
{
}

std::unique_ptr<SentImageStore> SentImageStore::open(const PrincipalCacheNamespace& cacheNamespace)
{
    return std::make_unique<SentImageStore>(cacheNamespace, PlatformPaths::documentsDir());
}

QString SentImageStore::rootPath() const
{
    return m_namespace.directoryPathUnder(m_base) + QStringLiteral("/sent_images");
}

// cleanupNow walks exactly these two levels, device and then session, so a change of layout must
// be made in both places.
QString SentImageStore::sessionPath(const QString& deviceId, const QString& sessionId) const
{
    return rootPath() + u'/' + safeSegment(deviceId) + u'/' + safeSegment(sessionId);
}

// "17-0.png" passes and "a/b.png" fails on the slash. Only ASCII passes, so 255 characters are
// also 255 bytes. Names are checked here on saving, on reading an index and on reading an image.
bool SentImageStore::isPlainFileName(const QString& name)
{
    if (name.isEmpty() || name.size() > 255 || name == QLatin1String(".")
        || name == QLatin1String(".."))
        return false;
    return std::all_of(name.begin(), name.end(),
        [](QChar c) { return stagedIsWord(c) || c == u'.' || c == u'-'; });
}

QList<SentImageRecord> SentImageStore::readRecords(const QString& indexPath) const
{
    if (!QFileInfo::exists(indexPath))
        return {};
    return sentReadIndex(indexPath).value_or(QList<SentImageRecord> {});
}

void SentImageStore::writeRecords(const QString& indexPath, const QList<SentImageRecord>& records)
{
    Json list = Json::array();
    for (const auto& record : records)
        list.push_back(record.toJson());
    // Through a temporary file: a cut write must not take the earlier records with it.
    if (!writeJsonFileAtomic(indexPath, list))
        throw FileSystemError(QStringLiteral("could not write the sent image index"));
}

Task<SentImageRecord> SentImageStore::save(QString corrId, QString deviceId,
    QList<PendingImage> images, QString sentText, QString sessionId, QString status)
{
    SentImageRecord record;
    // Microseconds to whole seconds, the unit of `ts` and of the cutoff in cleanupNow.
    record.ts = clock().nowMicros() / 1000000;
    record.corrId = std::move(corrId);
    record.sentText = std::move(sentText);
    // All names are checked before anything is queued, so one bad name throws with no file
    // written, even when the store is closed.
    for (const auto& image : images) {
        if (!isPlainFileName(image.fileName))
            throw ArgumentError(QStringLiteral("images"), QStringLiteral("not a plain file name"));
        record.files.append(image.fileName);
    }
    record.status = std::move(status);
    if (m_closed)
        co_return record;
    // The paths and data are captured by value, and saveNow takes its own copies, so its frame
    // does not lean on the caller's arguments. The record is copied because it is also the answer.
    auto writing = m_chain.run<void>(
        [this, record, images = std::move(images), dir = sessionPath(deviceId, sessionId)] {
            return saveNow(dir, record, images);
        });
    co_await std::move(writing);
    co_return record;
}

Task<> SentImageStore::saveNow(QString dir, SentImageRecord record, QList<PendingImage> images)
{
    if (m_closed)
        co_return;
    if (!QDir().mkpath(dir))
        throw FileSystemError(QStringLiteral("could not create the sent image folder"));
    // Images first, index last: when an image cannot be written, the index gains no record that
    // names it.
    for (const auto& image : images) {
        if (!writeFileDirect(dir + u'/' + image.fileName, image.bytes))
            throw FileSystemError(QStringLiteral("could not write a sent image"));
    }
    const auto indexPath = dir + u'/' + kSentIndexName;
    auto records = readRecords(indexPath);
    records.append(std::move(record));
    writeRecords(indexPath, records);
}

Task<QList<SentImageRecord>> SentImageStore::load(QString deviceId, QString sessionId) const
{
    if (m_closed)
        co_return {};
    // Read beside the queue: a change still waiting there does not show yet.
    co_return readRecords(sessionPath(deviceId, sessionId) + u'/' + kSentIndexName);
}

Task<> SentImageStore::updateStatus(
    QString deviceId, QString sessionId, QString corrId, QString status)
{
    auto updating = m_chain.run<void>(
        [this, indexPath = sessionPath(deviceId, sessionId) + u'/' + kSentIndexName,
            corrId = std::move(corrId),
            status = std::move(status)] { return updateNow(indexPath, corrId, status); });
    co_await std::move(updating);
}

// Changes every record with this corr id, and writes the index only when a status really differs.
// An unknown id or a repeated status costs a read and no write.
Task<> SentImageStore::updateNow(QString indexPath, QString corrId, QString status)
{
    // updateStatus does not look at m_closed itself, so this check alone keeps a call made after
    // clearAll from writing.
    if (m_closed)
        co_return;
    auto records = readRecords(indexPath);
    bool changed = false;
    for (auto& record : records) {
        if (record.corrId == corrId && record.status != status) {
            record.status = status;
            changed = true;
        }
    }
    if (changed)
        writeRecords(indexPath, records);
}

Task<std::optional<QByteArray>> SentImageStore::readImage(
    QString deviceId, QString sessionId, QString fileName) const
{
    // The name is checked before it becomes part of a path, so "../index.json" answers none.
    if (m_closed || !isPlainFileName(fileName))
        co_return std::nullopt;
    co_return readFileIfPresent(sessionPath(deviceId, sessionId) + u'/' + fileName);
}

Task<int> SentImageStore::cleanup()
{
    if (m_closed)
        co_return 0;
    auto cleaning = m_chain.run<int>([this] { return cleanupNow(); });
    co_return co_await std::move(cleaning);
}

Task<int> SentImageStore::cleanupNow()
{
    if (m_closed)
        co_return 0;
    const QDir root(rootPath());
    if (!root.exists())
        co_return 0;
    // At 1700000000 the cutoff is 1698790400: a record of exactly that second stays, one a second
    // older goes.
    const qint64 cutoff = clock().nowMicros() / 1000000 - kRetentionSeconds;
    int dropped = 0;
    // Linked folders are not entered, so the walk does not delete through a link to somewhere
    // else.
    const auto dirs = QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks;
    for (const auto& device : root.entryInfoList(dirs, QDir::Name)) {
        const QDir deviceDir(device.absoluteFilePath());
        for (const auto& session : deviceDir.entryInfoList(dirs, QDir::Name)) {
            const QString dir = session.absoluteFilePath();
            const QString indexPath = dir + u'/' + kSentIndexName;
            if (!QFileInfo::exists(indexPath))
                continue;
            // An index that cannot be read skips its session, with nothing deleted or rewritten.
            // readRecords would answer an empty list here and hide the difference.
            const auto records = sentReadIndex(indexPath);
            if (!records)
                continue;
            QList<SentImageRecord> kept;
            int droppedHere = 0;
            for (const auto& record : *records) {
                if (record.ts >= cutoff) {
                    kept.append(record);
                    continue;
                }
                // Files go before the index is rewritten. If a deletion throws, the index still
                // lists the record, and the next cleanup takes it up again; sessions not yet
                // reached wait for that call too.
                for (const auto& file : record.files)
                    sentRemoveIfPresent(dir + u'/' + file);
                ++droppedHere;
            }
            if (droppedHere > 0)
                writeRecords(indexPath, kept);
            dropped += droppedHere;
        }
    }
    co_return dropped;
}

// Static, with the path by value, so it uses no member of the store. It has no m_closed check,
// since clearAll sets that flag before queuing it.
Task<> SentImageStore::removeRoot(QString root)
{
    QDir dir(root);
    if (dir.exists())
        dir.removeRecursively();
    co_return;
}

Task<> SentImageStore::clearAll()
{
    if (m_closed) {
        // A second call waits for the queue, where the first call's removal may still be running.
        co_await m_chain.idle().settled();
        co_return;
    }
    // Set before the removal is queued: steps still waiting ahead of it then return without
    // writing, and steps queued later cannot bring the folder back.
    m_closed = true;
    try {
        auto clearing = m_chain.run<void>([root = rootPath()] { return removeRoot(root); });
        co_await std::move(clearing);
    } catch (...) {
    }
}

} // namespace pelican
