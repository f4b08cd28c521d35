/*
 * Builds sample room messages and draws them as one tall sheet, once for desktop and once for
 * mobile, plus a sheet of report cards. rows() prepares the inputs, and renderLayout() turns them
 * into widgets, waits for the pictures to load and hands the sheet to the gallery. Images come
 * from a local fake server through a real client and cache, so loading is asynchronous and has to
 * finish before drawing. The fixture owns the server, client and cache, which outlive the sheets.
 */
#include "core/http_client.h"
#include "media/file_cache/network_image_cache.h"
#include "media/file_cache/network_image_cache_scope.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/fake_http_server.h"
#include "support/gallery.h"
#include "support/test_images.h"
#include "ui/image/chat_image_bubble.h"
#include "ui/room/message/room_message_row.h"
#include "ui/room/message/room_message_with_invocations.h"
#include "ui/room/message/room_report_card.h"

#include <QScrollArea>
#include <QVBoxLayout>

#include <gtest/gtest.h>

// Every kind of message row in the desktop and the mobile layout, for a person to look at
// (PELICAN_GALLERY_DIR).
namespace pelican {
namespace {

// The member order matters: the cache holds a pointer to the client, and members are destroyed in
// reverse, so the cache goes first, then the client, then the server.
struct MessageGallery : ::testing::Test {
    test::FakeHttpServer server;
    HttpClient client;
    NetworkImageCache cache { &client };

    // The two routes serve a wide 400 by 300 and a tall 300 by 600 picture. Those sizes are
    // repeated in the metadata the rows carry, so the two places have to be changed together.
    void SetUp() override
    {
        server.route("GET", QStringLiteral("/photo.png"),
            test::FakeHttpReply::text(200, test::pngBytes(QSize(400, 300), QColor(0x7A, 0xA6, 0xC2)), "image/png"));
        server.route("GET", QStringLiteral("/tall.png"),
            test::FakeHttpReply::text(200, test::pngBytes(QSize(300, 600), QColor(0xD9, 0x77, 0x57)), "image/png"));
    }

    // Starting point for every sample: a plain text message from a team member. The message id
    // follows from the sequence number, so seq 16 gives 1016, which the recalled row relies on.
    // `mine` also selects the sender's principal, staff:1 for own messages and staff:2 otherwise.
    RoomChatRow base(qint64 seq, QString text, bool mine = false)
    {
        RoomChatRow r;
        r.seq = seq;
        r.msgId = 1000 + seq;
        r.text = std::move(text);
        r.msgType = QStringLiteral("text");
        r.mine = mine;
        r.senderRole = RoleKind::Team;
        r.senderPrincipal = mine ? QStringLiteral("staff:1") : QStringLiteral("staff:2");
        // A fixed moment one hour before the written value, the same for all rows, so it does not
        // change from run to run.
        r.createdAtSeconds = 1767294245 - 3600;
        return r;
    }

    // The document id is built from the width alone: "img-400" for the photo and "img-300" for the
    // tall one. Another picture with one of these widths would share its id. The URL is taken from
    // the running fake server.
    ImFileMeta image(const char* path, qint64 w, qint64 h)
    {
        ImFileMeta m;
        m.docId = QStringLiteral("img-%1").arg(w);
        m.url = server.url(QString::fromUtf8(path)).toString();
        m.name = QStringLiteral("photo.png");
        m.size = 4096;
        m.mime = QStringLiteral("image/png");
        m.w = w;
        m.h = h;
        return m;
    }

