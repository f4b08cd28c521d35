/*
 * Holds the rules behind message reactions: grouping them into chips, wording and sizing a chip,
 * and maintaining the emoji shortcuts and saved phrases. Grouping and the "is it mine" test both
 * resolve the colour before comparing, so they agree on which reactions belong together. The
 * functions keep no state between calls, apart from a constant list of default emoji.
 */
#include "state/room/room_reaction_logic.h"

#include <algorithm>
#include <tuple>

using namespace Qt::StringLiterals;

namespace pelican {

std::vector<RoomReactionGroup> roomReactionGroups(const std::vector<ImReaction>& reactions)
{
    std::vector<RoomReactionGroup> groups;
    for (const auto& r : reactions) {
        // The resolved colour is compared, so reactions whose stored colours differ but resolve
        // alike share a group.
        const QString color = imReactionColor(r.kind, r.content, r.color);
        auto it = std::find_if(groups.begin(), groups.end(), [&](const RoomReactionGroup& g) {
            return std::tie(g.kind, g.content, g.color) == std::tie(r.kind, r.content, color);
        });
        if (it == groups.end()) {
            groups.push_back({ r.kind, r.content, color, {} });
            // push_back may reallocate and invalidate `it`, so it is taken afresh.
            it = groups.end() - 1;
        }
        auto& m = it->members;
        // A person counts once per group, at the place of their latest reaction. Input A, B, A
        // leaves B, A, which the reversal below turns into A, B. This relies on `reactions`
        // running from oldest to newest.
        m.erase(std::remove_if(m.begin(), m.end(), [&](const ImReaction& x) { return x.principal == r.principal; }),
            m.end());
        m.push_back(r);
    }
    for (auto& g : groups) {
        std::reverse(g.members.begin(), g.members.end());
        // The newest reaction names the chip.
        g.kind = g.members.front().kind;
        g.content = g.members.front().content;
    }
    return groups;
}

QStringList roomReactionNames(const RoomReactionGroup& group)
{
    QStringList names;
    for (const auto& m : group.members)
        names << (m.displayName.isEmpty() ? u"成员"_s : m.displayName);
    return names;
}

bool roomReactionGroupHas(const RoomReactionGroup& group, const std::optional<QString>& principal)
{
    // Without an own principal no reaction counts as mine.
    if (!principal || principal->isEmpty())
        return false;
    return std::any_of(group.members.begin(), group.members.end(), [&](const auto& m) { return m.principal == *principal; });
}

QString roomReactionTooltip(const RoomReactionGroup& group, const std::optional<QString>& myPrincipal)
{
    return group.content + u" · "_s + roomReactionNames(group).join(u"、"_s)
        + (roomReactionGroupHas(group, myPrincipal) ? u"（点击取消我的回应）"_s : u"（点击添加我的回应）"_s);
}

qreal roomReactionChipHeight(bool touch, qreal textScale)
{
    // At scale 1 the results are 40 for touch and 28 otherwise. The text part takes over above
    // scale 2 for touch (16 * 2 + 8 = 40) and above scale 1 otherwise (20 + 8 = 28).
    return std::max<qreal>(touch ? 40 : 28, (touch ? 16 : 20) * textScale + 8);
}

bool roomReactionIsMine(const std::vector<ImReaction>& reactions, const std::optional<QString>& myPrincipal,
    const QString& kind, const QString& content, const std::optional<QString>& color)
{
    if (!myPrincipal || myPrincipal->isEmpty())
        return false;
    const QString effective = imReactionColor(kind, content, color);
    return std::any_of(reactions.begin(), reactions.end(), [&](const ImReaction& r) {
        return r.principal == *myPrincipal && r.kind == kind && r.content == content && r.effectiveColor() == effective;
    });
}

QStringList reactionEmojiShortcuts(const QStringList& recents)
{
    static const QStringList defaults { u"👌"_s, u"🥰"_s, u"😭"_s, u"😅"_s, u"👏"_s, u"😂"_s };
    QStringList out;
    // Recents come first and defaults fill the gaps: recents 😂 👍 give 😂 👍 👌 🥰 😭 😅, with the second
    // 😂 never reached.
    for (const QStringList* list : { &recents, &defaults })
        for (const QString& e : *list) {
            if (out.size() >= 6)
                return out;
            if (!e.isEmpty() && !out.contains(e))
                out << e;
        }
    return out;
}

ReactionPhraseListEdit applyReactionPhraseEdit(std::vector<ReactionPhrase> phrases,
    const std::optional<ReactionPhrase>& edited, const std::optional<ReactionPhrase>& result, bool save, bool send)
{
    ReactionPhraseListEdit out;
    auto removeText = [&](const QString& text) {
        phrases.erase(std::remove_if(phrases.begin(), phrases.end(), [&](const auto& p) { return p.text == text; }),
            phrases.end());
    };
    // No result means deletion of the edited phrase, by text. `save` and `send` are not looked at.
    if (!result) {
        if (edited)
            removeText(edited->text);
        out.changed = true;
        out.phrases = std::move(phrases);
        return out;
    }
    if (save) {
        const bool exists = std::any_of(phrases.begin(), phrases.end(), [&](const auto& p) { return p.text == result->text; });
        // Only a new text can make the list grow, so edits and texts already present pass even
        // when it is full. The early return also leaves `send` unset.
        if (!edited && qsizetype(phrases.size()) >= kReactionPhrasesMax && !exists) {
            out.full = true;
            out.phrases = std::move(phrases);
            return out;
        }
        // The position is noted before the removals below, which would otherwise lose it. An exact
        // match is preferred, then one with the same text.
        std::optional<std::size_t> at;
        if (edited) {
            auto it = std::find(phrases.begin(), phrases.end(), *edited);
            if (it == phrases.end())
                it = std::find_if(phrases.begin(), phrases.end(), [&](const auto& p) { return p.text == edited->text; });
            if (it != phrases.end())
                at = std::size_t(it - phrases.begin());
        }
        // Dropping the new text as well keeps it from appearing twice.
        removeText(result->text);
        if (edited)
            removeText(edited->text);
        // The removals can leave the list shorter than the noted position. Editing c into a in [a,
        // b, c] notes 2, leaves [b], and inserts at min(2, 1) = 1, giving [b, a]. Without a noted
        // position the phrase goes to the front.
        const std::size_t index = at ? std::min(*at, phrases.size()) : 0;
        phrases.insert(phrases.begin() + qsizetype(index), *result);
        out.changed = true;
    }
    // Independent of `save`, so a phrase can be sent without being stored.
    if (send)
        out.send = result;
    out.phrases = std::move(phrases);
    return out;
}

} // namespace pelican
