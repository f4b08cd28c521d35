#pragma once

#include "protocol/report/report_bundle_v1.h"

#include <QHash>
#include <QScrollArea>
#include <QStringList>

#include <memory>
#include <optional>

namespace pelican {

class ReportPageLayout;

/// One verified bundle as a read-only page: header, truncation warning, the blocks in spec
/// order, the local inputs note and the source lines, in one vertical scroll. Blocks are built
/// once; a width change lays out again the blocks near the viewport (grid columns and chart
/// slots follow the width) and the others when they are scrolled to.
class ReportBundleView : public QScrollArea {
    Q_OBJECT
public:
    /// Children deeper than this are not built.
    static constexpr int kMaxDepth = 16;
    /// Block views built per page at most; the rest is skipped.
    static constexpr int kMaxBlockViews = 2000;

    ReportBundleView(std::shared_ptr<const ReportBundleV1> bundle, bool compact, QWidget* parent = nullptr);

    /// The page width: `available`, or 360 when it is unbounded or not a number.
    static qreal pageWidth(std::optional<qreal> available);
    /// The page width less the insets (14 compact, else 16, each side), never below 0.
    static qreal contentWidth(qreal pageWidth, bool compact);
    /// `requested` columns, reduced while a column would be narrower than 232.
    static int gridColumns(int requested, qreal width);
    /// "含报表内设定的目标：" and the inputs joined by "、".
    static QString localInputsText(const std::vector<ReportLocalInputDisplay>& inputs);

    const ReportBundleV1& bundle() const { return *m_bundle; }
    bool compact() const { return m_compact; }
    /// The page content.
    QWidget* page() const { return widget(); }
    /// Block views built for the current page (top-level and nested).
    int builtBlockViews() const { return m_built; }
    /// Builds the view of `spec` at `width` (null when the page is out of block views).
    QWidget* buildReportBlock(const ReportBlockSpec& spec, qreal width);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build(qreal width);
    QWidget* buildHeader() const;
    std::vector<QWidget*> buildChildren(const ReportBlockSpec& parent, qreal width);
    void skipped(const QString& why);
    void revealNearViewport();

    std::shared_ptr<const ReportBundleV1> m_bundle;
    bool m_compact;
    /// The first block of each id.
    QHash<QString, qsizetype> m_blockIndex;
    int m_built = 0;
    bool m_warned = false;
    QStringList m_path;
    ReportPageLayout* m_layout = nullptr;
    bool m_revealing = false;
};

} // namespace pelican
