/*
 * Supports "@" mentions in message text, from typing to display. While composing, a freshly typed
 * "@" is located, the text up to the caret becomes a query that narrows the candidates, and the
 * chosen one is written into the text as a token with a span. Later edits pass through
 * applyMentionEdit, which moves or drops spans so that they keep matching their tokens. Two
 * further functions find tokens again from plain text and a mention list. Nothing is stored here:
 * the caller holds the spans and must pass them with the text they belong to.
 */
#include "state/room/room_mentions.h"

#include "protocol/im/im_kinds.h"
#include "protocol/im/staff_direct_group_source.h"

#include <QSet>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

QString mentionTokenOf(const ImMention& mention) { return u"@"_s + mention.display.value_or(QString()); }

void sortSpans(QList<MentionSpan>& spans)
{
    std::stable_sort(spans.begin(), spans.end(), [](const MentionSpan& a, const MentionSpan& b) { return a.start < b.start; });
}

} // namespace

MentionCandidate MentionCandidate::ofMember(const ImMember& member)
{
    MentionCandidate out;
    out.member = member;
    if (member.roleKind() == RoleKind::Agent) {
        out.mention = ImMention { u"agent"_s, member.agentId().value_or(QString()), member.shortLabel() };
        out.enabled = member.canMentionAgent();
    } else {
        out.mention = ImMention { u"person"_s, member.principal, member.shortLabel() };
    }
    return out;
}

MentionCandidate MentionCandidate::all(int count)
{
    MentionCandidate out;
    out.mention = ImMention { u"all"_s, u"all"_s, u"所有人"_s };
    out.audienceCount = count;
    out.enabled = count > 0;
    return out;
}

bool MentionCandidate::isAll() const { return mention.kind == u"all"_s; }

QString MentionCandidate::stableKey() const
{
    if (isAll())
        return u"all"_s;
    return member ? member->principal : mention.id;
}

MentionInsertResult insertMentionToken(
    const QList<MentionSpan>& spans, const QString& text, int offset, const ImMention& mention, int replaceLength)
{
    const QString token = mentionTokenOf(mention);
    // The offset is clamped first because the length is then limited to what remains after it.
    const int at = std::clamp(offset, 0, int(text.size()));
    const int n = std::clamp(replaceLength, 0, int(text.size()) - at);
    // The extra 1 is the blank after the token. Replacing "@an" in "hi @an" (offset 3, length 3)
    // with display Anna gives "hi @Anna ", shift 5 - 3 + 1 = 3, span [3, 8) and cursor 9.
    const int shift = int(token.size()) - n + 1;
    MentionInsertResult out;
    out.text = text.left(at) + token + u' ' + text.mid(at + n);
    for (const auto& span : spans) {
        // A span that merely touches the replaced range survives. With nothing replaced, a span
        // that has `at` strictly inside it matches neither branch and is dropped, since the new
        // token splits it.
        if (span.end <= at)
            out.spans.append(span);
        else if (span.start >= at + n)
            out.spans.append(MentionSpan { span.start + shift, span.end + shift, span.mention });
    }
    out.spans.append(MentionSpan { at, at + int(token.size()), mention });
    sortSpans(out.spans);
    out.cursor = at + int(token.size()) + 1;
    return out;
}

MentionEditOutcome applyMentionEdit(const QList<MentionSpan>& spans, const QString& oldText, const QString& newText)
{
    MentionEditOutcome out;
    if (oldText == newText || spans.isEmpty()) {
        out.spans = spans;
        return out;
    }
    const int shorter = int(std::min(oldText.size(), newText.size()));
    int p = 0;
    // After both loops, oldText [p, n) has been replaced by newText [p, m).
    while (p < shorter && oldText[p] == newText[p])
        ++p;
    int n = int(oldText.size());
    int m = int(newText.size());
    // The suffix may not reach back past `p`, or repeated characters would be counted twice: "aa"
    // to "a" gives p = 1, n = 2, m = 1, one unit deleted.
    while (p < n && p < m && oldText[n - 1] == newText[m - 1]) {
        --n;
        --m;
    }
    // Exactly one unit was removed and none inserted.
    if (p == n - 1 && p == m) {
        for (const auto& hit : spans) {
            // The removed unit has to be the last one of the token. For "@Bo hi" with span [0, 3),
            // deleting the "o" gives p = 2; the blank is taken as well, so the text becomes "hi"
            // with the cursor at 0.
            if (hit.end != p + 1)
                continue;
            int e = hit.end;
            if (e < oldText.size() && oldText[e] == u' ')
                ++e;
            const int removed = e - hit.start;
            out.text = oldText.left(hit.start) + oldText.mid(e);
            out.cursor = hit.start;
            for (const auto& span : spans) {
                // Compared by address, because `hit` refers to an element of this same list.
                if (&span == &hit)
                    continue;
                if (span.end <= hit.start)
                    out.spans.append(span);
                else if (span.start >= e)
                    out.spans.append(MentionSpan { span.start - removed, span.end - removed, span.mention });
            }
            return out;
        }
    }
    for (const auto& span : spans) {
        // Typing right at the start of a span pushes it along, and typing right at its end leaves
        // it alone. A span the edit reaches into is dropped: its text stays but is no longer
        // tracked as a mention.
        if (span.start >= n)
            out.spans.append(MentionSpan { span.start + (m - n), span.end + (m - n), span.mention });
        else if (span.end <= p)
            out.spans.append(span);
    }
    return out;
}

