/*
 * Pins the values that room message views take from plain functions: widget keys, file
 * fingerprints, menu and drag eligibility, display texts, sizes and colours. No widget is created;
 * inputs go straight into the functions, and results are compared with literal values, often
 * through tables where one row is one case. Two small builders make a file row that passes the
 * eligibility checks, and tests then change one property at a time on a copy to see which one
 * blocks it. Expected texts and keys are exact, so changing a wording or a separator means
 * changing it here too.
 */
#include "ui/room/message/room_view_contract.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

// Sets the document id but no vodFileId, kind or mime; tests that depend on those fill them in
// afterwards.
ImFileMeta docMeta(QString id, QString url, qint64 size)
{
    ImFileMeta m;
    m.docId = std::move(id);
    m.url = std::move(url);
    m.size = size;
    m.name = QStringLiteral("报价单.xlsx");
    return m;
}

// The seq of 9 makes the row count as sent for the drag test and reappears in the reference
// expected there. mediaKind keeps its default, which matters for the summary texts.
RoomChatRow fileRow(ImFileMeta meta)
{
    RoomChatRow row;
    row.seq = 9;
    row.msgType = QStringLiteral("file");
    row.fileMeta = std::move(meta);
    return row;
}

TEST(RoomViewContractTest, KeysAreThePrefixAndTheIdentity)
{
    // The separator before the identity is a dash for some prefixes and a colon for others, so a
    // key cannot be built by one general rule. Identities go in verbatim, even when they contain
    // colons or bars themselves, as the file card and the agent mention show. The select key uses
    // a number beyond 32 bits, so the sequence must not be narrowed on its way into the text.
    const std::vector<std::pair<QString, QString>> cases {
        { roomMessageKey(12), u"room-msg-12"_s },
        { roomPendingKey(u"c-1"_s), u"room-pending-c-1"_s },
        { roomHighlightKey(3), u"room-highlight-3"_s },
        { roomRecalledKey(3), u"room-recalled-3"_s },
        { roomReEditKey(3), u"room-re-edit-3"_s },
        { roomRetryKey(u"c"_s), u"room-retry-c"_s },
        { roomFileCancelKey(u"c"_s), u"room-file-cancel-c"_s },
        { roomQuoteKey(3), u"room-quote-3"_s },
        { roomPendingQuoteKey(u"c"_s), u"room-quote-pending-c"_s },
        { roomSenderAvatarKey(3), u"room-sender-avatar:3"_s },
        { roomSenderMentionKey(3), u"room-sender-mention:3"_s },
        { roomSenderMentionSuffixKey(3), u"room-sender-mention-suffix:3"_s },
        { roomBundleCardKey(3), u"room-bundle-card-3"_s },
        { roomImageBubbleKey(u"r"_s), u"room-image-bubble:r"_s },
        { roomImageRetryKey(u"r"_s), u"room-image-retry:r"_s },
        { roomVoiceBubbleKey(3), u"room-voice-3"_s },
        { roomVoiceTranscriptKey(3), u"room-voice-transcript-3"_s },
        { roomVoiceTranscriptRetryKey(3), u"room-voice-transcript-retry-3"_s },
        { roomVoiceUnreadKey(3), u"room-voice-unread-3"_s },
        { roomFileCardKey(u"doc|1:a|1:u|2"_s), u"room-file-card:doc|1:a|1:u|2"_s },
        { roomSelectCheckKey(1000000000007), u"room-select-check-1000000000007"_s },
        { roomMentionItemKey(u"agent:a"_s), u"room-mention-item-agent:a"_s },
    };
    for (const auto& [key, expected] : cases)
        EXPECT_EQ(key, expected);
}

