/*
 * Drives the bundle detail viewer from a JSON answer to what is drawn, clicked, focused and
 * copied. The base fixture opens the viewer over a loader that waits on a completer; a test can
 * look at the loading state, then answers with a bundle or with nothing, which the loader turns
 * into an error. The derived fixture adds pictures served from loopback and file cards whose
 * transport the test feeds by hand. Rows are painted and are not widgets, so tests ask the list
 * for a part's rectangle and send mouse events to its viewport.
 */
#include "core/completer.h"
#include "core/errors.h"
#include "core/http_client.h"
#include "core/json_object.h"
#include "core/json_read.h"
#include "core/spawn.h"
#include "media/file_cache/network_image_cache.h"
#include "media/file_cache/network_image_cache_scope.h"
#include "protocol/im/im_file_url_policy.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/fake_http_server.h"
#include "support/gallery.h"
#include "support/test_images.h"
#include "ui/image/image_text_runner.h"
#include "ui/kit/navigation/navigator.h"
#include "ui/kit/overlays/modal_route.h"
#include "ui/room/bundle/room_bundle_detail.h"
#include "ui/room/media/room_file_card_state.h"
#include "ui/room/media/room_media_fakes.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QHelpEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QScrollBar>
#include <QTest>
#include <QToolTip>

#include <gtest/gtest.h>

#include <ctime>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

// Builds one message with a fixed sender and time. The keys of extra are written last, so they
// replace a default as well as add a field: passing sent_at moves the message to another time.
Json bundleItem(qint64 ordinal, const char* type, Json extra = Json::object())
{
    Json item = { { "ordinal", ordinal }, { "sender_display_name", "王芳" }, { "sent_at", "2026-01-02T03:04:05Z" },
        { "render_type", type } };
    for (auto& [key, value] : extra.items())
        item[key] = value;
    return item;
}

// The path ends in the id, so a request tells which file was asked for, and BundlePhotos can serve
// the one with id pic. The 2048 bytes show as 2.0 KB, and 400 by 300 gives a picture its shape
// before it is loaded.
Json fileMeta(const char* name, const char* mime, const char* id = "d1")
{
    const QString url = u"https://cdn."_s + imDocumentDomains().value(0) + u"/f/"_s + QString::fromUtf8(id);
    return { { "doc_id", id }, { "url", json::toStd(url) }, { "name", name }, { "size", 2048 },
        { "mime", mime }, { "w", 400 }, { "h", 300 } };
}

/// Sends every request to the loopback server, keeping only the path: the bundle's files live
/// on the allowed document hosts.
class LoopbackManager final : public QNetworkAccessManager {
public:
    // The server is held by reference and must outlive the manager.
    explicit LoopbackManager(test::FakeHttpServer& server)
        : m_server(server)
    {
    }

protected:
    QNetworkReply* createRequest(Operation op, const QNetworkRequest& request, QIODevice* data) override
    {
        QNetworkRequest local(request);
        local.setUrl(m_server.url(request.url().path()));
        return QNetworkAccessManager::createRequest(op, local, data);
    }

private:
    test::FakeHttpServer& m_server;
};

/// Photos of the bundle served from loopback.
struct BundlePhotos {
    // The body runs when the members below already exist, so the server can take its routes here.
    // The paths match the file id pic and the avatar address used in the gallery test.
    BundlePhotos()
    {
        server.route("GET", u"/f/pic"_s, test::FakeHttpReply::text(200, test::pngBytes(QSize(400, 300), QColor(0x7A, 0xA6, 0xC2)), "image/png"));
        server.route("GET", u"/a/wang.png"_s, test::FakeHttpReply::text(200, test::pngBytes(QSize(68, 68), QColor(0xD9, 0x77, 0x57)), "image/png"));
    }
    // The order of these members matters: each one after the server is built from the one above
    // it, and is destroyed before it.
    test::FakeHttpServer server;
    LoopbackManager manager { server };
    HttpClient client { &manager };
    NetworkImageCache cache { &client };
};

class BundleDetailTest : public ::testing::Test {
protected:
    // Dividers and times are shown in local time, so the zone is pinned to Shanghai, eight hours
    // ahead of UTC. Without that the expected labels would depend on the machine. The tzset call
    // makes the C library read the variable again.
    void SetUp() override
    {
        m_savedTz = qgetenv("TZ");
        qputenv("TZ", "Asia/Shanghai");
        tzset();
        window.resize(720, 800);
        // The window counts as shown, so isVisible and layout work, but nothing appears on the
        // screen.
        window.setAttribute(Qt::WA_DontShowOnScreen);
        navigator = new Navigator(new QWidget, &window);
        navigator->resize(720, 800);
        window.show();
    }
    void TearDown() override
    {
        // The loader's wait ends while its page still holds it.
        if (gate)
            gate->complete(std::nullopt);
        // The first drain lets the loader's coroutine finish before its route goes. The one after
        // the dismissals carries out what they have queued, while the window still exists.
        test::drainEvents();
        for (auto* route : window.findChildren<ModalRoute*>())
            route->dismiss();
        test::drainEvents();
        qputenv("TZ", m_savedTz);
        tzset();
    }