    QList<RoomMessageRowInputs> rows(bool desktop)
    {
        QList<RoomMessageRowInputs> out;
        // Fills in what the samples share, then lets `fn` adjust it. The row is moved into the
        // inputs first, so `fn` can change both the row and the surrounding fields.
        auto add = [&](RoomChatRow row, auto fn) {
            RoomMessageRowInputs in;
            in.row = std::move(row);
            in.desktop = desktop;
            in.isGroup = true;
            in.senderName = QStringLiteral("李雷");
            // Both layouts get this value; it equals the mobile sheet's width, while the desktop
            // sheet is 720 wide.
            in.screenWidth = 376;
            in.onInlineLink = [](const RoomInlineLinkActivation&) {};
            in.onWorkbenchLink = [](const QString&) {};
            // Finds the first place where "@" plus the display name occurs and returns it as start
            // and end, with the end exclusive. For "@小鹈 帮我查一下" that is 0 to 3. Names that do not
            // occur give no range, and a name repeated in the text is marked once per mention
            // entry, at its first occurrence.
            in.mentionRanges = [](const QString& text, const std::vector<ImMention>& mentions) {
                RoomMentionRanges r;
                for (const auto& m : mentions) {
                    const QString token = QStringLiteral("@") + m.display.value_or(QString());
                    const auto at = text.indexOf(token);
                    if (at >= 0)
                        r.push_back({ at, at + token.size() });
                }
                return r;
            };
            fn(in);
            out.push_back(std::move(in));
        };
        auto none = [](RoomMessageRowInputs&) {};
        add(base(1, QStringLiteral("明天上午十点在二楼会议室过一下新款的面料，大家带上样品。")), none);
        add(base(2, QStringLiteral("好的，收到 😀 我把报价单也带上。"), true), none);
        // Combines a mention and a web address in one text. renderLayout() also looks for this
        // sequence number to attach the invocation samples, so it must stay 3.
        add(base(3, QStringLiteral("@小鹈 帮我查一下 https://docs.example.com/share/42 这份的进度")), [](auto& in) {
            in.row.mentions = { { QStringLiteral("agent"), QStringLiteral("a1"), QStringLiteral("小鹈") } };
            in.onMentionSender = [] {};
            in.senderMentionName = QStringLiteral("李雷");
        });
        // An agent's Markdown answer with a report attached. The builder creates the card under
        // the parent it is given, which ties the card's lifetime to that parent.
        add(base(4, QStringLiteral("**进度**：已完成 80%\n\n- 面料到货\n- 打样中")), [](auto& in) {
            in.row.senderRole = RoleKind::Agent;
            in.row.senderPrincipal = QStringLiteral("agent:a1");
            in.row.agentText = true;
            in.senderName = QStringLiteral("小鹈");
            in.row.reportRef = ReportRoomRefV1 { 1, QStringLiteral("rp1"), QStringLiteral("sh1"), QStringLiteral("三月销售周报"),
                QStringLiteral("v9"), 3, QStringLiteral("2026-03-01T00:00:00Z") };
            in.reportCardBuilder = [](QWidget* parent, const ReportRoomRefV1& ref) -> QWidget* {
                return new RoomReportCard(ref, { 5, true, std::nullopt }, [] {}, parent);
            };
        });
        // The message text is left empty, and the content sits in the notice instead.
        add(base(5, QString()), [](auto& in) {
            in.row.senderRole = RoleKind::Agent;
            in.row.senderPrincipal = QStringLiteral("agent:system");
            ImSystemNotice n;
            n.title = QStringLiteral("会议纪要 · 周会");
            n.subtitle = QStringLiteral("3 月 9 日 面料评审");
            n.body = QStringLiteral("本次会议确认了春季新款的面料和交期，详见纪要。");
            n.source = QStringLiteral("奥贝笔录");
            n.status = QStringLiteral("会议纪要");
            n.fields = { { QStringLiteral("时长"), QStringLiteral("32 分钟") }, { QStringLiteral("参会"), QStringLiteral("王芳、李雷、张伟") } };
            n.footnote = QStringLiteral("由奥贝笔录自动生成");
            n.target = QStringLiteral("pelican://page/minutes?id=9");
            in.row.systemNotice = n;
        });
        add(base(6, QStringLiteral("https://docs.example.com/share/quarterly-report?id=42")), [](auto& in) {
            // Parsed from the row's own text, so the card and the message cannot show different
            // addresses.
            in.row.link = ImLinkPresentation::tryParse(in.row.text);
            in.onOpenLink = [] {};
            in.onCopyLink = [] {};
        });
        add(base(7, QStringLiteral("看这张"), true), [&](auto& in) {
            in.row.reply = ImReplyRef { 9, 2, QStringLiteral("staff:3"), QStringLiteral("王芳"), QStringLiteral("新款的颜色定了吗？还有面料的克重要再确认一下"), false, false, false };
        });
        add(base(8, QString()), [&](auto& in) {
            in.row.msgType = QStringLiteral("file");
            in.row.mediaKind = ImMediaPresentationKind::Image;
            in.row.fileMeta = image("/photo.png", 400, 300);
            in.hasReactions = false;
        });
        add(base(9, QString(), true), [&](auto& in) {
            in.row.msgType = QStringLiteral("rich");
            // Each block carries either text or an image, with the other part left empty. Mixing
            // both kinds and two aspect ratios shows how the blocks stack.
            ImRichBody body;
            body.blocks.push_back({ QStringLiteral("两个配色方案："), std::nullopt });
            body.blocks.push_back({ std::nullopt, image("/photo.png", 400, 300) });
            body.blocks.push_back({ std::nullopt, image("/tall.png", 300, 600) });
            body.blocks.push_back({ QStringLiteral("选哪个？"), std::nullopt });
            in.row.richBody = body;
        });
        add(base(10, QString()), [](auto& in) {
            in.row.msgType = QStringLiteral("forward_bundle");
            in.row.text = QStringLiteral("群聊的聊天记录 5 条");
            in.row.bundlePreview = { { QStringLiteral("王芳"), QStringLiteral("这批面料明天到") },
                { QStringLiteral("李雷"), QStringLiteral("好的，我去仓库接") }, { QStringLiteral("张伟"), QStringLiteral("记得带上送货单") } };
            in.onOpenBundle = [] {};
        });
        // An image message whose metadata object exists but is empty, so there is no address to
        // load from. Row 13 goes further: its type is file, with no metadata or media kind set.
        add(base(11, QString()), [](auto& in) {
            in.row.msgType = QStringLiteral("file");
            in.row.mediaKind = ImMediaPresentationKind::Image;
            in.row.fileMeta = ImFileMeta {};
        });
        add(base(12, QString()), [](auto& in) { in.row.restricted = true; });
        add(base(13, QString()), [](auto& in) { in.row.msgType = QStringLiteral("file"); });
        // A message still being sent has no sequence number, so the one from base() is cleared and
        // the pending id identifies the row. The failed row below keeps its number and differs in
        // state and callback.
        add(base(14, QStringLiteral("上传中的消息"), true), [](auto& in) {
            in.row.seq.reset();
            in.row.pendingId = QStringLiteral("c1");
            in.row.state = RoomRowState::Pending;
            in.onCancelUpload = [] {};
        });
        add(base(15, QStringLiteral("没发出去"), true), [](auto& in) {
            in.row.state = RoomRowState::Failed;
            in.row.pendingId = QStringLiteral("c2");
            in.onRetry = [] {};
        });
        add(base(16, QString(), true), [](auto& in) {
            // The ids 1016 and 16 repeat what base(16) produces, so the recall refers to this very
            // row. The sender and the person recalling are both staff:1, in line with
            // recalledByMe.
            in.row.recall = ImRecallInfo { 1016, 16, QStringLiteral("staff:1"), QStringLiteral("我"), QStringLiteral("staff:1"), QStringLiteral("我") };
            in.row.recalledByMe = true;
            in.row.hasReEditDraft = true;
            in.onReEdit = [] {};
        });
        // The only sample outside a group, sent by a requester and drawn highlighted.
        add(base(17, QStringLiteral("价格能再低一点吗？")), [](auto& in) {
            in.row.senderPrincipal = QStringLiteral("customer:12");
            in.row.senderRole = RoleKind::Requester;
            in.isGroup = false;
            in.senderName = QStringLiteral("王总");
            in.highlighted = true;
        });
        return out;
    }