std::vector<MentionCandidate> filterMentionCandidateItems(
    const std::vector<MentionCandidate>& candidates, const QString& query)
{
    const QString q = query.trimmed().toLower();
    if (q.isEmpty())
        return candidates;
    std::vector<MentionCandidate> out;
    // `enabled` is not consulted, so disabled candidates stay in the result.
    for (const auto& c : candidates)
        if (c.mention.display.value_or(QString()).toLower().contains(q))
            out.push_back(c);
    return out;
}

int mentionAllAudienceCount(const std::vector<ImMember>& members, const QString& myPrincipal)
{
    const QString me = myPrincipal.trimmed();
    int count = 0;
    for (const auto& m : members)
        if (m.isActive() && m.principal != me && isCanonicalStaffPrincipal(m.principal))
            ++count;
    return count;
}

std::optional<QString> mentionQueryOf(const QString& text, int at, int caret)
{
    // A negative `at` is rejected, so the -1 of typedAtIndex can be passed straight in. A caret
    // directly after the "@" gives an empty query, not none.
    if (at < 0 || at >= text.size() || text[at] != u'@' || caret < at + 1 || caret > text.size())
        return std::nullopt;
    if (caret - at - 1 > kMentionQueryMaxUnits)
        return std::nullopt;
    const QString query = text.mid(at + 1, caret - at - 1);
    for (int i = 0; i < query.size(); ++i) {
        // A surrogate pair is examined as one character; the loop's own increment adds the last
        // unit of the step.
        const int width = query[i].isHighSurrogate() && i + 1 < query.size() && query[i + 1].isLowSurrogate() ? 2 : 1;
        const QString ch = query.mid(i, width);
        if (ch == u"@"_s || ch.trimmed().isEmpty())
            return std::nullopt;
        i += width - 1;
    }
    return query;
}

int typedAtIndex(const QString& oldText, const QString& newText)
{
    // With exactly one unit more, newText[i] below exists even when the loop runs through all of
    // `oldText`.
    if (newText.size() != oldText.size() + 1)
        return -1;
    int i = 0;
    while (i < oldText.size() && oldText[i] == newText[i])
        ++i;
    if (newText[i] != u'@')
        return -1;
    // The remainder must match, which rules out a replacement that happens to be one unit longer.
    // In a run of equal characters the last index is reported: "@a" to "@@a" gives 1 wherever the
    // key was typed.
    return QStringView(newText).mid(i + 1) == QStringView(oldText).mid(i) ? i : -1;
}

QList<MentionSpan> restoreMentionSpans(const QString& text, const std::vector<ImMention>& mentions)
{
    QList<MentionSpan> out;
    int from = 0;
    for (const auto& mention : mentions) {
        if (mention.display.value_or(QString()).isEmpty())
            continue;
        const QString token = mentionTokenOf(mention);
        // The search starts after the previous token, so two mentions with the same display take
        // successive occurrences. A mention listed out of text order may therefore not be found.
        const auto i = text.indexOf(token, from);
        if (i < 0)
            continue;
        out.append(MentionSpan { int(i), int(i + token.size()), mention });
        from = int(i + token.size());
    }
    return out;
}

QList<MentionRange> mentionMatchRanges(const QString& text, const std::vector<ImMention>& mentions)
{
    QList<MentionRange> found;
    QSet<QString> seen;
    for (const auto& mention : mentions) {
        const QString display = mention.display.value_or(QString()).trimmed();
        if (display.isEmpty() || seen.contains(display))
            continue;
        // Tested after the duplicate check, so repeated displays do not use up the limit.
        if (seen.size() >= kMentionMatchMaxDisplays)
            break;
        seen.insert(display);
        const QString token = u"@"_s + display;
        for (auto i = text.indexOf(token); i >= 0; i = text.indexOf(token, i + token.size()))
            found.append(MentionRange { int(i), int(i + token.size()) });
    }
    std::sort(found.begin(), found.end(), [](const MentionRange& a, const MentionRange& b) {
        return a.start != b.start ? a.start < b.start : a.end > b.end;
    });
    QList<MentionRange> out;
    int lastEnd = 0;
    for (const auto& r : found) {
        // Because of the sort, the longer match wins: for "@Anna" with displays Ann and Anna, [0,
        // 5) is kept and [0, 4) is dropped. Ranges that only touch are both kept.
        if (r.start >= lastEnd) {
            out.append(r);
            lastEnd = r.end;
        }
    }
    return out;
}

} // namespace pelican
