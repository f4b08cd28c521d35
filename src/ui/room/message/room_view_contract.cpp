/*
 * Turns the data of a chat room's rows into what the views show and look up: part keys, labels,
 * copy and summary texts, drag references, colours, bubble sizes and bubble shapes. The functions
 * keep no state between calls. Copy and summary text share one step that settles every row but a
 * plain file row, which each then describes in its own way. The file tests behind the menu also
 * gate image dragging, and the two voice sizes draw on one clamped duration.
 */
#include "ui/room/message/room_view_contract.h"

#include "protocol/im/im_bundle_preview.h"
#include "protocol/im/im_file_presentation_facts.h"
#include "protocol/im/im_rich_body.h"

#include <algorithm>
#include <cmath>

namespace pelican {

namespace {

// Keys by number end in plain digits, so "room-voice-7" cannot equal "room-voice-transcript-7",
// although one prefix begins the other. Keep that in mind when adding a prefix that extends an
// existing one.
QString keyed(const char* prefix, qint64 seq)
{
    return QLatin1String(prefix) + QString::number(seq);
}

QString keyed(const char* prefix, const QString& identity)
{
    return QLatin1String(prefix) + identity;
}

bool isRecalled(const RoomChatRow& row)
{
    return row.recall.has_value();
}

// The part after the last dot; none for no dot or a trailing dot.
std::optional<QString> fileExtension(const QString& name)
{
    // The last dot counts: "a.tar.gz" gives "gz", and ".profile" gives "profile". Case is left to
    // the callers.
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot < 0 || dot == name.size() - 1)
        return std::nullopt;
    return name.mid(dot + 1);
}

// Shared by bar count and bubble width, so both stop growing at the same length. No duration or a
// negative one becomes 0, and 75000 becomes 60000.
qint64 clampedVoiceMs(std::optional<qint64> durationMs)
{
    return std::clamp<qint64>(durationMs.value_or(0), 0, 60000);
}

} // namespace

QString roomMessageKey(qint64 seq) { return keyed("room-msg-", seq); }
QString roomPendingKey(const QString& clientId) { return keyed("room-pending-", clientId); }
QString roomHighlightKey(qint64 seq) { return keyed("room-highlight-", seq); }
QString roomRecalledKey(qint64 seq) { return keyed("room-recalled-", seq); }
QString roomReEditKey(qint64 seq) { return keyed("room-re-edit-", seq); }
QString roomRetryKey(const QString& clientId) { return keyed("room-retry-", clientId); }
QString roomFileCancelKey(const QString& clientId) { return keyed("room-file-cancel-", clientId); }
QString roomQuoteKey(qint64 seq) { return keyed("room-quote-", seq); }
QString roomPendingQuoteKey(const QString& clientId) { return keyed("room-quote-pending-", clientId); }
QString roomSenderAvatarKey(qint64 seq) { return keyed("room-sender-avatar:", seq); }
QString roomSenderMentionKey(qint64 seq) { return keyed("room-sender-mention:", seq); }
QString roomSenderMentionSuffixKey(qint64 seq) { return keyed("room-sender-mention-suffix:", seq); }
QString roomBundleCardKey(qint64 seq) { return keyed("room-bundle-card-", seq); }
QString roomImageBubbleKey(const QString& resourceId) { return keyed("room-image-bubble:", resourceId); }
QString roomImageRetryKey(const QString& resourceId) { return keyed("room-image-retry:", resourceId); }
QString roomVoiceBubbleKey(qint64 seq) { return keyed("room-voice-", seq); }
QString roomVoiceTranscriptKey(qint64 seq) { return keyed("room-voice-transcript-", seq); }
QString roomVoiceTranscriptRetryKey(qint64 seq) { return keyed("room-voice-transcript-retry-", seq); }
QString roomVoiceUnreadKey(qint64 seq) { return keyed("room-voice-unread-", seq); }
QString roomFileCardKey(const QString& fingerprint) { return keyed("room-file-card:", fingerprint); }
QString roomSelectCheckKey(qint64 seq) { return keyed("room-select-check-", seq); }
QString roomMentionItemKey(const QString& candidateKey) { return keyed("room-mention-item-", candidateKey); }

QString roomFileMetaFingerprint(const ImFileMeta& meta)
{
    const QString id = meta.resourceId();
    // Without the lengths, id "a|b" with URL "c" would join to the same text as id "a" with URL
    // "b|c". With them the middle reads "3:a|b|1:c" in one case and "1:a|3:b|c" in the other. The
    // lengths count UTF-16 units.
    return QStringList {
        meta.isVod() ? QStringLiteral("vod") : QStringLiteral("doc"),
        QString::number(id.size()) + u':' + id,
        QString::number(meta.url.size()) + u':' + meta.url,
        QString::number(meta.size),
    }.join(u'|');
}

