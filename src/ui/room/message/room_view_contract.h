#pragma once

#include "protocol/im/im_agent_invocation.h"
#include "protocol/im/im_file_meta.h"
#include "state/room/room_chat_row.h"

#include <QColor>
#include <QPainterPath>
#include <QRectF>
#include <QString>

#include <optional>

namespace pelican {

// Keys of the parts of a timeline row. They stay the same across rebuilds, so a view can find
// its part again after the timeline was published anew.
QString roomMessageKey(qint64 seq);
QString roomPendingKey(const QString& clientId);
QString roomHighlightKey(qint64 seq);
QString roomRecalledKey(qint64 seq);
QString roomReEditKey(qint64 seq);
QString roomRetryKey(const QString& clientId);
QString roomFileCancelKey(const QString& clientId);
QString roomQuoteKey(qint64 seq);
QString roomPendingQuoteKey(const QString& clientId);
QString roomSenderAvatarKey(qint64 seq);
QString roomSenderMentionKey(qint64 seq);
QString roomSenderMentionSuffixKey(qint64 seq);
QString roomBundleCardKey(qint64 seq);
QString roomImageBubbleKey(const QString& resourceId);
QString roomImageRetryKey(const QString& resourceId);
QString roomVoiceBubbleKey(qint64 seq);
QString roomVoiceTranscriptKey(qint64 seq);
QString roomVoiceTranscriptRetryKey(qint64 seq);
QString roomVoiceUnreadKey(qint64 seq);
QString roomFileCardKey(const QString& fingerprint);
QString roomSelectCheckKey(qint64 seq);
QString roomMentionItemKey(const QString& candidateKey);

/// The identity of a stored file: kind, length-prefixed resource id and URL, and size, e.g.
/// "doc|3:abc|3:u/1|2048". The prefixes keep a "|" inside an id from faking another file.
QString roomFileMetaFingerprint(const ImFileMeta& meta);

/// The row's file when it can be acted on: a file row, neither recalled nor restricted, with a
/// resource id and a URL. The row state is not consulted.
std::optional<ImFileMeta> roomFileMenuMeta(const RoomChatRow& row);

/// What the copy action puts on the clipboard.
QString roomRowCopyText(const RoomChatRow& row);
/// One line for quoting and forwarding.
QString roomRowSummaryText(const RoomChatRow& row);

/// "语音", or the whole seconds (half away from zero, at least 1) and "″".
QString roomVoiceDurationLabel(std::optional<qint64> durationMs);
QString roomVoiceCompactLabel(std::optional<qint64> durationMs);

QString roomRecallMenuLabel(bool own, const QString& senderName);

/// Only sent plain text (or agent text) without a quote, on the desktop.
bool roomCanOpenLargeTextReader(const RoomChatRow& row, bool desktop);

/// The first run of ASCII digits of a bundle's preview text.
std::optional<qint64> roomBundleCountOf(const std::optional<QString>& text);

/// An image dragged out of the desktop timeline.
struct RoomImageDragRef {
    QString roomId;
    qint64 seq = 0;

    bool operator==(const RoomImageDragRef&) const = default;
};

/// What the page tells `roomImageDragRefFor` about itself.
struct RoomImageDragPageFlags {
    bool desktop = false;
    bool hasFileCache = false;
    bool multiSelect = false;
    bool sendInFlight = false;
    bool stagingDroppedImage = false;
    bool roomEnded = false;
};

std::optional<RoomImageDragRef> roomImageDragRefFor(
    const RoomImageDragPageFlags& page, const QString& roomId, const RoomChatRow& row);

QString roomInvocationStatusText(const ImAgentInvocation& invocation);

/// Names of 23 code points or more keep their first 11 and last 10 around "…".
QString roomFileNameElide(const QString& name);
/// "FILE" without an extension, else the extension upper-cased, cut to 4 characters.
QString roomFileExtLabel(const QString& name);
QColor roomFileExtColor(const QString& name);

struct RoomFileCardStatus {
    QColor color;
    QString text;

    bool operator==(const RoomFileCardStatus&) const = default;
};

RoomFileCardStatus roomFileCardStatus(bool ambiguous, bool downloading, bool localCopyReady, bool own,
    std::optional<int> percent, RoomRowState state);

/// 6..26 bars over 0..60 s.
int roomVoiceWaveBarCount(std::optional<qint64> durationMs);
/// 126..232 logical pixels over 0..60 s.
qreal roomVoiceBubbleWidth(std::optional<qint64> durationMs);

/// The widest a bubble may be on the desktop in a row of width `available`, leaving the sender
/// avatar slot (44) and its gap (4).
qreal roomDesktopBubbleMaxWidth(qreal available);

/// A rounded rectangle with one radius per corner: the sender-side top corner of a bubble is cut
/// sharper than the others.
struct RoomBubbleBorder {
    qreal topLeft = 12;
    qreal topRight = 12;
    qreal bottomRight = 12;
    qreal bottomLeft = 12;

    QPainterPath path(const QRectF& rect) const;
    bool operator==(const RoomBubbleBorder&) const = default;
};

/// Fill, outline and shape of a message bubble.
struct RoomMessageSurfaceDecoration {
    /// None when the bubble is drawn with the gradient.
    std::optional<QColor> fill;
    /// From the top-left to the bottom-right corner.
    std::optional<std::pair<QColor, QColor>> gradient;
    QColor outline;
    qreal outlineWidth = 1;
    RoomBubbleBorder shape;
    /// False: the plain rounded rectangle (every radius 12).
    bool directional = true;
};

RoomMessageSurfaceDecoration roomMessageSurfaceDecoration(bool desktop, bool own, bool directionalCorners = true);

} // namespace pelican
