/*
 * Drives the spreadsheet preview controller through download, parsing, replacement and disposal
 * with a scripted transport and parser. Each opening that gets as far as downloading asks the
 * fixture's factory for a new download controller, which works in a folder of its own under the
 * test's temporary directory. All of them share one transport, so its request list counts
 * downloads across openings. The tests observe the controller through its change signal, its phase
 * and the recorded requests, folder names and parsed bytes.
 */
#include "activity/activity_registry.h"
#include "core/completer.h"
#include "core/spawn.h"
#include "media/spreadsheet/spreadsheet_preview_workbook.h"
#include "state/assistant/assistant_doc_download_controller.h"
#include "state/assistant/assistant_spreadsheet_preview_controller.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"

#include <QCryptographicHash>
#include <QDir>
#include <QTimer>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace assistant_sheet_preview_test {

const QString kSheetHost = u"https://docs.orbel.example"_s;

QString sheetSha(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Size and digest are computed from the body, so a download passes its checks as long as the
// transport serves those same bytes. A test provokes a mismatch by serving others.
AssistantDocFileV1 sheetDoc(const QString& id, const QByteArray& body, const QString& name = u"周报.xlsx"_s,
    const QString& mime = u"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"_s)
{
    return AssistantDocFileV1(id, name, mime, body.size(), sheetSha(body), kSheetHost + u"/"_s + id);
}

/// Answers every address with its body; a held one waits for `release` (an abort fails it).
class SheetTransport final : public AssistantDocTransport {
public:
    // Runs as a coroutine, so a scripted failure ends up in the returned task instead of being
    // thrown at the caller. The order matters: the request is recorded first, then the abort hook
    // is set, and only then can it fail, send the head, wait or deliver the body. An address
    // without a body still answers 200, with no bytes.
    Task<AssistantDocResponseHead> get(
        QUrl url, HeadFn onHead, ChunkFn onChunk, std::function<void(AbortFn)> setAbort) override
    {
        requested.append(url.toString());
        // Shared by the abort hook, the held list and this coroutine, so it stays alive whichever
        // of them finishes first.
        auto gate = std::make_shared<Completer<>>();
        setAbort([gate] {
            // The zero timer puts the failure off to the event loop, so a waiting download cannot
            // resume inside the call that aborts it.
            QTimer::singleShot(0, [gate] {
                gate->fail(std::make_exception_ptr(AssistantDocDownloadException(AssistantDocDownloadFailure::unavailable)));
            });
        });
        if (failure)
            throw AssistantDocDownloadException(*failure);
        const QByteArray body = bodies.value(url.toString());
        AssistantDocResponseHead head { 200, body.size(), std::nullopt };
        onHead(head);
        if (holdNext) {
            // Clears itself, so only the next request is held and a later one passes straight
            // through.
            holdNext = false;
            held.append(gate);
            // A named local lives in the coroutine frame and so survives the suspension.
            const SharedFuture<> released = gate->future();
            co_await released;
        }
        onChunk(body);
        co_return head;
    }
    void close() override { }

    QHash<QString, QByteArray> bodies;
    std::optional<AssistantDocDownloadFailure> failure;
    bool holdNext = false;
    // The tests only read the size, to learn that a request has arrived and is waiting. None of
    // them completes a gate, so a held request ends only by being aborted.
    QList<std::shared_ptr<Completer<>>> held;
    // Filled before a scripted failure is thrown, so failed downloads are counted too.
    QStringList requested;
};

struct AssistantSpreadsheetPreviewTest : ::testing::Test {
    test::FakeClock clock;
    test::TempDir dir;
    ActivityRegistry registry;
    // Outlives the individual download controllers: bodies and requests carry over from one
    // opening to the next.
    std::shared_ptr<SheetTransport> transport = std::make_shared<SheetTransport>();
    QStringList roots;
    QList<QByteArray> parsed;
    // Looked up at the time of each call, so a test can swap it even after make(). Only this
    // default records the bytes; a replacement leaves parsed untouched.
    std::function<Task<SpreadsheetPreviewWorkbook>(QByteArray)> parse = [this](QByteArray bytes) {
        parsed.append(bytes);
        return parseOk(bytes);
    };

    // Names the only sheet after the file's bytes, so a test can tell from the workbook which
    // document was parsed.
    static Task<SpreadsheetPreviewWorkbook> parseOk(QByteArray bytes)
    {
        SpreadsheetPreviewWorkbook workbook;
        workbook.sheets.append(SpreadsheetPreviewSheet { QString::fromUtf8(bytes), {}, false });
        co_return workbook;
    }

    // The controller keeps callbacks that point into this fixture, so it must be destroyed first.
    // As a local of the test body it is.
    std::unique_ptr<AssistantSpreadsheetPreviewController> make()
    {
        auto controller = std::make_unique<AssistantSpreadsheetPreviewController>(&registry, u"principal"_s,
            [this](const QString& root) {
                // Runs once for each download controller, so the list shows both how many there
                // were and which folders they used.
                roots.append(root);
                AssistantDocDownloadInputs options;
                options.temporaryRootName = root;
                options.transport = transport;
                options.temporaryDirectory = [this] { return dir.path(); };
                // Accepts every host, so the "untrusted" case has to come from the transport.
                options.trustedHost = [](const QString&) { return true; };
                return std::make_unique<AssistantDocDownloadController>(&registry, u"principal"_s, options);
            },
            [this](QByteArray bytes) { return parse(std::move(bytes)); });
        return controller;
    }

    // Registers the body under the document's own address, so the download and its digest agree.
    AssistantDocFileV1 served(const QString& id, const QByteArray& body, const QString& name = u"周报.xlsx"_s)
    {
        const AssistantDocFileV1 doc = sheetDoc(id, body, name);
        transport->bodies.insert(doc.url(), body);
        return doc;
    }
};

TEST_F(AssistantSpreadsheetPreviewTest, OpeningDownloadsParsesAndRemovesItsCopy)
{
    auto controller = make();
    QList<SpreadsheetPreviewPhase> seen;
    // Records the phase at every notification, so a repeated or missing one would change the list
    // and fail the comparison.
    QObject::connect(controller.get(), &ChangeNotifier::changed, [&] { seen.append(controller->phase()); });
    const AssistantDocFileV1 doc = served(u"d1"_s, "sheet-bytes");
    test::await(controller->open(doc, u"c1"_s));

    EXPECT_EQ(seen, (QList { SpreadsheetPreviewPhase::Loading, SpreadsheetPreviewPhase::Ready }));
    ASSERT_TRUE(controller->workbook());
    EXPECT_EQ(controller->workbook()->sheets.first().name, u"sheet-bytes"_s);
    EXPECT_EQ(controller->fileName(), u"周报.xlsx"_s);
    EXPECT_EQ(parsed, QList<QByteArray> { "sheet-bytes" });
    ASSERT_EQ(roots.size(), 1);
    EXPECT_TRUE(roots.first().startsWith(u"pelican_sheet_preview_"_s));
    // The opening's folder went with its download controller.
    EXPECT_EQ(controller->downloads(), nullptr);
    EXPECT_FALSE(QDir(dir.path() + u"/"_s + roots.first()).exists());

    // Every opening downloads again into a folder of its own.
    controller->retry();
    // The retry is not awaited, so its end is recognized by two more notifications on top of the
    // first two.
    ASSERT_TRUE(test::runUntil([&] { return seen.size() == 4; }));
    EXPECT_EQ(transport->requested.size(), 2);
    ASSERT_EQ(roots.size(), 2);
    EXPECT_NE(roots[0], roots[1]);
}

TEST_F(AssistantSpreadsheetPreviewTest, FailuresCarryTheirTexts)
{
    // The downloads field tells where an opening stopped: 0 means it was refused before any
    // request, 1 that it failed during or after one.
    struct Case {
        const char* what;
        std::function<void(AssistantSpreadsheetPreviewTest&)> arrange;
        AssistantDocFileV1 doc;
        QString text;
        int downloads;
    };
    const QByteArray body = "x";
    // The image case has a fitting name but the wrong type, the next a fitting type but the wrong
    // name, so each is refused for one reason alone. In the integrity case "x" and "y" are both
    // one byte long, so the size agrees and only the digest can give it away.
    const QList<Case> cases {
        { "image type", {}, sheetDoc(u"i1"_s, body, u"图.XLSX"_s, u"image/png"_s), u"暂不支持此文件预览，请下载原件查看"_s, 0 },
        { "not xlsx", {}, sheetDoc(u"p1"_s, body, u"a.xls"_s), u"暂不支持此文件预览，请下载原件查看"_s, 0 },
        { "untrusted",
            [](auto& t) { t.transport->failure = AssistantDocDownloadFailure::untrusted; },
            sheetDoc(u"u1"_s, body), u"文件来源不受信任，无法预览"_s, 1 },
        { "offline", [](auto& t) { t.transport->failure = AssistantDocDownloadFailure::offline; },
            sheetDoc(u"o1"_s, body), u"无法连接文件服务，请检查网络后重试"_s, 1 },
        { "storage", [](auto& t) { t.transport->failure = AssistantDocDownloadFailure::storage; },
            sheetDoc(u"s1"_s, body), u"无法加载表格，请重试或下载原件"_s, 1 },
        // Bytes that do not match the digest.
        { "integrity", [](auto& t) { t.transport->bodies.insert(kSheetHost + u"/g1"_s, "y"); },
            sheetDoc(u"g1"_s, body), u"文件校验未通过，请重试或下载原件"_s, 1 },
        { "reader failure",
            [](auto& t) {
                // These bytes match the document's digest, so the download succeeds and the
                // failure can only come from the parser.
                t.transport->bodies.insert(kSheetHost + u"/r1"_s, "x");
                // Not a coroutine, since its body only throws: the exception leaves the call
                // itself, before there is a task to await.
                t.parse = [](QByteArray) -> Task<SpreadsheetPreviewWorkbook> {
                    throw SpreadsheetPreviewException(SpreadsheetPreviewException::Kind::Damaged);
                };
            },
            sheetDoc(u"r1"_s, body), SpreadsheetPreviewException::messageOf(SpreadsheetPreviewException::Kind::Damaged), 1 },
        { "other error",
            [](auto& t) {
                t.transport->bodies.insert(kSheetHost + u"/e1"_s, "x");
                t.parse = [](QByteArray) -> Task<SpreadsheetPreviewWorkbook> { throw std::runtime_error("boom"); };
            },
            sheetDoc(u"e1"_s, body), u"无法解析表格，请下载原件查看"_s, 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Undoes the previous case before arranging this one. The bodies may stay, because every
        // case has its own id and so its own address.
        transport->failure.reset();
        transport->requested.clear();
        parse = [this](QByteArray bytes) { return parseOk(std::move(bytes)); };
        if (c.arrange)
            c.arrange(*this);
        auto controller = make();
        test::await(controller->open(c.doc, u"c1"_s));
        EXPECT_EQ(controller->phase(), SpreadsheetPreviewPhase::Failed);
        EXPECT_EQ(controller->errorMessage(), c.text);
        EXPECT_EQ(controller->workbook(), nullptr);
        EXPECT_EQ(transport->requested.size(), c.downloads);
    }
}

TEST_F(AssistantSpreadsheetPreviewTest, ASecondOpeningDropsTheFirstAndDisposeDropsEverything)
{
    auto controller = make();
    int notifications = 0;
    QObject::connect(controller.get(), &ChangeNotifier::changed, [&] { ++notifications; });
    const AssistantDocFileV1 first = served(u"d1"_s, "first");
    const AssistantDocFileV1 second = served(u"d2"_s, "second");
    transport->holdNext = true;
    // Stays unfinished at the gate while the second document is opened over it.
    Task<> opening = controller->open(first, u"c1"_s);
    ASSERT_TRUE(test::runUntil([&] { return transport->held.size() == 1; }));
    // So far only the change to Loading has been announced.
    EXPECT_EQ(notifications, 1);
    test::await(controller->open(second, u"c1"_s));
    EXPECT_EQ(controller->phase(), SpreadsheetPreviewPhase::Ready);
    EXPECT_EQ(controller->workbook()->sheets.first().name, u"second"_s);
    // Taken before the first opening has been awaited, so anything it still announced would show
    // up as a difference.
    const int afterSecond = notifications;
    // Nobody releases the gate, so this returns only because the second opening aborted the first,
    // and the dropped task ends without an error for its caller.
    test::await(std::move(opening));
    test::drainEvents();
    // The first result came late and was dropped without a word.
    EXPECT_EQ(notifications, afterSecond);
    EXPECT_EQ(controller->workbook()->sheets.first().name, u"second"_s);
    // The first document never got as far as the parser.
    EXPECT_EQ(parsed, QList<QByteArray> { "second" });

    transport->holdNext = true;
    Task<> third = controller->open(first, u"c2"_s);
    // The first gate is still in the list, so the new one makes two.
    ASSERT_TRUE(test::runUntil([&] { return transport->held.size() == 2; }));
    const int beforeDispose = notifications;
    controller->dispose();
    test::await(std::move(third));
    test::drainEvents();
    EXPECT_EQ(notifications, beforeDispose);
    // Nothing happens after dispose, also no retry.
    controller->retry();
    test::drainEvents();
    // One request for each of the three openings. A retry that still worked would have added a
    // fourth.
    EXPECT_EQ(transport->requested.size(), 3);
    for (const QString& root : roots)
        EXPECT_FALSE(QDir(dir.path() + u"/"_s + root).exists()) << root.toStdString();
}

TEST_F(AssistantSpreadsheetPreviewTest, PreviewRuleAndCloseKeepsThePhase)
{
    const QByteArray body = "x";
    // The extension is compared without regard to case, but the type has to fit as well, as the
    // next check shows.
    EXPECT_TRUE(canPreviewAssistantSpreadsheet(sheetDoc(u"a"_s, body, u"A.XLSX"_s)));
    EXPECT_FALSE(canPreviewAssistantSpreadsheet(sheetDoc(u"a"_s, body, u"a.xlsx"_s, u"image/png"_s)));
    EXPECT_FALSE(canPreviewAssistantSpreadsheet(sheetDoc(u"a"_s, body, u"a.csv"_s, u"text/csv"_s)));
    EXPECT_NE(nextAssistantSheetPreviewRootName(), nextAssistantSheetPreviewRootName());

    auto controller = make();
    test::await(controller->open(served(u"d1"_s, "x"), u"c1"_s));
    // Closing drops the workbook, the file name and the remembered document, but leaves the phase
    // as it was. A Ready phase therefore does not promise a workbook.
    controller->close();
    EXPECT_EQ(controller->phase(), SpreadsheetPreviewPhase::Ready);
    EXPECT_EQ(controller->workbook(), nullptr);
    EXPECT_EQ(controller->fileName(), std::nullopt);
    // Without a remembered document a retry does nothing.
    controller->retry();
    test::drainEvents();
    EXPECT_EQ(transport->requested.size(), 1);
}

} // namespace assistant_sheet_preview_test
} // namespace pelican
