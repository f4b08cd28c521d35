/*
 * Exercises the way a cached file reaches the user: saved through a dialog, opened or revealed on
 * the desktop, or kept as a copy in a chosen download folder. The base fixture hands a fake
 * platform and a fake channel host to the actions; both record what they were asked, so a test
 * sets an answer, awaits the task, then reads the recording. The derived fixture adds a cache
 * whose entries are written by hand, and the access object that joins cache, actions and folder.
 * File work waits for worker threads, which several tests hold back to look at the state in
 * between.
 */
#include "core/file_system_error.h"
#include "core/platform_paths.h"
#include "log/log.h"
#include "media/file_cache/desktop_file_location.h"
#include "media/file_cache/im_file_access.h"
#include "media/file_cache/im_file_actions.h"
#include "media/file_cache/im_file_cache.h"
#include "media/file_cache/im_file_cache_entry.h"
#include "media/files/im_file_pick_result.h"
#include "protocol/im/im_file_url_policy.h"
#include "support/event_loop.h"
#include "media/im_media_test_log.h"
#include "media/received_file_marks.h"
#include "support/fake_channel_host.h"
#include "support/fake_clock.h"
#include "support/json_test_helpers.h"
#include "support/thread_pool_hold.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace pelican {
namespace {

using namespace Qt::StringLiterals;

const QString kFaRevealChannel = QString::fromLatin1(ImFileActions::kRevealChannel);

// Plays the desktop: the dialog and the launcher answer from fields the test sets, and keep a
// record of the requests. An answer stays in force until the test changes it, so a forgotten reset
// carries over into the next call of the same test.
class FaFakePlatform final : public ImFileActionsPlatform {
public:
    Task<std::optional<QString>> pickSaveDestination(std::optional<QString> startFolder,
        QString suggestedName, QString typeLabel, QString extension) override
    {
        // Recorded ahead of the answer, so a dialog that ends in a cancel still counts as asked.
        asked.append({ startFolder, suggestedName, typeLabel, extension });
        std::optional<QString> chosen = answer;
        co_return chosen;
    }
    bool launch(const QUrl& url) override
    {
        launched.append(url);
        return launchAnswer;
    }

    struct Ask {
        std::optional<QString> folder;
        QString name;
        QString label;
        QString ext;
    };
    QList<Ask> asked;
    // No value plays a cancelled dialog. An empty string is a different answer, and the save test
    // covers it separately.
    std::optional<QString> answer;
    QList<QUrl> launched;
    bool launchAnswer = true;
};

// Creates missing parent folders and truncates an existing file. The bytes are on disk when this
// returns, because the local QFile closes on leaving scope. Returning the path lets a call
// initialise the variable that names the file.
QString faWrite(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
}

// An unreadable file gives a marker text and not an empty array, so a failed comparison tells a
// vanished file from an empty one.
QByteArray faRead(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<missing>";
    return file.readAll();
}

class ImFileActionsTest : public ::testing::Test {
protected:
    void SetUp() override { Log::resetForTesting(); }
    void TearDown() override { Log::resetForTesting(); }

    // Runs the same choose() the application uses, with a picker that answers at once, and waits
    // for it to finish. The folder is made first because retain() fails with an error when the
    // chosen directory is absent.
    void chooseFolder(const QString& folder)
    {
        QDir().mkpath(folder);
        test::await(location.choose([folder]() -> Task<std::optional<QString>> { co_return folder; }));
    }