    /// Opens the viewer over a loader the test answers.
    RoomBundleDetailPage* open(bool asDialog, RoomBundleFileCardBuilder cards = {})
    {
        // Starts a new completer for this opening. The loader captures the future by value, so it
        // does not depend on gate staying set.
        gate.emplace();
        auto future = gate->future();
        spawn(showRoomBundleDetail(navigator->currentPage(), asDialog, std::move(cards), [future]() -> Task<ImBundleDetail> {
            auto answer = co_await future;
            // An empty answer stands for a failed load.
            if (!answer)
                throw StateError(u"forbidden"_s);
            co_return ImBundleDetail::fromJson(*answer);
        }));
        // Lets the spawned call build the page and reach the wait, so the caller sees the loading
        // state. The search below returns the first page it finds, so an earlier viewer has to be
        // gone by now.
        test::drainEvents();
        return window.findChild<RoomBundleDetailPage*>();
    }
    // Needs an open before it, and works once per opening. The completer is moved out and gate
    // emptied before completing, so TearDown does not complete the same one a second time.
    void answer(std::optional<Json> detail)
    {
        auto g = std::move(*gate);
        gate.reset();
        g.complete(std::move(detail));
        test::drainEvents();
    }
    // Gives null when nothing in the window has the name, which tests use to show that a widget is
    // absent.
    template <typename T = QWidget> T* named(const QString& name) const { return window.findChild<T*>(name); }
    RoomBundleList* list() const { return named<RoomBundleList>(u"room-bundle-detail-list"_s); }
    /// The index of the row with `key`.
    int rowOf(const QString& key) const { return list()->indexOfKey(key); }
    // The ordinal must have a row, because the index found for it is used here without a check.
    const RoomBundleRow& item(qint64 ordinal) const
    {
        return list()->rows()[size_t(rowOf(u"room-bundle-detail-item:"_s + QString::number(ordinal)))];
    }
    // Reads the dividers in row order, so the result shows their labels, their order and that a
    // day is not divided twice.
    QStringList dates() const
    {
        QStringList out;
        for (const auto& row : list()->rows())
            if (row.kind == RoomBundleRow::Kind::Date)
                out.append(row.dateLabel);
        return out;
    }
    QStringList itemKeys() const
    {
        QStringList out;
        // The prefix "room-bundle-detail-item:" is 24 characters long, so the key of item 3 leaves
        // "3".
        for (const auto& row : list()->rows())
            if (row.kind == RoomBundleRow::Kind::Item)
                out.append(row.key.mid(24));
        return out;
    }
    QStringList times() const
    {
        QStringList out;
        for (const auto& row : list()->rows())
            if (row.kind == RoomBundleRow::Kind::Item)
                out.append(row.time);
        return out;
    }
    // Counts parts and not messages: a rich message with two text blocks adds two to the Text
    // count.
    int partsOf(RoomBundlePart::Kind kind) const
    {
        int n = 0;
        for (const auto& row : list()->rows())
            for (const auto& part : row.parts)
                n += part.kind == kind;
        return n;
    }
    /// Lays the window out and paints it, as showing it on a screen would.
    void paint()
    {
        // Settles pending layout before the grab. The drain after it runs what painting has set
        // off, such as the loading of pictures.
        test::drainEvents();
        (void)window.grab();
        test::drainEvents();
    }

    test::FakeClock clock;
    QWidget window;
    Navigator* navigator = nullptr;
    // Set from open until answer, so a value still here in TearDown means that a loader is
    // waiting.
    std::optional<Completer<std::optional<Json>>> gate;

private:
    QByteArray m_savedTz;
};

// The items arrive as 3, 1, 2, 4 and have to come out by ordinal, with dividers worked out from
// the local day and not from the UTC date.
TEST_F(BundleDetailTest, ShowsItemsByOrdinalUnderLocalDays)
{
    RoomBundleDetailPage* page = open(true);
    ASSERT_NE(page, nullptr);
    EXPECT_NE(named(u"room-bundle-detail-dialog"_s), nullptr);
    EXPECT_TRUE(named(u"room-bundle-detail-loading"_s)->isVisible());
    EXPECT_FALSE(named<QLabel>(u"room-bundle-detail-count"_s)->isVisible());
    answer(Json { { "title", "群聊" }, { "count", 0 },
        { "items", Json::array({ bundleItem(3, "text", { { "text", "三" }, { "sent_at", "2026-01-02T17:00:00Z" } }),
                       bundleItem(1, "text", { { "text", "一" } }),
                       bundleItem(2, "text", { { "text", "二" }, { "sent_at", "2026-01-02T15:30:00Z" } }),
                       bundleItem(4, "text", { { "text", "四" }, { "sent_at", "later" } }) }) } });
    // The payload says 0 but holds four messages, and the header goes by the messages.
    EXPECT_EQ(named<QLabel>(u"room-bundle-detail-count"_s)->text(), u"4 条消息"_s);
    EXPECT_EQ(itemKeys(), (QStringList { u"1"_s, u"2"_s, u"3"_s, u"4"_s }));
    // 03:04Z and 15:30Z are 2 January in Shanghai, 17:00Z is already 3 January.
    EXPECT_EQ(dates(), (QStringList { u"2026年1月2日"_s, u"2026年1月3日"_s, u"时间未知"_s }));
    // "later" is no time, so item 4 keeps its place by ordinal and gets the unknown label both for
    // its day and for its time.
    EXPECT_EQ(times(), (QStringList { u"11:04"_s, u"23:30"_s, u"01:00"_s, u"时间未知"_s }));
    // Dividers stand before the first item of their day.
    EXPECT_EQ(list()->keys().mid(0, 4), (QStringList { u"room-bundle-detail-date:0"_s, u"room-bundle-detail-item:1"_s,
                                            u"room-bundle-detail-item:2"_s, u"room-bundle-detail-date:3"_s }));

    QTest::mouseClick(named<QAbstractButton>(u"room-bundle-detail-close"_s), Qt::LeftButton);
    test::drainEvents();
    EXPECT_EQ(window.findChild<RoomBundleDetailPage*>(), nullptr);
}