TEST(RoomViewContractTest, FingerprintPrefixesLengthsSoSeparatorsCannotCollide)
{
    // The layout is the kind, then the id and the url each behind its length, then the size: abc
    // gives 3:abc and 2048 closes the text.
    EXPECT_EQ(roomFileMetaFingerprint(docMeta(u"abc"_s, u"u/1"_s, 2048)), u"doc|3:abc|3:u/1|2048"_s);
    ImFileMeta vod = docMeta(u""_s, u"https://v/1"_s, 5);
    vod.vodFileId = QStringLiteral("v9");
    EXPECT_EQ(roomFileMetaFingerprint(vod), u"vod|2:v9|11:https://v/1|5"_s);
    // The lengths mark where each part ends: the first gives doc|5:a|1:b|1:c|1 and the second
    // doc|1:a|5:b|1:c|1.
    EXPECT_NE(roomFileMetaFingerprint(docMeta(u"a|1:b"_s, u"c"_s, 1)), roomFileMetaFingerprint(docMeta(u"a"_s, u"b|1:c"_s, 1)));
    // UTF-16 lengths: the emoji counts two.
    EXPECT_EQ(roomFileMetaFingerprint(docMeta(QString::fromUtf8("😀"), u"u"_s, 0)), QString::fromUtf8("doc|2:😀|1:u|0"));
}

TEST(RoomViewContractTest, MenuMetaNeedsAnActionableFile)
{
    EXPECT_TRUE(roomFileMenuMeta(fileRow(docMeta(u"d"_s, u"u"_s, 1))));
    RoomChatRow recalled = fileRow(docMeta(u"d"_s, u"u"_s, 1));
    // An empty recall record is enough to block the menu; its presence counts, not its content.
    recalled.recall = ImRecallInfo {};
    EXPECT_FALSE(roomFileMenuMeta(recalled));
    RoomChatRow restricted = fileRow(docMeta(u"d"_s, u"u"_s, 1));
    restricted.restricted = true;
    EXPECT_FALSE(roomFileMenuMeta(restricted));
    EXPECT_FALSE(roomFileMenuMeta(fileRow(docMeta(u"d"_s, u""_s, 1))));
    // An id made only of spaces counts as missing, just like the empty url above.
    EXPECT_FALSE(roomFileMenuMeta(fileRow(docMeta(u"  "_s, u"u"_s, 1))));
    RoomChatRow failed = fileRow(docMeta(u"d"_s, u"u"_s, 1));
    // A failed row still offers its file, so the state alone does not close the menu.
    failed.state = RoomRowState::Failed;
    EXPECT_TRUE(roomFileMenuMeta(failed));
    RoomChatRow text = fileRow(docMeta(u"d"_s, u"u"_s, 1));
    // The message type decides even though the row still carries complete file data.
    text.msgType = QStringLiteral("text");
    EXPECT_FALSE(roomFileMenuMeta(text));
}

TEST(RoomViewContractTest, CopyAndSummaryTexts)
{
    RoomChatRow text;
    text.msgType = QStringLiteral("text");
    text.text = QStringLiteral("你好");
    EXPECT_EQ(roomRowCopyText(text), u"你好"_s);
    EXPECT_EQ(roomRowSummaryText(text), u"你好"_s);

    RoomChatRow rich;
    rich.msgType = QStringLiteral("rich");
    // The body of a rich message is structured data, so the copied text is a fixed placeholder
    // instead of the raw JSON.
    rich.text = QStringLiteral("{\"blocks\":[]}");
    EXPECT_EQ(roomRowCopyText(rich), u"[图文消息]"_s);

    RoomChatRow bundle;
    bundle.msgType = QStringLiteral("forward_bundle");
    // A body of only spaces counts as empty and falls back to the label for chat records.
    bundle.text = QStringLiteral("  ");
    EXPECT_EQ(roomRowSummaryText(bundle), u"[聊天记录]"_s);

    ImFileMeta voice = docMeta(u"d"_s, u"u"_s, 10);
    voice.kind = QStringLiteral("voice");
    // 12400 ms is shown as 12 seconds. Only the copied text carries the duration; the summary has
    // the bare label.
    voice.durationMs = 12400;
    RoomChatRow voiceRow = fileRow(voice);
    voiceRow.mediaKind = ImMediaPresentationKind::Voice;
    EXPECT_EQ(roomRowCopyText(voiceRow), QString::fromUtf8("[语音] 12″"));
    EXPECT_EQ(roomRowSummaryText(voiceRow), u"[语音]"_s);

    // Copying needs just the file name, while the summary depends on mediaKind: at its default the
    // row reads as unsupported, and once it is File the name appears after the label.
    RoomChatRow plainFile = fileRow(docMeta(u"d"_s, u"u"_s, 10));
    EXPECT_EQ(roomRowCopyText(plainFile), u"报价单.xlsx"_s);
    EXPECT_EQ(roomRowSummaryText(plainFile), u"[不支持的消息]"_s);
    plainFile.mediaKind = ImMediaPresentationKind::File;
    EXPECT_EQ(roomRowSummaryText(plainFile), u"[文件] 报价单.xlsx"_s);

    RoomChatRow noMeta;
    noMeta.msgType = QStringLiteral("file");
    EXPECT_EQ(roomRowCopyText(noMeta), u""_s);

    // A restricted row gives an empty summary, not the unsupported label that an unclassified file
    // row gets above.
    RoomChatRow restricted = text;
    restricted.restricted = true;
    restricted.text.clear();
    restricted.msgType = QStringLiteral("file");
    EXPECT_EQ(roomRowSummaryText(restricted), u""_s);
}