    test::FakeClock clock;
    // Members are built in this order and destroyed in reverse: the directory exists before the
    // path override names it, and location and host outlive the actions, which keep pointers to
    // both.
    test::TempDir dir;
    PlatformPathsOverride paths { dir.path() };
    DesktopFileLocation location;
    test::FakeChannelHost host;
    std::shared_ptr<FaFakePlatform> platform = std::make_shared<FaFakePlatform>();
    ImFileActions actions { platform, &host, &location };
};

TEST(ImFileActionNamesTest, SuggestedNamesAreSafeOnWindows)
{
    // A row gives cached path, MIME type, display name and the expected suggestion. "report" gains
    // ".pdf" from its type, while "REPORT.PDF" gains nothing because the extension is compared
    // without regard to case. "com9" is a reserved device name on Windows, hence the underscore.
    // In the name with forbidden characters, "<" turns into one underscore and the seven
    // characters after "b" into seven, giving "a_b_______.docx". The name ".." falls back to the
    // cached file's own name, and to a generic one if that is unusable too.
    const struct {
        const char16_t* path;
        const char16_t* mime;
        const char16_t* name;
        const char16_t* suggested;
    } cases[] = {
        { u"/c/k.pdf", u"application/pdf", u"report", u"report.pdf" },
        { u"/c/k.txt", u"text/plain", u"CON.txt", u"_CON.txt" },
        { u"/c/k.txt", u"text/plain", u"com9", u"_com9.txt" },
        { u"/c/k.pdf", u"application/pdf", u"REPORT.PDF", u"REPORT.PDF" },
        { u"/c/k.pdf", u"", u"a\\b\\c.pdf", u"c.pdf" },
        { u"/c/k.pdf", u"application/pdf", u". . ..", u"文件.pdf" },
        { u"/c/k.pdf", u"application/pdf", u"..", u"k.pdf" },
        { u"/c/..", u"text/plain", u"", u"文件.txt" },
        { u"/c/k.bin", u"", u"a<b>:\"|?*\u0001.docx", u"a_b_______.docx" },
        { u"/c/k.bin", u"", u"trail. . ", u"trail.bin" },
    };
    // The display name is streamed into the failure message, since a failed row would otherwise
    // not say which one it was.
    for (const auto& c : cases) {
        EXPECT_EQ(imFileSaveSuggestedName(QString::fromUtf16(c.path), QString::fromUtf16(c.mime),
                      QString::fromUtf16(c.name)),
            QString::fromUtf16(c.suggested))
            << QString::fromUtf16(c.name).toStdString();
    }
    // Parameters after the semicolon and surrounding blanks are dropped. If nothing remains, the
    // result is no value, the same as for an absent type, so callers have one case to handle and
    // not two.
    EXPECT_EQ(normalizeImFileMime(u" application/pdf ; q=1"_s), u"application/pdf"_s);
    EXPECT_EQ(normalizeImFileMime(u" ;x"_s), std::nullopt);
    EXPECT_EQ(normalizeImFileMime(std::nullopt), std::nullopt);
}

TEST_F(ImFileActionsTest, SaveCopiesWhereTheDialogPointsAndStartsInTheChosenFolder)
{
    const QString source = faWrite(dir.filePath(u"cache/k.pdf"_s), "%PDF-1");
    platform->answer = dir.filePath(u"out/报告.pdf"_s);
    QDir().mkpath(dir.filePath(u"out"_s));
    // The destination already holds other content, so the save has to replace a file and not just
    // create one.
    faWrite(*platform->answer, "old");
    EXPECT_EQ(test::await(actions.saveImFileToPath(source, u"application/pdf"_s, u"报告"_s)),
        platform->answer);
    QFile saved(*platform->answer);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), QByteArray("%PDF-1"));
    ASSERT_EQ(platform->asked.size(), 1);
    // No download folder has been chosen yet, so the dialog gets no start folder. The name it is
    // offered is the display name plus the extension derived from the MIME type.
    EXPECT_EQ(platform->asked[0].folder, std::nullopt);
    EXPECT_EQ(platform->asked[0].name, u"报告.pdf"_s);
    EXPECT_EQ(platform->asked[0].label, u"PDF 文件"_s);
    EXPECT_EQ(platform->asked[0].ext, u".pdf"_s);

    const QString folder = dir.filePath(u"downloads"_s);
    chooseFolder(folder);
    // The dialog now points at the cached file itself. That still counts as a success and answers
    // the absolute path. The start folder handed to the dialog is the one chosen just before.
    platform->answer = source;
    EXPECT_EQ(test::await(actions.saveImFileToPath(source, u"application/pdf"_s, u"报告"_s)),
        QFileInfo(source).absoluteFilePath());
    EXPECT_EQ(platform->asked[1].folder, folder);

    // The desktop shares through the same dialog.
    platform->answer = dir.filePath(u"out/shared.pdf"_s);
    // Sharing passes no display name, so the dialog is offered the cached file's own name, k.pdf.
    EXPECT_TRUE(test::await(actions.shareImFile(source, u"application/pdf; x=1"_s)));
    EXPECT_EQ(platform->asked.last().name, u"k.pdf"_s);
    EXPECT_TRUE(QFileInfo::exists(*platform->answer));

    // saveImFile() reports a plain yes or no. A cancelled dialog and an empty path both mean that
    // nothing was saved.
    platform->answer = std::nullopt;
    EXPECT_FALSE(test::await(actions.saveImFile(source, u"application/pdf"_s, u"报告"_s)));
    platform->answer = u""_s;
    EXPECT_FALSE(test::await(actions.saveImFile(source, u"application/pdf"_s, u"报告"_s)));
}

