#pragma once

#include <QList>

namespace pelican {

/// Column widths of a Markdown table: the final widths (cell insets included), the width left
/// for cell text, and whether a column is narrower than it wants to be (its cells wrap).
struct MarkdownTableColumnLayout {
    QList<qreal> widths;
    QList<qreal> textWidths;
    QList<bool> wraps;

    /// Shares `available` among columns that want `contentWidths` plus `insets` each: spare room
    /// goes out in proportion to the wanted widths; when space is short every column keeps at
    /// least min(wanted, 72) and the rest goes to the columns that lost most; when even that does
    /// not fit, every column keeps its wanted width and the table scrolls.
    static MarkdownTableColumnLayout resolve(
        const QList<qreal>& contentWidths, qreal insets, qreal available);
};

} // namespace pelican
