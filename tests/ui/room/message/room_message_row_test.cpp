/*
 * Checks how chat rows and their cards turn data into visible parts, text, sizes and callbacks.
 * Small builders make a RoomChatRow, inputsOf wraps it in RoomMessageRowInputs, and a widget built
 * from that is sized, usually shown without reaching the screen, and then queried or sent
 * synthetic events. Many tests are tables of cases run through one loop, so a new case is usually
 * one more entry. Results come back through counters and lists captured by reference, which
 * therefore have to be declared before the widget that calls them. Long presses and default card
 * times run on a fake clock, so no test waits in real time.
 */
#include "protocol/report/report_display_timestamp.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "ui/image/chat_image_bubble.h"
#include "ui/room/message/room_agent_avatar.h"
#include "ui/room/message/room_image_drag.h"
#include "ui/room/message/room_message_row.h"
#include "ui/room/message/room_message_with_invocations.h"
#include "ui/room/message/room_report_card.h"
#include "ui/room/message/system_notice_card.h"

#include <QAbstractButton>
#include <QContextMenuEvent>
#include <QGraphicsOpacityEffect>
#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QResizeEvent>
#include <QTest>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <ctime>
#include <map>

namespace pelican {
namespace {

// Builds a text row whose msgId is 100 + seq, so the default seq of 5 gives 105. Expected keys
// such as message-surface:105 and the recall records with 105 and 5 depend on that sum. The sender
// principal follows mine: staff:1 for own rows, staff:2 for incoming ones.
RoomChatRow textRow(QString text, bool mine = false, qint64 seq = 5)
{
    // Fields not set here keep the defaults of RoomChatRow, and tests add a reply, recall,
    // mentions or state on top.
    RoomChatRow r;
    r.seq = seq;
    r.msgId = 100 + seq;
    r.text = std::move(text);
    r.msgType = QStringLiteral("text");
    r.mine = mine;
    r.senderRole = RoleKind::Team;
    r.senderPrincipal = mine ? QStringLiteral("staff:1") : QStringLiteral("staff:2");
    r.createdAtSeconds = 1767294245;
    return r;
}

// Describes a 400 by 300 attachment of 2048 bytes. The URL names a loopback port, so a widget that
// tries to load it contacts no outside host.
ImFileMeta fileMeta(QString mime, QString name = QStringLiteral("a.png"))
{
    ImFileMeta m;
    m.docId = QStringLiteral("d1");
    m.url = QStringLiteral("http://127.0.0.1:9/d1");
    m.name = std::move(name);
    m.size = 2048;
    m.mime = std::move(mime);
    m.w = 400;
    m.h = 300;
    return m;
}

// Kind and metadata are passed separately so that a test can pair them wrongly on purpose, for
// example Image with a PDF mime type, or Sticker with nullopt, and expect the unavailable body.
// The text stays empty.
RoomChatRow fileRow(ImMediaPresentationKind kind, std::optional<ImFileMeta> meta)
{
    auto r = textRow(QString());
    r.msgType = QStringLiteral("file");
    r.mediaKind = kind;
    r.fileMeta = std::move(meta);
    return r;
}

// Takes the display name and the principal apart because the quote text falls back from one to the
// other. An empty display with staff:12 is quoted as 12.
ImReplyRef replyOf(QString display, QString principal, QString excerpt)
{
    ImReplyRef q;
    q.msgId = 9;
    q.roomSeq = 2;
    q.senderDisplay = std::move(display);
    q.senderPrincipal = std::move(principal);
    q.excerpt = std::move(excerpt);
    return q;
}

// The row is moved in before fn runs, so fn can set callbacks and flags on complete inputs.
// Callbacks that capture by reference need their targets to outlive the widget built from the
// result.
template <typename Fn> RoomMessageRowInputs inputsOf(RoomChatRow row, Fn fn)
{
    RoomMessageRowInputs in;
    in.row = std::move(row);
    fn(in);
    return in;
}

// Overload for rows that need no further settings. It forwards to the template with a callable
// that changes nothing, so both ways build the inputs identically.
RoomMessageRowInputs inputsOf(RoomChatRow row)
{
    return inputsOf(std::move(row), [](RoomMessageRowInputs&) {});
}

// Sets the title alone. Tone, source, icon, target and actions keep their defaults, which is what
// the silent notice case of the card test relies on.
ImSystemNotice notice(QString title = QStringLiteral("会议纪要 · 周会"))
{
    ImSystemNotice n;
    n.title = std::move(title);
    return n;
}

// The fixed table of every kind of row: what body, label, badge, skin and width it gets.
TEST(RoomMessageRowTest, FixtureTableOfRows)
{
    using K = RoomMessageBodyKind;
    // The three skins of a decorated surface: 14/10 for text on desktop, 13/9 for the same on
    // mobile, and 5 all round for files, bundles and links that carry a quote.
    const QMarginsF std14(14, 10, 14, 10);
    const QMarginsF std13(13, 9, 13, 9);
    const QMarginsF five(5, 5, 5, 5);
    // Inputs and expectations stand in one positional list, so the field order matters: adjacent
    // bools could be swapped without a compile error. The expectations start at kind.
    struct Case {
        const char* name;
        RoomChatRow row;
        bool desktop = true;
        bool group = false;
        QString sender = QStringLiteral("李雷");
        bool reactions = false;
        K kind;
        QString label;
        bool badge = false;
        bool decorated = true;
        QMarginsF padding;
        qreal maxWidth;
        // Part keys the row must contain. It may have more, so an empty list asserts nothing.
        QStringList keys;
    };
    // Takes the row by value, lets fn change the copy and returns it. Shared rows such as image
    // and link thus stay unchanged for the cases after them.
    auto with = [](RoomChatRow r, auto fn) {
        fn(r);
        return r;
    };
    // Agent rows matter here because the same kind of text gets a Markdown body instead of plain
    // text.
    auto agent = [&](QString text) {
        return with(textRow(std::move(text)), [](RoomChatRow& r) { r.senderRole = RoleKind::Agent; r.senderPrincipal = QStringLiteral("agent:a1"); });
    };
    // Used bare, with a quote and with reactions. The bare image has no decorated surface, while
    // the quote or the reactions give it the 14/10 skin.
    const auto image = fileRow(ImMediaPresentationKind::Image, fileMeta(QStringLiteral("image/png")));
    // The presentation is parsed from the row's own text. As with the image, a quote turns the
    // undecorated card into a decorated one, here with the padding of 5, while the width limit
    // stays 420.
    const auto link = with(textRow(QStringLiteral("https://ab.cn/x")), [](RoomChatRow& r) { r.link = ImLinkPresentation::tryParse(r.text); });
    // The limits assume the screen width of 300 set in the loop: mobile text may take 210 and a
    // mobile link card 220, against 800 and 420 on desktop. Rows whose seq was reset use their
    // pending id in part keys, as in room-quote-pending-c2.
    const Case cases[] = {
        { "own text", textRow(QStringLiteral("你好"), true), true, false, {}, false, K::PlainText, {}, false, true, std14, 800,
            { QStringLiteral("room-highlight-5"), QStringLiteral("outgoing-bubble-slot"), QStringLiteral("message-surface:105") } },
        { "incoming direct staff, mobile", textRow(QStringLiteral("在吗")), false, false, QStringLiteral("李雷"), false, K::PlainText, {}, false, true, std13, 210,
            { QStringLiteral("incoming-bubble-slot") } },
        { "incoming in a group", textRow(QStringLiteral("在吗")), true, true, QStringLiteral("李雷"), false, K::PlainText, QStringLiteral("李雷"), false, true, std14, 800, {} },
        { "customer in a direct chat", with(textRow(QStringLiteral("价格？")), [](RoomChatRow& r) { r.senderPrincipal = QStringLiteral("customer:12"); r.senderRole = RoleKind::Requester; }),
            true, false, QStringLiteral("王总"), false, K::PlainText, QStringLiteral("王总"), true, true, std14, 800, {} },
        { "agent with a blank name", agent(QStringLiteral("**好的**")), true, true, QStringLiteral("  "), false, K::Markdown, QStringLiteral("Agent"), false, true, std14, 800, {} },
        { "system sender without a card", with(textRow(QStringLiteral("提醒")), [](RoomChatRow& r) { r.senderPrincipal = QStringLiteral("agent:system"); r.senderRole = RoleKind::Agent; }),
            true, true, QStringLiteral("系统"), false, K::Markdown, QStringLiteral("系统通知"), false, true, std14, 800, {} },
        { "notice card", with(agent(QString()), [](RoomChatRow& r) { r.systemNotice = notice(); }), true, true, QStringLiteral("小鹈"), false, K::Notice, {}, false, false, {}, 420, {} },
        { "link only", link, true, false, {}, false, K::LinkCard, {}, false, false, {}, 420, {} },
        { "link only, mobile 300", link, false, false, {}, false, K::LinkCard, {}, false, false, {}, 220, {} },
        { "link quoting", with(link, [](RoomChatRow& r) { r.reply = replyOf(QStringLiteral("王芳"), QStringLiteral("staff:3"), QStringLiteral("看看")); }),
            true, false, {}, false, K::LinkCard, {}, false, true, five, 420, { QStringLiteral("room-quote-5") } },
        { "pending own", with(textRow(QStringLiteral("发送中"), true), [](RoomChatRow& r) { r.seq.reset(); r.pendingId = QStringLiteral("c1"); r.state = RoomRowState::Pending; }),
            true, false, {}, false, K::PlainText, {}, false, true, std14, 800, { QStringLiteral("outgoing-bubble-slot") } },
        { "pending own quoting", with(textRow(QStringLiteral("回复"), true), [](RoomChatRow& r) { r.seq.reset(); r.pendingId = QStringLiteral("c2"); r.state = RoomRowState::Pending; r.reply = replyOf({}, QStringLiteral("staff:12"), QStringLiteral("原文")); }),
            true, false, {}, false, K::PlainText, {}, false, true, std14, 800, { QStringLiteral("room-quote-pending-c2") } },
        { "failed own", with(textRow(QStringLiteral("失败"), true), [](RoomChatRow& r) { r.state = RoomRowState::Failed; }), true, false, {}, false, K::PlainText, {}, false, true, std14, 800, {} },
        { "restricted", with(textRow(QString()), [](RoomChatRow& r) { r.restricted = true; }), true, true, QStringLiteral("李雷"), false, K::Restricted, QStringLiteral("李雷"), false, true, std14, 800, {} },
        { "image", image, true, false, {}, false, K::Image, {}, false, false, {}, 800, {} },
        { "image quoting", with(image, [](RoomChatRow& r) { r.reply = replyOf(QStringLiteral("王芳"), QStringLiteral("staff:3"), QStringLiteral("图")); }), true, false, {}, false, K::Image, {}, false, true, std14, 800, {} },
        { "image with reactions", image, true, false, {}, true, K::Image, {}, false, true, std14, 800, {} },
        { "image of another mime", fileRow(ImMediaPresentationKind::Image, fileMeta(QStringLiteral("application/pdf"))), true, false, {}, false, K::ImageUnavailable, {}, false, false, {}, 800, {} },
        { "sticker", fileRow(ImMediaPresentationKind::Sticker, fileMeta(QStringLiteral("image/webp"))), true, false, {}, false, K::Sticker, {}, false, false, {}, 800, {} },
        { "sticker without meta", fileRow(ImMediaPresentationKind::Sticker, std::nullopt), true, false, {}, false, K::StickerUnavailable, {}, false, false, {}, 800, {} },
        { "voice without a voice meta", fileRow(ImMediaPresentationKind::Voice, fileMeta(QStringLiteral("audio/mp4"))), true, false, {}, false, K::VoiceUnavailable, {}, false, false, {}, 800, {} },
        { "file", fileRow(ImMediaPresentationKind::File, fileMeta(QStringLiteral("application/pdf"), QStringLiteral("a.pdf"))), true, false, {}, false, K::File, {}, false, true, five, 800, {} },
        { "file without meta", fileRow(ImMediaPresentationKind::File, std::nullopt), true, false, {}, false, K::FileUnavailable, {}, false, true, five, 800, {} },
        { "file without media kind", with(fileRow(ImMediaPresentationKind::File, std::nullopt), [](RoomChatRow& r) { r.mediaKind.reset(); }), true, false, {}, false, K::Unsupported, {}, false, true, std14, 800, {} },
        { "video", fileRow(ImMediaPresentationKind::Video, std::nullopt), true, false, {}, false, K::Video, {}, false, false, {}, 800, {} },
        { "bundle", with(textRow(QStringLiteral("[聊天记录] 5 条")), [](RoomChatRow& r) { r.msgType = QStringLiteral("forward_bundle"); }), true, false, {}, false, K::Bundle, {}, false, true, five, 800,
            { QStringLiteral("room-bundle-card-5") } },
        { "rich without body", with(textRow(QStringLiteral("{\"x\":1}")), [](RoomChatRow& r) { r.msgType = QStringLiteral("rich"); }), true, false, {}, false, K::RichFallback, {}, false, true, std14, 800, {} },
        { "mentions", with(textRow(QStringLiteral("@小鹈 看下")), [](RoomChatRow& r) { r.mentions = { { QStringLiteral("agent"), QStringLiteral("a1"), QStringLiteral("小鹈") } }; }),
            true, false, {}, false, K::MentionText, {}, false, true, std14, 800, {} },
        { "recalled", with(textRow(QString()), [](RoomChatRow& r) { r.recall = ImRecallInfo { 105, 5, QStringLiteral("staff:2"), QStringLiteral("李雷"), QStringLiteral("staff:2"), QStringLiteral("李雷") }; }),
            true, false, {}, false, K::PlainText, {}, false, true, std14, 800, { QStringLiteral("room-recalled-5"), QStringLiteral("room-highlight-5") } },
    };
    // A fresh widget is built for each case, so nothing carries over from the previous one. The
    // trace adds the case name to a failure, since the assertions share the same lines.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RoomMessageRowInputs in;
        in.row = c.row;
        in.desktop = c.desktop;
        in.isGroup = c.group;
        in.senderName = c.sender;
        in.hasReactions = c.reactions;
        in.screenWidth = 300;
        RoomMessageRow row(in);
        // Desktop rows get 1000, more than the largest limit of 800, so the limit and not the
        // window decides. Mobile rows get 284, which is 16 less than the screen.
        row.resize(c.desktop ? 1000 : 284, 10);
        EXPECT_EQ(toString(row.bodyKind()), toString(c.kind));
        // The label depends on the chat and the sender: incoming staff text is labelled in a group
        // but not in a direct chat, a customer is labelled in both respects here, a blank agent
        // name becomes Agent, and agent:system is labelled 系统通知 whatever name was passed in.
        EXPECT_EQ(row.senderLabel(), c.label);
        // Asked of the row data and not of the widget, so the answer cannot depend on desktop,
        // group or name. The customer case is the one that expects it.
        EXPECT_EQ(roomMessageShowsExternalBadge(c.row), c.badge);
        EXPECT_EQ(row.surfaceDecorated(), c.decorated);
        // Undecorated cases leave the expected padding at its empty default, so it is not compared
        // for them.
        if (c.decorated) {
            EXPECT_EQ(row.surfacePadding(), c.padding);
        }
        EXPECT_DOUBLE_EQ(row.bubbleMaxWidth(), c.maxWidth);
        // The widget carries the row's key as its object name, which ties lookups by name to the
        // key function.
        EXPECT_EQ(row.objectName(), roomMessageRowKey(c.row));
        const auto keys = row.partKeys();
        for (const auto& key : c.keys)
            EXPECT_TRUE(keys.contains(key)) << key.toStdString() << " in " << keys.join(u',').toStdString();
        EXPECT_GT(row.sizeHint().height(), 0);
    }
}

// A control is created when its callback is set, so a row never offers a button that does nothing.
// Retry and re-edit are checked in both directions, with and without the callback. Cancel, mention
// and avatar are checked with it.
TEST(RoomMessageRowTest, ControlsExistOnlyWithTheirCallbacks)
{
    auto failed = textRow(QStringLiteral("失败"), true);
    // Without a seq the row is known by its pending id, and that id ends the names of its
    // controls, as in room-retry-c1.
    failed.seq.reset();
    failed.pendingId = QStringLiteral("c1");
    failed.state = RoomRowState::Failed;
    int retried = 0;
    {
        RoomMessageRow bare(inputsOf(failed));
        EXPECT_EQ(bare.findChild<QAbstractButton*>(QStringLiteral("room-retry-c1")), nullptr);
    }
    RoomMessageRow row(inputsOf(failed, [&](RoomMessageRowInputs& in) { in.onRetry = [&] { ++retried; }; }));
    // The height comes from heightForWidth for the same width, so the content fits and the parts
    // lie where they would in a list. The tests below size their rows the same way.
    row.resize(600, row.heightForWidth(600));
    // Lets show() run layout and show events without a window appearing. It has to be set before
    // show().
    row.setAttribute(Qt::WA_DontShowOnScreen);
    row.show();
    auto* retry = row.findChild<QAbstractButton*>(QStringLiteral("room-retry-c1"));
    ASSERT_NE(retry, nullptr);
    QTest::mouseClick(retry, Qt::LeftButton);
    EXPECT_EQ(retried, 1);
    // On an own message the retry button stands left of the bubble, without overlapping it.
    EXPECT_LT(retry->geometry().right(), row.partRect(QStringLiteral("outgoing-bubble-slot")).left());

    // Same row, but Pending: with a cancel callback it offers the upload's cancel button, again
    // named after the pending id.
    auto pending = failed;
    pending.state = RoomRowState::Pending;
    RoomMessageRow uploading(inputsOf(pending, [&](RoomMessageRowInputs& in) { in.onCancelUpload = [] {}; }));
    auto* cancel = uploading.findChild<QAbstractButton*>(QStringLiteral("room-file-cancel-c1"));
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->accessibleName(), QStringLiteral("取消上传"));