// One bundle covers the fallbacks. Items 1 to 4 have nothing to show: a blank text, a file without
// metadata, a file with a blank name, and a voice message, which gets no body even though it has a
// text.
TEST_F(BundleDetailTest, BodiesByRenderTypeAndSender)
{
    int cards = 0;
    // The builder counts its calls, so the test can tell at the end that neither the picture nor
    // the two unusable files reached it.
    open(false, [&](const ImFileMeta& file, QWidget* host) -> RoomFileCardState* {
        ++cards;
        RoomFileCardInputs in;
        in.meta = file;
        auto* card = new RoomFileCardState(std::move(in), host);
        card->setObjectName(u"room-file-card"_s);
        return card;
    });
    // The flag given to open decides between the page and the dialog, and the two carry different
    // object names.
    EXPECT_NE(named(u"room-bundle-detail-page"_s), nullptr);
    EXPECT_EQ(named(u"room-bundle-detail-dialog"_s), nullptr);
    answer(Json { { "count", 9 },
        { "items", Json::array({
                       bundleItem(1, "text", { { "text", "  " } }),
                       bundleItem(2, "file"),
                       bundleItem(3, "file", { { "file_meta", fileMeta(" ", "application/pdf") } }),
                       bundleItem(4, "voice", { { "text", "x" } }),
                       bundleItem(5, "file", { { "file_meta", fileMeta("a.png", "image/png") } }),
                       bundleItem(6, "file", { { "file_meta", fileMeta("b.pdf", "application/pdf") } }),
                       bundleItem(7, "text", { { "text", "**不是** Markdown" }, { "sender_display_name", " " } }),
                       bundleItem(8, "text", { { "text", "agent" }, { "sender_role", "agent" }, { "sender_avatar_url", "https://a/x.png" } }),
                       bundleItem(9, "rich", { { "text", "{\"blocks\":1}" } }),
                   }) } });
    EXPECT_EQ(named<QLabel>(u"room-bundle-detail-count"_s)->text(), u"9 条消息"_s);
    EXPECT_EQ(partsOf(RoomBundlePart::Kind::Unsupported), 4);
    for (qint64 ordinal : { 1, 2, 3, 4 })
        EXPECT_EQ(item(ordinal).parts.at(0).kind, RoomBundlePart::Kind::Unsupported) << ordinal;

    // An image file is a picture even with a card builder, fitted within 190 by 260.
    const int five = rowOf(u"room-bundle-detail-item:5"_s);
    ASSERT_EQ(item(5).parts.at(0).kind, RoomBundlePart::Kind::Image);
    // The smaller ratio decides: 190 / 400 = 0.475 against 260 / 300 = 0.867, so the height is 300
    // * 0.475 = 142.5.
    EXPECT_EQ(list()->geometryOf(five).parts.at(0).size(), QSizeF(190, 142.5));
    EXPECT_EQ(list()->fileCard(five, 0), nullptr);
    // A PDF gets the room's card, made once.
    const int six = rowOf(u"room-bundle-detail-item:6"_s);
    RoomFileCardState* card = list()->fileCard(six, 0);
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->objectName(), u"room-file-card"_s);
    EXPECT_EQ(card->inputs().meta.name, u"b.pdf"_s);
    EXPECT_EQ(list()->fileCard(six, 0), card);
    EXPECT_EQ(cards, 1);

    // A sender name made of spaces counts as missing.
    EXPECT_EQ(item(7).sender, u"未知发送者"_s);
    ASSERT_EQ(item(7).parts.at(0).kind, RoomBundlePart::Kind::Text);
    // A text message is not read as Markdown, so its asterisks stay.
    EXPECT_EQ(item(7).parts.at(0).text, u"**不是** Markdown"_s);
    EXPECT_TRUE(item(8).agent);
    EXPECT_FALSE(item(2).agent);
    // Item 9 has no rich_body and its text is raw JSON, so a fixed label is shown in place of the
    // JSON.
    EXPECT_EQ(item(9).parts.at(0).text, u"[图文消息]"_s);
    QTest::mouseClick(named<QAbstractButton>(u"room-bundle-detail-close"_s), Qt::LeftButton);
    test::drainEvents();
    EXPECT_EQ(window.findChild<RoomBundleDetailPage*>(), nullptr);
}