TEST_F(ImFileActionsTest, CopiesForTheUserAreMarkedAsFromTheInternet)
{
    // Stands before the first copy, so that the mark of that copy is caught as well.
    test::RecordedFileMarks marks;
    const QString source = faWrite(dir.filePath(u"cache/k.xlsm"_s), "PK macro");

    platform->answer = dir.filePath(u"out/预算.xlsm"_s);
    QDir().mkpath(dir.filePath(u"out"_s));
    ASSERT_TRUE(test::await(actions.saveImFileToPath(source, u""_s, u"预算.xlsm"_s)));
    // The mark names the final destination as an absolute path. Its source URL is empty because a
    // save is given a local file and no address.
    ASSERT_EQ(marks.paths(), QStringList { QFileInfo(*platform->answer).absoluteFilePath() });
    EXPECT_EQ(marks.marks[0].bytes, QByteArray("PK macro"));
    EXPECT_EQ(marks.marks[0].sourceUrl, QString());

    // Saving onto the cached file copies nothing and so marks nothing.
    platform->answer = source;
    ASSERT_TRUE(test::await(actions.saveImFileToPath(source, u""_s, u"预算.xlsm"_s)));
    EXPECT_EQ(marks.marks.size(), 1);

    // The copy in the download folder, also when an identical copy is found again.
    chooseFolder(dir.filePath(u"downloads"_s));
    const QString kept = test::await(location.retain(source, u"预算.xlsm"_s));
    EXPECT_EQ(test::await(location.retain(source, u"预算.xlsm"_s)), kept);
    // Three marks in all: one from the dialog save, one from the first retain and one from the
    // second, which found the copy already there and returned the same path. Index 1 is therefore
    // the first retained copy.
    ASSERT_EQ(marks.paths(), (QStringList { marks.marks[0].path, kept, kept }));
    EXPECT_EQ(marks.marks[1].bytes, QByteArray("PK macro"));
}

TEST_F(ImFileActionsTest, SaveCopiesOnAWorkerAndReplacesTheDestinationInOneStep)
{
    const QString source = faWrite(dir.filePath(u"cache/k.pdf"_s), "%PDF-new");
    const QString target = faWrite(dir.filePath(u"out/报告.pdf"_s), "old");
    platform->answer = target;
    {
        // Occupies the worker threads, so the copy can be queued but cannot start until release().
        test::ThreadPoolHold hold;
        auto saving = actions.saveImFileToPath(source, u"application/pdf"_s, u"报告"_s);
        EXPECT_FALSE(saving.isReady()) << "the dialog has answered; the copy waits for a worker";
        // The old content is still in place while the copy waits, so the destination is not
        // emptied or removed in advance.
        EXPECT_EQ(faRead(target), "old");
        // Has to come before the await: with the workers still held, the copy could never finish
        // and the await would run into its time limit.
        hold.release();
        EXPECT_EQ(test::await(std::move(saving)), target);
    }
    EXPECT_EQ(faRead(target), "%PDF-new");
    // The temporary name beside the target must be gone once the save has succeeded.
    EXPECT_FALSE(QFileInfo::exists(target + u".tmp"_s));
}

