/*
 * Saves, opens, shares and reveals a local file on the desktop. A save derives a proposed name,
 * asks the platform's dialog for a destination, copies on a worker and marks the copy after the
 * worker's answer is back; sharing takes the same route. Opening asks `canOpenFileExternally`
 * first and goes to the reveal channel when the type is refused. Exceptions caught on the way are
 * logged and answered as none or false.
 */
#include "media/file_cache/im_file_actions.h"

#include "core/errors.h"
#include "core/file_system_error.h"
#include "core/files.h"
#include "core/method_channel.h"
#include "core/text.h"
#include "core/worker_pool.h"
#include "log/log.h"
#include "media/file_cache/desktop_file_location.h"
#include "media/file_cache/im_file_cache_entry.h"
#include "media/files/im_file_pick_result.h"
#include "media/files/im_file_types.h"
#include "media/files/received_file_mark.h"
#include "protocol/common/external_open_policy.h"

#include <QFileInfo>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

namespace pelican {

using namespace Qt::StringLiterals;

namespace {

const QString kImFileActionTag = QStringLiteral("im-file");

QString imFileLastSegment(const QString& text)
{
    return unicodeTrim(fileNameOfPath(text));
}

// An empty name, "." and ".." name no file, so the caller moves on to its next source for a name.
bool imFileIsDotName(const QString& name)
{
    return name.isEmpty() || name == u"." || name == u"..";
}

bool imFileIsDeviceName(const QString& name)
{
    // Built once, on the first call.
    static const QSet<QString> devices = [] {
        QSet<QString> set { u"CON"_s, u"PRN"_s, u"AUX"_s, u"NUL"_s };
        for (int i = 1; i <= 9; ++i) {
            set.insert(u"COM"_s + QString::number(i));
            set.insert(u"LPT"_s + QString::number(i));
        }
        return set;
    }();
    // Only the part before the first dot counts, in any case, because Windows reserves a device
    // name with an extension too: "con.txt" matches, "console.txt" does not.
    return devices.contains(name.section(u'.', 0, 0).toUpper());
}

// Carries the worker's result back as a value. Without an error, `copied` tells a new copy from a
// destination that was the source itself.
struct ImFileSaveOutcome {
    QString target;
    std::optional<QString> error;
    bool copied = false;
};

// Runs on a worker: touches nothing but the file system. The cache keeps files of at most
// `kImFileMaxBytes`, so a copy is held in memory once and replaces the destination in one step:
// a failed save leaves a file already there whole.
ImFileSaveOutcome imFileSaveCopy(QString source, QString target)
{
    // QFileInfo compares canonical paths, without case on Windows.
    if (QFileInfo(source) == QFileInfo(target))
        return { target, std::nullopt };
    const BoundedFileRead read = readFileBounded(source, kImFileMaxBytes);
    if (!read.ok())
        return { {}, QStringLiteral("source not readable") };
    if (!writeFileAtomic(target, read.bytes))
        return { {}, QStringLiteral("copy failed") };
    return { target, std::nullopt, true };
}

} // namespace

ImFileActionsPlatform::~ImFileActionsPlatform() = default;

// Each step works on the result of the one before: "plan:v2?." becomes "plan_v2_." by replacement,
// then "plan_v2_" by trimming, and gets its extension last.
QString imFileSaveSuggestedName(const QString& path, const QString& mime, const QString& displayName)
{
    QString name = imFileLastSegment(displayName);
    if (imFileIsDotName(name))
        name = imFileLastSegment(path);
    if (imFileIsDotName(name))
        name = u"文件"_s;
    for (QChar& c : name) {
        if (c.unicode() < 0x20 || QStringView(u"<>:\"/\\|?*").contains(c))
            c = u'_';
    }
    // Windows drops trailing dots and blanks from a name, so they go before the extension is
    // added.
    while (!name.isEmpty() && (name.back() == u'.' || name.back() == u' '))
        name.chop(1);
    // A name such as "..." passes the dot-name check above and is only emptied by the trimming,
    // hence the second fallback.
    if (name.isEmpty())
        name = u"文件"_s;
    if (imFileIsDeviceName(name))
        name.prepend(u'_');
    // Compared without case: when the extension is ".pdf", "Plan.PDF" stays as it is and "Plan"
    // becomes "Plan.pdf".
    const QString ext = imFilePayloadExtension(name, mime);
    if (name.toLower().endsWith(ext.toLower()))
        return name;
    return name + ext;
}

// "text/plain; charset=utf-8" gives "text/plain"; "; charset=utf-8" gives none.
std::optional<QString> normalizeImFileMime(const std::optional<QString>& mime)
{
    if (!mime)
        return std::nullopt;
    const QString type = unicodeTrim(mime->section(u';', 0, 0));
    if (type.isEmpty())
        return std::nullopt;
    return type;
}

ImFileActions::ImFileActions(std::shared_ptr<ImFileActionsPlatform> platform, ChannelHost* host,
    DesktopFileLocation* location)
    : m_platform(std::move(platform))
    , m_host(host)
    , m_location(location ? location : &DesktopFileLocation::instance())
{
}

Task<std::optional<QString>> ImFileActions::pickImFileSaveDestination(QString suggestedName) const
{
    // The coroutine holds its own reference, so the platform lives through both awaits.
    const auto platform = m_platform;
    const QString ext = imFilePayloadExtension(suggestedName, QString());
    // The extension loses its dot for the label: ".pdf" is shown as "PDF 文件".
    const QString label = ext.mid(1).toUpper() + u" 文件"_s;
    std::optional<QString> folder;
    try {
        auto reading = m_location->current();
        folder = co_await std::move(reading);
    } catch (const std::exception&) {
        // An unreadable setting only loses the starting folder of the dialog.
        folder.reset();
    }
    auto picking = platform->pickSaveDestination(folder, std::move(suggestedName), label, ext);
    std::optional<QString> picked = co_await std::move(picking);
    if (!picked || picked->isEmpty())
        co_return std::nullopt;
    co_return picked;
}

Task<std::optional<QString>> ImFileActions::saveImFileToPath(
    QString path, QString mime, QString displayName) const
{
    try {
        auto picking = pickImFileSaveDestination(imFileSaveSuggestedName(path, mime, displayName));
        const std::optional<QString> destination = co_await std::move(picking);
        if (!destination)
            co_return std::nullopt;
        // Both paths are made absolute before the worker starts, so the mark and the returned path
        // do not depend on the working directory.
        auto copying = QtConcurrent::run(workerPool(), imFileSaveCopy,
            QFileInfo(path).absoluteFilePath(), QFileInfo(*destination).absoluteFilePath());
        const ImFileSaveOutcome outcome = co_await copying;
        // Thrown into the handler below, so a failed copy is logged and answered like a failed
        // dialog.
        if (outcome.error)
            throw FileSystemError(*outcome.error);
        // A file saved onto itself is no new copy and keeps its marks as they are. A real copy is
        // marked only now, since the worker has just put it in place.
        if (outcome.copied)
            markReceivedFile(outcome.target);
        co_return outcome.target;
    } catch (const std::exception& error) {
        Log::w(kImFileActionTag, u"save failed err="_s + exceptionTypeName(error));
    }
    co_return std::nullopt;
}

Task<bool> ImFileActions::saveImFile(QString path, QString mime, QString displayName) const
{
    auto saving = saveImFileToPath(std::move(path), std::move(mime), std::move(displayName));
    co_return (co_await std::move(saving)).has_value();
}

Task<bool> ImFileActions::openImFile(QString path, QString mime) const
{
    // Checked before the launcher sees the path. For a refused type the answer is the reveal's, so
    // true then means shown, not opened.
    if (!canOpenFileExternally(path, mime)) {
        Log::w(kImFileActionTag, u"open refused for a type that runs on open; revealing"_s);
        auto revealing = revealImFile(std::move(path));
        co_return co_await std::move(revealing);
    }
    try {
        co_return m_platform->launch(QUrl::fromLocalFile(path));
    } catch (const std::exception& error) {
        Log::w(kImFileActionTag, u"open failed err="_s + exceptionTypeName(error));
    }
    co_return false;
}

Task<bool> ImFileActions::shareImFile(QString path, std::optional<QString> mime) const
{
    try {
        // A missing media type becomes an empty string. A cancelled dialog answers false, just as
        // a failed copy does.
        auto saving = saveImFile(path, normalizeImFileMime(mime).value_or(QString()),
            fileNameOfPath(path));
        co_return co_await std::move(saving);
    } catch (const std::exception& error) {
        Log::w(kImFileActionTag, u"share failed err="_s + exceptionTypeName(error));
    }
    co_return false;
}

Task<bool> ImFileActions::revealImFile(QString path) const
{
    try {
        const MethodChannel channel(QString::fromLatin1(kRevealChannel), m_host);
        auto call = channel.invokeMethod(u"reveal"_s, CodecValue(CodecMap { { CodecValue(u"path"_s), CodecValue(path) } }));
        const CodecValue answer = co_await std::move(call);
        // The type is checked first, so an answer that is not a boolean counts as false.
        co_return answer.isBool() && answer.toBool();
    } catch (const PlatformException& error) {
        // Stands ahead of the general handler so that the channel's own error code reaches the
        // log.
        Log::w(kImFileActionTag, u"reveal failed code="_s + error.code());
    } catch (const std::exception& error) {
        Log::w(kImFileActionTag, u"reveal failed type="_s + exceptionTypeName(error));
    }
    co_return false;
}

} // namespace pelican
