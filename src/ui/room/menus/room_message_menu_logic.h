#pragma once

#include <QRectF>
#include <QMarginsF>
#include <QSizeF>
#include <QString>

#include <optional>
#include <vector>

namespace pelican {

/// One entry of a message's action menu; `id` is what the page's dispatcher acts on.
struct RoomMessageMenuAction {
    QString key;
    QString id;
    QString label;
    /// The icon's name ("content_copy_rounded", ...), drawn by the menus.
    QString icon;
    bool enabled = true;
    bool operator==(const RoomMessageMenuAction&) const = default;
};

/// The recall entry of a row that may be recalled: the label, and whether a recall runs.
struct RoomRecallMenuState {
    bool inFlight = false;
    QString label;
};

/// What the page knows of a row when it builds a menu.
struct RoomMessageMenuFacts {
    bool recalled = false;
    bool voiceTranscriptApplies = false;
    bool voiceTranscriptShown = false;
    bool canAddSticker = false;
    bool canOpenLargeTextReader = false;
    /// The page has a file cache and the row a file.
    bool hasFile = false;
    /// The file is an image or a voice message (no "reveal").
    bool fileIsImageOrVoice = false;
    /// Forwarding is wired and the row may be forwarded.
    bool canForward = false;
    bool canReply = false;
    std::optional<RoomRecallMenuState> recall;
    bool canDeleteLocally = false;
};

/// The desktop context menu, in order; empty for a recalled row. The recall entry, when
/// present, is last and stands after a divider.
std::vector<RoomMessageMenuAction> roomDesktopMessageMenu(const RoomMessageMenuFacts& facts);
/// The mobile panel's actions, in order; empty for a recalled row.
std::vector<RoomMessageMenuAction> roomMobileMessageMenu(const RoomMessageMenuFacts& facts);

/// Where the mobile action panel stands (logical pixels).
struct RoomMessageMenuGeometry {
    qreal left = 0;
    qreal top = 0;
    qreal width = 0;
    qreal itemWidth = 0;
    qreal itemHeight = 0;
    bool opensBelow = false;
    qreal arrowCenterX = 0;
    int rows = 0;
    int columns = 0;
    qreal panelHeight = 0;
    bool operator==(const RoomMessageMenuGeometry&) const = default;
};

/// 2 when any label is longer than 5 UTF-16 units, else 1.
int roomMessageMenuLabelLines(const std::vector<RoomMessageMenuAction>& actions);
RoomMessageMenuGeometry roomMessageMenuGeometry(
    QRectF anchor, int actions, int labelLines, QSizeF screen, QMarginsF insets, qreal lineHeight);

/// What a mobile menu closed with: an action id, or a reaction to set.
struct RoomMessageMenuChoice {
    enum class Kind { Action, Emoji, Text };
    Kind kind = Kind::Action;
    QString value;
    std::optional<QString> color;
    bool operator==(const RoomMessageMenuChoice&) const = default;
};
/// The menu's result string: "reaction:" + emoji, "reaction-text:" + {"content","color"}, else
/// an action id. A malformed text reaction gives none.
std::optional<RoomMessageMenuChoice> parseRoomMessageMenuResult(const QString& result);
QString roomMessageMenuReactionResult(const QString& kind, const QString& content, const std::optional<QString>& color);

} // namespace pelican