std::optional<ImFileMeta> roomFileMenuMeta(const RoomChatRow& row)
{
    if (isRecalled(row) || row.restricted || row.msgType != u"file" || !row.fileMeta)
        return std::nullopt;
    if (row.fileMeta->resourceId().isEmpty() || row.fileMeta->url.isEmpty())
        return std::nullopt;
    return row.fileMeta;
}

namespace {

// The tests both texts share; none for a file row.
std::optional<QString> commonRowText(const RoomChatRow& row)
{
    // Tested before the type, so a restricted file row yields its row text and neither caller
    // reaches the file name or voice label.
    if (row.restricted)
        return row.text;
    if (row.msgType == u"rich")
        return row.richBody ? row.richBody->fallbackText() : imRichFallbackText(row.text);
    if (row.msgType == u"forward_bundle")
        return imForwardBundlePreviewText(row.text);
    if (row.msgType != u"file")
        return row.text;
    // Tells the callers to describe the file themselves. An empty row text is still a value, so it
    // does not lead them there.
    return std::nullopt;
}

} // namespace

QString roomRowCopyText(const RoomChatRow& row)
{
    if (auto text = commonRowText(row))
        return *text;
    if (!row.fileMeta)
        return {};
    if (row.fileMeta->isVoice())
        return roomVoiceCompactLabel(row.fileMeta->durationMs);
    return row.fileMeta->name;
}

QString roomRowSummaryText(const RoomChatRow& row)
{
    if (auto text = commonRowText(row))
        return *text;
    if (!row.mediaKind)
        return QStringLiteral("[不支持的消息]");
    return imMediaCompactSummary(*row.mediaKind, row.fileMeta ? row.fileMeta->name : QString());
}

// Adding 500 before the integer division does the rounding: 1499 ms gives 1 and 1500 ms gives 2. A
// clip of 200 ms would come out as 0, which the lower bound lifts to 1.
QString roomVoiceDurationLabel(std::optional<qint64> durationMs)
{
    if (!durationMs || *durationMs <= 0)
        return QStringLiteral("语音");
    // Half away from zero on a positive value.
    const qint64 seconds = std::max<qint64>(1, (*durationMs + 500) / 1000);
    return QString::number(seconds) + QChar(0x2033);
}

QString roomVoiceCompactLabel(std::optional<qint64> durationMs)
{
    const QString label = roomVoiceDurationLabel(durationMs);
    // The bare label stands for a missing or non-positive duration. It is recognised by its text,
    // so this literal and the one above must change together, or the result would read "[语音] 语音".
    if (label == u"语音")
        return QStringLiteral("[语音]");
    return QStringLiteral("[语音] ") + label;
}

QString roomRecallMenuLabel(bool own, const QString& senderName)
{
    if (own)
        return QStringLiteral("撤回");
    if (!senderName.isEmpty())
        return QStringLiteral("撤回") + senderName + QStringLiteral("的消息");
    return QStringLiteral("撤回这条消息");
}

bool roomCanOpenLargeTextReader(const RoomChatRow& row, bool desktop)
{
    if (!desktop || row.state != RoomRowState::Sent || row.restricted || isRecalled(row))
        return false;
    const bool textual = row.msgType == u"text" || (row.msgType == u"agent" && row.agentText);
    return textual && !row.reply && !row.text.trimmed().isEmpty();
}

std::optional<qint64> roomBundleCountOf(const std::optional<QString>& text)
{
    const QString preview = imForwardBundlePreviewText(text);
    qsizetype i = 0;
    while (i < preview.size() && !(preview[i] >= u'0' && preview[i] <= u'9'))
        ++i;
    if (i == preview.size())
        return std::nullopt;
    // Ends one past the last digit of the first run, so a preview with "12" and later "30" gives
    // 12, and "1,200" gives 1.
    qsizetype end = i;
    while (end < preview.size() && preview[end] >= u'0' && preview[end] <= u'9')
        ++end;
    bool ok = false;
    const qint64 count = preview.mid(i, end - i).toLongLong(&ok);
    // A run too long for an integer is no count.
    return ok ? std::optional<qint64>(count) : std::nullopt;
}

