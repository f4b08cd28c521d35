/*
 * Exercises the controller that loads a spreadsheet attachment for preview, using real workbook
 * files in a temporary directory. An open checks the metadata and whether the message is still
 * valid, awaits a path from the load callback, reads the bytes and has them parsed. A change of
 * the followed room makes it check validity again. Most tests await an open to its end; those
 * about overlapping or late results hold the path back with a completer. The load counter shows
 * whether work was started, not just how it ended.
 */
#include "state/room/room_spreadsheet_preview_controller.h"

#include "core/completer.h"
#include "core/spawn.h"
#include "media/spreadsheet/spreadsheet_preview_reader.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/test_zip_writer.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

using SheetPhase = SpreadsheetPreviewPhase;

// Stands in for the room that is followed; a ping carries no data, so the controller has to ask
// the validity callback what changed.
class FakeRoom : public ChangeNotifier {
public:
    void ping() { notifyChanged(); }
};

// The defaults describe a file that qualifies as long as the size is within the limit, so a test
// can alter one field and know what caused a refusal.
ImFileMeta xlsxMeta(qint64 size, QString name = QStringLiteral("报价单.xlsx"))
{
    ImFileMeta m;
    m.docId = QStringLiteral("d1");
    m.url = QStringLiteral("https://docs.example/d1");
    m.name = std::move(name);
    m.size = size;
    m.mime = QStringLiteral("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
    return m;
}

// A real workbook padded with a stored entry the reader never opens, to exactly `total` bytes.
QByteArray xlsxOfSize(qint64 total)
{
    const QByteArray sheet = test::testSheetXml(R"(<row r="1"><c r="A1" t="inlineStr"><is><t>甲</t></is></c></row>)");
    // Two stored entries: one may not exceed the reader's entry limit.
    auto build = [&](qint64 padding) {
        QList<test::ZipEntrySpec> pads;
        for (int i = 0; i < 2; ++i) {
            test::ZipEntrySpec pad;
            pad.name = "docProps/padding" + QByteArray::number(i) + ".bin";
            // The second entry takes the remainder, so odd paddings come out exactly: 5 splits
            // into 2 and 3.
            pad.data = QByteArray(i == 0 ? padding / 2 : padding - padding / 2, 'p');
            pad.deflate = false;
            pads.append(pad);
        }
        return test::testXlsx({ sheet }, {}, pads);
    };
    // Building once without padding measures the fixed cost of the archive. Stored entries grow by
    // exactly their data, so adding total - overhead bytes reaches the target; deflated ones would
    // shrink. The total must not be below the overhead.
    const qint64 overhead = build(0).size();
    const QByteArray bytes = build(total - overhead);
    EXPECT_EQ(bytes.size(), total);
    return bytes;
}

class RoomSpreadsheetPreviewTest : public ::testing::Test {
protected:
    // The coroutine is a free function: a lambda's captures do not live in its frame.
    static Task<std::optional<QString>> countedPath(int* loads, std::optional<QString> path)
    {
        ++*loads;
        co_return path;
    }
    // Suspends until the test completes the future, which keeps an open in its loading stage for
    // as long as needed.
    static Task<std::optional<QString>> heldPath(SharedFuture<std::optional<QString>> path)
    {
        co_return co_await path;
    }
    // The returned callback may be called again by a retry, and each call counts as a further
    // load.
    RoomSpreadsheetPreviewController::LoadPath loadFrom(QString path)
    {
        return [this, path] { return countedPath(&loads, path); };
    }
    RoomSpreadsheetPreviewController::StillValid valid()
    {
        return [this] { return stillValid; };
    }
    void open(RoomSpreadsheetPreviewController& c, const ImFileMeta& meta, RoomSpreadsheetPreviewController::LoadPath load)
    {
        // Returns once the open has settled, so callers can check the phase straight away.
        test::await(c.open(meta, valid(), std::move(load), &room));
    }

    test::TempDir dir;
    FakeRoom room;
    bool stillValid = true;
    int loads = 0;
};

TEST(RoomSpreadsheetPreviewRuleTest, WhichFilesQualify)
{
    // The limit is inclusive: the exact size passes and one byte more fails.
    EXPECT_TRUE(canPreviewRoomSpreadsheet(xlsxMeta(kRoomSpreadsheetPreviewMaxBytes)));
    EXPECT_FALSE(canPreviewRoomSpreadsheet(xlsxMeta(kRoomSpreadsheetPreviewMaxBytes + 1)));
    // The suffix is compared without regard to case and must end the name, which is why a.xlsx.zip
    // is refused.
    EXPECT_TRUE(canPreviewRoomSpreadsheet(xlsxMeta(10, QStringLiteral("REPORT.XLSX"))));
    EXPECT_FALSE(canPreviewRoomSpreadsheet(xlsxMeta(10, QStringLiteral("old.xls"))));
    EXPECT_FALSE(canPreviewRoomSpreadsheet(xlsxMeta(10, QStringLiteral("a.xlsx.zip"))));
    // From here on, one field at a time is changed on metadata that otherwise qualify: type,
    // document id, kind and video id.
    ImFileMeta image = xlsxMeta(10);
    image.mime = QStringLiteral("image/png");
    EXPECT_FALSE(canPreviewRoomSpreadsheet(image));
    ImFileMeta noDoc = xlsxMeta(10);
    noDoc.docId.clear();
    EXPECT_FALSE(canPreviewRoomSpreadsheet(noDoc));
    ImFileMeta voice = xlsxMeta(10);
    voice.kind = QStringLiteral("voice");
    EXPECT_FALSE(canPreviewRoomSpreadsheet(voice));
    ImFileMeta vod = xlsxMeta(10);
    vod.vodFileId = QStringLiteral("v");
    EXPECT_FALSE(canPreviewRoomSpreadsheet(vod));
}

TEST_F(RoomSpreadsheetPreviewTest, TheLimitHoldsForMetadataAndForBytesRead)
{
    RoomSpreadsheetPreviewController c;
    // The file really has the size its metadata state, so both size checks are met at their
    // boundary.
    const QString exact = dir.writeFile(QStringLiteral("exact.xlsx"), xlsxOfSize(kRoomSpreadsheetPreviewMaxBytes));
    open(c, xlsxMeta(kRoomSpreadsheetPreviewMaxBytes), loadFrom(exact));
    ASSERT_EQ(c.phase(), SheetPhase::Ready) << c.errorMessage().value_or(QString()).toStdString();
    EXPECT_EQ(c.workbook()->sheets.front().rows.front().front(), u"甲"_s);
    EXPECT_EQ(c.fileName(), u"报价单.xlsx"_s);

    // Refused by its metadata before anything is loaded.
    const int before = loads;
    // The good file from before is offered again, so a failure can come from the stated size
    // alone.
    open(c, xlsxMeta(kRoomSpreadsheetPreviewMaxBytes + 1), loadFrom(exact));
    EXPECT_EQ(c.phase(), SheetPhase::Failed);
    EXPECT_EQ(c.errorMessage(), u"文件超过 10 MB，请打开原件查看"_s);
    EXPECT_EQ(loads, before);

    // Metadata that understate the file: the bytes read decide.
    const QString over = dir.writeFile(QStringLiteral("over.xlsx"), xlsxOfSize(kRoomSpreadsheetPreviewMaxBytes + 1));
    // The metadata claim 1000 bytes and pass the first check; the file is one byte over the limit
    // and is stopped after loading with the same text.
    open(c, xlsxMeta(1000), loadFrom(over));
    EXPECT_EQ(c.phase(), SheetPhase::Failed);
    EXPECT_EQ(c.errorMessage(), u"文件超过 10 MB，请打开原件查看"_s);
}

TEST_F(RoomSpreadsheetPreviewTest, FailureTexts)
{
    RoomSpreadsheetPreviewController c;
    open(c, xlsxMeta(10, QStringLiteral("a.xls")), loadFrom({}));
    EXPECT_EQ(c.errorMessage(), u"暂不支持此文件预览，请打开原件查看"_s);

    // A missing path means the download did not succeed, so the text suggests trying again instead
    // of opening the original.
    open(c, xlsxMeta(10), [this] { return countedPath(&loads, std::nullopt); });
    EXPECT_EQ(c.errorMessage(), u"无法加载表格，请检查网络后重试"_s);

    // The reader's own exception keeps its specific text, while the unreadable path and the
    // foreign exception below end in the general parsing message.
    open(c, xlsxMeta(10), loadFrom(dir.writeFile(QStringLiteral("junk.xlsx"), "not a zip")));
    EXPECT_EQ(c.phase(), SheetPhase::Failed);
    EXPECT_EQ(c.errorMessage(), SpreadsheetPreviewException::messageOf(SpreadsheetPreviewException::Kind::Damaged));

    open(c, xlsxMeta(10), loadFrom(dir.filePath(QStringLiteral("missing.xlsx"))));
    EXPECT_EQ(c.errorMessage(), u"无法解析表格，请打开原件查看"_s);

    RoomSpreadsheetPreviewController throwing([](QByteArray) -> Task<SpreadsheetPreviewWorkbook> {
        throw std::runtime_error("boom");
        // Never reached, but a co_return makes the lambda a coroutine. The exception then travels
        // through the task to the controller's await instead of leaving the call itself.
        co_return {};
    });
    // The file has to exist, or the open would fail while reading and never get to the parser
    // given here.
    test::await(throwing.open(xlsxMeta(10), valid(), loadFrom(dir.writeFile(QStringLiteral("x.xlsx"), "x")), &room));
    EXPECT_EQ(throwing.errorMessage(), u"无法解析表格，请打开原件查看"_s);
}

TEST_F(RoomSpreadsheetPreviewTest, ASecondOpenDropsTheFirstResult)
{
    Completer<std::optional<QString>> firstPath;
    RoomSpreadsheetPreviewController c;
    int notifications = 0;
    QObject::connect(&c, &ChangeNotifier::changed, [&] { ++notifications; });
    auto first = c.open(xlsxMeta(10, QStringLiteral("first.xlsx")), valid(),
        [&] { return heldPath(firstPath.future()); }, &room);
    bool firstDone = false;
    // The lambda captures nothing and takes the task and the flag as parameters, which live in its
    // frame; the temporary closure is gone after this statement.
    spawn([](Task<> t, bool* done) -> Task<> {
        co_await std::move(t);
        *done = true;
    }(std::move(first), &firstDone));
    EXPECT_EQ(c.phase(), SheetPhase::Loading);

    const QString good = dir.writeFile(QStringLiteral("second.xlsx"), xlsxOfSize(4096));
    open(c, xlsxMeta(4096, QStringLiteral("second.xlsx")), loadFrom(good));
    ASSERT_EQ(c.phase(), SheetPhase::Ready);
    // Taken after the second open is ready, so any later increase must come from the first one.
    const int settled = notifications;

    // The late path leads to a file that cannot be parsed. If the first open went on, the phase
    // would turn to Failed and the name would change.
    firstPath.complete(dir.writeFile(QStringLiteral("bad.xlsx"), "junk"));
    ASSERT_TRUE(test::runUntil([&] { return firstDone; }));
    EXPECT_EQ(c.phase(), SheetPhase::Ready);
    EXPECT_EQ(c.fileName(), u"second.xlsx"_s);
    EXPECT_EQ(notifications, settled);
}

TEST_F(RoomSpreadsheetPreviewTest, ARecallSeenOnTheRoomClosesThePreview)
{
    RoomSpreadsheetPreviewController c;
    open(c, xlsxMeta(4096), loadFrom(dir.writeFile(QStringLiteral("a.xlsx"), xlsxOfSize(4096))));
    ASSERT_EQ(c.phase(), SheetPhase::Ready);
    int notifications = 0;
    QObject::connect(&c, &ChangeNotifier::changed, [&] { ++notifications; });

    // A room change that leaves the message valid must neither close the preview nor cause a
    // notification.
    room.ping();
    EXPECT_TRUE(c.source());
    EXPECT_EQ(notifications, 0);

    stillValid = false;
    room.ping();
    EXPECT_FALSE(c.source());
    EXPECT_FALSE(c.workbook());
    EXPECT_EQ(notifications, 1);
    // Closing also stops following the room, so the ping below finds nobody to notify.
    EXPECT_EQ(c.followed(), nullptr);
    room.ping();
    EXPECT_EQ(notifications, 1);
}

TEST_F(RoomSpreadsheetPreviewTest, RetryLoadsTheSameFileUntilClosedOrDisposed)
{
    RoomSpreadsheetPreviewController c;
    const QString good = dir.writeFile(QStringLiteral("a.xlsx"), xlsxOfSize(4096));
    bool online = false;
    // Reads online when it is called, not when it is created, so the same stored callback fails at
    // first and succeeds on the retry.
    auto load = [&] { return countedPath(&loads, online ? std::optional<QString>(good) : std::nullopt); };
    open(c, xlsxMeta(4096), load);
    ASSERT_EQ(c.errorMessage(), u"无法加载表格，请检查网络后重试"_s);

    online = true;
    c.retry();
    // retry() is not awaited here, so the event loop has to run until the phase changes.
    ASSERT_TRUE(test::runUntil([&] { return c.phase() == SheetPhase::Ready; }));
    EXPECT_EQ(loads, 2);

    c.close();
    c.retry();
    // Gives a load that was started by mistake the chance to run before the counter is read;
    // close() has discarded what retry would repeat.
    test::drainEvents();
    EXPECT_EQ(loads, 2);

    open(c, xlsxMeta(4096), load);
    int notifications = 0;
    QObject::connect(&c, &ChangeNotifier::changed, [&] { ++notifications; });
    c.dispose();
    c.retry();
    open(c, xlsxMeta(4096), load);
    room.ping();
    test::drainEvents();
    // The third load belongs to the open before dispose(). After it, retry, open and a room change
    // neither load nor notify.
    EXPECT_EQ(loads, 3);
    EXPECT_EQ(notifications, 0);
}

TEST_F(RoomSpreadsheetPreviewTest, AnOpenThatIsNoLongerValidChangesNothing)
{
    RoomSpreadsheetPreviewController c;
    stillValid = false;
    open(c, xlsxMeta(4096), loadFrom(QStringLiteral("x")));
    EXPECT_FALSE(c.source());
    // Validity is checked before the load callback is called, so a message already gone costs no
    // download.
    EXPECT_EQ(loads, 0);

    // Valid at the start, gone by the time the path arrives: dropped silently.
    stillValid = true;
    Completer<std::optional<QString>> path;
    bool done = false;
    spawn([](Task<> t, bool* d) -> Task<> {
        co_await std::move(t);
        *d = true;
    }(c.open(xlsxMeta(4096), valid(), [&] { return heldPath(path.future()); }, &room),
        &done));
    stillValid = false;
    path.complete(QStringLiteral("x"));
    ASSERT_TRUE(test::runUntil([&] { return done; }));
    // A dropped open reports no error. The phase still reads Loading although there is no source,
    // so source() tells whether a preview is open, not phase().
    EXPECT_FALSE(c.source());
    EXPECT_EQ(c.phase(), SheetPhase::Loading);
}

} // namespace
} // namespace pelican