    auto group = textRow(QStringLiteral("在吗"));
    int mentioned = 0;
    int profiles = 0;
    // The mention name has blanks around it on purpose: the button's accessible name is expected
    // to be @李雷, so the name is trimmed first.
    RoomMessageRow incoming(inputsOf(group, [&](RoomMessageRowInputs& in) { in.senderName = QStringLiteral("李雷"); in.isGroup = true; in.onMentionSender = [&] { ++mentioned; }; in.senderMentionName = QStringLiteral(" 李雷 "); in.onOpenSenderProfile = [&] { ++profiles; }; }));
    incoming.resize(600, incoming.heightForWidth(600));
    incoming.setAttribute(Qt::WA_DontShowOnScreen);
    incoming.show();
    auto* mention = incoming.findChild<QAbstractButton*>(QStringLiteral("room-sender-mention:5"));
    ASSERT_NE(mention, nullptr);
    EXPECT_EQ(mention->accessibleName(), QStringLiteral("@李雷"));
    // 44 is the least width that the click target may have, however short the name is.
    EXPECT_GE(mention->width(), 44);
    // Key events go to the mention button itself. Return and Space each have to activate it once,
    // hence two mentions.
    mention->setFocus();
    QTest::keyClick(mention, Qt::Key_Return);
    QTest::keyClick(mention, Qt::Key_Space);
    EXPECT_EQ(mentioned, 2);
    auto* avatar = incoming.findChild<QAbstractButton*>(QStringLiteral("room-sender-avatar:5"));
    ASSERT_NE(avatar, nullptr);
    EXPECT_EQ(avatar->toolTip(), QStringLiteral("查看个人资料"));
    EXPECT_EQ(avatar->accessibleName(), QStringLiteral("查看李雷的个人资料"));
    QTest::mouseClick(avatar, Qt::LeftButton);
    EXPECT_EQ(profiles, 1);