std::optional<RoomImageDragRef> roomImageDragRefFor(
    const RoomImageDragPageFlags& page, const QString& roomId, const RoomChatRow& row)
{
    if (!page.desktop || !page.hasFileCache)
        return std::nullopt;
    if (page.multiSelect || page.sendInFlight || page.stagingDroppedImage || page.roomEnded)
        return std::nullopt;
    // An empty mediaKind compares unequal to Image, so a row without a kind ends here too. The seq
    // test is what makes the dereference in the result valid.
    if (row.state != RoomRowState::Sent || !row.seq || *row.seq <= 0 || row.mediaKind != ImMediaPresentationKind::Image)
        return std::nullopt;
    const auto meta = roomFileMenuMeta(row);
    if (!meta || !meta->mime.startsWith(u"image/"))
        return std::nullopt;
    return RoomImageDragRef { roomId, *row.seq };
}

QString roomInvocationStatusText(const ImAgentInvocation& invocation)
{
    switch (invocation.statusKind()) {
    case ImAgentInvocationStatusKind::Queued: {
        // A missing reason becomes an empty string, matches none of the three codes and ends at
        // the general waiting text.
        const QString reason = invocation.waitReason.value_or(QString());
        if (reason == u"observation_gap")
            return QStringLiteral("等待上下文同步");
        if (reason == u"runtime_offline")
            return QStringLiteral("等待 Agent 上线");
        if (reason == u"single_active")
            return QStringLiteral("等待前一项处理完成");
        return QStringLiteral("等待 Agent 处理");
    }
    case ImAgentInvocationStatusKind::Running:
        return QStringLiteral("Agent 正在处理");
    case ImAgentInvocationStatusKind::Succeeded:
        return QStringLiteral("Agent 已回复");
    case ImAgentInvocationStatusKind::Failed:
        if (invocation.failureCode == u"RATE_LIMITED")
            return invocation.retryAfterAt ? QStringLiteral("请求过于频繁，可稍后重试") : QStringLiteral("请求过于频繁");
        return QStringLiteral("Agent 处理失败");
    case ImAgentInvocationStatusKind::Cancelled:
        return QStringLiteral("Agent 处理已取消");
    case ImAgentInvocationStatusKind::Unknown:
        break;
    }
    // Trimming serves the test alone; an unknown status is shown as it was received.
    if (!invocation.status.trimmed().isEmpty())
        return QStringLiteral("Agent 状态：") + invocation.status;
    return QStringLiteral("Agent 状态未知");
}

QString roomFileNameElide(const QString& name)
{
    // Counts code points, so a character stored as a surrogate pair is not cut in half. A
    // shortened name has 11 + 1 + 10 = 22 points, the same as the longest name left whole; one of
    // 30 points loses 9 and gains the ellipsis.
    const QList<uint> points = name.toUcs4();
    if (points.size() < 23)
        return name;
    const auto* cps = reinterpret_cast<const char32_t*>(points.constData());
    return QString::fromUcs4(cps, 11) + QChar(0x2026) + QString::fromUcs4(cps + points.size() - 10, 10);
}

QString roomFileExtLabel(const QString& name)
{
    const auto ext = fileExtension(name);
    if (!ext)
        return QStringLiteral("FILE");
    const QString upper = ext->toUpper();
    // Cut after upper-casing, since that can lengthen a text. "xhtml" gives "XHTM", while "json"
    // stays whole.
    return upper.size() >= 5 ? upper.left(4) : upper;
}

QColor roomFileExtColor(const QString& name)
{
    const QString ext = fileExtension(name).value_or(QString()).toLower();
    auto in = [&](std::initializer_list<const char16_t*> list) {
        return std::any_of(list.begin(), list.end(), [&](const char16_t* e) { return ext == QStringView(e); });
    };
    if (ext == u"pdf")
        return QColor::fromRgba(0xFFE5533D);
    if (in({ u"xls", u"xlsx", u"csv" }))
        return QColor::fromRgba(0xFF2E9E5B);
    if (in({ u"zip", u"rar", u"7z", u"gz", u"tar" }))
        return QColor::fromRgba(0xFF8A63D2);
    if (in({ u"doc", u"docx", u"txt", u"md" }))
        return QColor::fromRgba(0xFF3B7BD9);
    if (in({ u"png", u"jpg", u"jpeg", u"gif", u"webp", u"heic" }))
        return QColor::fromRgba(0xFFD9A13B);
    return QColor::fromRgba(0xFF767676);
}

