#pragma once

#include "core/json.h"

#include <QColor>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>
#include <vector>

namespace pelican {

/// Display width of `text` in narrow-character units: 2 for an East Asian wide code point,
/// 1 for any other (a surrogate pair is one code point).
double reportTextWidthUnits(const QString& text);
/// u × f × 0.58 + 20, clamped to 54..180 (compact) or 60..220.
double reportNaturalColumnWidth(double units, double fontSize, bool compact);
/// The natural width of each of `columns` columns over `rows` (header row included); a row
/// may hold fewer or more texts than there are columns.
QList<double> reportNaturalColumnWidths(const QList<QStringList>& rows, int columns, double fontSize, bool compact);
/// Spreads the spare of `available` evenly over the columns; never narrows one.
QList<double> reportFitColumnWidths(QList<double> widths, double available);

/// The painted rows of a table or comparison: row 0 is the header. Columns are fitted to the
/// width it is given; cells wrap their text.
class ReportTableGrid : public QWidget {
    Q_OBJECT
public:
    struct Spec {
        QList<QStringList> rows;
        QList<double> naturalWidths;
        /// Per column: the text sits at the right end (never for column 0).
        QList<bool> alignRight;
        double fontSize = 12.5;
        /// A label per data row for screen readers (comparison rows); may be empty.
        QStringList rowLabels;
    };
    explicit ReportTableGrid(Spec spec, QWidget* parent = nullptr);

    const Spec& spec() const { return m_spec; }
    double naturalWidth() const;
    QList<double> columnWidths(int width) const;
    QColor rowBackground(int row) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont cellFont(int row) const;
    int rowHeight(int row, const QList<double>& widths) const;

    Spec m_spec;
};

struct SectionBlock {
    /// Takes `children` over.
    static QWidget* build(const Json& display, const std::vector<QWidget*>& children,
        const std::optional<QString>& specTitle, bool compact);
};

struct GridBlock {
    /// Null-sized without children; takes `children` over.
    static QWidget* build(int columns, const std::vector<QWidget*>& children, int gap = 12);
};

struct HeroBlock {
    static QWidget* build(const Json& display, bool compact);
};

struct MetricBlock {
    static QWidget* build(const Json& display, bool compact);
};

struct RankingBlock {
    static QWidget* build(const Json& display, bool compact);
};

struct ProgressBlock {
    static QWidget* build(const Json& display, bool compact);
};

/// `textScale` is the user's text scale, applied to the font size the column widths use.
struct TableBlock {
    static QWidget* build(const Json& display, bool compact, double textScale = 1.0);
};

struct ComparisonBlock {
    static QWidget* build(const Json& display, bool compact, double textScale = 1.0);
};

struct NarrativeBlock {
    static QWidget* build(const Json& display, bool compact);
};

struct NoticeBlock {
    static QWidget* build(const Json& display, bool compact);
    static bool isWarning(const Json& display);
};

struct SourceFooterBlock {
    static QWidget* build(const Json& display, bool compact);
};

struct UnknownBlock {
    static QWidget* build(bool compact);
};

/// The compare line's colour by trend: green for "up", red for "down", grey otherwise.
QColor reportTrendColor(const std::optional<QString>& trend);

} // namespace pelican