    // An own recalled row with a draft fulfils the data side of re-editing. The first widget still
    // has no button since onReEdit is missing, which shows that the callback is needed as well.
    auto recalled = textRow(QString(), true);
    recalled.recall = ImRecallInfo { 105, 5, QStringLiteral("staff:1"), QStringLiteral("我"), QStringLiteral("staff:1"), QStringLiteral("我") };
    recalled.recalledByMe = true;
    recalled.hasReEditDraft = true;
    RoomMessageRow noReEdit(inputsOf(recalled));
    EXPECT_EQ(noReEdit.findChild<QAbstractButton*>(QStringLiteral("room-re-edit-5")), nullptr);
    RoomMessageRow reEdit(inputsOf(recalled, [&](RoomMessageRowInputs& in) { in.onReEdit = [] {}; }));
    EXPECT_NE(reEdit.findChild<QAbstractButton*>(QStringLiteral("room-re-edit-5")), nullptr);
}

// Sends a move with no button held straight to the widget. The real cursor is not involved, and
// sendEvent returns after handling, so the hover state can be checked on the next line.
void moveTo(QWidget& w, QPointF at)
{
    QMouseEvent move(QEvent::MouseMove, at, w.mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&w, &move);
}

// One click on a link, given in two numberings: where the link lies in its own text block, and
// which offsets the callback has to report for the whole message.
struct LinkCase {
    const char* name;
    RoomChatRow row;
    // Counts text blocks alone. In the rich case the link is the third block of the body but has
    // index 1, because the image between is not a text block.
    qsizetype block;
    RoomInlineLinkActivation link; // in the block's text
    RoomInlineLinkActivation reported;
};