// The download folder's reads, checks, writes and removals wait for a worker, never the UI.
TEST_F(ImFileActionsTest, TheDownloadFolderTouchesItsFilesOnAWorker)
{
    const QString folder = dir.filePath(u"downloads"_s);
    QDir().mkpath(folder);
    test::ThreadPoolHold hold;
    auto reading = location.current();
    auto checking = location.checkWritable(folder);
    auto choosing = location.choose([folder]() -> Task<std::optional<QString>> { co_return folder; });
    // Gives the event loop its turn first. Tasks that are still not ready afterwards are waiting
    // for a worker and not merely for a pending event.
    test::drainEvents();
    EXPECT_FALSE(reading.isReady());
    EXPECT_FALSE(checking.isReady());
    EXPECT_FALSE(choosing.isReady());
    EXPECT_FALSE(QFileInfo::exists(location.preferencePath())) << "nothing written while the workers are held";
    hold.release();
    // This read was started before the choice was written, so it answers no folder. The fresh read
    // at the end, begun after choose() has finished, sees the new one.
    EXPECT_EQ(test::await(std::move(reading)), std::nullopt);
    EXPECT_NO_THROW(test::await(std::move(checking)));
    test::await(std::move(choosing));
    EXPECT_EQ(test::await(location.current()), folder);
}

// A setting that goes while its copy runs (a test's own, a window's) is not written to after.
TEST_F(ImFileActionsTest, ARetainOutlivesItsSetting)
{
    const QString source = faWrite(dir.filePath(u"cache/k.pdf"_s), "one");
    chooseFolder(dir.filePath(u"downloads"_s));
    // Declared outside the block, so the task survives both the setting it came from and the
    // thread hold.
    std::optional<Task<QString>> copying;
    {
        // A second object that was never told of a folder itself. It finds the one chosen through
        // the fixture's location, because the choice is kept in the preference file and not in the
        // object.
        auto gone = std::make_unique<DesktopFileLocation>();
        test::ThreadPoolHold hold;
        copying.emplace(gone->retain(source, u"a.pdf"_s));
        test::drainEvents();
        // Destroyed while the workers are still held, so the copy has yet to finish when its
        // setting goes. The hold ends with the block, and the task must then complete without the
        // object.
        gone.reset();
    }
    EXPECT_TRUE(test::await(std::move(*copying)).endsWith(u"/a.pdf"_s));
}

TEST_F(ImFileActionsTest, FailedSaveLeavesTheFileAtTheDestinationWhole)
{
    const QString target = faWrite(dir.filePath(u"out/报告.pdf"_s), "old");
    const QString oversized = dir.filePath(u"cache/big.pdf"_s);
    {
        QFile big(faWrite(oversized, {}));
        ASSERT_TRUE(big.open(QIODevice::ReadWrite));
        ASSERT_TRUE(big.resize(kImFileMaxBytes + 1)); // sparse: nothing is written
    }
    // Two ways to fail: a source that does not exist, and one a single byte over the size limit.
    // Both must leave the old destination untouched and no temporary file beside it.
    for (const QString& source : { dir.filePath(u"cache/gone.pdf"_s), oversized }) {
        // Cleared in each round, so the log line found below belongs to this source and not to the
        // previous one.
        Log::resetForTesting();
        platform->answer = target;
        // A failed save answers no path, just as a cancelled dialog does. The log line is what
        // tells the two apart.
        EXPECT_EQ(test::await(actions.saveImFileToPath(source, u"application/pdf"_s, u"报告"_s)),
            std::nullopt)
            << source.toStdString();
        EXPECT_EQ(faRead(target), "old") << source.toStdString();
        EXPECT_FALSE(QFileInfo::exists(target + u".tmp"_s));
        EXPECT_TRUE(test::logHasLine(u"save failed err=FileSystemError"_s));
    }
}

