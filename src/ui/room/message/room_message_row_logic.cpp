/*
 * Derives what a chat row shows from its data alone, with no widget or stored state.
 * roomMessageBodyKind picks the body and roomBubbleSkin the surface around it; they test the row
 * separately, so a new message type has to be placed in both. The other functions supply widths,
 * labels, keys, image boxes, quote texts and upload progress for the same row. Checks run from
 * special to general and the first match wins, which makes their order part of the behaviour.
 */
#include "ui/room/message/room_message_row_logic.h"

#include "protocol/im/im_kinds.h"
#include "ui/room/message/room_view_contract.h"

#include <cmath>

namespace pelican {

namespace {

bool hasImageMime(const RoomChatRow& row)
{
    return row.fileMeta && row.fileMeta->mime.startsWith(QStringLiteral("image/"));
}

} // namespace

QString toString(RoomMessageBodyKind kind)
{
    // Indexed by the enum's integer value, so the names must stay in the exact order of
    // RoomMessageBodyKind. Video has the value 4 and picks "video"; an enumerator added without
    // its name here would shift the later names or read past the end.
    static const char* const names[] = { "restricted", "richFallback", "rich", "unsupported", "video", "fileUnavailable",
        "file", "imageUnavailable", "image", "voice", "voiceUnavailable", "stickerUnavailable", "sticker", "bundle",
        "notice", "linkCard", "mentionText", "markdown", "plainText" };
    return QStringLiteral("RoomMessageBodyKind.") + QString::fromLatin1(names[int(kind)]);
}

bool roomRowIsIncomingAgent(const RoomChatRow& row)
{
    return !row.mine && row.senderRole == RoleKind::Agent;
}

bool roomRowIsBundle(const RoomChatRow& row)
{
    return row.msgType == QStringLiteral("forward_bundle") && !row.restricted;
}

RoomMessageBodyKind roomMessageBodyKind(const RoomChatRow& row)
{
    using K = RoomMessageBodyKind;
    // Restriction is tested before the content, so no later branch can pick a body that reveals a
    // restricted row.
    if (row.restricted)
        return K::Restricted;
    if (row.msgType == QStringLiteral("rich"))
        return row.richBody ? K::Rich : K::RichFallback;
    // A file row is settled inside this block; its link, mentions or sender role are not looked
    // at. A video is accepted without fileMeta, while the other kinds fall back to their
    // unavailable body when the metadata is absent or does not fit.
    if (row.msgType == QStringLiteral("file")) {
        if (!row.mediaKind)
            return K::Unsupported;
        switch (*row.mediaKind) {
        case ImMediaPresentationKind::Video: return K::Video;
        case ImMediaPresentationKind::File: return row.fileMeta ? K::File : K::FileUnavailable;
        case ImMediaPresentationKind::Image: return hasImageMime(row) ? K::Image : K::ImageUnavailable;
        case ImMediaPresentationKind::Voice: return row.fileMeta && row.fileMeta->isVoice() ? K::Voice : K::VoiceUnavailable;
        case ImMediaPresentationKind::Sticker: return hasImageMime(row) ? K::Sticker : K::StickerUnavailable;
        }
        return K::Unsupported;
    }
    if (roomRowIsBundle(row))
        return K::Bundle;
    if (row.systemNotice)
        return K::Notice;
    if (row.link)
        return K::LinkCard;
    // Mentions win over Markdown: an incoming agent message that mentions someone is shown as
    // MentionText.
    if (!row.mentions.empty())
        return K::MentionText;
    if (roomRowIsIncomingAgent(row))
        return K::Markdown;
    return K::PlainText;
}

RoomBubbleSkin roomBubbleSkin(const RoomChatRow& row, bool desktop)
{
    const QMarginsF standard = (desktop || row.mine) ? QMarginsF(14, 10, 14, 10) : QMarginsF(13, 9, 13, 9);
    const QMarginsF five(5, 5, 5, 5);
    const bool quoted = row.reply.has_value();
    if (roomRowIsBundle(row))
        return { false, five };
    // Link cards and notices are bare on their own, but a quote needs a surface to sit on, so a
    // reply gets a bubble with a thin 5 padding.
    if (row.link)
        return quoted ? RoomBubbleSkin { false, five } : RoomBubbleSkin { true, {} };
    if (row.systemNotice)
        return quoted ? RoomBubbleSkin { false, five } : RoomBubbleSkin { true, {} };
    if (row.msgType != QStringLiteral("file") || row.restricted)
        return { false, standard };
    if (!row.mediaKind)
        return { false, standard };
    switch (*row.mediaKind) {
    // Voice stays bare even with a quote, unlike the image, sticker and video case below.
    case ImMediaPresentationKind::Voice: return { true, {} };
    case ImMediaPresentationKind::Image:
    case ImMediaPresentationKind::Sticker:
    case ImMediaPresentationKind::Video:
        return quoted ? RoomBubbleSkin { false, standard } : RoomBubbleSkin { true, {} };
    case ImMediaPresentationKind::File: break;
    }
    return { false, five };
}

qreal roomBubbleMaxWidth(const RoomChatRow& row, qreal w, bool desktop, qreal screenWidth)
{
    const bool card = row.link || row.systemNotice;
    if (desktop) {
        const qreal max = roomDesktopBubbleMaxWidth(w);
        return card ? std::min<qreal>(max, 420) : max;
    }
    // Mobile ignores `w` and works from the screen: 360 leaves 270 for either sort of row. At 300
    // the rest is 210, which a plain bubble keeps while a card is raised to its minimum of 220.
    const qreal max = screenWidth - 56 - 34;
    return card ? std::clamp<qreal>(max, 220, 420) : std::max<qreal>(0, max);
}

QString roomMessageSenderLabel(const RoomChatRow& row, const QString& senderName, bool isGroup)
{
    // The method and the field of similar name differ: a notice with a systemNotice payload gets
    // no label, one without it gets the generic text.
    if (row.isSystemNotice())
        return row.systemNotice ? QString() : QStringLiteral("系统通知");
    if (roomRowIsIncomingAgent(row)) {
        const QString name = senderName.trimmed();
        return name.isEmpty() ? QStringLiteral("Agent") : name;
    }
    if (isGroup || isCanonicalCustomerPrincipal(row.senderPrincipal))
        return senderName;
    return {};
}

bool roomMessageShowsExternalBadge(const RoomChatRow& row)
{
    return !roomRowIsIncomingAgent(row) && !row.isSystemNotice() && isCanonicalCustomerPrincipal(row.senderPrincipal);
}

QString roomMessageRowKey(const RoomChatRow& row)
{
    // Presence of seq decides, so a row's key changes once a pending message receives its sequence
    // number.
    return row.seq ? roomMessageKey(*row.seq) : roomPendingKey(row.pendingId.value_or(QString()));
}

QString roomMessageSurfaceKey(const RoomChatRow& row)
{
    return QStringLiteral("message-surface:") + (row.msgId ? QString::number(*row.msgId) : QStringLiteral("null"));
}

QList<qsizetype> roomRichBlockOffsets(const ImRichBody& body)
{
    QList<qsizetype> out;
    qsizetype offset = 0;
    for (const auto& block : body.blocks) {
        out.push_back(offset);
        // With blocks "abc", an image and "de" the offsets are 0, 4 and 9: three characters plus
        // one, then five for the image. A block without file or text still advances by 1.
        offset += block.file ? 5 : block.text.value_or(QString()).size() + 1;
    }
    return out;
}

QSizeF roomRichImageBox(const ImRichBody& body, bool desktop, qreal bubbleMaxWidth, qreal skinPaddingH)
{
    if (!desktop)
        return { 190, 260 };
    QSizeF box = body.images().size() < 2 ? QSizeF(240, 300) : QSizeF(240, 240);
    // The padding is taken off both sides: a bubble of 200 with padding 14 leaves 172, so the box
    // narrows from 240 to 172 while its height stays. The floor of 1 keeps the width positive in
    // very narrow bubbles.
    box.setWidth(std::max<qreal>(1, std::min(box.width(), bubbleMaxWidth - 2 * skinPaddingH)));
    return box;
}

QSizeF roomImageMessageBox(bool desktop, qreal bubbleMaxWidth)
{
    return desktop ? QSizeF(std::min<qreal>(240, bubbleMaxWidth), 300) : QSizeF(190, 260);
}

std::optional<RoomMediaUnavailable> roomMediaUnavailableFor(RoomMessageBodyKind kind)
{
    using I = RoomMediaUnavailable::Icon;
    switch (kind) {
    case RoomMessageBodyKind::FileUnavailable: return RoomMediaUnavailable { I::File, QStringLiteral("文件暂时不可用") };
    case RoomMessageBodyKind::ImageUnavailable: return RoomMediaUnavailable { I::BrokenImage, QStringLiteral("图片暂时无法显示") };
    case RoomMessageBodyKind::StickerUnavailable: return RoomMediaUnavailable { I::Emoji, QStringLiteral("表情暂时无法显示") };
    case RoomMessageBodyKind::VoiceUnavailable: return RoomMediaUnavailable { I::MutedMic, QStringLiteral("语音暂时无法播放") };
    default: return std::nullopt;
    }
}

QString roomQuoteName(const ImReplyRef& reply)
{
    const QString name = reply.senderDisplay.trimmed();
    if (!name.isEmpty())
        return name;
    const auto colon = reply.senderPrincipal.indexOf(QLatin1Char(':'));
    // Only the first colon splits, so "a:b:c" gives "b:c". A principal ending in its only colon
    // gives an empty name, which roomQuoteText then leaves out along with the separator.
    return colon < 0 ? reply.senderPrincipal : reply.senderPrincipal.mid(colon + 1);
}

QString roomQuoteText(const ImReplyRef& reply)
{
    if (reply.excerptRestricted)
        return QStringLiteral("不可见的消息");
    if (reply.excerptRecalled)
        return QStringLiteral("引用内容已撤回");
    const QString name = roomQuoteName(reply);
    return name.isEmpty() ? reply.excerpt : name + QStringLiteral(": ") + reply.excerpt;
}

QString roomBundleFooterText(const RoomChatRow& row)
{
    // The count is parsed from the row's text; when none is found, the preview text stands in.
    if (const auto count = roomBundleCountOf(row.text))
        return QString::number(*count) + QStringLiteral(" 条消息 · 点击查看");
    return imForwardBundlePreviewText(row.text);
}

std::optional<int> roomUploadPercent(const RoomChatRow& row)
{
    if (row.uploadPhase != ImFileSendPhase::Uploading && row.uploadPhase != ImFileSendPhase::Resolving)
        return std::nullopt;
    // Clamped before rounding, so the result stays within 0 to 100: 0.426 gives 43 and 1.2 gives
    // 100.
    return int(std::lround(std::clamp(row.uploadProgress * 100, 0.0, 100.0)));
}

} // namespace pelican
