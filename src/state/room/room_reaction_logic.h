#pragma once

#include "protocol/im/im_reaction.h"
#include "state/room/reaction_phrases_store.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace pelican {

/// The reactions of one message that share kind, content and effective colour: one chip.
struct RoomReactionGroup {
    QString kind;
    QString content;
    /// `imReactionColor` of the three (empty for emoji).
    QString color;
    /// Newest first, one per principal.
    std::vector<ImReaction> members;
    bool operator==(const RoomReactionGroup&) const = default;
};

/// Groups in the order their key first occurs; a principal's later reaction replaces its
/// earlier one and counts as the newest.
std::vector<RoomReactionGroup> roomReactionGroups(const std::vector<ImReaction>& reactions);
/// Display names newest first, "成员" for an empty one.
QStringList roomReactionNames(const RoomReactionGroup& group);
bool roomReactionGroupHas(const RoomReactionGroup& group, const std::optional<QString>& principal);
/// Content, " · ", the names joined by "、", and what a tap does for the user.
QString roomReactionTooltip(const RoomReactionGroup& group, const std::optional<QString>& myPrincipal);
/// max(40 touch / 28 desktop, scaled 16 touch / 20 desktop + 8).
qreal roomReactionChipHeight(bool touch, qreal textScale);
/// True when the message already carries my reaction of this kind, content and colour (a tap
/// then removes it).
bool roomReactionIsMine(const std::vector<ImReaction>& reactions, const std::optional<QString>& myPrincipal,
    const QString& kind, const QString& content, const std::optional<QString>& color);

/// The six emoji offered as shortcuts: the recents, then the defaults, without repeats.
QStringList reactionEmojiShortcuts(const QStringList& recents);

/// What an edit of the phrase list came to.
struct ReactionPhraseListEdit {
    std::vector<ReactionPhrase> phrases;
    bool changed = false;
    /// A new phrase was refused: the list holds 100 already.
    bool full = false;
    /// The phrase to send (the editor asked to).
    std::optional<ReactionPhrase> send;
};
/// Applies the editor's result to the list: a delete removes every phrase of the edited text;
/// a save removes the phrases of either text and puts the result where the edited one stood
/// (limited to the shorter list), a new one at the front.
/// `result` is none for a delete.
ReactionPhraseListEdit applyReactionPhraseEdit(std::vector<ReactionPhrase> phrases,
    const std::optional<ReactionPhrase>& edited, const std::optional<ReactionPhrase>& result, bool save, bool send);

} // namespace pelican
