/*
 * Decides spacing, text style and quick-prompt status of a Markdown block from its neighbours. The
 * functions keep no state: each looks at the block list around an index, and the view calls them
 * once per block while building. The index must be valid, since none of them checks it. Headings
 * that open with one of three fixed phrases count as supplementary, and they mute the text that
 * follows them.
 */
#include "ui/markdown/markdown_lite_rules.h"

#include "core/text.h"
#include "ui/markdown/markdown_theme.h"

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

bool isMajorHeading(const MdBlock& block)
{
    const auto* heading = std::get_if<MdHeading>(&block);
    return heading && heading->level <= 2;
}

// Bullets are paragraphs with a flag set, so one type test covers both.
bool isParagraphOrBullet(const MdBlock& block)
{
    return std::holds_alternative<MdParagraph>(block);
}

bool isTable(const MdBlock& block) { return std::holds_alternative<MdTable>(block); }

// "(?:您|你)可以这样问我\s*[：:]?" only needs the words to appear; what follows is optional.
bool offersQuickPrompts(const QString& text)
{
    return text.contains(u"您可以这样问我"_s) || text.contains(u"你可以这样问我"_s);
}

} // namespace

// Surrounding white space is ignored, but the phrase must come first; elsewhere in the heading it
// does not count.
bool isSupplementaryMdHeading(const MdBlock& block)
{
    const auto* heading = std::get_if<MdHeading>(&block);
    if (!heading)
        return false;
    const QString text = unicodeTrim(heading->text);
    return text.startsWith(u"补充说明"_s) || text.startsWith(u"数据说明"_s)
        || text.startsWith(u"口径说明"_s);
}

// Returns the gap above the block at index, which must be at least 1. The first matching rule
// wins, so the order of the tests matters.
qreal markdownBlockGap(const QList<MdBlock>& blocks, qsizetype index)
{
    const MdBlock& current = blocks[index];
    const MdBlock& previous = blocks[index - 1];
    // Table, paragraph, then a level 2 heading gives 28; the same heading right after the table
    // gives 24.
    if (isMajorHeading(current))
        return isParagraphOrBullet(previous) && index >= 2 && isTable(blocks[index - 2]) ? 28 : 24;
    // Tested before the major heading rule, so a supplementary heading of level 2 has 4 below it
    // rather than 12.
    if (isSupplementaryMdHeading(previous) && isParagraphOrBullet(current))
        return 4;
    if (isMajorHeading(previous))
        return 12;
    if (isTable(previous) && isParagraphOrBullet(current))
        return 10;
    return 7;
}

TextStyle markdownBlockStyle(const QList<MdBlock>& blocks, qsizetype index, const TextStyle& base)
{
    const MdBlock& block = blocks[index];
    TextStyle style = base;
    // Only the colour is set here; markdownHeadingStyle() caps the size of such a heading.
    if (isSupplementaryMdHeading(block)) {
        style.color = markdownTokens().muted;
        return style;
    }
    if (!isParagraphOrBullet(block))
        return style;
    // The nearest heading above decides, and the blocks in between do not matter: after a
    // supplementary heading, a paragraph, a table and another paragraph, both paragraphs are
    // muted. An ordinary heading ends the effect.
    for (qsizetype i = index - 1; i >= 0; --i) {
        if (!std::holds_alternative<MdHeading>(blocks[i]))
            continue;
        if (isSupplementaryMdHeading(blocks[i])) {
            style.color = markdownTokens().muted;
            // Only ever shrinks: 16 becomes 14, while 13 stays 13.
            style.size = std::min<qreal>(style.size, 14);
        }
        break;
    }
    return style;
}

// From a base size of 15, levels 1 and 2 give 17 and deeper levels 16, while a supplementary
// heading gets 14 whatever its level.
TextStyle markdownHeadingStyle(const MdHeading& heading, bool supplementary, const TextStyle& style)
{
    TextStyle out = style;
    out.weight = 600;
    if (supplementary)
        out.size = std::min<qreal>(style.size, 14);
    else
        out.size = style.size + (heading.level <= 2 ? 2 : 1);
    return out;
}

bool isMarkdownQuickPromptBullet(const QList<MdBlock>& blocks, qsizetype index)
{
    const auto* self = std::get_if<MdParagraph>(&blocks[index]);
    if (!self || !self->bullet)
        return false;
    // Steps back over the bullets of the same list; the first other block settles the answer. An
    // offering paragraph followed by two bullets makes both of them prompts, but a table or
    // heading in between makes neither one.
    for (qsizetype i = index - 1; i >= 0; --i) {
        const auto* paragraph = std::get_if<MdParagraph>(&blocks[i]);
        if (paragraph && paragraph->bullet)
            continue;
        return paragraph && offersQuickPrompts(paragraph->text);
    }
    return false;
}

// Built from the text alone, so two bullets with the same text share a key.
QString markdownQuickPromptActionKey(const QString& text)
{
    return u"markdown-quick-prompt-"_s + text;
}

} // namespace pelican
