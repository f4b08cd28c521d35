/*
 * Runs the message bundle viewer on prepared JSON and checks what it shows while loading, after
 * success and after failure. The fixture opens the viewer with a loader that waits on a completer;
 * a test calls open and then answer, which makes the loader either parse the JSON or throw. Both
 * helpers drain the event loop, so widgets can be looked up by object name straight afterwards.
 * The time zone is fixed to Shanghai, because day headings and times are shown in local time.
 */
#include "ui/room/room_bundle_detail.h"

#include "core/completer.h"
#include "core/errors.h"
#include "core/json_read.h"
#include "core/spawn.h"
#include "protocol/im/im_file_url_policy.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "ui/chat_image_bubble.h"
#include "ui/kit/modal_route.h"
#include "ui/kit/navigator.h"
#include "ui/room_agent_avatar.h"

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <ctime>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

// Builds one item with a default sender and time. The extra keys are merged last, so they can add
// a field such as text or replace a default such as sent_at.
Json bundleItem(qint64 ordinal, const char* type, Json extra = Json::object())
{
    Json item = { { "ordinal", ordinal }, { "sender_display_name", "王芳" }, { "sent_at", "2026-01-02T03:04:05Z" },
        { "render_type", type } };
    for (auto& [key, value] : extra.items())
        item[key] = value;
    return item;
}

// Takes the host from the first domain of the document policy, so the URL follows that list. The
// 400 by 300 size is what the image test scales down.
Json fileMeta(const char* name, const char* mime)
{
    const QString url = u"https://cdn."_s + imDocumentDomains().value(0) + u"/f/1"_s;
    return { { "doc_id", "d1" }, { "url", json::toStd(url) }, { "name", name }, { "size", 2048 },
        { "mime", mime }, { "w", 400 }, { "h", 300 } };
}

class BundleDetailTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_savedTz = qgetenv("TZ");
        qputenv("TZ", "Asia/Shanghai");
        // The C library caches the zone, so the new TZ value counts only after tzset.
        tzset();
        window.resize(720, 800);
        // The window is laid out and its children report as visible, yet nothing appears on the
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
        // The first drain lets a loader that was still waiting end before its route is dismissed;
        // the second lets the dismissals finish while the window still exists.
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
        // Each opening gets a fresh completer. The loader captures only the future, so answer can
        // move the completer away. That future sits in the lambda and not in the coroutine frame,
        // so the lambda has to stay alive until the wait ends.
        gate.emplace();
        auto future = gate->future();
        spawn(showRoomBundleDetail(navigator->currentPage(), asDialog, std::move(cards), [future]() -> Task<ImBundleDetail> {
            // An empty answer stands for a failed load and becomes an exception; anything else is
            // parsed as the bundle.
            auto answer = co_await future;
            if (!answer)
                throw StateError(u"forbidden"_s);
            co_return ImBundleDetail::fromJson(*answer);
        }));
        test::drainEvents();
        return window.findChild<RoomBundleDetailPage*>();
    }
    // Needs an earlier open, since the gate is dereferenced unchecked. The gate is emptied before
    // completing, so TearDown will not complete the same one again.
    void answer(std::optional<Json> detail)
    {
        auto g = std::move(*gate);
        gate.reset();
        g.complete(std::move(detail));
        test::drainEvents();
    }
    // Gives null when no child has both the name and the type T.
    template <typename T = QWidget> T* named(const QString& name) const { return window.findChild<T*>(name); }
    // Collects the texts in object tree order, which the tests compare with the expected order on
    // screen.
    QStringList rowTexts(const char* name) const
    {
        QStringList out;
        for (auto* label : window.findChildren<QLabel*>(QString::fromLatin1(name)))
            out.append(label->text());
        return out;
    }
    // Returns the part of each item's object name after the prefix "room-bundle-detail-item:",
    // which is 24 characters long, so "room-bundle-detail-item:3" yields "3".
    QStringList itemKeys() const
    {
        QStringList out;
        for (auto* w : window.findChildren<QWidget*>())
            if (w->objectName().startsWith(u"room-bundle-detail-item:"_s))
                out.append(w->objectName().mid(24));
        return out;
    }

    // Members are destroyed in reverse order, so the clock outlives the window and the widgets in
    // it.
    test::FakeClock clock;
    QWidget window;
    Navigator* navigator = nullptr;
    // Holds a value only between open and answer; TearDown uses this to tell whether a loader is
    // still waiting.
    std::optional<Completer<std::optional<Json>>> gate;