TEST(RoomViewContractTest, VoiceLabelsAndMeasures)
{
    // Durations round to whole seconds, but a positive one never shows less than one: 400 ms would
    // round to 0 and is shown as 1, while 1500 ms gives 2. Zero and no duration both drop the
    // number.
    EXPECT_EQ(roomVoiceDurationLabel(400), QString::fromUtf8("1″"));
    EXPECT_EQ(roomVoiceDurationLabel(1500), QString::fromUtf8("2″"));
    EXPECT_EQ(roomVoiceDurationLabel(0), u"语音"_s);
    EXPECT_EQ(roomVoiceDurationLabel(std::nullopt), u"语音"_s);
    EXPECT_EQ(roomVoiceCompactLabel(std::nullopt), u"[语音]"_s);

    // Both measures grow in a straight line with the duration and stop at 60 seconds. For 1500 ms
    // the width is 126 + 106 * 1.5 / 60 = 128.65, and the bars are 6 + 20 * 1.5 / 60 = 6.5,
    // rounded to 7. At 30 seconds half the growth is reached, 179 and 16; 90 seconds gets the full
    // 232 and 26. A missing or negative duration gives the minimum.
    const std::vector<std::tuple<std::optional<qint64>, int, qreal>> measures {
        { std::nullopt, 6, 126 }, { -5, 6, 126 }, { 1500, 7, 128.65 }, { 30000, 16, 179 }, { 90000, 26, 232 },
    };
    for (const auto& [ms, bars, width] : measures) {
        EXPECT_EQ(roomVoiceWaveBarCount(ms), bars);
        EXPECT_NEAR(roomVoiceBubbleWidth(ms), width, 1e-9);
    }
}

TEST(RoomViewContractTest, DesktopBubbleWidth)
{
    // The result is the smaller of 80% of the width and the width less 48, but not below 0. For
    // 1000 the share wins with 800, for 200 the margin wins with 152, and at 240 both give 192. A
    // width of 40 would go negative and becomes 0, as do NaN and infinity.
    const std::vector<std::pair<qreal, qreal>> cases {
        { 1000, 800 }, { 200, 152 }, { 240, 192 }, { 40, 0 }, { -3, 0 },
        { std::numeric_limits<qreal>::quiet_NaN(), 0 }, { std::numeric_limits<qreal>::infinity(), 0 },
    };
    for (const auto& [w, expected] : cases)
        EXPECT_DOUBLE_EQ(roomDesktopBubbleMaxWidth(w), expected) << w;
}