TEST_F(BundleDetailTest, RichBodiesShowEveryBlockAndTextWraps)
{
    open(true);
    const Json picture = fileMeta("p.png", "image/png", "pic");
    const std::string rich = Json { { "version", 1 }, { "blocks", Json::array({ { { "type", "text" }, { "text", "第一段" } },
                                                    { { "type", "image" }, { "file", picture } },
                                                    { { "type", "text" }, { "text", "第二段" } } }) } }
                                 .dump();
    answer(Json { { "count", 2 },
        { "items", Json::array({ bundleItem(1, "rich", { { "text", "图文" }, { "rich_body", Json::parse(rich) } }),
                       bundleItem(2, "text", { { "text", std::string(400, 'x') + "\n末行" } }) }) } });
    // The message also carries the plain text 图文, but the blocks win: three parts, and none made
    // from that text.
    ASSERT_EQ(item(1).parts.size(), 3u);
    EXPECT_EQ(item(1).parts[0].text, u"第一段"_s);
    EXPECT_EQ(item(1).parts[1].kind, RoomBundlePart::Kind::Image);
    EXPECT_EQ(item(1).parts[2].text, u"第二段"_s);
    const auto& g = list()->geometryOf(rowOf(u"room-bundle-detail-item:1"_s));
    // Each block is followed by 8 of space.
    EXPECT_EQ(g.parts[1].top(), g.parts[0].bottom() + 8);
    EXPECT_EQ(g.parts[2].top(), g.parts[1].bottom() + 8);
    // A long line wraps inside the column at 21 a line; the line feed starts a line of its own.
    const auto& lines = list()->geometryOf(rowOf(u"room-bundle-detail-item:2"_s)).lines.at(0);
    // The 400 letters hold no space, so the run has to be broken inside. Three lines means at
    // least two for the letters and one for the text after the line feed.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[1].baseline.y() - lines[0].baseline.y(), 21);
    // A line's start counts from the beginning of the part's whole text: 400 letters and the line
    // feed put the last line at 401.
    EXPECT_EQ(item(2).parts[0].text.mid(lines.back().start, lines.back().length), u"末行"_s);
}