private:
    QByteArray m_savedTz;
};

TEST_F(BundleDetailTest, ShowsItemsByOrdinalUnderLocalDays)
{
    RoomBundleDetailPage* page = open(true);
    ASSERT_NE(page, nullptr);
    EXPECT_NE(named(u"room-bundle-detail-dialog"_s), nullptr);
    EXPECT_TRUE(named(u"room-bundle-detail-loading"_s)->isVisible());
    EXPECT_FALSE(named<QLabel>(u"room-bundle-detail-count"_s)->isVisible());
    // The items arrive as 3, 1, 2, 4 and have to be sorted by ordinal. The count says 0, yet the
    // header must show the four items that are there.
    answer(Json { { "title", "群聊" }, { "count", 0 },
        { "items", Json::array({ bundleItem(3, "text", { { "text", "三" }, { "sent_at", "2026-01-02T17:00:00Z" } }),
                       bundleItem(1, "text", { { "text", "一" } }),
                       bundleItem(2, "text", { { "text", "二" }, { "sent_at", "2026-01-02T15:30:00Z" } }),
                       bundleItem(4, "text", { { "text", "四" }, { "sent_at", "later" } }) }) } });
    EXPECT_EQ(named<QLabel>(u"room-bundle-detail-count"_s)->text(), u"4 条消息"_s);
    EXPECT_EQ(itemKeys(), (QStringList { u"1"_s, u"2"_s, u"3"_s, u"4"_s }));
    // 03:04Z and 15:30Z are 2 January in Shanghai, 17:00Z is already 3 January.
    EXPECT_EQ(rowTexts("room-bundle-detail-date"), (QStringList { u"2026年1月2日"_s, u"2026年1月3日"_s, u"时间未知"_s }));
    // Shanghai is eight hours ahead: 03:04 becomes 11:04, 15:30 becomes 23:30 and 17:00 becomes
    // 01:00 on the next day. The unreadable "later" gets the unknown text both as its heading and
    // as its time.
    EXPECT_EQ(rowTexts("room-bundle-detail-time"), (QStringList { u"11:04"_s, u"23:30"_s, u"01:00"_s, u"时间未知"_s }));

    QTest::mouseClick(named<QAbstractButton>(u"room-bundle-detail-close"_s), Qt::LeftButton);
    test::drainEvents();
    EXPECT_EQ(window.findChild<RoomBundleDetailPage*>(), nullptr);
}