TEST(RoomViewContractTest, FileNamesCountCodePoints)
{
    // 21 letters and one emoji outside the basic plane: 22 code points, 23 UTF-16 units.
    const QString twentyTwo = QStringLiteral("abcdefghijklmnopqrstu") + QString::fromUtf8("😀");
    // Exactly 22 code points are still within the limit, although a count of UTF-16 units would
    // already be one over.
    EXPECT_EQ(roomFileNameElide(twentyTwo), twentyTwo);
    const QString twentyThree = QString::fromUtf8("😀") + QStringLiteral("bcdefghijklmnopqrstuvw");
    EXPECT_EQ(twentyThree.toUcs4().size(), 23);
    // One code point too many: the first 11 and the last 10 stay around an ellipsis, 22 in total,
    // so l and m disappear. Counting by code point also keeps the emoji's surrogate pair whole.
    const QString elided = roomFileNameElide(twentyThree);
    EXPECT_EQ(elided, QString::fromUtf8("😀bcdefghijk…nopqrstuvw"));
    EXPECT_EQ(elided.toUcs4().size(), 22);
}

TEST(RoomViewContractTest, ExtensionBadges)
{
    // The label is what follows the last dot, in upper case and cut to four characters: markdown
    // becomes MARK and c.tar.gz becomes GZ. With no dot, or nothing after it, the label is FILE.
    // Colours ignore case, and extensions without a colour of their own share the grey, as
    // markdown does although md is blue.
    const std::vector<std::tuple<QString, QString, QRgb>> cases {
        { u"notes.markdown"_s, u"MARK"_s, 0xFF767676 },
        { u"trailing."_s, u"FILE"_s, 0xFF767676 },
        { u"noext"_s, u"FILE"_s, 0xFF767676 },
        { u".env"_s, u"ENV"_s, 0xFF767676 },
        { u"PHOTO.JPEG"_s, u"JPEG"_s, 0xFFD9A13B },
        { u"a.pdf"_s, u"PDF"_s, 0xFFE5533D },
        { u"b.CSV"_s, u"CSV"_s, 0xFF2E9E5B },
        { u"c.tar.gz"_s, u"GZ"_s, 0xFF8A63D2 },
        { u"d.md"_s, u"MD"_s, 0xFF3B7BD9 },
    };
    for (const auto& [name, label, color] : cases) {
        EXPECT_EQ(roomFileExtLabel(name), label) << name.toStdString();
        EXPECT_EQ(roomFileExtColor(name).rgba(), color) << name.toStdString();
    }
}

TEST(RoomViewContractTest, FileCardStatusFirstMatchWins)
{
    using S = RoomRowState;
    // The members follow the argument order of roomFileCardStatus, because the table below fills
    // them by position.
    struct Case {
        bool ambiguous, downloading, ready, own;
        std::optional<int> percent;
        S state;
        QRgb color;
        QString text;
    };
    // Several rows satisfy more than one condition to fix the precedence. An ambiguous pending
    // upload reads as unknown even with 40 percent known, and a running download wins over a file
    // that is ready. The ambiguous flag has no effect on a sent row from someone else, which still
    // offers the download.
    const std::vector<Case> cases {
        { true, false, false, true, 40, S::Pending, 0xFF9A7B1E, u"上传结果未知"_s },
        { false, false, false, true, std::nullopt, S::Pending, 0xFF9A9A9A, u"上传中"_s },
        { false, false, false, true, 40, S::Pending, 0xFF9A9A9A, u"上传中 40%"_s },
        { false, false, false, true, std::nullopt, S::Failed, 0xFFFF5F57, u"上传失败"_s },
        { false, true, false, false, std::nullopt, S::Sent, 0xFF9A9A9A, u"下载中"_s },
        { false, true, true, false, 7, S::Sent, 0xFF9A9A9A, u"下载中 7%"_s },
        { false, false, true, false, std::nullopt, S::Sent, 0xFF1F9E54, u"点击打开"_s },
        { true, false, false, false, std::nullopt, S::Sent, 0xFF9A9A9A, u"点击下载"_s },
        { false, false, false, true, std::nullopt, S::Sent, 0xFF1F9E54, u"已发送"_s },
    };
    for (const auto& c : cases) {
        const auto status = roomFileCardStatus(c.ambiguous, c.downloading, c.ready, c.own, c.percent, c.state);
        EXPECT_EQ(status.text, c.text);
        EXPECT_EQ(status.color.rgba(), c.color) << c.text.toStdString();
    }
}