// Offsets are counted in QString units. The four characters of 看看这里 put the 13 units of the URL at
// 4 to 17, while one emoji outside the basic plane takes two units, so the URL after it runs from
// 2 to 15.
TEST(RoomMessageRowTest, ClicksOnLinksReportTheirOffsets)
{
    auto rich = textRow(QString());
    rich.msgType = QStringLiteral("rich");
    // The link's block starts at 16: ten characters of text, one position before the image, and
    // five from the image to the next block. That five is also what roomRichBlockOffsets gives
    // between two images.
    ImRichBody body;
    body.blocks.push_back({ QStringLiteral("0123456789"), std::nullopt });
    body.blocks.push_back({ std::nullopt, fileMeta(QStringLiteral("image/png")) });
    body.blocks.push_back({ QStringLiteral("https://ab.cn"), std::nullopt });
    rich.richBody = body;
    const LinkCase cases[] = {
        { "after four characters", textRow(QStringLiteral("看看这里https://ab.cn")), 0, { 4, 17, QStringLiteral("https://ab.cn") },
            { 4, 17, QStringLiteral("https://ab.cn") } },
        { "second text block of a rich message", rich, 1, { 0, 13, QStringLiteral("https://ab.cn") }, { 16, 29, QStringLiteral("https://ab.cn") } },
        { "after an emoji outside the basic plane", textRow(QStringLiteral("😀https://ab.cn")), 0, { 2, 15, QStringLiteral("https://ab.cn") },
            { 2, 15, QStringLiteral("https://ab.cn") } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared inside the loop and before the row, so that each case starts empty and the list
        // outlives the callback that refers to it.
        QList<RoomInlineLinkActivation> got;
        RoomMessageRow row(inputsOf(c.row, [&](RoomMessageRowInputs& in) { in.onInlineLink = [&](const RoomInlineLinkActivation& a) { got.push_back(a); }; }));
        row.resize(700, row.heightForWidth(700));
        row.setAttribute(Qt::WA_DontShowOnScreen);
        row.show();
        // linkPoint turns a block and a range into a point in the row. It returns an optional, so
        // it is asserted before the click uses it.
        const auto at = row.linkPoint(c.block, c.link);
        ASSERT_TRUE(at.has_value());
        QTest::mouseClick(&row, Qt::LeftButton, {}, at->toPoint());
        // Exactly one report per click: a second one would mean that press and release, or two
        // parts, both handled it.
        ASSERT_EQ(got.size(), 1);
        EXPECT_EQ(got.first(), c.reported);
    }
}

// Copy takes the selected text from the rows' data, also of rows without a view: it must be the
// text the row lays out, block for block.
TEST(RoomMessageRowTest, SelectableTextsAreTheLaidOutTextBlocks)
{
    auto with = [](RoomChatRow r, auto fn) {
        fn(r);
        return r;
    };
    // Matches the text @小鹈 in the rows below, so that mention ranges are found and the text runs
    // through the mention layout without changing its content.
    const ImMention bird { QStringLiteral("agent"), QStringLiteral("a1"), QStringLiteral("小鹈") };
    ImRichBody body;
    body.blocks.push_back({ QStringLiteral("第一段"), std::nullopt });
    body.blocks.push_back({ std::nullopt, fileMeta(QStringLiteral("image/png")) });
    body.blocks.push_back({ QStringLiteral("@小鹈 第二段"), std::nullopt });
    // Text, image, text: the image yields no selectable text, and the second text must still get
    // the next number, 1.
    const auto rich = with(textRow(QString()), [&](RoomChatRow& r) {
        r.msgType = QStringLiteral("rich");
        r.richBody = body;
        r.mentions = { bird };
    });
    // Changes the sender alone. The same body then goes through the agent's Markdown blocks, and
    // the expected texts have to stay equal to those of the staff row.
    const auto agent = [&](RoomChatRow r) {
        r.senderRole = RoleKind::Agent;
        r.senderPrincipal = QStringLiteral("agent:a1");
        return r;
    };
    const struct {
        const char* name;
        RoomChatRow row;
        QStringList texts;
    } cases[] = {
        { "plain", textRow(QStringLiteral("你好")), { QStringLiteral("你好") } },
        { "mentions", with(textRow(QStringLiteral("@小鹈 看下")), [&](RoomChatRow& r) { r.mentions = { bird }; }), { QStringLiteral("@小鹈 看下") } },
        { "rich: its text blocks, not the image", rich, { QStringLiteral("第一段"), QStringLiteral("@小鹈 第二段") } },
        { "an agent's rich: its Markdown blocks and texts in reading order", agent(rich),
            { QStringLiteral("第一段"), QStringLiteral("@小鹈 第二段") } },
        { "an agent's rich: a Markdown table after a text", agent(with(rich, [](RoomChatRow& r) {
              // One Markdown block may give several texts. This one yields 合计 without its
              // asterisks, then the table with tabs between cells and newlines between rows, the
              // separator line left out.
              r.richBody->blocks.push_back({ QStringLiteral("**合计**\n\n| 项 | 数 |\n|---|---|\n| 布 | 2 |"), std::nullopt });
          })),
            { QStringLiteral("第一段"), QStringLiteral("@小鹈 第二段"), QStringLiteral("合计"), QStringLiteral("项\t数\n布\t2") } },
        { "an agent's Markdown: the texts of its view", agent(textRow(QStringLiteral("**好的**\n\n| 项 | 数 |\n|---|---|\n| 布 | 2 |"))),
            { QStringLiteral("好的"), QStringLiteral("项\t数\n布\t2") } },
        { "image", fileRow(ImMediaPresentationKind::Image, fileMeta(QStringLiteral("image/png"))), {} },
        { "recalled", with(textRow(QStringLiteral("原文")), [](RoomChatRow& r) { r.recall = ImRecallInfo { 105, 5, QStringLiteral("staff:2"), QStringLiteral("李雷"), QStringLiteral("staff:2"), QStringLiteral("李雷") }; }), {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The row and the free function below get the same mention function. With different ones
        // the two sides could divide the text differently, and the comparison would mean little.
        RoomMessageRow row(inputsOf(c.row, [](RoomMessageRowInputs& in) { in.mentionRanges = roomMentionRanges; }));
        row.resize(700, row.heightForWidth(700));
        // Comes before the selection targets are read, because a row may build the view of a body
        // when it is shown, as the notice card test below demonstrates.
        row.show();
        // Block by block in the selection's numbering: the reading order.
        std::map<qsizetype, QString> byBlock;
        // Text reaches the user in two ways: blocks the row paints itself, and targets offered by
        // child views. Both carry numbers from one sequence, so the map merges them into reading
        // order.
        const auto blocks = row.textBlocks();
        for (qsizetype i = 0; i < blocks.size(); ++i)
            byBlock.emplace(row.textSelectionBlock(i), blocks[i].text->text());
        for (const auto& t : row.selectionTargets())
            byBlock.emplace(t.block, t.target->selectableText(0, t.target->selectableLength()));
        QStringList laid;
        // The size of the list so far is the number expected next: 0, 1, 2 and so on. If two texts
        // shared a number, emplace would keep the first, and the missing one would show in the
        // comparison after the loop.
        for (const auto& [block, text] : byBlock) {
            EXPECT_EQ(block, laid.size()) << "the blocks are numbered without gaps";
            laid.push_back(text);
        }
        EXPECT_EQ(laid, c.texts);
        EXPECT_EQ(roomMessageSelectableTexts(c.row, roomMentionRanges), c.texts);
    }
}

// The doge sticker's part follows the layout, not the paint: placed once the row has its size,
// and hidden when the text no longer holds one.
TEST(RoomMessageRowTest, TheDogeStickersPartIsPlacedWithTheLayout)
{
    RoomMessageRow row(inputsOf(textRow(QStringLiteral("好的[狗头]"))));
    row.resize(700, row.heightForWidth(700));
    // Qt holds back the resize event of a widget that is not visible until it is shown. Sending it
    // by hand makes the row place its parts without a show or a paint.
    QResizeEvent resized(row.size(), QSize());
    QApplication::sendEvent(&row, &resized);
    auto* doge = row.findChild<QWidget*>(QStringLiteral("room-inline-doge"));
    ASSERT_NE(doge, nullptr);
    const auto text = row.textBlocks().first();
    // dogeRects are relative to the text block, so the block's origin is added. toAlignedRect then
    // rounds outwards to whole pixels, so the widget covers the complete sticker.
    EXPECT_EQ(doge->geometry(), text.text->dogeRects().front().translated(text.origin).toAlignedRect());
    EXPECT_EQ(doge->accessibleName(), QStringLiteral("狗头"));

    // A row that starts without the sticker has no such child at all, so the lookup gives null and
    // not a hidden widget.
    RoomMessageRow plain(inputsOf(textRow(QStringLiteral("好的"))));
    plain.resize(700, plain.heightForWidth(700));
    QResizeEvent plainResized(plain.size(), QSize());
    QApplication::sendEvent(&plain, &plainResized);
    EXPECT_EQ(plain.findChild<QWidget*>(QStringLiteral("room-inline-doge")), nullptr);
}

TEST(RoomMessageRowTest, HoverMovesFromLinkToLinkAndInactiveLinksDoNotReact)
{
    // Two links in one text block let the pointer go from one straight to the other, so the hover
    // has to change without first being cleared.
    const auto text = textRow(QStringLiteral("https://ab.cn 和 https://cd.cn"));
    int taps = 0;
    RoomMessageRow row(inputsOf(text, [&](RoomMessageRowInputs& in) { in.onInlineLink = [&](const RoomInlineLinkActivation&) { ++taps; }; }));
    row.resize(700, row.heightForWidth(700));
    row.setAttribute(Qt::WA_DontShowOnScreen);
    row.show();
    // The ranges are taken from the layout. They are used again for the passive row below, which
    // holds the same text at the same width.
    const auto links = row.textBlocks().first().text->links();
    ASSERT_EQ(links.size(), 2);
    moveTo(row, *row.linkPoint(0, links[0]));
    EXPECT_EQ(row.hoveredLink(), links[0]);
    EXPECT_EQ(row.cursor().shape(), Qt::PointingHandCursor);
    moveTo(row, *row.linkPoint(0, links[1]));
    EXPECT_EQ(row.hoveredLink(), links[1]);
    // A point in the row's corner, off both links, has to clear the hover.
    moveTo(row, QPointF(1, 1));
    EXPECT_EQ(row.hoveredLink(), std::nullopt);

    // The callback is set here too, so it is linksActive alone that suppresses hover and tap.
    // linkPoint still finds the link, which proves that the click lands on it.
    RoomMessageRow passive(inputsOf(text, [&](RoomMessageRowInputs& in) { in.linksActive = false; in.onInlineLink = [&](const RoomInlineLinkActivation&) { ++taps; }; }));
    passive.resize(700, passive.heightForWidth(700));
    passive.setAttribute(Qt::WA_DontShowOnScreen);
    passive.show();
    const auto at = *passive.linkPoint(0, links[0]);
    moveTo(passive, at);
    EXPECT_EQ(passive.hoveredLink(), std::nullopt);
    QTest::mouseClick(&passive, Qt::LeftButton, {}, at.toPoint());
    EXPECT_EQ(taps, 0);
}

TEST(RoomMessageRowTest, QuoteBundleSecondaryAndLongPressGoToTheirCallbacks)
{
    // Set up before the row, so that the press timer started later runs on this clock and moves
    // when advance is called.
    test::FakeClock clock;
    auto quoted = textRow(QStringLiteral("好的"));
    // No display name, so the quote names the sender by the part of the principal after the colon,
    // 12.
    quoted.reply = replyOf({}, QStringLiteral("staff:12"), QStringLiteral("几点到？"));
    int quotes = 0;
    QList<QPoint> secondary;
    QList<QRect> longPresses;
    RoomMessageRow row(inputsOf(quoted, [&](RoomMessageRowInputs& in) {
        in.onOpenQuote = [&] { ++quotes; };
        in.onSecondaryTapDown = [&](QPoint at) { secondary.push_back(at); };
        in.onLongPress = [&](QRect r) { longPresses.push_back(r); };
    }));
    row.resize(600, row.heightForWidth(600));
    row.setAttribute(Qt::WA_DontShowOnScreen);
    row.show();
    const QRectF quote = row.partRect(QStringLiteral("room-quote-5"));
    ASSERT_FALSE(quote.isEmpty());
    EXPECT_EQ(roomQuoteText(*quoted.reply), QStringLiteral("12: 几点到？"));
    QTest::mouseClick(&row, Qt::LeftButton, {}, quote.center().toPoint());
    EXPECT_EQ(quotes, 1);
    const QRectF surface = row.partRect(roomMessageSurfaceKey(quoted));
    // Sent directly because a simulated right click from QTest does not bring a context menu event
    // with it. The platform normally produces that event.
    QContextMenuEvent menu(QContextMenuEvent::Mouse, surface.center().toPoint(), row.mapToGlobal(surface.center().toPoint()));
    QApplication::sendEvent(&row, &menu);
    ASSERT_EQ(secondary.size(), 1);
    // Pressed 3 pixels inside the surface's lower right corner, away from the quote, which has a
    // click action of its own.
    QTest::mousePress(&row, Qt::LeftButton, {}, surface.bottomRight().toPoint() - QPoint(3, 3));
    // Brackets the threshold: after 499 ms nothing may have fired, and the one further
    // millisecond, 500 in all, has to fire it once.
    clock.advance(499);
    EXPECT_TRUE(longPresses.isEmpty());
    clock.advance(1);
    ASSERT_EQ(longPresses.size(), 1);
    // The callback gets a rectangle of the bubble, not of the whole row. The size is compared, the
    // position is not.
    EXPECT_EQ(longPresses.first().size(), surface.size().toSize());
    QTest::mouseRelease(&row, Qt::LeftButton, {}, surface.bottomRight().toPoint() - QPoint(3, 3));

    auto bundle = textRow(QStringLiteral("聊天记录 共 5 条"));
    bundle.msgType = QStringLiteral("forward_bundle");
    // Two preview entries, while the footer below says 5 messages, so the footer does not count
    // the previews.
    bundle.bundlePreview = { { QStringLiteral("王芳"), QStringLiteral("一") }, { QStringLiteral("李雷"), QStringLiteral("二") } };
    int bundles = 0;
    RoomMessageRow card(inputsOf(bundle, [&](RoomMessageRowInputs& in) { in.onOpenBundle = [&] { ++bundles; }; }));
    card.resize(600, card.heightForWidth(600));
    card.setAttribute(Qt::WA_DontShowOnScreen);
    card.show();
    EXPECT_EQ(roomBundleFooterText(bundle), QStringLiteral("5 条消息 · 点击查看"));
    const QRectF box = card.partRect(QStringLiteral("room-bundle-card-5"));
    EXPECT_DOUBLE_EQ(box.width(), 232);
    QTest::mouseClick(&card, Qt::LeftButton, {}, box.center().toPoint());
    EXPECT_EQ(bundles, 1);
}

// Covers the free functions that compute boxes and quote texts, without building a widget.
TEST(RoomMessageRowTest, ImageBoxesAndQuoteNames)
{
    ImRichBody one;
    one.blocks.push_back({ std::nullopt, fileMeta(QStringLiteral("image/png")) });
    // Copied from the body with one image and extended, so the two bodies differ in the number of
    // images alone.
    ImRichBody two = one;
    two.blocks.push_back({ std::nullopt, fileMeta(QStringLiteral("image/png")) });
    struct Case {
        // Points at the two bodies above, which live until the end of the test.
        const ImRichBody* body;
        bool desktop;
        qreal bubbleMax;
        QSizeF box;
    };
    // On desktop one image may be 300 high and two are held to 240, while on mobile the number
    // makes no difference. A bubble limit of 200 leaves 200 - 2 * 14 = 172. A limit of 20 would
    // give -8, so the width is kept at 1.
    const Case cases[] = {
        { &one, true, 800, { 240, 300 } },
        { &two, true, 800, { 240, 240 } },
        { &one, false, 800, { 190, 260 } },
        { &two, false, 800, { 190, 260 } },
        { &one, true, 200, { 172, 300 } }, // the bubble limit minus the skin's padding
        { &one, true, 20, { 1, 300 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(roomRichImageBox(*c.body, c.desktop, c.bubbleMax, 14), c.box) << c.bubbleMax;
    // A plain image message has no padding to subtract: with the limit of 200 its box is 200 wide,
    // not 172 as for a rich body.
    EXPECT_EQ(roomImageMessageBox(true, 200), QSizeF(200, 300));
    EXPECT_EQ(roomImageMessageBox(true, 800), QSizeF(240, 300));
    EXPECT_EQ(roomImageMessageBox(false, 800), QSizeF(190, 260));
    // An image block moves the next block on by five positions, although it has no text of its
    // own.
    EXPECT_EQ(roomRichBlockOffsets(two), (QList<qsizetype> { 0, 5 }));

    // The name is chosen in steps: the trimmed display name, then the principal after its colon,
    // then a principal without a colon as it stands. With neither there is no name and no colon,
    // just the excerpt.
    EXPECT_EQ(roomQuoteText(replyOf(QStringLiteral(" 王芳 "), QStringLiteral("staff:3"), QStringLiteral("好"))), QStringLiteral("王芳: 好"));
    EXPECT_EQ(roomQuoteText(replyOf(QString(), QStringLiteral("staff:12"), QStringLiteral("好"))), QStringLiteral("12: 好"));
    EXPECT_EQ(roomQuoteText(replyOf(QString(), QStringLiteral("bot"), QStringLiteral("好"))), QStringLiteral("bot: 好"));
    EXPECT_EQ(roomQuoteText(replyOf(QString(), QString(), QStringLiteral("好"))), QStringLiteral("好"));
    // Restricted and recalled quotes show a fixed sentence and drop the sender's name, though one
    // is set. The first flag is cleared before the second is set, so that each is seen alone.
    auto hidden = replyOf(QStringLiteral("王芳"), QStringLiteral("staff:3"), QString());
    hidden.excerptRestricted = true;
    EXPECT_EQ(roomQuoteText(hidden), QStringLiteral("不可见的消息"));
    hidden.excerptRestricted = false;
    hidden.excerptRecalled = true;
    EXPECT_EQ(roomQuoteText(hidden), QStringLiteral("引用内容已撤回"));
}

// A drop target that accepts whatever it is offered and keeps the references in order, so a test
// can tell both how many drops arrived and which image they carried.
struct DropZone : QWidget, RoomImageDropTarget {
    using QWidget::QWidget;
    QList<RoomImageDragRef> got;
    bool acceptRoomImageDrop(const RoomImageDragRef& ref) override
    {
        got.push_back(ref);
        return true;
    }
};

// Takes the button that changed and the buttons held as two arguments, because they differ: a move
// has no changed button but still holds Left, and a release names Left with none held. Drag code
// has to tell these apart.
void sendMouse(QWidget* w, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent e(type, QPointF(at), QPointF(w->mapToGlobal(at)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

TEST(RoomImageDragTest, OnlyThePrimaryButtonDragsAndOneDragRunsAtATime)
{
    QWidget window;
    window.resize(600, 400);
    // Fills the right half of the window, away from both bubbles. The window is its parent and
    // deletes it.
    auto* zone = new DropZone(&window);
    zone->setGeometry(300, 0, 300, 400);
    auto bubbleAt = [&](QPoint at) {
        ChatImageBubbleInputs o;
        o.url = QStringLiteral("http://127.0.0.1:9/x.png");
        o.maxSize = QSizeF(120, 120);
        auto* b = new ChatImageBubble(o, &window);
        b->move(at);
        return b;
    };
    auto* first = bubbleAt({ 10, 10 });
    auto* second = bubbleAt({ 10, 200 });
    // Both images belong to room r1 and differ in their number, 7 and 8, so the drop at the end
    // shows which of them was carried.
    auto* dragFirst = new RoomImageDrag(first, { QStringLiteral("r1"), 7 }, first->options().url, 240);
    auto* dragSecond = new RoomImageDrag(second, { QStringLiteral("r1"), 8 }, second->options().url, 240);
    window.setAttribute(Qt::WA_DontShowOnScreen);
    window.show();

    // One event and the state both drags must have after it. The steps build on each other, so
    // their order is part of the test.
    struct Step {
        QWidget* target;
        QEvent::Type type;
        QPoint at;
        Qt::MouseButton button;
        Qt::MouseButtons buttons;
        bool firstDragging;
        bool secondDragging;
    };
    // Mouse events of a running drag keep going to the bubble that was pressed, so the drop point
    // is needed in its coordinates. The zone's (150, 200) is (450, 200) in the window and, with
    // the bubble at (10, 10), becomes (440, 190).
    const QPoint zoneInFirst = first->mapFromGlobal(zone->mapToGlobal(QPoint(150, 200)));
    // First a whole right-button gesture that must not drag, then a left press that drags once it
    // has moved far enough. While the first drag runs, the second bubble gets a press and a long
    // move and still may not start one.
    const Step steps[] = {
        { first, QEvent::MouseButtonPress, { 20, 20 }, Qt::RightButton, Qt::RightButton, false, false },
        { first, QEvent::MouseMove, { 70, 70 }, Qt::NoButton, Qt::RightButton, false, false },
        { first, QEvent::MouseButtonRelease, { 70, 70 }, Qt::RightButton, Qt::NoButton, false, false },
        { first, QEvent::MouseButtonPress, { 20, 20 }, Qt::LeftButton, Qt::LeftButton, false, false },
        { first, QEvent::MouseMove, { 22, 21 }, Qt::NoButton, Qt::LeftButton, false, false }, // within the drag distance
        { first, QEvent::MouseMove, { 70, 70 }, Qt::NoButton, Qt::LeftButton, true, false },
        { second, QEvent::MouseButtonPress, { 20, 20 }, Qt::LeftButton, Qt::LeftButton, true, false },
        { second, QEvent::MouseMove, { 80, 80 }, Qt::NoButton, Qt::LeftButton, true, false },
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        const auto& s = steps[i];
        sendMouse(s.target, s.type, s.at, s.button, s.buttons);
        EXPECT_EQ(dragFirst->isDragging(), s.firstDragging) << i;
        EXPECT_EQ(dragSecond->isDragging(), s.secondDragging) << i;
    }
    ASSERT_TRUE(RoomImageDrag::isRunning());
    // The feedback is looked up below the window, not below the bubble, so it can follow the
    // pointer beyond the bubble's edges.
    auto* feedback = window.findChild<RoomImageDragFeedback*>(QStringLiteral("room-image-drag-feedback"));
    ASSERT_NE(feedback, nullptr);
    // The feedback's hot spot has to lie exactly under the last pointer position of the first
    // drag, which the second bubble's events must not have moved.
    EXPECT_EQ(feedback->mapToGlobal(RoomImageDragFeedback::kHotSpot), first->mapToGlobal(QPoint(70, 70)));
    auto* dim = qobject_cast<QGraphicsOpacityEffect*>(first->graphicsEffect());
    ASSERT_NE(dim, nullptr);
    EXPECT_DOUBLE_EQ(dim->opacity(), 0.45);

    // Moves over the zone first and then releases there. Both events go to the first bubble
    // although the pointer is above another widget.
    sendMouse(first, QEvent::MouseMove, zoneInFirst, Qt::NoButton, Qt::LeftButton);
    sendMouse(first, QEvent::MouseButtonRelease, zoneInFirst, Qt::LeftButton, Qt::NoButton);
    EXPECT_FALSE(RoomImageDrag::isRunning());
    ASSERT_EQ(zone->got.size(), 1);
    EXPECT_EQ(zone->got.first(), (RoomImageDragRef { QStringLiteral("r1"), 7 }));
    // The dimming effect must be gone once the drag ends, or the picture would stay faded in the
    // room.
    EXPECT_EQ(first->graphicsEffect(), nullptr);
    // Ends the press the second bubble still holds, so it is not left with a button down.
    sendMouse(second, QEvent::MouseButtonRelease, { 80, 80 }, Qt::LeftButton, Qt::NoButton);
}

TEST(InlineRoomTextTest, SpansMentionsStickersAndPlainPath)
{
    TextStyle style;
    style.size = 14;
    style.lineHeight = 1.55;
    // Text without emoji, stickers or mentions takes the plain path and has no spans. A single
    // emoji already leaves that path, as the next check shows.
    const auto plain = InlineRoomTextLayout::build(QStringLiteral("只是文字"), {}, style, true, 300);
    EXPECT_TRUE(plain->isPlain());
    EXPECT_TRUE(plain->spans().isEmpty());
    const auto emoji = InlineRoomTextLayout::build(QStringLiteral("😀"), {}, style, true, 300);
    EXPECT_FALSE(emoji->isPlain());
    const auto doge = InlineRoomTextLayout::build(QStringLiteral("[狗头][狗头]"), {}, style, true, 300);
    EXPECT_FALSE(doge->isPlain());
    EXPECT_EQ(doge->dogeRects().size(), 2);
    using S = InlineRoomTextLayout::SpanKind;
    // The sticker code [狗头] is four units long, so two in a row cover 0 to 4 and 4 to 8. Each
    // range excludes its end.
    EXPECT_EQ(doge->spans(), (QList<InlineRoomTextLayout::Span> { { S::Doge, 0, 4 }, { S::Doge, 4, 8 } }));
    // A link inside a mention is drawn as the mention and cannot be tapped.
    const QString text = QStringLiteral("@https://ab.cn 你好 https://cd.cn");
    // The mention covers 0 to 14, the @ and the 13 units of the URL. After it come a space, two
    // characters and a space, so the remaining link starts at 14 + 4 = 18.
    const auto mentioned = InlineRoomTextLayout::build(text, { { 0, 14 } }, style, true, 400);
    ASSERT_EQ(mentioned->links().size(), 1);
    EXPECT_EQ(mentioned->links().first().start, 18);
    EXPECT_EQ(mentioned->spans().first(), (InlineRoomTextLayout::Span { S::Mention, 0, 14 }));
}

// Follows one notice row from hidden to shown and back, and counts layout runs to show that
// painting alone does not lay the row out again.
TEST(RoomMessageRowTest, CardBodiesExistOnlyWhileTheRowIsOnScreenAndTheLayoutIsCached)
{
    auto row = textRow(QString());
    row.senderRole = RoleKind::Agent;
    row.systemNotice = notice();
    RoomMessageRow view(inputsOf(row));
    view.setAttribute(Qt::WA_DontShowOnScreen);
    view.resize(600, view.heightForWidth(600));
    // The height was already computed on the line before, so a row can be measured without its
    // card. A list can therefore size rows that are off screen cheaply.
    EXPECT_EQ(view.child(QStringLiteral("notice")), nullptr);
    view.show();
    ASSERT_NE(view.child(QStringLiteral("notice")), nullptr);
    EXPECT_EQ(view.child(QStringLiteral("notice"))->objectName(), QStringLiteral("system-notice-card"));
    view.repaint(); // the live card measures afresh once
    const int runs = view.layoutRuns();
    // repaint() paints at once, while update() merely posts a request, so the event loop has to be
    // drained before the count says anything about it.
    view.repaint();
    view.repaint();
    view.update();
    test::drainEvents();
    EXPECT_EQ(view.layoutRuns(), runs);
    view.resize(500, view.heightForWidth(500));
    view.repaint();
    // Measuring for 500, resizing to it and painting may together cost one run. A second one would
    // mean that the result of heightForWidth was not reused.
    EXPECT_EQ(view.layoutRuns(), runs + 1);
    view.hide();
    // Hiding takes the card away again, so rows scrolled out of sight hold no child views.
    EXPECT_EQ(view.child(QStringLiteral("notice")), nullptr);
    EXPECT_FALSE(view.hasChildViews());
}

TEST(SystemNoticeTimeTest, CalendarDaysInShanghaiAndAcrossADaylightSavingChange)
{
    // A QDateTime made without a zone is local time. Both helpers therefore follow the process's
    // TZ at the moment of the call, and the second table has to be built after the zone change.
    auto at = [](int y, int mo, int d, int h, int mi) { return QDateTime(QDate(y, mo, d), QTime(h, mi)); };
    auto secs = [&](int y, int mo, int d, int h, int mi) { return at(y, mo, d, h, mi).toSecsSinceEpoch(); };
    struct Case {
        qint64 created;
        QDateTime now;
        std::optional<QString> text;
    };
    // A time of 0 means there is none. Two minutes across midnight already count as yesterday, and
    // nearly 24 hours within one date are still today. Other dates drop the year when it is the
    // current one, even for a later date such as 12-24.
    const Case shanghai[] = {
        { 0, at(2026, 3, 10, 0, 1), std::nullopt },
        { secs(2026, 3, 9, 23, 59), at(2026, 3, 10, 0, 1), QStringLiteral("昨天 23:59") },
        { secs(2026, 3, 10, 0, 0), at(2026, 3, 10, 23, 59), QStringLiteral("今天 00:00") },
        { secs(2026, 3, 1, 8, 5), at(2026, 3, 10, 9, 0), QStringLiteral("03-01 08:05") },
        { secs(2026, 12, 24, 8, 5), at(2026, 3, 10, 9, 0), QStringLiteral("12-24 08:05") },
        { secs(2024, 3, 1, 8, 5), at(2026, 3, 10, 9, 0), QStringLiteral("2024-03-01 08:05") },
    };
    for (const auto& c : shanghai)
        EXPECT_EQ(systemNoticeTimeText(c.created, c.now), c.text);

    // The day the clocks go forward has 23 hours: yesterday stays yesterday.
    const QByteArray saved = qgetenv("TZ");
    qputenv("TZ", "America/New_York");
    // Makes the C library read the changed TZ variable. Without it, conversions could go on using
    // the former zone.
    tzset();
    ASSERT_EQ(secs(2026, 3, 9, 0, 30) - secs(2026, 3, 8, 0, 30), 23 * 3600) << "the zone change did not take";
    // Counting elapsed time would fail here. The first pair is 22 hours 50 minutes apart and still
    // yesterday. The last spans the 25-hour day in November and is 48 hours apart, yet also
    // yesterday, because calendar dates are compared.
    const Case newYork[] = {
        { secs(2026, 3, 8, 0, 40), at(2026, 3, 9, 0, 30), QStringLiteral("昨天 00:40") },
        { secs(2026, 3, 8, 23, 50), at(2026, 3, 8, 0, 10), QStringLiteral("今天 23:50") },
        { secs(2026, 11, 1, 0, 30), at(2026, 11, 2, 23, 30), QStringLiteral("昨天 00:30") },
    };
    for (const auto& c : newYork)
        EXPECT_EQ(systemNoticeTimeText(c.created, c.now), c.text);
    // The card reads the kernel clock by default.
    test::FakeClock clock(at(2026, 3, 9, 0, 30).toMSecsSinceEpoch() * 1000);
    // No current time is passed, so the card takes it from the fake clock, which was set in
    // microseconds to the moment of the first New York case. The text must be the same as there.
    SystemNoticeCard card(notice(), secs(2026, 3, 8, 0, 40));
    EXPECT_EQ(card.timeText(), QStringLiteral("昨天 00:40"));
    qputenv("TZ", saved);
    tzset();
}

TEST(SystemNoticeCardTest, TonesIconsAndActions)
{
    // Expected look and buttons of one notice. The icon is compared by name and the actions by
    // their labels.
    struct Case {
        const char* name;
        ImSystemNotice notice;
        ImNoticeTone tone;
        ImNoticeTone status;
        QString icon;
        QStringList actions;
    };
    auto with = [](ImSystemNotice n, auto fn) {
        fn(n);
        return n;
    };
    // Buttons are expected for targets of this form. The cases set it against a web address, which
    // has to give no button.
    const QString deepLink = QStringLiteral("pelican://page/minutes?id=9");
    // Without a status tone the status takes the notice's tone. The known source, trimmed of
    // blanks, brings its own tone, icon and button label. An icon name that is known wins over the
    // tone's icon, while an unknown one falls back to it.
    const Case cases[] = {
        { "silent notice", notice(), ImNoticeTone::Info, ImNoticeTone::Info, QStringLiteral("notifications"), {} },
        { "success with danger status", with(notice(), [](auto& n) { n.tone = ImNoticeTone::Success; n.statusTone = ImNoticeTone::Danger; }),
            ImNoticeTone::Success, ImNoticeTone::Danger, QStringLiteral("check_circle"), {} },
        { "known source with a deep-link target", with(notice(), [&](auto& n) { n.source = QStringLiteral(" 奥贝笔录 "); n.target = deepLink; }),
            ImNoticeTone::Meeting, ImNoticeTone::Meeting, QStringLiteral("graphic_eq"), { QStringLiteral("查看纪要") } },
        { "known source with a web target", with(notice(), [](auto& n) { n.source = QStringLiteral("奥贝笔录"); n.target = QStringLiteral("https://ab.cn"); }),
            ImNoticeTone::Meeting, ImNoticeTone::Meeting, QStringLiteral("graphic_eq"), {} },
        { "own icon", with(notice(), [](auto& n) { n.icon = QStringLiteral("mail"); n.tone = ImNoticeTone::Pending; }), ImNoticeTone::Pending, ImNoticeTone::Pending, QStringLiteral("mail"), {} },
        { "unknown icon falls back to the tone", with(notice(), [](auto& n) { n.icon = QStringLiteral("rocket"); n.tone = ImNoticeTone::Danger; }),
            ImNoticeTone::Danger, ImNoticeTone::Danger, QStringLiteral("cancel"), {} },
        { "web and deep-link actions", with(notice(), [&](auto& n) { n.actions = { { QStringLiteral("网页"), QStringLiteral("https://ab.cn") }, { QStringLiteral("详情"), deepLink } }; }),
            ImNoticeTone::Info, ImNoticeTone::Info, QStringLiteral("notifications"), { QStringLiteral("详情") } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Filled by the opener that the card calls, and fresh for each case, so one click must
        // leave exactly one target in it.
        QStringList opened;
        SystemNoticeCard card(c.notice, 1767294245, [&](const QString& t) { opened.push_back(t); });
        EXPECT_EQ(card.toneKind(), c.tone);
        EXPECT_EQ(card.statusToneKind(), c.status);
        EXPECT_EQ(card.iconName(), c.icon);
        QStringList labels;
        for (auto* b : card.actionButtons())
            labels.push_back(b->text());
        EXPECT_EQ(labels, c.actions);
        card.resize(420, card.heightForWidth(420));
        card.setAttribute(Qt::WA_DontShowOnScreen);
        card.show();
        // Button names count from 0 after the web targets are left out: in the last case the deep
        // link is the second action given but the first button.
        if (!c.actions.isEmpty()) {
            auto* first = card.findChild<QAbstractButton*>(QStringLiteral("system-notice-action-0"));
            ASSERT_NE(first, nullptr);
            QTest::mouseClick(first, Qt::LeftButton);
            EXPECT_EQ(opened, QStringList { deepLink });
        }
        // Without an opener there are never buttons.
        SystemNoticeCard silent(c.notice, 0);
        EXPECT_TRUE(silent.actionButtons().isEmpty());
        EXPECT_EQ(silent.timeText(), std::nullopt);
    }
    EXPECT_EQ(noticeStatusPalette(ImNoticeTone::Meeting).tint, QColor::fromRgba(0xFFE7E9FF));
    // The colour has alpha 0x80, which is left out: the string holds red, green and blue in lower
    // case.
    EXPECT_EQ(SystemNoticeCard::hex(QColor::fromRgba(0x80C25E3F)), QStringLiteral("#c25e3f"));
    const QByteArray svg = systemNoticeIconSvg(QStringLiteral("fact_check"), QColor::fromRgba(0xFFB8860B));
    EXPECT_TRUE(svg.contains("viewBox=\"0 0 24 24\""));
    EXPECT_TRUE(svg.contains("stroke=\"#b8860b\""));
    EXPECT_TRUE(svg.contains("stroke-width=\"1.8\""));
}

// Walks the card through what can be known about a shared report: nothing loaded yet, loaded with
// or without a newer version, or no longer available.
TEST(RoomReportCardTest, VariantsByStatus)
{
    ReportRoomRefV1 ref;
    ref.reportId = QStringLiteral("rp1");
    ref.shareId = QStringLiteral("sh1");
    ref.title = QStringLiteral("周报");
    ref.sharedVersionId = QStringLiteral("v9");
    ref.sharedVersionNo = 3;
    ref.dataAsOf = QStringLiteral("2026-03-01T00:00:00Z");
    // Formatted by the same function that the card's text is expected to match, so the test does
    // not depend on the zone or format of the displayed time.
    const QString cut = QStringLiteral("数据截止 ") + reportDisplayTimestamp(ref.dataAsOf);
    struct Case {
        const char* name;
        ReportRoomRefV1 ref;
        ReportSharedStatus status;
        QStringList meta;
        std::optional<QString> pill;
        RoomReportIcon icon;
        bool open;
    };
    // A copy without title and time: the title falls back to 报表, and the line about the data time
    // disappears instead of showing an empty value.
    auto noTitle = ref;
    noTitle.title.clear();
    noTitle.dataAsOf.clear();
    // The status lists the current version, the updated flag and a reason for being unavailable.
    // The pill needs the flag and a version other than the shared 3, so { 5, true } shows it while
    // { 5, false } and { 3, true } do not. A reason replaces all other details and removes the
    // open button.
    const Case cases[] = {
        { "never loaded", ref, {}, { QStringLiteral("分享时 v3"), cut, QStringLiteral("仅预览") }, std::nullopt, RoomReportIcon::Chart, true },
        { "updated since share", ref, { 5, true, std::nullopt }, { QStringLiteral("当前 v5"), cut, QStringLiteral("仅预览") }, QStringLiteral("已更新至 v5"), RoomReportIcon::Chart, true },
        { "loaded without the flag", ref, { 5, false, std::nullopt }, { QStringLiteral("当前 v5"), cut, QStringLiteral("仅预览") }, std::nullopt, RoomReportIcon::Chart, true },
        { "loaded the shared version", ref, { 3, true, std::nullopt }, { QStringLiteral("当前 v3"), cut, QStringLiteral("仅预览") }, std::nullopt, RoomReportIcon::Chart, true },
        { "rights changed", ref, { std::nullopt, false, QStringLiteral("权限已变化") }, { QStringLiteral("权限已变化") }, std::nullopt, RoomReportIcon::Padlock, false },
        { "revoked", ref, { std::nullopt, false, QStringLiteral("已撤销") }, { QStringLiteral("已撤销") }, std::nullopt, RoomReportIcon::Cross, false },
        { "empty title and time", noTitle, {}, { QStringLiteral("分享时 v3"), QStringLiteral("仅预览") }, std::nullopt, RoomReportIcon::Chart, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int opened = 0;
        RoomReportCard card(c.ref, c.status, [&] { ++opened; });
        EXPECT_EQ(card.objectName(), QStringLiteral("room-report-card-sh1"));
        EXPECT_EQ(card.facts().meta, c.meta);
        EXPECT_EQ(card.facts().pill, c.pill);
        EXPECT_EQ(card.facts().icon, c.icon);
        EXPECT_EQ(card.facts().title, c.ref.title.isEmpty() ? QStringLiteral("报表") : c.ref.title);
        auto* open = card.findChild<QAbstractButton*>(QStringLiteral("room-report-open"));
        // Compares presence with the expectation in both directions, so a button that should be
        // missing fails as well. After it, open is null exactly in the unavailable cases.
        ASSERT_EQ(open != nullptr, c.open);
        if (open) {
            card.resize(card.sizeHint());
            card.setAttribute(Qt::WA_DontShowOnScreen);
            card.show();
            QTest::mouseClick(open, Qt::LeftButton);
            EXPECT_EQ(opened, 1);
        }
    }
    // The reduced card shows the shared version and a hint to use the desktop. It has no buttons,
    // so the hint is repeated in the accessible name.
    RoomReportDegradedCard degraded(ref);
    EXPECT_EQ(degraded.objectName(), QStringLiteral("room-report-degraded"));
    EXPECT_EQ(degraded.facts().meta, (QStringList { QStringLiteral("v3"), QStringLiteral("仅桌面可查看") }));
    EXPECT_EQ(degraded.accessibleName(), QStringLiteral("报表 周报，仅桌面可查看"));
    EXPECT_TRUE(degraded.findChildren<QAbstractButton*>().isEmpty());
}

// A message can have status lines from two sources, its agent invocations and the room's
// presentation events. The test fixes which lines appear, in what order, and that one failure is
// not reported twice.
TEST(RoomMessageWithInvocationsTest, LinesByInvocationAndPresentation)
{
    // The attempt is 1 throughout and ends the avatar's object name, as in invocation-avatar:i1:1.
    auto invocation = [](QString id, QString status, std::optional<QString> wait = {}) {
        ImAgentInvocation i;
        i.invocationId = std::move(id);
        i.status = std::move(status);
        i.waitReason = std::move(wait);
        i.attempt = 1;
        return i;
    };
    struct Case {
        ImAgentInvocation invocation;
        StarfishMode mode;
        bool motion;
        QString text;
    };
    // Work still open, queued or running, shares the thinking figure and may move. Finished states
    // stand still. The wait reason changes the text of the queued line, not its look.
    const Case cases[] = {
        { invocation(QStringLiteral("i1"), QStringLiteral("queued"), QStringLiteral("runtime_offline")), StarfishMode::Thinking, true, QStringLiteral("等待 Agent 上线") },
        { invocation(QStringLiteral("i2"), QStringLiteral("running")), StarfishMode::Thinking, true, QStringLiteral("Agent 正在处理") },
        { invocation(QStringLiteral("i3"), QStringLiteral("succeeded")), StarfishMode::Succeeded, false, QStringLiteral("Agent 已回复") },
        { invocation(QStringLiteral("i4"), QStringLiteral("failed")), StarfishMode::Failed, false, QStringLiteral("Agent 处理失败") },
        { invocation(QStringLiteral("i5"), QStringLiteral("cancelled")), StarfishMode::Idle, false, QStringLiteral("Agent 处理已取消") },
    };
    std::vector<ImAgentInvocation> all;
    for (const auto& c : cases) {
        EXPECT_EQ(roomInvocationLook(c.invocation), (RoomInvocationLook { c.mode, c.motion }));
        all.push_back(c.invocation);
    }
    ImAgentPresentationStatus thinking;
    thinking.invocationId = QStringLiteral("p1");
    thinking.attempt = 1;
    thinking.agentId = QStringLiteral("a1");
    thinking.triggerEventId = QStringLiteral("e1");
    thinking.triggerRoomSeq = 5;
    thinking.state = QStringLiteral("thinking");
    // Copied from the thinking event with its own id. Being dismissed, it must not get a line.
    auto dismissed = thinking;
    dismissed.invocationId = QStringLiteral("p2");
    dismissed.state = QStringLiteral("done");
    dismissed.dismissed = true;
    // The room's status event of the failed invocation i4 says what i4's own line says.
    auto failed = thinking;
    // With the id of the failed invocation, this event describes what i4's line already shows, so
    // it is dropped and the failure text appears once.
    failed.invocationId = QStringLiteral("i4");
    failed.state = QStringLiteral("failed");

    std::vector<ImAgentInvocation> retried;
    // An own message, which is why the lines stand on the right in the last check.
    auto* row = new RoomMessageRow(inputsOf(textRow(QStringLiteral("@小鹈 看下"), true)));
    // The first callback decides which invocations may be retried, here the failed one, and the
    // second is the coroutine that a click on retry starts.
    RoomMessageWithInvocations wrapped(row, all, { thinking, dismissed, failed },
        [](const ImAgentInvocation& i) { return i.status == QStringLiteral("failed"); },
        [&](ImAgentInvocation i) -> Task<> {
            retried.push_back(i);
            co_return;
        });
    QStringList keys;
    for (auto* line : wrapped.lines())
        keys.push_back(line->objectName());
    // Presentation lines come first, then the invocations in the order given. Neither p2 nor the
    // event for i4 adds a key, so three events and five invocations make six lines.
    EXPECT_EQ(keys, (QStringList { QStringLiteral("room-agent-presentation-p1"), QStringLiteral("room-invocation-status:i1"),
                        QStringLiteral("room-invocation-status:i2"), QStringLiteral("room-invocation-status:i3"),
                        QStringLiteral("room-invocation-status:i4"), QStringLiteral("room-invocation-status:i5") }));
    for (const auto& c : cases) {
        auto* avatar = wrapped.findChild<RoomAgentAvatar*>(QStringLiteral("invocation-avatar:%1:1").arg(c.invocation.invocationId));
        ASSERT_NE(avatar, nullptr);
        EXPECT_EQ(avatar->mode(), c.mode);
        EXPECT_EQ(avatar->motionAllowed(), c.motion);
    }
    int failedTexts = 0;
    // The comparison adds 1 for each label with exactly this text, so a duplicate from the room's
    // event would raise the sum to 2.
    for (auto* label : wrapped.findChildren<QLabel*>())
        failedTexts += label->text() == QStringLiteral("Agent 处理失败");
    EXPECT_EQ(failedTexts, 1);
    // Searches by name prefix, so an unexpected retry button on another invocation would be
    // counted too.
    auto retries = wrapped.findChildren<QAbstractButton*>(QRegularExpression(QStringLiteral("^room-invocation-retry:")));
    ASSERT_EQ(retries.size(), 1);
    EXPECT_EQ(retries.first()->objectName(), QStringLiteral("room-invocation-retry:i4"));
    wrapped.resize(600, wrapped.sizeHint().height());
    wrapped.setAttribute(Qt::WA_DontShowOnScreen);
    wrapped.show();
    QTest::mouseClick(retries.first(), Qt::LeftButton);
    // Checked right after the click without running the event loop, so the retry coroutine must
    // reach its first statement synchronously.
    ASSERT_EQ(retried.size(), 1u);
    EXPECT_EQ(retried.front().invocationId, QStringLiteral("i4"));
    // Lines of an own message stand on the right, inset by the avatar slot.
    EXPECT_EQ(wrapped.lines().first()->layout()->contentsMargins().right(), 44);
}

} // namespace
} // namespace pelican