TEST_F(BundleDetailTest, BodiesByRenderTypeAndSender)
{
    int cards = 0;
    // Counts its calls, to show which files get as far as the card builder.
    open(false, [&](const ImFileMeta& file) -> QWidget* {
        ++cards;
        auto* card = new QLabel(file.name);
        card->setObjectName(u"room-file-card"_s);
        return card;
    });
    EXPECT_NE(named(u"room-bundle-detail-page"_s), nullptr);
    EXPECT_EQ(named(u"room-bundle-detail-dialog"_s), nullptr);
    // Items 1 to 4 cannot be shown: blank text, a file without metadata, a file with a blank name,
    // and a voice message. They account for the four unsupported labels expected below.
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
    EXPECT_EQ(window.findChildren<QLabel*>(u"room-bundle-detail-unsupported"_s).size(), 4);
    auto* image = named(u"room-bundle-detail-item:5"_s)->findChild<ChatImageBubble*>();
    ASSERT_NE(image, nullptr);
    // The 400 by 300 image is scaled by 0.475 to a width of 190, which makes the height 142.5.
    EXPECT_EQ(image->displaySize(), QSizeF(190, 142.5));
    // Only b.pdf reaches the builder: a.png is drawn as an image, and the file with the blank name
    // is rejected earlier.
    EXPECT_EQ(cards, 1);
    EXPECT_NE(named(u"room-bundle-detail-item:6"_s)->findChild<QLabel*>(u"room-file-card"_s), nullptr);
    EXPECT_EQ(named(u"room-bundle-detail-item:7"_s)->findChild<QLabel*>(u"room-bundle-detail-sender"_s)->text(), u"未知发送者"_s);
    // The body is the last label in the item. Its text keeps the asterisks, so Markdown is not
    // interpreted.
    EXPECT_EQ(named(u"room-bundle-detail-item:7"_s)->findChildren<QLabel*>().last()->property("plainText").toString(),
        u"**不是** Markdown"_s);
    EXPECT_NE(named(u"room-bundle-detail-item:8"_s)->findChild<RoomAgentAvatar*>(), nullptr);
    // A rich item shows a fixed placeholder instead of its raw JSON.
    EXPECT_EQ(named(u"room-bundle-detail-item:9"_s)->findChildren<QLabel*>().last()->property("plainText").toString(),
        u"[图文消息]"_s);
    QTest::mouseClick(named<QAbstractButton>(u"room-bundle-detail-close"_s), Qt::LeftButton);
    test::drainEvents();
    EXPECT_EQ(window.findChild<RoomBundleDetailPage*>(), nullptr);
}

TEST_F(BundleDetailTest, WithoutACardBuilderFilesAreReadOnlyCards)
{
    open(true);
    answer(Json { { "count", 1 }, { "items", Json::array({ bundleItem(1, "file", { { "file_meta", fileMeta("b.pdf", "application/pdf") } }) }) } });
    // With no builder passed, the viewer makes its own card, recognised by a different object
    // name.
    EXPECT_NE(named(u"room-bundle-file-card"_s), nullptr);
}

TEST_F(BundleDetailTest, FailuresAndEmptyBundles)
{
    open(true);
    answer(std::nullopt);
    EXPECT_TRUE(named(u"room-bundle-detail-error"_s)->isVisible());
    EXPECT_FALSE(named<QLabel>(u"room-bundle-detail-count"_s)->isVisible());
    // The failed dialog has to go first, or the lookups by name below could find its widgets
    // instead of the new ones.
    for (auto* route : window.findChildren<ModalRoute*>())
        route->dismiss();
    test::drainEvents();

    open(true);
    answer(Json { { "count", 0 }, { "items", Json::array() } });
    EXPECT_EQ(named<QLabel>(u"room-bundle-detail-count"_s)->text(), u"0 条消息"_s);
    EXPECT_EQ(named<QLabel>(u"room-bundle-detail-empty"_s)->text(), u"暂无可查看的消息"_s);
}

TEST_F(BundleDetailTest, LargeBundlesBuildRowsAsTheListScrolls)
{
    Json items = Json::array();
    for (int i = 1; i <= 500; ++i)
        items.push_back(bundleItem(i, "text", { { "text", "消息" } }));
    RoomBundleDetailPage* page = open(true);
    answer(Json { { "count", 500 }, { "items", items } });
    // Loading 500 items builds just the first batch of rows.
    EXPECT_EQ(page->builtRows(), RoomBundleDetailPage::kRowBatch);
    auto* list = named<QScrollArea>(u"room-bundle-detail-list"_s);
    // Reaching the bottom adds more rows and so moves the maximum, which is why it is read again
    // on each pass. The limit of 20 passes ends the loop if rows stop coming.
    for (int i = 0; i < 20 && page->builtRows() < 500; ++i) {
        list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
        test::drainEvents();
    }
    EXPECT_EQ(page->builtRows(), 500);
}

} // namespace
} // namespace pelican
