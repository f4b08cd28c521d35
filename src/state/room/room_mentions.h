#pragma once

#include "protocol/im/im_member.h"
#include "protocol/im/im_mention.h"
#include "protocol/im/mention_span.h"

#include <QList>
#include <QString>

#include <optional>
#include <vector>

namespace pelican {

/// One row of the room composer's mention panel.
struct MentionCandidate {
    /// None for "@所有人".
    std::optional<ImMember> member;
    ImMention mention;
    /// For "@所有人": how many other staff members it reminds.
    std::optional<int> audienceCount;
    bool enabled = true;

    /// An agent member gives {agent, agent id, short label}, enabled when it may be mentioned;
    /// anyone else {person, principal, short label}, always enabled.
    static MentionCandidate ofMember(const ImMember& member);
    /// {all, "all", "所有人"}, enabled when `count` > 0.
    static MentionCandidate all(int count);
    bool isAll() const;
    /// "all", else the member's principal, else the mention's id.
    QString stableKey() const;
};

struct MentionInsertResult {
    QString text;
    /// After the token and its blank.
    int cursor = 0;
    QList<MentionSpan> spans;
};

struct MentionEditOutcome {
    QList<MentionSpan> spans;
    /// Set when a whole token went with its last character.
    std::optional<QString> text;
    /// The caret that goes with `text`.
    int cursor = -1;
};

/// A range of message text that shows a mention, [start, end) in UTF-16 code units.
struct MentionRange {
    int start = 0;
    int end = 0;
    bool operator==(const MentionRange&) const = default;
};

/// Longest text typed after "@" that still filters the panel, in UTF-16 code units.
inline constexpr int kMentionQueryMaxUnits = 20;
/// Distinct displays `mentionMatchRanges` looks for; a message naming more is cut there, so a
/// hostile mention list cannot multiply the scans of a long text.
inline constexpr int kMentionMatchMaxDisplays = 200;

/// Replaces `replaceLength` units at `offset` by "@" + display + " ": spans before stay, spans
/// after move, spans overlapping the replaced range go, the new span is added in order.
MentionInsertResult insertMentionToken(const QList<MentionSpan>& spans, const QString& text, int offset,
    const ImMention& mention, int replaceLength = 0);

/// Carries the spans over an edit from `oldText` to `newText`. Deleting the last character of a
/// token removes the whole token (and the blank after it): then `text` is the replacement.
MentionEditOutcome applyMentionEdit(const QList<MentionSpan>& spans, const QString& oldText, const QString& newText);

/// The candidates whose display contains `query` (trimmed, case-insensitive), in order.
std::vector<MentionCandidate> filterMentionCandidateItems(
    const std::vector<MentionCandidate>& candidates, const QString& query);

/// Active members other than me with a canonical staff principal.
int mentionAllAudienceCount(const std::vector<ImMember>& members, const QString& myPrincipal);

/// The text typed between the "@" at `at` and `caret`; none when it is longer than 20 units or
/// holds "@" or a blank.
std::optional<QString> mentionQueryOf(const QString& text, int at, int caret);

/// The index of a single "@" that the edit inserted, else -1.
int typedAtIndex(const QString& oldText, const QString& newText);

/// The spans of the mentions' tokens found in order in `text`; a mention not found is skipped.
QList<MentionSpan> restoreMentionSpans(const QString& text, const std::vector<ImMention>& mentions);

/// Every "@" + display of the mentions in `text`, the longer first at one start, without overlaps.
QList<MentionRange> mentionMatchRanges(const QString& text, const std::vector<ImMention>& mentions);

} // namespace pelican