TEST_F(ImFileActionsTest, ExecutablesAreRevealedNeverLaunched)
{
    const QString program = faWrite(dir.filePath(u"cache/invoice.exe"_s), "MZ");
    // The name gives nothing away here; the MIME type passed to openImFile() is what marks it as
    // an executable. The file before it is recognised by its extension alone.
    const QString hidden = faWrite(dir.filePath(u"cache/k-1.bin"_s), "MZ");
    const QString pdf = faWrite(dir.filePath(u"cache/k.pdf"_s), "%PDF");
    host.answer(kFaRevealChannel, u"reveal"_s, CodecValue(true));
    EXPECT_TRUE(test::await(actions.openImFile(program)));
    EXPECT_TRUE(test::await(actions.openImFile(hidden, u"application/x-msdownload"_s)));
    // Both calls answered true although nothing was launched: for an executable the result is that
    // of the reveal.
    EXPECT_TRUE(platform->launched.isEmpty());
    EXPECT_EQ(host.callCount(kFaRevealChannel, u"reveal"_s), 2);

    EXPECT_TRUE(test::await(actions.openImFile(pdf, u"application/pdf"_s)));
    EXPECT_EQ(platform->launched, QList<QUrl> { QUrl::fromLocalFile(pdf) });
    // A launch the desktop turns down is passed on as false.
    platform->launchAnswer = false;
    EXPECT_FALSE(test::await(actions.openImFile(pdf)));
}

TEST_F(ImFileActionsTest, RevealIsTrueOnlyForTheAnswerTrue)
{
    const QString pdf = faWrite(dir.filePath(u"k.pdf"_s), "%PDF");
    // These answers are used up one per call, in this order: the boolean true, the text "true", a
    // null and an exception. The first alone counts as success, so a host that answers loosely is
    // not mistaken for one that revealed the file.
    host.answerOnce(kFaRevealChannel, u"reveal"_s, CodecValue(true));
    host.answerOnce(kFaRevealChannel, u"reveal"_s, CodecValue(u"true"_s));
    host.answerOnce(kFaRevealChannel, u"reveal"_s, CodecValue());
    host.failOnce(kFaRevealChannel, u"reveal"_s, PlatformException(u"reveal_failed"_s));
    EXPECT_TRUE(test::await(actions.revealImFile(pdf)));
    EXPECT_FALSE(test::await(actions.revealImFile(pdf)));
    EXPECT_FALSE(test::await(actions.revealImFile(pdf)));
    EXPECT_FALSE(test::await(actions.revealImFile(pdf)));
    EXPECT_TRUE(test::logHasLine(u"reveal failed code=reveal_failed"_s));
    EXPECT_EQ(host.calls(kFaRevealChannel).first().args,
        CodecValue(CodecMap { { CodecValue(u"path"_s), CodecValue(pdf) } }));
    // Without a host the call fails the way a missing plugin does, with false and a log line, and
    // does not reach through the null pointer.
    const ImFileActions hostless(platform, nullptr, &location);
    EXPECT_FALSE(test::await(hostless.revealImFile(pdf)));
    EXPECT_TRUE(test::logHasLine(u"reveal failed type=MissingPluginException"_s));
}

TEST_F(ImFileActionsTest, RetainCopiesOncePerFolderSourceAndContent)
{
    const QString source = faWrite(dir.filePath(u"cache/k.pdf"_s), "one");
    // With no folder chosen, retain() hands back the source path itself and creates nothing.
    EXPECT_EQ(test::await(location.retain(source, u"a.pdf"_s)), source);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(u"downloads"_s)));

    const QString folder = dir.filePath(u"downloads"_s);
    chooseFolder(folder);
    EXPECT_EQ(test::await(location.current()), folder);
    // Both tasks are started before either is awaited. The second asks for another name and still
    // receives the first one's path, so the name does not take part in deciding whether a copy
    // exists.
    auto firstTask = location.retain(source, u"a.pdf"_s);
    auto sharedTask = location.retain(source, u"other.pdf"_s);
    const QString first = test::await(std::move(firstTask));
    EXPECT_EQ(test::await(std::move(sharedTask)), first);
    EXPECT_TRUE(first.startsWith(folder + u"/鹈鹕文件/"_s));
    EXPECT_TRUE(first.endsWith(u"/a.pdf"_s));
    EXPECT_EQ(test::await(location.retain(source, u"a.pdf"_s)), first);
    // Hidden entries are listed too, so a leftover working directory would raise the count above
    // one.
    const QStringList buckets = QDir(folder + u"/鹈鹕文件"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    EXPECT_EQ(buckets.size(), 1);

    // Same path, new content: the earlier copy no longer matches, so a second one is made under a
    // different path.
    faWrite(source, "two");
    const QString second = test::await(location.retain(source, u"a.pdf"_s));
    EXPECT_NE(second, first);
    QFile copy(second);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), QByteArray("two"));

    // These names would step out of the copy's own directory or name a path inside another. The
    // backslash is refused on all platforms, not just where it separates folders.
    for (const auto& bad : { u"."_s, u".."_s, u"a/b.pdf"_s, u"a\\b.pdf"_s }) {
        EXPECT_EQ(test::messageOf([&] { test::await(location.retain(source, bad)); }),
            u"Invalid file name"_s);
    }
    // A chosen folder that has vanished is reported as an error; it is neither recreated nor
    // replaced by the cache path. After reset() there is no choice left to fail on.
    QDir(folder).removeRecursively();
    EXPECT_EQ(test::messageOf([&] { test::await(location.retain(source, u"a.pdf"_s)); }),
        u"Selected directory is unavailable"_s);
    test::await(location.reset());
    EXPECT_EQ(test::await(location.current()), std::nullopt);
}

