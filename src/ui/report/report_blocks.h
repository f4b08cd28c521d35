#pragma once

#include "core/json.h"

#include <QColor>
#include <QHash>
#include <QList>
#include <QStaticText>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace pelican {

class PaintedListView;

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
    /// Wrapping every cell is dear: the height of the last width asked for is kept.
    mutable int m_hfwWidth = -1;
    mutable int m_hfwHeight = 0;
};

/// The rows of a ranking or progress block as one painted list over the view kit's list: a row
/// is data, not a widget, and only rows on screen paint. The list is as tall as all its rows
/// (the page scrolls it); a width change lays the rows out again without building anything.
class ReportRowsList : public QWidget {
    Q_OBJECT
public:
    enum class Kind { Ranking, Progress };
    struct Row {
        QString rank;
        QString label;
        /// The ranking value, or the progress percent.
        QString value;
        /// Progress only: actual " / " target.
        QString amounts;
        double ratio = 0;
        /// Ranking only: the width badge, label and value need on one line.
        qreal need = 0;
    };
    static constexpr int kRowGap = 10;

    /// The map entries of "rows", their texts defaulted and ratios clamped to 0..1.
    static std::vector<Row> readRows(const Json& display, Kind kind);
    ReportRowsList(Kind kind, std::vector<Row> rows, bool compact, QWidget* parent = nullptr);

    Kind kind() const { return m_kind; }
    int rowCount() const { return int(m_rows.size()); }
    const Row& row(int index) const { return m_rows[size_t(index)]; }
    /// A ranking row's value goes under its label at `width`.
    bool stacked(int index, int width) const;
    /// The row's own height, without the gap below it.
    int rowHeight(int index, int width) const;
    /// What screen readers read for the row.
    QString rowLabel(int index) const;
    PaintedListView* list() const { return m_list; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void paintRow(QPainter& p, const QRectF& box, int index) const;
    /// A painted row's texts, elided and shaped for its width.
    struct Shaped {
        int width = -1;
        QStaticText rank, label, value, amounts;
        qreal labelLeft = 0, valueWidth = 0;
    };
    const Shaped& shaped(int index, int width) const;

    Kind m_kind;
    std::vector<Row> m_rows;
    QFont m_labelFont, m_valueFont, m_smallFont;
    qreal m_labelHeight, m_valueHeight, m_smallHeight;
    qreal m_minNeed = 0, m_maxNeed = 0;
    PaintedListView* m_list;
    /// The rows painted lately: a screen shapes its texts once, not on every paint.
    mutable QHash<int, Shaped> m_shaped;
    mutable int m_hfwWidth = -1;
    mutable int m_hfwHeight = 0;
};

struct SectionBlock {
    /// Takes `children` over.
    static QWidget* build(const Json& display, const std::vector<QWidget*>& children,
        const std::optional<QString>& specTitle, bool compact);
};

struct GridBlock {
    /// The column count at a grid width.
    using Columns = std::function<int(qreal width)>;
    /// Null-sized without children; takes `children` over.
    static QWidget* build(int columns, const std::vector<QWidget*>& children, int gap = 12);
    /// The column count follows the grid's width, so a resize lays the cells out again.
    static QWidget* build(Columns columns, const std::vector<QWidget*>& children, int gap = 12);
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