// The messages' texts select with the mouse as one text across rows and blocks, in reading
// order; Ctrl+A takes them all, Ctrl+C copies, Escape ends the selection.
TEST_F(BundleDetailTest, MessageTextsSelectWithTheMouseAndCopy)
{
    open(true);
    const std::string rich = Json { { "version", 1 }, { "blocks", Json::array({ { { "type", "text" }, { "text", "第一段" } },
                                                    { { "type", "image" }, { "file", fileMeta("p.png", "image/png", "pic") } },
                                                    { { "type", "text" }, { "text", "第二段" } } }) } }
                                 .dump();
    answer(Json { { "count", 3 },
        { "items", Json::array({ bundleItem(1, "text", { { "text", "色卡 alpha 已寄出" } }),
                       bundleItem(2, "rich", { { "text", "图文" }, { "rich_body", Json::parse(rich) } }),
                       bundleItem(3, "text", { { "text", "收到" } }) }) } });
    paint();
    RoomBundleList* l = list();
    QWidget* vp = l->viewport();
    // The events are built by hand to control the button state: a dragging move has the left
    // button held, a release has none. sendEvent delivers at once, so an event on the stack is
    // enough.
    const auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
        QMouseEvent e(type, QPointF(at), QPointF(vp->mapToGlobal(at)), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(vp, &e);
    };
    auto* area = named(u"room-bundle-detail-selection"_s);
    ASSERT_NE(area, nullptr);
    // The clipboard is filled with "-" first, so a copy that does nothing shows up as "-" and not
    // as the text of an earlier copy.
    const auto copied = [&] {
        QGuiApplication::clipboard()->setText(u"-"_s);
        QTest::keyClick(area, Qt::Key_C, Qt::ControlModifier);
        return QGuiApplication::clipboard()->text();
    };
    // One line feed stands between messages and between text blocks, and the picture adds nothing.
    // That makes 12 + 1 + 3 + 1 + 3 + 1 + 2 = 23 characters.
    const QString all = u"色卡 alpha 已寄出\n第一段\n第二段\n收到"_s;
    EXPECT_EQ(l->selectableLength(), all.size());
    EXPECT_EQ(l->selectableText(0, l->selectableLength()), all);

    // From the start of the first message into the rich message's second block, past its end.
    const int first = rowOf(u"room-bundle-detail-item:1"_s);
    const int second = rowOf(u"room-bundle-detail-item:2"_s);
    const QRect from = l->partRect(first, 0);
    // Part 1 of the rich message is the picture, so its second text is part 2.
    const QRect to = l->partRect(second, 2);
    send(QEvent::MouseButtonPress, QPoint(from.left() + 1, from.top() + 6), Qt::LeftButton);
    send(QEvent::MouseMove, QPoint(to.right() - 2, to.top() + 6), Qt::LeftButton);
    send(QEvent::MouseButtonRelease, QPoint(to.right() - 2, to.top() + 6), Qt::NoButton);
    // The pointer ends to the right of the last letter, and the selection stops at the end of that
    // block: 0 to 20, where the line feed before 收到 stands.
    EXPECT_EQ(l->selectedRange(), std::make_pair(0, int(all.indexOf(u"\n收到"_s))));
    EXPECT_EQ(copied(), u"色卡 alpha 已寄出\n第一段\n第二段"_s);
    // The band behind the selected text is painted; the unselected message's is not.
    const QImage shown = vp->grab().toImage();
    const QRect last = l->partRect(rowOf(u"room-bundle-detail-item:3"_s), 0);
    EXPECT_NE(shown.pixelColor(from.left() + 1, from.top() + 2), shown.pixelColor(last.left() + 1, last.top() + 2))
        << "the selected text is painted selected";
    EXPECT_EQ(shown.pixelColor(to.right() - 2, to.top() + 2), shown.pixelColor(last.right() - 2, last.top() + 2))
        << "nothing is painted past the text's end";

    // A double click takes a word; Escape ends the selection.
    const QPoint onAlpha(from.left() + QFontMetrics(l->font()).horizontalAdvance(u"色卡 "_s) + 10, from.top() + 6);
    send(QEvent::MouseButtonPress, onAlpha, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, onAlpha, Qt::NoButton);
    // Qt sends a double click in place of the second press, so the order is press, release, double
    // click, release.
    send(QEvent::MouseButtonDblClick, onAlpha, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, onAlpha, Qt::NoButton);
    EXPECT_EQ(copied(), u"alpha"_s);
    QTest::keyClick(area, Qt::Key_Escape);
    // A selection that has ended is an empty range, with both ends equal.
    EXPECT_EQ(l->selectedRange().first, l->selectedRange().second);

    // Over text the pointer is a text cursor.
    QMouseEvent hover(QEvent::MouseMove, QPointF(onAlpha), QPointF(vp->mapToGlobal(onAlpha)), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(vp, &hover);
    EXPECT_EQ(vp->cursor().shape(), Qt::IBeamCursor);

    // Ctrl+A on the list selects every message's text.
    QTest::keyClick(l, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(copied(), all);
    // A press beside the texts ends the selection.
    const QRect avatarRow = l->visualRect(l->model()->index(first, 0));
    send(QEvent::MouseButtonPress, QPoint(avatarRow.right() - 2, avatarRow.top() + 2), Qt::LeftButton);
    send(QEvent::MouseButtonRelease, QPoint(avatarRow.right() - 2, avatarRow.top() + 2), Qt::NoButton);
    EXPECT_EQ(l->selectedRange().first, l->selectedRange().second);
}

// Here open gets its default, an empty builder. The part is still a file with a box of 300 by 56,
// but no card state stands behind it.
TEST_F(BundleDetailTest, WithoutACardBuilderFilesAreReadOnlyCards)
{
    open(true);
    answer(Json { { "count", 1 }, { "items", Json::array({ bundleItem(1, "file", { { "file_meta", fileMeta("b.pdf", "application/pdf") } }) }) } });
    const int row = rowOf(u"room-bundle-detail-item:1"_s);
    EXPECT_EQ(item(1).parts.at(0).kind, RoomBundlePart::Kind::File);
    EXPECT_EQ(list()->fileCard(row, 0), nullptr);
    EXPECT_EQ(list()->geometryOf(row).parts.at(0).size(), QSizeF(300, 56));
}

TEST_F(BundleDetailTest, FailuresAndEmptyBundles)
{
    open(true);
    // The loader throws on this answer. The page shows its error, and the count stays hidden
    // because nothing was loaded.
    answer(std::nullopt);
    EXPECT_TRUE(named(u"room-bundle-detail-error"_s)->isVisible());
    EXPECT_FALSE(named<QLabel>(u"room-bundle-detail-count"_s)->isVisible());
    // The failed viewer has to be gone before the next one opens, or a search by name could find
    // its widgets.
    for (auto* route : window.findChildren<ModalRoute*>())
        route->dismiss();
    test::drainEvents();

    open(true);
    answer(Json { { "count", 0 }, { "items", Json::array() } });
    // A bundle without messages is not a failure: the count is shown as 0, beside a text of its
    // own.
    EXPECT_EQ(named<QLabel>(u"room-bundle-detail-count"_s)->text(), u"0 条消息"_s);
    EXPECT_EQ(named<QLabel>(u"room-bundle-detail-empty"_s)->text(), u"暂无可查看的消息"_s);
}

TEST_F(BundleDetailTest, LargeBundlesPaintTheirRowsWithoutWidgets)
{
    constexpr int kItems = 10000;
    Json items = Json::array();
    for (int i = 1; i <= kItems; ++i) {
        // Items 50, 100 and so on up to 10000 are files, 200 in total. The last item is one of
        // them, which the click at the end relies on. The id string is a temporary that lives
        // until the end of the statement, by when the JSON holds its own copy.
        if (i % 50 == 0)
            items.push_back(bundleItem(i, "file", { { "file_meta", fileMeta("报价单.pdf", "application/pdf", ("f" + std::to_string(i)).c_str()) } }));
        else
            items.push_back(bundleItem(i, "text", { { "text", "消息 " + std::to_string(i) } }));
    }
    test::TempDir dir;
    // The cache works in dir, so dir is declared first and goes last.
    test::ScriptedFileCache files { dir.path() };
    int cards = 0;
    RoomBundleDetailPage* page = open(true, [&](const ImFileMeta& file, QWidget* host) -> RoomFileCardState* {
        ++cards;
        RoomFileCardInputs in;
        in.meta = file;
        in.fileCache = &files.access;
        return new RoomFileCardState(std::move(in), host);
    });
    // Counted while the page is still loading, as the base for the two checks below.
    const auto widgetsBefore = page->findChildren<QWidget*>().size();
    answer(Json { { "count", kItems }, { "items", items } });
    paint();
    // The items share the default time, so a single divider joins the 10000 messages.
    EXPECT_EQ(list()->model()->rowCount(), kItems + 1);
    // The list adds its own viewport and scroll bars and an empty body page goes; no row is a widget.
    EXPECT_LE(page->findChildren<QWidget*>().size(), widgetsBefore + 8);
    for (auto* w : page->findChildren<QWidget*>())
        EXPECT_FALSE(w->objectName().startsWith(u"room-bundle-detail-item:"_s));
    // Only the cards of the rows drawn were made.
    EXPECT_LT(cards, 10);

    list()->scrollToBottom();
    paint();
    const int last = rowOf(u"room-bundle-detail-item:10000"_s);
    EXPECT_TRUE(list()->viewport()->rect().intersects(list()->visualRect(list()->model()->index(last, 0))));
    // This is a running total, so cards made before the scroll count too.
    EXPECT_LT(cards, 20);
    EXPECT_LE(page->findChildren<QWidget*>().size(), widgetsBefore + 8);

    // The last card takes its click where it is drawn.
    const QRect card = list()->partRect(last, 0);
    ASSERT_FALSE(card.isEmpty());
    QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, card.center());
    ASSERT_TRUE(test::runUntil([&] { return files.transport->exchanges.size() == 1; }));
    // The path carries the id of item 10000, which shows that the click reached this card and not
    // another one.
    EXPECT_TRUE(files.transport->exchanges[0]->url.path().endsWith(u"/f/f10000"_s));
    // Ends the download here, because files goes at the end of this body, before TearDown closes
    // the page.
    files.transport->failPending();
    test::drainEvents();
}

// Adds what pictures and clicks need: an image cache scope over the window, fed from loopback,
// file cards over a scripted transport, and a list of the pictures that were opened.
class BundleHitTest : public BundleDetailTest {
protected:
    void SetUp() override
    {
        BundleDetailTest::SetUp();
        scope = new NetworkImageCacheScope(&photos.cache, &window);
    }
    void TearDown() override
    {
        // The viewer is closed while the scope is still there. The scope then goes while
        // photos.cache, which it was given, still exists.
        BundleDetailTest::TearDown();
        delete scope;
    }
    // Opens a PDF, a picture, a text and a Word file, so two cards and one picture can be hit,
    // with a text between them. The opener records the picture's name in place of showing a
    // preview.
    RoomBundleList* openFiles()
    {
        open(true, [this](const ImFileMeta& file, QWidget* host) -> RoomFileCardState* {
            RoomFileCardInputs in;
            in.meta = file;
            in.fileCache = &files.access;
            return new RoomFileCardState(std::move(in), host);
        });
        answer(Json { { "count", 4 },
            { "items", Json::array({ bundleItem(1, "file", { { "file_meta", fileMeta("报价单.pdf", "application/pdf", "q1") } }),
                           bundleItem(2, "file", { { "file_meta", fileMeta("面料.png", "image/png", "pic") } }),
                           bundleItem(3, "text", { { "text", "好的" } }),
                           bundleItem(4, "file", { { "file_meta", fileMeta("合同.docx", "application/msword", "q2") } }) }) } });
        list()->setImageOpener([this](const ImFileMeta& file) { opened.append(file.name); });
        paint();
        return list();
    }

    // Sends the move straight to the widget, so the place of the real pointer does not matter.
    void hover(QWidget* target, QPoint local)
    {
        QMouseEvent move(QEvent::MouseMove, QPointF(local), QPointF(target->mapToGlobal(local)), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(target, &move);
    }

    BundlePhotos photos;
    NetworkImageCacheScope* scope = nullptr;
    test::TempDir dir;
    test::ScriptedFileCache files { dir.path() };
    QStringList opened;
};

TEST_F(BundleHitTest, FileCardsTakeClicksHoverAndTooltipsWhereTheyAreDrawn)
{
    RoomBundleList* l = openFiles();
    const int row = rowOf(u"room-bundle-detail-item:1"_s);
    const QRect card = l->partRect(row, 0);
    ASSERT_FALSE(card.isEmpty());
    // With the second argument true, as used further down, the size has room for the progress bar.
    EXPECT_EQ(card.size(), roomFileCardSize(false, false).toSize());
    RoomFileCardState* state = l->fileCard(row, 0);
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->statusLine(), u"2.0 KB · 点击下载"_s);

    // Beside the card (the avatar, the space to its right) nothing happens.
    const QRect rowBox = l->visualRect(l->model()->index(row, 0));
    QTest::mouseClick(l->viewport(), Qt::LeftButton, {}, QPoint(rowBox.left() + 20, card.center().y()));
    QTest::mouseClick(l->viewport(), Qt::LeftButton, {}, QPoint(card.right() + 20, card.center().y()));
    // A download could start after the click has returned, so events are drained before checking
    // that none was asked for.
    test::drainEvents();
    EXPECT_TRUE(files.transport->exchanges.empty());

    // Hovering the card marks it and shows the hand.
    hover(l->viewport(), card.center());
    // A reference is the row and the part within it; a file message has its card at part 0.
    EXPECT_EQ(l->hoveredPart(), (RoomBundleList::PartRef { row, 0 }));
    EXPECT_EQ(l->viewport()->cursor().shape(), Qt::PointingHandCursor);
    hover(l->viewport(), QPoint(card.right() + 20, card.center().y()));
    EXPECT_EQ(l->hoveredPart(), std::nullopt);
    EXPECT_EQ(l->viewport()->cursor().shape(), Qt::ArrowCursor);

    // The tooltip names the file and its status.
    QHelpEvent help(QEvent::ToolTip, card.center(), l->viewport()->mapToGlobal(card.center()));
    QCoreApplication::sendEvent(l->viewport(), &help);
    EXPECT_EQ(QToolTip::text(), u"报价单.pdf\n2.0 KB · 点击下载"_s);
    // The tooltip is shared by the whole application, so it is taken down before the next steps.
    QToolTip::hideText();

    // A click on the card downloads it; the row grows by the card's bar and the status follows.
    QTest::mouseClick(l->viewport(), Qt::LeftButton, {}, card.center() + QPoint(60, 0));
    ASSERT_TRUE(test::runUntil([&] { return files.transport->exchanges.size() == 1; }));
    EXPECT_TRUE(files.transport->exchanges[0]->url.path().endsWith(u"/f/q1"_s));
    // The reply announces 2048 bytes, so the first 1024 are 50%. The transport gives nothing but
    // what the test feeds it, which holds the download in this state for the checks.
    files.transport->head(200, 2048);
    files.transport->chunk(QByteArray(1024, 'a'));
    test::drainEvents();
    EXPECT_EQ(state->statusLine(), u"2.0 KB · 下载中 50%"_s);
    // The rectangle is asked for again, because the one taken at the start has the height without
    // the bar.
    EXPECT_EQ(l->partRect(row, 0).height(), int(roomFileCardSize(false, true).height()));
    files.transport->chunk(QByteArray(1024, 'a'));
    files.transport->finish();
    // Waits for the whole opening and not just for the last byte: the file is also handed to the
    // platform, once.
    ASSERT_TRUE(test::runUntil([&] { return !state->opening(); }));
    EXPECT_EQ(files.platform->launched.size(), 1);
    EXPECT_EQ(state->statusLine(), u"2.0 KB · 点击打开"_s);
    EXPECT_EQ(l->partRect(row, 0).height(), int(roomFileCardSize(false, false).height()));
}

TEST_F(BundleHitTest, APictureOfTheBundlePreviewsWithTheTextTheWindowsRunnerReads)
{
    test::ImageTextRunner runner(&window);
    RoomBundleList* l = openFiles();
    // Takes away the recording opener set by openFiles, so a click shows the real preview.
    l->setImageOpener({});
    // The size comes from the metadata, so this rectangle can be taken before the picture has
    // loaded.
    const QRect picture = l->partRect(rowOf(u"room-bundle-detail-item:2"_s), 0);
    // Painting is what starts the load, so it is repeated until the list has a slot and the server
    // has seen a request.
    ASSERT_TRUE(test::runUntil([&] {
        paint();
        return l->imageSlotCount() > 0 && photos.server.requests().size() >= 1;
    }));
    // A request seen by the server is not yet a picture on the screen, so the click is repeated
    // until the preview appears.
    ASSERT_TRUE(test::runUntil([&] {
        QTest::mouseClick(l->viewport(), Qt::LeftButton, {}, picture.center());
        return window.findChild<ImagePreviewDialog*>() != nullptr;
    }));
    EXPECT_EQ(runner.readShownPreview(), runner.text());
}

TEST_F(BundleHitTest, PicturesLoadAndOpenAndTabWalksThePicturesAndCards)
{
    RoomBundleList* l = openFiles();
    const int cardRow = rowOf(u"room-bundle-detail-item:1"_s);
    const int pictureRow = rowOf(u"room-bundle-detail-item:2"_s);
    const int lastRow = rowOf(u"room-bundle-detail-item:4"_s);
    const QRect picture = l->partRect(pictureRow, 0);
    // The geometry's 142.5 becomes 143 in whole pixels.
    EXPECT_EQ(picture.size(), QSize(190, 143));
    ASSERT_TRUE(test::runUntil([&] {
        paint();
        return l->imageSlotCount() > 0 && photos.server.requests().size() >= 1;
    }));
    QTest::mouseClick(l->viewport(), Qt::LeftButton, {}, picture.center());
    ASSERT_TRUE(test::runUntil([&] {
        QTest::mouseClick(l->viewport(), Qt::LeftButton, {}, picture.center());
        return !opened.isEmpty();
    }));
    // More than one of the repeated clicks may have opened the picture, so just the first name is
    // checked, and the list is cleared before the keyboard part.
    EXPECT_EQ(opened.first(), u"面料.png"_s);

    // Tab from the close button lands on the first card, then walks the picture and the last card,
    // then leaves the list; Enter taps what has focus.
    opened.clear();
    // Keyboard focus belongs to the active window, and this one is kept off the screen, so it is
    // made active by hand.
    window.activateWindow();
    QApplication::setActiveWindow(&window);
    auto* close = named<QAbstractButton>(u"room-bundle-detail-close"_s);
    close->setFocus(Qt::OtherFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), close);
    QTest::keyClick(close, Qt::Key_Tab);
    EXPECT_TRUE(l->hasFocus());
    // The parts are not widgets: the list has the Qt focus and itself keeps track of which part is
    // meant.
    EXPECT_EQ(l->focusedPart(), (RoomBundleList::PartRef { cardRow, 0 }));
    QTest::keyClick(l, Qt::Key_Tab);
    EXPECT_EQ(l->focusedPart(), (RoomBundleList::PartRef { pictureRow, 0 }));
    QTest::keyClick(l, Qt::Key_Return);
    EXPECT_EQ(opened, QStringList { u"面料.png"_s });
    QTest::keyClick(l, Qt::Key_Tab);
    // The text of item 3 is no stop, so Tab goes from the picture straight to the last card.
    EXPECT_EQ(l->focusedPart(), (RoomBundleList::PartRef { lastRow, 0 }));
    // Return opened the picture above; here the keypad's Enter starts the card's download.
    QTest::keyClick(l, Qt::Key_Enter);
    ASSERT_TRUE(test::runUntil([&] { return files.transport->exchanges.size() == 1; }));
    EXPECT_TRUE(files.transport->exchanges[0]->url.path().endsWith(u"/f/q2"_s));
    // One step back to the picture, then two Tabs: on to the last card, and out of the list.
    QTest::keyClick(l, Qt::Key_Backtab);
    EXPECT_EQ(l->focusedPart(), (RoomBundleList::PartRef { pictureRow, 0 }));
    QTest::keyClick(l, Qt::Key_Tab);
    QTest::keyClick(l, Qt::Key_Tab);
    EXPECT_FALSE(l->hasFocus());
    // Once the list has lost the focus, no part stays marked.
    EXPECT_EQ(l->focusedPart(), std::nullopt);
    files.transport->failPending();
    test::drainEvents();
}