TEST_F(ImFileActionsTest, PreferenceFileIsReadStrictly)
{
    QDir().mkpath(QFileInfo(location.preferencePath()).absolutePath());
    // A null path is a valid way of saying that nothing was chosen. A number, or an array in place
    // of the object, is a format error and is not quietly taken for no choice.
    faWrite(location.preferencePath(), R"({"path":null})");
    EXPECT_EQ(test::await(location.current()), std::nullopt);
    faWrite(location.preferencePath(), R"({"path":3})");
    EXPECT_THROW(test::await(location.current()), FormatError);
    faWrite(location.preferencePath(), R"([])");
    EXPECT_THROW(test::await(location.current()), FormatError);
    EXPECT_THROW(test::await(location.checkWritable(u"relative/dir"_s)), FileSystemError);
    EXPECT_NO_THROW(test::await(location.checkWritable(dir.path())));
    // The writability check must clean up its probe directory. The name starts with a dot, so
    // hidden entries have to be listed for a leftover to show.
    EXPECT_EQ(QDir(dir.path()).entryList({ u".pelican-write-check-*"_s }, QDir::Dirs | QDir::Hidden),
        QStringList {});

    QList<QUrl> opened;
    // Also clears away the malformed preference written above. With no choice stored, openFolder()
    // goes to the default folder, which must exist by the time it is opened.
    test::await(location.reset());
    EXPECT_TRUE(test::await(location.openFolder([&](const QUrl& url) {
        opened.append(url);
        return true;
    })));
    EXPECT_EQ(opened, QList<QUrl> { QUrl::fromLocalFile(location.defaultFolder()) });
    EXPECT_TRUE(QFileInfo(location.defaultFolder()).isDir());
}

// Adds a cache that is given no transport and the access object over it. Downloads in these tests
// are answered from entries that cached() has put on disk.
class ImFileAccessTest : public ImFileActionsTest {
protected:
    // Uses a host from the document allow-list, so the address passes the cache's own URL check.
    QString docUrlOf(const QString& path) const
    {
        return u"https://"_s + imDocumentDomains().first() + path;
    }

    // Stores a consistent entry as a finished download leaves it.
    ImFileMeta cached(const QString& id, const QString& name, const QString& mime,
        const QByteArray& bytes, std::optional<QString> kind = std::nullopt)
    {
        ImFileMeta meta;
        meta.docId = id;
        meta.url = docUrlOf(u"/f/"_s + id);
        meta.name = name;
        meta.mime = mime;
        meta.size = bytes.size();
        meta.kind = kind;
        const QString key = imFileKeyOf(id);
        // Payload and record share one key and differ in their suffix. The recorded size must
        // equal the payload's length, or the cache would not serve the entry.
        faWrite(cache.root() + u'/' + key + imFilePayloadExtension(name, mime), bytes);
        // The last value is the time of saving. It lies far in the past, yet the entry is served,
        // since age does not matter to a lookup.
        const ImFileCacheEntry entry { id, false, name, mime, bytes.size(), meta.url, 1 };
        faWrite(cache.root() + u'/' + key + u".meta.json"_s,
            QByteArray::fromStdString(entry.toJson().dump()));
        return meta;
    }