// The order of the tests is the priority. An unknown upload outcome beats pending and failed,
// these beat a download, and a running download beats a local copy. The upload tests ask for
// `own`, so `ambiguous` and `state` have no effect on someone else's file.
RoomFileCardStatus roomFileCardStatus(bool ambiguous, bool downloading, bool localCopyReady, bool own,
    std::optional<int> percent, RoomRowState state)
{
    const QColor grey = QColor::fromRgba(0xFF9A9A9A);
    const QColor green = QColor::fromRgba(0xFF1F9E54);
    auto withPercent = [&](const QString& text) {
        return percent ? text + u' ' + QString::number(*percent) + u'%' : text;
    };
    if (own && ambiguous)
        return { QColor::fromRgba(0xFF9A7B1E), QStringLiteral("上传结果未知") };
    if (own && state == RoomRowState::Pending)
        return { grey, withPercent(QStringLiteral("上传中")) };
    if (own && state == RoomRowState::Failed)
        return { QColor::fromRgba(0xFFFF5F57), QStringLiteral("上传失败") };
    if (downloading)
        return { grey, withPercent(QStringLiteral("下载中")) };
    if (localCopyReady)
        return { green, QStringLiteral("点击打开") };
    if (!own)
        return { grey, QStringLiteral("点击下载") };
    return { green, QStringLiteral("已发送") };
}

int roomVoiceWaveBarCount(std::optional<qint64> durationMs)
{
    // 30 s gives 6 + round(10) = 16 bars.
    const double bars = 6 + std::round(double(clampedVoiceMs(durationMs)) / 60000.0 * 20.0);
    return std::clamp(int(bars), 6, 26);
}

qreal roomVoiceBubbleWidth(std::optional<qint64> durationMs)
{
    return std::clamp(126.0 + double(clampedVoiceMs(durationMs)) / 60000.0 * 106.0, 126.0, 232.0);
}

qreal roomDesktopBubbleMaxWidth(qreal available)
{
    const qreal w = (!std::isfinite(available) || available <= 0) ? 0 : available;
    // The two limits meet at a width of 240, where both give 192. A row of 200 gets 152 from the
    // avatar rule, and one of 1000 gets 800 from the 80 percent rule.
    return std::min(0.8 * w, std::max<qreal>(0, w - 44 - 4));
}

QPainterPath RoomBubbleBorder::path(const QRectF& rect) const
{
    // Each radius is kept within half the shorter side, as a rounded rectangle does.
    const qreal limit = std::min(rect.width(), rect.height()) / 2;
    const qreal tl = std::min(topLeft, limit), tr = std::min(topRight, limit);
    const qreal br = std::min(bottomRight, limit), bl = std::min(bottomLeft, limit);
    QPainterPath p;
    // Runs clockwise from the end of the top-left corner. For arcTo, 0 degrees points right and
    // positive sweeps go counter-clockwise, hence -90 at each corner. Each box is two radii wide
    // because it bounds the full circle. Corner order and start angles belong together.
    p.moveTo(rect.left() + tl, rect.top());
    p.lineTo(rect.right() - tr, rect.top());
    p.arcTo(QRectF(rect.right() - 2 * tr, rect.top(), 2 * tr, 2 * tr), 90, -90);
    p.lineTo(rect.right(), rect.bottom() - br);
    p.arcTo(QRectF(rect.right() - 2 * br, rect.bottom() - 2 * br, 2 * br, 2 * br), 0, -90);
    p.lineTo(rect.left() + bl, rect.bottom());
    p.arcTo(QRectF(rect.left(), rect.bottom() - 2 * bl, 2 * bl, 2 * bl), 270, -90);
    p.lineTo(rect.left(), rect.top() + tl);
    p.arcTo(QRectF(rect.left(), rect.top(), 2 * tl, 2 * tl), 180, -90);
    p.closeSubpath();
    return p;
}

// Sets either fill or gradient, not both: other people's bubbles are translucent white on desktop
// and mobile alike, own ones are solid on the desktop and get the gradient elsewhere.
RoomMessageSurfaceDecoration roomMessageSurfaceDecoration(bool desktop, bool own, bool directionalCorners)
{
    RoomMessageSurfaceDecoration d;
    if (!own) {
        QColor white(Qt::white);
        white.setAlphaF(0.72f);
        d.fill = white;
    } else if (desktop) {
        d.fill = QColor::fromRgba(0xFFF1F1F2);
    } else {
        d.gradient = std::pair { QColor::fromRgba(0x29D97757), QColor::fromRgba(0x21C25E3F) };
    }
    d.outline = QColor::fromRgba(own && !desktop ? 0x2ED97757 : 0x121F1D1A);
    d.directional = directionalCorners;
    // Sharpens one top corner to 4, right for own and left for others; the rest keep their
    // default.
    if (directionalCorners) {
        if (own)
            d.shape.topRight = 4;
        else
            d.shape.topLeft = 4;
    }
    return d;
}

} // namespace pelican