TEST(RoomViewContractTest, InvocationStatusLines)
{
    // Only the status is required, so a table row names just the fields that matter to its text.
    auto inv = [](QString status, std::optional<QString> wait = {}, std::optional<QString> code = {},
                   std::optional<QString> retryAfter = {}) {
        ImAgentInvocation i;
        i.status = std::move(status);
        i.waitReason = std::move(wait);
        i.failureCode = std::move(code);
        i.retryAfterAt = std::move(retryAfter);
        return i;
    };
    // A known wait reason refines the queued text and an unknown one falls back to the general
    // wait. RATE_LIMITED mentions retrying only when a retry time is given, and the time itself is
    // not shown. An unfamiliar status is printed as it is, while a blank one reads as unknown.
    const std::vector<std::pair<ImAgentInvocation, QString>> cases {
        { inv(u"queued"_s, u"observation_gap"_s), u"等待上下文同步"_s },
        { inv(u"queued"_s, u"runtime_offline"_s), u"等待 Agent 上线"_s },
        { inv(u"queued"_s, u"single_active"_s), u"等待前一项处理完成"_s },
        { inv(u"queued"_s, u"other"_s), u"等待 Agent 处理"_s },
        { inv(u"running"_s), u"Agent 正在处理"_s },
        { inv(u"succeeded"_s), u"Agent 已回复"_s },
        { inv(u"failed"_s, {}, u"RATE_LIMITED"_s), u"请求过于频繁"_s },
        { inv(u"failed"_s, {}, u"RATE_LIMITED"_s, u"2026-01-01T00:00:00Z"_s), u"请求过于频繁，可稍后重试"_s },
        { inv(u"failed"_s, {}, u"BOOM"_s), u"Agent 处理失败"_s },
        { inv(u"cancelled"_s), u"Agent 处理已取消"_s },
        { inv(u"paused"_s), u"Agent 状态：paused"_s },
        { inv(u"  "_s), u"Agent 状态未知"_s },
    };
    for (const auto& [i, text] : cases)
        EXPECT_EQ(roomInvocationStatusText(i), text);
}

TEST(RoomViewContractTest, RecallLabelBundleCountAndReader)
{
    // For one's own message the name is ignored even when given; for others an empty name switches
    // to a wording without it.
    EXPECT_EQ(roomRecallMenuLabel(true, u"王芳"_s), u"撤回"_s);
    EXPECT_EQ(roomRecallMenuLabel(false, u"王芳"_s), u"撤回王芳的消息"_s);
    EXPECT_EQ(roomRecallMenuLabel(false, u""_s), u"撤回这条消息"_s);

    EXPECT_EQ(roomBundleCountOf(QStringLiteral("群聊的 12 条聊天记录")), 12);
    // A digit in the text is not enough: the 3 in this JSON is not taken as a count of records.
    EXPECT_EQ(roomBundleCountOf(QStringLiteral("{\"n\":3}")), std::nullopt);
    EXPECT_EQ(roomBundleCountOf(QStringLiteral("99999999999999999999999")), std::nullopt);

    RoomChatRow row;
    row.msgType = QStringLiteral("text");
    row.text = QStringLiteral(" 长文 ");
    EXPECT_TRUE(roomCanOpenLargeTextReader(row, true));
    EXPECT_FALSE(roomCanOpenLargeTextReader(row, false));
    RoomChatRow quoting = row;
    // An empty reply reference already marks the row as quoting, which keeps the reader closed.
    quoting.reply = ImReplyRef {};
    EXPECT_FALSE(roomCanOpenLargeTextReader(quoting, true));
    RoomChatRow agent = row;
    // An agent row opens the reader only once agentText is set; its type alone does not qualify.
    agent.msgType = QStringLiteral("agent");
    EXPECT_FALSE(roomCanOpenLargeTextReader(agent, true));
    agent.agentText = true;
    EXPECT_TRUE(roomCanOpenLargeTextReader(agent, true));
    RoomChatRow pending = row;
    pending.state = RoomRowState::Pending;
    EXPECT_FALSE(roomCanOpenLargeTextReader(pending, true));
}

