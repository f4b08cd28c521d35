/*
 * Shares a table's width among its columns in one pass, without state. Widths are in
 * `contentWidths` order, and the column insets are added up front and taken off again at the end.
 */
#include "model/markdown/markdown_table_column_layout.h"

#include <algorithm>

namespace pelican {

namespace {
// Compared with widths that include the insets, so the text gets less than this.
constexpr qreal kMarkdownColumnMinimum = 72;
} // namespace

MarkdownTableColumnLayout MarkdownTableColumnLayout::resolve(
    const QList<qreal>& contentWidths, qreal insets, qreal available)
{
    MarkdownTableColumnLayout layout;
    const qsizetype count = contentWidths.size();
    QList<qreal> preferred;
    qreal total = 0;
    for (const qreal content : contentWidths) {
        preferred.append(content + insets);
        total += content + insets;
    }
    layout.wraps = QList<bool>(count, false);
    if (total > available) {
        QList<qreal> minimum;
        qreal minimumTotal = 0;
        qreal excessTotal = 0;
        for (const qreal want : preferred) {
            minimum.append(std::min(want, kMarkdownColumnMinimum));
            minimumTotal += minimum.last();
            excessTotal += want - minimum.last();
        }
        if (minimumTotal <= available) {
            const qreal spare = available - minimumTotal;
            for (qsizetype i = 0; i < count; ++i) {
                // Wanted widths 172 and 372 in 344: the minimums take 144, the spare 200 splits
                // 100 to 300, and the columns become 122 and 222.
                const qreal share
                    = excessTotal > 0 ? spare * (preferred[i] - minimum[i]) / excessTotal : 0;
                layout.widths.append(minimum[i] + share);
                // The half unit keeps rounding errors from marking a column as wrapping.
                layout.wraps[i] = layout.widths[i] < preferred[i] - 0.5;
            }
        } else {
            layout.widths = preferred;
        }
    } else {
        const qreal spare = available - total;
        for (qsizetype i = 0; i < count; ++i) {
            // When all wanted widths are zero there is no proportion to follow, so the columns
            // share equally instead of dividing by zero.
            const qreal share = total > 0 ? spare * preferred[i] / total : spare / qreal(count);
            layout.widths.append(preferred[i] + share);
        }
    }
    for (const qreal width : layout.widths)
        layout.textWidths.append(std::max<qreal>(0, width - insets));
    return layout;
}

} // namespace pelican