    // Runs in a fixed order: attach the cache scope, add the rows, size and show the sheet, wait
    // for the images, size again, then draw. Showing comes before waiting, and the second sizing
    // comes before drawing.
    void renderLayout(bool desktop, const QString& name)
    {
        QWidget sheet;
        // Parented to the sheet, so it is destroyed with it, before the fixture's cache that it
        // points to.
        new NetworkImageCacheScope(&cache, &sheet);
        const int width = desktop ? 720 : 376;
        auto* column = new QVBoxLayout(&sheet);
        column->setContentsMargins(desktop ? 16 : 8, 12, desktop ? 16 : 8, 12);
        column->setSpacing(0);
        QPalette pal = sheet.palette();
        pal.setColor(QPalette::Window, QColor::fromRgba(0xFFF5F3EF));
        sheet.setPalette(pal);
        sheet.setAutoFillBackground(true);
        for (auto in : rows(desktop)) {
            auto* row = new RoomMessageRow(std::move(in));
            // The sequence number is read back from the widget because `in` has just been moved
            // from. A pending row has no number; an empty optional never equals 3, so it takes the
            // plain branch.
            if (row->inputs().row.seq == 3) {
                ImAgentInvocation inv;
                inv.invocationId = QStringLiteral("i1");
                inv.status = QStringLiteral("queued");
                inv.waitReason = QStringLiteral("runtime_offline");
                inv.attempt = 1;
                // A copy of the queued invocation with a new id and status; the wait reason and
                // attempt stay the same. The predicate below picks out only this one, so the two
                // show different treatment side by side.
                ImAgentInvocation failed = inv;
                failed.invocationId = QStringLiteral("i2");
                failed.status = QStringLiteral("failed");
                column->addWidget(new RoomMessageWithInvocations(row, { inv, failed }, {},
                    [](const ImAgentInvocation& i) { return i.status == QStringLiteral("failed"); }, {}));
            } else {
                column->addWidget(row);
            }
        }
        column->addStretch(1);
        sheet.resize(width, sheet.sizeHint().height());
        sheet.setAttribute(Qt::WA_DontShowOnScreen);
        sheet.show();
        // Waits until no image bubble is still loading. Any other phase counts as finished, so an
        // image that failed does not hold up the picture. With no bubbles at all the condition
        // holds at once.
        test::runUntil([&] {
            for (auto* b : sheet.findChildren<ChatImageBubble*>()) {
                if (b->phase() == ChatImageBubble::Phase::Loading)
                    return false;
            }
            return true;
        });
        // The height hint may have changed once the images arrived, so the sheet is measured
        // again; with the earlier height, rows could be squeezed or cut off.
        sheet.resize(width, sheet.sizeHint().height());
        test::renderToGallery(sheet, name);
    }
};

TEST_F(MessageGallery, EveryRowKindDesktop)
{
    // Created before the rows so that the fake clock is in place for the whole of their
    // construction and drawing.
    test::FakeClock clock;
    renderLayout(true, QStringLiteral("room_message_rows_desktop"));
}

TEST_F(MessageGallery, EveryRowKindMobile)
{
    test::FakeClock clock;
    renderLayout(false, QStringLiteral("room_message_rows_mobile"));
}

TEST_F(MessageGallery, ReportCards)
{
    QWidget sheet;
    auto* column = new QVBoxLayout(&sheet);
    // One reference feeds all four cards, so they differ only in state: no details yet, details
    // present, a refusal with a reason, and the degraded card, which takes nothing but the
    // reference.
    ReportRoomRefV1 ref { 1, QStringLiteral("rp1"), QStringLiteral("sh1"), QStringLiteral("三月销售周报"), QStringLiteral("v9"), 3,
        QStringLiteral("2026-03-01T00:00:00Z") };
    column->addWidget(new RoomReportCard(ref, {}, [] {}));
    column->addWidget(new RoomReportCard(ref, { 5, true, std::nullopt }, [] {}));
    column->addWidget(new RoomReportCard(ref, { std::nullopt, false, QStringLiteral("权限已变化") }, [] {}));
    column->addWidget(new RoomReportDegradedCard(ref));
    column->addStretch(1);
    sheet.resize(460, sheet.sizeHint().height());
    test::renderToGallery(sheet, QStringLiteral("room_report_cards"));
}

} // namespace
} // namespace pelican
