#pragma once

#include "model/markdown/md_block.h"
#include "ui/kit/style/text_style.h"

namespace pelican {

/// A heading whose trimmed text starts with "补充说明", "数据说明" or "口径说明".
bool isSupplementaryMdHeading(const MdBlock& block);

/// The vertical gap before block `index` (> 0): 28 or 24 before a major heading, 4 after a
/// supplementary heading, 12 after a major heading, 10 from a table to a paragraph, else 7.
qreal markdownBlockGap(const QList<MdBlock>& blocks, qsizetype index);

/// The style of block `index`: supplementary headings and the paragraphs under one are grey
/// (paragraphs at most 14).
TextStyle markdownBlockStyle(const QList<MdBlock>& blocks, qsizetype index, const TextStyle& base);

/// The style of a heading block in `style` (its block style): weight 600, size +2 for levels 1
/// and 2, +1 below, at most 14 for supplementary headings.
TextStyle markdownHeadingStyle(
    const MdHeading& heading, bool supplementary, const TextStyle& style);

/// A bullet under a paragraph offering example questions ("您可以这样问我：").
bool isMarkdownQuickPromptBullet(const QList<MdBlock>& blocks, qsizetype index);

/// The key of a quick-prompt button: "markdown-quick-prompt-" and the bullet text.
QString markdownQuickPromptActionKey(const QString& text);

} // namespace pelican
