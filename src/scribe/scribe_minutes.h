#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace pelican {

/// One paragraph of plain text of the minutes (may hold line breaks).
struct MinutesBlock {
    QString text;
    bool heading = false;

    friend bool operator==(const MinutesBlock&, const MinutesBlock&) = default;
};

/// The plain reading of a meeting's minutes HTML: the brief, the to-do list and the raw
/// transcript embedded in it.
struct ScribeMinutes {
    QList<MinutesBlock> brief;
    QList<MinutesBlock> todo;
    /// Empty when the document has none.
    QString transcript;

    /// Reads `html` leniently; never fails. A document larger than `kMaxHtmlBytes`, or nested
    /// deeper than `kMaxNesting` (which the HTML parser would take quadratic time over), reads
    /// as empty minutes.
    static ScribeMinutes parse(const QString& html);

    static constexpr qsizetype kMaxHtmlBytes = 8 * 1024 * 1024;
    static constexpr int kMaxNesting = 512;
};

/// A linear over-estimate of the element nesting of `html` is at most `limit`: the HTML parser
/// takes quadratic time over deeper markup, so readers refuse it first.
bool scribeHtmlNestingWithin(const QByteArray& html, int limit);

} // namespace pelican