// Renders the dialog twice: at rest with its pictures loaded, then with a download running and the
// keyboard focus on a picture.
TEST_F(BundleHitTest, Gallery)
{
    open(true, [this](const ImFileMeta& file, QWidget* host) -> RoomFileCardState* {
        RoomFileCardInputs in;
        in.meta = file;
        in.fileCache = &files.access;
        return new RoomFileCardState(std::move(in), host);
    });
    answer(Json { { "count", 5 },
        { "items", Json::array({
                       bundleItem(1, "text", { { "text", "这批面料明天到，颜色按上次的色卡，数量先按三百米备货，有问题随时找我。" },
                                                 { "sender_avatar_url", "https://a.example/a/wang.png" } }),
                       bundleItem(2, "file", { { "file_meta", fileMeta("面料.png", "image/png", "pic") }, { "sender_display_name", "李雷" } }),
                       bundleItem(3, "file", { { "file_meta", fileMeta("报价单.pdf", "application/pdf", "q1") }, { "sender_display_name", "李雷" } }),
                       bundleItem(4, "text", { { "text", "已安排打样" }, { "sender_role", "agent" }, { "sender_display_name", "打样助手" },
                                                 { "sent_at", "2026-01-03T02:00:00Z" } }),
                       bundleItem(5, "voice", { { "sent_at", "2026-01-03T02:05:00Z" } }),
                   }) } });
    // The two requests are the avatar of item 1 and the picture of item 2.
    ASSERT_TRUE(test::runUntil([&] {
        paint();
        return photos.server.requests().size() >= 2;
    }));
    // A request received does not mean an image decoded, so these rounds give the replies time to
    // be read and drawn.
    for (int i = 0; i < 20; ++i)
        paint();
    test::renderToGallery(window, u"room_bundle_detail_dialog"_s);

    // The card while it downloads, the picture with the keyboard focus.
    const int cardRow = rowOf(u"room-bundle-detail-item:3"_s);
    QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, list()->partRect(cardRow, 0).center());
    ASSERT_TRUE(test::runUntil([&] { return files.transport->exchanges.size() == 1; }));
    files.transport->head(200, 2048);
    // 820 of 2048 bytes is 40%. No more is sent, so the card is still at that point when it is
    // rendered.
    files.transport->chunk(QByteArray(820, 'a'));
    window.activateWindow();
    QApplication::setActiveWindow(&window);
    // The click gave the list the focus; it comes back by Tab.
    list()->clearFocus();
    // Setting the focus on a widget that has it does nothing, hence the clearing first. The Tab
    // reason makes the list mark its first stop; item 1 is a text, so that is the picture of item
    // 2.
    list()->setFocus(Qt::TabFocusReason);
    paint();
    EXPECT_EQ(list()->focusedPart(), (RoomBundleList::PartRef { rowOf(u"room-bundle-detail-item:2"_s), 0 }));
    test::renderToGallery(window, u"room_bundle_detail_dialog_busy"_s);
    // Ends the download that was left half done, so that nothing is pending when TearDown closes
    // the viewer.
    files.transport->failPending();
    test::drainEvents();
}

} // namespace
} // namespace pelican
