#pragma once

#include <QList>
#include <QString>

#include <cstdint>

namespace pelican {

/// How a pet behaves: the animated modes change their action over time, the fixed ones never.
enum class StarfishMode { Idle, Thinking, Succeeded, Failed, Showcase };

/// The pet's actions; the declaration order is the action's index.
enum class StarfishAction {
    Sleeping, Waking, Idle, Listening, Thinking, Searching, Working,
    Excited, Surprised, Suspicious, Angry, Drowsy, Happy, Curious, Confused, Bored, Proud, Shy, Sad,
    Laughing, Scared, Playful, Celebrate,
    Orbit, Radar, Progress,
    Spawning, Humming, Loading, Dictating, Writing, Sending, Receiving, Uploading, Notifying,
    Alerting, Dragging, Bouncing, PoweringDown,
};
inline constexpr int kStarfishActionCount = 39;

enum class StarfishActionGroup { Lifecycle, Reactions, Morphs, Product };

/// Where a pet action can appear next to a message.
enum class StarfishMessagePlacement { Thinking, Reply, Completed, Failed };

bool isAnimatedMode(StarfishMode mode);

/// The action a mode shows when the pet does not move (or always, for the fixed modes).
StarfishAction fixedAction(StarfishMode mode);

/// The action of time slot `slot` for `mode`: consecutive slots walk the mode's list in a
/// seed-dependent order that visits each entry once per cycle. Negative slots count as 0.
StarfishAction chooseStarfishAction(StarfishMode mode, std::int64_t slot, std::int64_t seed);

/// "sleeping", ..., "powering-down".
QString starfishActionId(StarfishAction action);
QString starfishActionLabel(StarfishAction action);
QString starfishActionDescription(StarfishAction action);
/// In the order Thinking, Reply, Completed, Failed.
QList<StarfishMessagePlacement> starfishMessagePlacements(StarfishAction action);

QString starfishGroupTitle(StarfishActionGroup group);
/// The group's actions in declaration order.
QList<StarfishAction> starfishGroupActions(StarfishActionGroup group);

QString starfishPlacementLabel(StarfishMessagePlacement placement);
QString starfishPlacementDescription(StarfishMessagePlacement placement);

/// "StarfishMode.idle", "StarfishAction.poweringDown", ...
QString toString(StarfishMode mode);
QString toString(StarfishAction action);
QString toString(StarfishActionGroup group);
QString toString(StarfishMessagePlacement placement);

} // namespace pelican