    ImFileCache cache { dir.filePath(u"docs"_s),
        PrincipalCacheNamespace::forProvider(BusinessProviderCode::Crm, u"u-1"_s) };
    ImFileCacheAccess access { &cache, &actions, &location };
};

TEST_F(ImFileAccessTest, DocumentsGoThroughTheDownloadFolderOthersStayInTheCache)
{
    const ImFileMeta pdf = cached(u"d1"_s, u"report"_s, u"application/pdf"_s, "%PDF");
    const ImFileMeta png = cached(u"i1"_s, u"p.png"_s, u"image/png"_s, "\x89PNG");
    const ImFileMeta voice = cached(u"v1"_s, u"v.m4a"_s, u"audio/mp4"_s, "aac", u"voice"_s);
    EXPECT_TRUE(ImFileCacheAccess::isDocument(pdf));
    EXPECT_FALSE(ImFileCacheAccess::isDocument(png));
    EXPECT_FALSE(ImFileCacheAccess::isDocument(voice));

    const auto cachePath = test::await(access.download(pdf));
    ASSERT_TRUE(cachePath);
    EXPECT_TRUE(cachePath->startsWith(cache.root()));

    const QString folder = dir.filePath(u"downloads"_s);
    chooseFolder(folder);
    // The same call as before, now answered with a copy in the chosen folder. The entry's name
    // "report" has no extension, so the copy becomes report.pdf.
    const auto retained = test::await(access.download(pdf));
    ASSERT_TRUE(retained);
    EXPECT_TRUE(retained->startsWith(folder + u"/鹈鹕文件/"_s));
    EXPECT_TRUE(retained->endsWith(u"/report.pdf"_s));
    const auto image = test::await(access.download(png));
    ASSERT_TRUE(image);
    EXPECT_TRUE(image->startsWith(cache.root()));

    // The caller passes the cache path, but the retained copy is what gets launched: the access
    // object remembers which copy belongs to which cached file. The image has no copy and opens
    // from the cache. Reveal follows the same mapping.
    EXPECT_TRUE(test::await(access.open(*cachePath, pdf.mime)));
    EXPECT_EQ(platform->launched.last(), QUrl::fromLocalFile(*retained));
    EXPECT_TRUE(test::await(access.open(*image, png.mime)));
    EXPECT_EQ(platform->launched.last(), QUrl::fromLocalFile(*image));
    host.answer(kFaRevealChannel, u"reveal"_s, CodecValue(true));
    EXPECT_TRUE(test::await(access.reveal(*cachePath)));
    EXPECT_EQ(host.calls(kFaRevealChannel).last().args,
        CodecValue(CodecMap { { CodecValue(u"path"_s), CodecValue(*retained) } }));

    // With the folder gone the document cannot be retained, so the download answers none. The
    // cached entry stays, and a later attempt need not fetch it again.
    QDir(folder).removeRecursively();
    EXPECT_FALSE(test::await(access.download(pdf)));
    EXPECT_TRUE(cache.localPathOf(pdf.resourceId(), pdf.size, false, pdf.url));
}

TEST_F(ImFileAccessTest, WithoutActionsOpeningAndRevealingFailInsteadOfCrashing)
{
    const ImFileMeta pdf = cached(u"d1"_s, u"report"_s, u"application/pdf"_s, "%PDF");
    // Downloading needs no actions and still works. Opening and revealing have nobody to hand the
    // file to and answer false.
    ImFileCacheAccess bare { &cache, nullptr, &location };
    const auto path = test::await(bare.download(pdf));
    ASSERT_TRUE(path);
    EXPECT_FALSE(test::await(bare.open(*path, pdf.mime)));
    EXPECT_FALSE(test::await(bare.reveal(*path)));
    EXPECT_TRUE(platform->launched.isEmpty());
}

} // namespace
} // namespace pelican
