/*
 * Counts and cuts text by grapheme cluster through Qt's boundary finder, so a base letter with a
 * combining accent counts as one.
 */
#include "state/workbench/sdui_graphemes.h"

#include <QTextBoundaryFinder>

namespace pelican {

int sduiGraphemeCount(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    // The finder returns -1 past the end.
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

QString sduiFirstGrapheme(const QString& text, const QString& fallback)
{
    if (text.isEmpty())
        return fallback;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    const qsizetype end = finder.toNextBoundary();
    return end > 0 ? text.left(end) : text;
}

} // namespace pelican