TEST(RoomViewContractTest, ImageDragNeedsAnIdleDesktopPageAndASentImage)
{
    ImFileMeta image = docMeta(u"d"_s, u"u"_s, 10);
    image.mime = QStringLiteral("image/png");
    RoomChatRow row = fileRow(image);
    row.mediaKind = ImMediaPresentationKind::Image;
    // Filled by position, so reordering the struct's fields would silently change this baseline.
    // The four flags tested in the loop are false here and desktop is true.
    const RoomImageDragPageFlags ok { true, true, false, false, false, false };
    EXPECT_EQ(roomImageDragRefFor(ok, u"r1"_s, row), (RoomImageDragRef { u"r1"_s, 9 }));

    for (auto blocked : { &RoomImageDragPageFlags::multiSelect, &RoomImageDragPageFlags::sendInFlight,
             &RoomImageDragPageFlags::stagingDroppedImage, &RoomImageDragPageFlags::roomEnded }) {
        // Starting from a fresh copy each time shows that every flag blocks the drag by itself.
        RoomImageDragPageFlags flags = ok;
        flags.*blocked = true;
        EXPECT_FALSE(roomImageDragRefFor(flags, u"r1"_s, row));
    }
    RoomImageDragPageFlags mobile = ok;
    mobile.desktop = false;
    EXPECT_FALSE(roomImageDragRefFor(mobile, u"r1"_s, row));

    RoomChatRow pdf = row;
    // mediaKind still says Image here, so the mime type alone rejects the row.
    pdf.fileMeta->mime = QStringLiteral("application/pdf");
    EXPECT_FALSE(roomImageDragRefFor(ok, u"r1"_s, pdf));
    RoomChatRow unsent = row;
    // A seq of 0 means there is no sent message to refer to; the row's state is left as it was.
    unsent.seq = 0;
    EXPECT_FALSE(roomImageDragRefFor(ok, u"r1"_s, unsent));
}

TEST(RoomViewContractTest, SurfaceDecoration)
{
    const auto incoming = roomMessageSurfaceDecoration(true, false);
    ASSERT_TRUE(incoming.fill);
    // rgb() ignores alpha, so the opacity is checked separately, with a tolerance because QColor
    // stores its channels as integers.
    EXPECT_EQ(incoming.fill->rgb(), QColor(Qt::white).rgb());
    EXPECT_NEAR(incoming.fill->alphaF(), 0.72, 0.01);
    // Radii start at the top left and go on to the top right. An incoming bubble has its tight
    // corner first, the desktop's own bubble has it second.
    EXPECT_EQ(incoming.shape, (RoomBubbleBorder { 4, 12, 12, 12 }));
    // The alpha comes first in these values: 0x12 is 18 of 255, an outline of about 7% opacity.
    EXPECT_EQ(incoming.outline.rgba(), 0x121F1D1Au);

    const auto ownDesktop = roomMessageSurfaceDecoration(true, true);
    EXPECT_EQ(ownDesktop.fill->rgba(), 0xFFF1F1F2u);
    EXPECT_EQ(ownDesktop.shape, (RoomBubbleBorder { 12, 4, 12, 12 }));

    // The own mobile surface carries a gradient in place of the fill, so code that paints it must
    // check both optionals.
    const auto ownMobile = roomMessageSurfaceDecoration(false, true, false);
    EXPECT_FALSE(ownMobile.fill);
    ASSERT_TRUE(ownMobile.gradient);
    EXPECT_EQ(ownMobile.gradient->first.rgba(), 0x29D97757u);
    EXPECT_EQ(ownMobile.outline.rgba(), 0x2ED97757u);
    EXPECT_EQ(ownMobile.shape, RoomBubbleBorder {});

    const QPainterPath path = RoomBubbleBorder { 4, 12, 12, 12 }.path(QRectF(0, 0, 100, 40));
    // With radius 4 the corner's centre is (4, 4), and this point lies about 3.5 away, so it is
    // inside. With radius 12 it would be about 14.8 from (12, 12) and fall outside, which proves
    // that the first radius belongs to the top left.
    EXPECT_TRUE(path.contains(QPointF(1.5, 1.5)));
    EXPECT_FALSE(path.contains(QPointF(99.5, 0.5)));
}

} // namespace
} // namespace pelican
