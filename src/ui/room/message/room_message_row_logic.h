#pragma once

#include "protocol/im/im_rich_body.h"
#include "state/room/room_chat_row.h"

#include <QList>
#include <QMarginsF>
#include <QSizeF>
#include <QString>

#include <optional>

namespace pelican {

/// Which body the row puts into its bubble, in the order the dispatcher tries them.
enum class RoomMessageBodyKind {
    Restricted,
    RichFallback,
    Rich,
    Unsupported,
    Video,
    FileUnavailable,
    File,
    ImageUnavailable,
    Image,
    Voice,
    VoiceUnavailable,
    StickerUnavailable,
    Sticker,
    Bundle,
    Notice,
    LinkCard,
    MentionText,
    Markdown,
    PlainText,
};

/// "RoomMessageBodyKind.plainText" and so on.
QString toString(RoomMessageBodyKind kind);

RoomMessageBodyKind roomMessageBodyKind(const RoomChatRow& row);

/// Not own and sent by an agent.
bool roomRowIsIncomingAgent(const RoomChatRow& row);
bool roomRowIsBundle(const RoomChatRow& row);

/// The bubble's look: bare (no surface of its own) and its padding.
struct RoomBubbleSkin {
    bool bare = false;
    QMarginsF padding;
    bool operator==(const RoomBubbleSkin&) const = default;
};

RoomBubbleSkin roomBubbleSkin(const RoomChatRow& row, bool desktop);

/// The widest the bubble may be in a row of width `w` (the screen width on mobile).
qreal roomBubbleMaxWidth(const RoomChatRow& row, qreal w, bool desktop, qreal screenWidth);

/// The line above an incoming bubble; empty: none.
QString roomMessageSenderLabel(const RoomChatRow& row, const QString& senderName, bool isGroup);
/// The "外部" badge after the sender label.
bool roomMessageShowsExternalBadge(const RoomChatRow& row);

/// `roomMessageKey(seq)`, else `roomPendingKey(client id)`.
QString roomMessageRowKey(const RoomChatRow& row);
/// "message-surface:" and the message id ("null" without one).
QString roomMessageSurfaceKey(const RoomChatRow& row);

/// The offset of each block in the rich fallback text: a text block advances by its length + 1,
/// a media block ("[图片]" / "[视频]") by 5.
QList<qsizetype> roomRichBlockOffsets(const ImRichBody& body);

/// The box of each image of a rich message.
QSizeF roomRichImageBox(const ImRichBody& body, bool desktop, qreal bubbleMaxWidth, qreal skinPaddingH);
/// The box of an image message.
QSizeF roomImageMessageBox(bool desktop, qreal bubbleMaxWidth);

/// The placeholder of media that cannot be shown.
struct RoomMediaUnavailable {
    enum class Icon { File, BrokenImage, Emoji, MutedMic };
    Icon icon = Icon::File;
    QString text;
    bool operator==(const RoomMediaUnavailable&) const = default;
};
std::optional<RoomMediaUnavailable> roomMediaUnavailableFor(RoomMessageBodyKind kind);

/// The name a quote shows: the sender display name, else the principal after its first ":".
QString roomQuoteName(const ImReplyRef& reply);
/// "name: excerpt" (only the excerpt without a name); restricted and recalled excerpts have their
/// own texts.
QString roomQuoteText(const ImReplyRef& reply);

/// The footer of a bundle card.
QString roomBundleFooterText(const RoomChatRow& row);

/// The upload percentage a file card shows while uploading or resolving.
std::optional<int> roomUploadPercent(const RoomChatRow& row);

} // namespace pelican
