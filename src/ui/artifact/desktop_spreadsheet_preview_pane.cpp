/*
 * Builds a column of header, value bar, stacked body and sheet tabs around a spreadsheet
 * controller and keeps it in step with that controller. The constructor makes the fixed widgets
 * once; after that each `changed` signal runs `rebuild`, which picks the body page from the phase
 * and replaces tabs and grid content when a different workbook arrives. A tab click goes through
 * `activateSheet`, while a selection in the grid goes straight to `updateValueBar`. They share
 * `m_workbook` and `m_active`, which `activeSheetData` turns into the sheet to show. `rebuildTabs`
 * has to run before `showSheet`, which checks and styles the buttons it finds.
 */
#include "ui/artifact/desktop_spreadsheet_preview_pane.h"

#include "state/artifact/spreadsheet_preview_controller.h"
#include "ui/artifact/spreadsheet_grid_layout.h"
#include "ui/artifact/spreadsheet_grid_view.h"
#include "ui/kit/paint/icons.h"
#include "ui/kit/style/text_scaler.h"
#include "ui/kit/style/theme.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace pelican {

namespace {

// Tooltip of both the "fx" and the "只读" label, kept in one place so that the two say the same.
const QString kReadOnlyHint = u"只读预览 · 使用统一表格样式，格式可能与原件不同；公式不重新计算。"_s;

enum class Glyph { OpenNew, Download, Close, Document };

// Draws a glyph in logical coordinates on a pixmap of twice the size, so that its lines stay sharp
// on dense screens. The shape keeps to the middle 60% of the square: at size 20 the box runs from
// 4 to 16 and the pen is about 1.67 wide.
QIcon glyphIcon(Glyph glyph, qreal size, const QColor& color)
{
    QPixmap pixmap { QSize(qRound(size), qRound(size)) * 2 };
    pixmap.setDevicePixelRatio(2);
    // A new pixmap holds undefined pixels, so it must be cleared before anything is drawn.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(size * 0.2, size * 0.2, size * 0.6, size * 0.6);
    QPen pen(color, size / 12.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    switch (glyph) {
    case Glyph::Close:
        paintCloseIcon(p, box, color);
        break;
    case Glyph::Download: {
        // The shaft and the arrow head meet a little above the base line: at size 20 the tip is at
        // y 13 and the line at y 16.
        p.drawLine(QPointF(box.center().x(), box.top()), QPointF(box.center().x(), box.bottom() - size * 0.15));
        QPainterPath head;
        head.moveTo(box.left() + size * 0.12, box.center().y());
        head.lineTo(box.center().x(), box.bottom() - size * 0.15);
        head.lineTo(box.right() - size * 0.12, box.center().y());
        p.drawPath(head);
        p.drawLine(box.bottomLeft(), box.bottomRight());
        break;
    }
    case Glyph::OpenNew: {
        // The frame starts in the middle of the top edge and ends in the middle of the right edge,
        // which leaves the top right corner free for the arrow.
        QPainterPath frame;
        frame.moveTo(box.center().x(), box.top());
        frame.lineTo(box.left(), box.top());
        frame.lineTo(box.bottomLeft());
        frame.lineTo(box.bottomRight());
        frame.lineTo(box.right(), box.center().y());
        p.drawPath(frame);
        p.drawLine(box.topRight(), box.center());
        p.drawLine(box.topRight(), QPointF(box.right() - size * 0.2, box.top()));
        p.drawLine(box.topRight(), QPointF(box.right(), box.top() + size * 0.2));
        break;
    }
    case Glyph::Document: {
        // The top right corner is cut off at a slant, like a folded page.
        QPainterPath page;
        page.moveTo(box.left(), box.top());
        page.lineTo(box.right() - size * 0.15, box.top());
        page.lineTo(box.right(), box.top() + size * 0.15);
        page.lineTo(box.bottomRight());
        page.lineTo(box.bottomLeft());
        page.closeSubpath();
        p.drawPath(page);
        for (int i = 1; i <= 3; ++i) {
            // Dividing by 4.5 instead of 4 moves the three lines up and leaves a wider gap below
            // them: at size 40 they lie at about 13.3, 18.7 and 24 in a page from 8 to 32.
            const qreal y = box.top() + box.height() * i / 4.5;
            p.drawLine(QPointF(box.left() + size * 0.1, y), QPointF(box.right() - size * 0.1, y));
        }
        break;
    }
    }
    return QIcon(pixmap);
}

// Makes a header button that shows an icon only, so the tip also serves as its accessible name.
// The parent owns the button; the caller connects its click and adds it to a layout.
QToolButton* iconButton(const QString& key, const QString& tip, Glyph glyph, QWidget* parent)
{
    const auto& t = SpreadsheetPaneTokens::standard();
    auto* button = new QToolButton(parent);
    button->setObjectName(key);
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    button->setAutoRaise(true);
    button->setIcon(glyphIcon(glyph, 20, t.icon));
    button->setIconSize(QSize(20, 20));
    button->setMinimumSize(int(t.iconButton), int(t.iconButton));
    return button;
}

// A pixel size must be above zero, so a size that rounds to 0, such as 0.4, is raised to 1.
QFont paneFont(qreal pixelSize, QFont::Weight weight)
{
    QFont font;
    font.setFamilies(theme().type.families);
    font.setPixelSize(std::max(1, qRound(pixelSize)));
    font.setWeight(weight);
    return font;
}

// Returns bare declarations without a selector, each closed by a semicolon, so that a caller can
// append more, as the "fx" label does for its italics.
QString greyStyle(qreal size)
{
    return u"color: %1; font-size: %2px;"_s
        .arg(SpreadsheetPaneTokens::standard().greyText.name())
        .arg(size);
}

// A plain child widget does not paint a background of its own; the auto fill makes it paint the
// palette's Window colour, which is the whole line.
QWidget* divider(QWidget* parent)
{
    auto* line = new QWidget(parent);
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, SpreadsheetPaneTokens::standard().divider);
    line->setPalette(palette);
    return line;
}

} // namespace

// Makes the widgets from top to bottom, then connects the controller. The controller is held
// through a `QPointer` and may be null or go away earlier than the pane; `rebuild` then shows the
// failure page. `onClose` and `onDownload` may be empty too, so their buttons check before
// calling.
DesktopSpreadsheetPreviewPane::DesktopSpreadsheetPreviewPane(SpreadsheetPreviewController* controller,
    std::function<void()> onClose, std::function<void()> onDownload,
    std::function<void()> onOpenOriginal, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
    , m_onClose(std::move(onClose))
    , m_onDownload(std::move(onDownload))
    , m_onOpenOriginal(std::move(onOpenOriginal))
{
    const auto& t = SpreadsheetPaneTokens::standard();
    setObjectName(u"spreadsheet-preview-pane"_s);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, t.surface);
    setPalette(palette);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget(this);
    header->setFixedHeight(int(t.headerHeight));
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(int(t.headerGap), 0, 0, 0);
    headerRow->setSpacing(0);
    m_titleLabel = new QLabel(header);
    m_titleLabel->setObjectName(u"spreadsheet-preview-title"_s);
    m_titleLabel->setFont(paneFont(t.titleSize, QFont::DemiBold));
    // With the Ignored policy the label's text has no say in the layout. Otherwise a long file
    // name would ask for its full width, although `updateTitle` shortens the text to whatever
    // width the label gets.
    m_titleLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    headerRow->addWidget(m_titleLabel, 1);
    if (m_onOpenOriginal) {
        auto* open = iconButton(u"spreadsheet-preview-open-original"_s, u"用系统应用打开"_s, Glyph::OpenNew, header);
        // Needs no check for an empty callback, because the button is made only when there is one.
        connect(open, &QToolButton::clicked, this, [this] { m_onOpenOriginal(); });
        headerRow->addWidget(open);
    }
    auto* download = iconButton(u"spreadsheet-preview-download"_s, u"下载原件"_s, Glyph::Download, header);
    connect(download, &QToolButton::clicked, this, [this] {
        if (m_onDownload)
            m_onDownload();
    });
    headerRow->addWidget(download);
    auto* close = iconButton(u"spreadsheet-preview-close"_s, u"关闭预览"_s, Glyph::Close, header);
    connect(close, &QToolButton::clicked, this, [this] {
        if (m_onClose)
            m_onClose();
    });
    headerRow->addWidget(close);
    column->addWidget(header);
    column->addWidget(divider(this));

    m_valueBar = new QWidget(this);
    m_valueBar->setFixedHeight(int(t.valueBarHeight));
    auto* bar = new QHBoxLayout(m_valueBar);
    bar->setContentsMargins(0, 0, int(t.cellInset), 0);
    bar->setSpacing(0);
    m_address = new QLabel(m_valueBar);
    m_address->setObjectName(u"spreadsheet-cell-address"_s);
    m_address->setFixedWidth(int(t.addressWidth));
    m_address->setAlignment(Qt::AlignCenter);
    m_address->setStyleSheet(greyStyle(t.smallTextSize));
    bar->addWidget(m_address);
    auto* fx = new QLabel(u"fx"_s, m_valueBar);
    fx->setFixedWidth(int(t.fxWidth));
    fx->setAlignment(Qt::AlignCenter);
    fx->setStyleSheet(greyStyle(t.cellTextSize) + u"font-style: italic;"_s);
    fx->setToolTip(kReadOnlyHint);
    bar->addWidget(fx);
    m_value = new QLineEdit(m_valueBar);
    m_value->setObjectName(u"spreadsheet-cell-value"_s);
    // Read-only still lets the user select and copy the value, which a disabled field would not.
    m_value->setReadOnly(true);
    m_value->setFrame(false);
    m_value->setFont(paneFont(t.cellTextSize, QFont::Normal));
    bar->addWidget(m_value, 1);
    auto* readOnly = new QLabel(u"只读"_s, m_valueBar);
    readOnly->setStyleSheet(greyStyle(t.smallTextSize));
    readOnly->setToolTip(kReadOnlyHint);
    bar->addWidget(readOnly);
    column->addWidget(m_valueBar);

    m_body = new QStackedWidget(this);
    m_loadingPage = new QWidget(m_body);
    auto* loading = new QVBoxLayout(m_loadingPage);
    loading->addStretch();
    auto* spinner = new QProgressBar(m_loadingPage);
    // An empty range turns the progress bar into a busy indicator without a percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(int(t.spinner), int(t.spinner));
    loading->addWidget(spinner, 0, Qt::AlignHCenter);
    auto* loadingText = new QLabel(u"正在加载表格…"_s, m_loadingPage);
    loadingText->setStyleSheet(greyStyle(t.cellTextSize));
    loading->addWidget(loadingText, 0, Qt::AlignHCenter);
    loading->addStretch();
    m_body->addWidget(m_loadingPage);

    m_failedPage = new QWidget(m_body);
    auto* failed = new QVBoxLayout(m_failedPage);
    failed->addStretch();
    auto* icon = new QLabel(m_failedPage);
    icon->setPixmap(glyphIcon(Glyph::Document, 40, t.icon).pixmap(40, 40));
    failed->addWidget(icon, 0, Qt::AlignHCenter);
    m_failedMessage = new QLabel(m_failedPage);
    m_failedMessage->setObjectName(u"spreadsheet-preview-error"_s);
    m_failedMessage->setAlignment(Qt::AlignCenter);
    m_failedMessage->setWordWrap(true);
    m_failedMessage->setStyleSheet(u"color: %1;"_s.arg(t.darkText.name()));
    failed->addWidget(m_failedMessage);
    // Made without a parent; `addLayout` below hands it to the page's layout.
    auto* actions = new QHBoxLayout();
    actions->addStretch();
    auto* retry = new QPushButton(u"重试"_s, m_failedPage);
    retry->setObjectName(u"spreadsheet-preview-retry"_s);
    retry->setFlat(true);
    // The controller can be destroyed while the failure page is still up, so the pointer is
    // checked at the time of the click.
    connect(retry, &QPushButton::clicked, this, [this] {
        if (m_controller)
            m_controller->retry();
    });
    actions->addWidget(retry);
    auto* fetch = new QPushButton(u"下载原件"_s, m_failedPage);
    fetch->setObjectName(u"spreadsheet-preview-failed-download"_s);
    fetch->setFlat(true);
    connect(fetch, &QPushButton::clicked, this, [this] {
        if (m_onDownload)
            m_onDownload();
    });
    actions->addWidget(fetch);
    actions->addStretch();
    failed->addLayout(actions);
    failed->addStretch();
    m_body->addWidget(m_failedPage);

    // One page serves two cases: `rebuild` sets its text for a workbook without sheets or for a
    // sheet without cells.
    m_emptyPage = new QLabel(m_body);
    m_emptyPage->setObjectName(u"spreadsheet-preview-empty"_s);
    m_emptyPage->setAlignment(Qt::AlignCenter);
    m_emptyPage->setStyleSheet(greyStyle(t.cellTextSize));
    m_body->addWidget(m_emptyPage);

    m_gridPage = new QWidget(m_body);
    auto* gridColumn = new QVBoxLayout(m_gridPage);
    gridColumn->setContentsMargins(0, 0, 0, 0);
    gridColumn->setSpacing(0);
    // The limits are written out in this text, so it has to change together with the limits the
    // preview applies. `showSheet` shows the note only for sheets marked as truncated.
    m_truncatedNote = new QLabel(
        u"最多预览 20 个工作表，每表 500 行、50 列；较长单元格已截断。完整内容请下载原件。"_s, m_gridPage);
    m_truncatedNote->setObjectName(u"spreadsheet-preview-truncated"_s);
    m_truncatedNote->setStyleSheet(greyStyle(t.smallTextSize));
    m_truncatedNote->setContentsMargins(int(t.cellInset), 4, int(t.cellInset), 4);
    gridColumn->addWidget(m_truncatedNote);
    m_grid = new SpreadsheetGridView(m_gridPage);
    // Covers selections made in the grid itself; the pane also calls `updateValueBar` after its
    // own changes.
    connect(m_grid, &SpreadsheetGridView::selectionChanged, this,
        &DesktopSpreadsheetPreviewPane::updateValueBar);
    gridColumn->addWidget(m_grid, 1);
    m_body->addWidget(m_gridPage);
    // The other parts of the column have fixed heights, so the body takes all the height that is
    // left.
    column->addWidget(m_body, 1);

    m_tabsArea = new QScrollArea(this);
    m_tabsArea->setFixedHeight(int(t.tabsHeight));
    m_tabsArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_tabsArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_tabsArea->setFrameShape(QFrame::NoFrame);
    // Lets the scroll area resize the tab row as buttons come and go; without it the row would
    // keep its own size.
    m_tabsArea->setWidgetResizable(true);
    m_tabs = new QWidget(m_tabsArea);
    auto* tabsRow = new QHBoxLayout(m_tabs);
    tabsRow->setContentsMargins(int(t.tabsSideInset), 0, int(t.tabsSideInset), 0);
    tabsRow->setSpacing(0);
    // This stretch stays the last item. `rebuildTabs` inserts the buttons in front of it, which
    // keeps them packed to the left.
    tabsRow->addStretch();
    m_tabsArea->setWidget(m_tabs);
    column->addWidget(divider(this));
    column->addWidget(m_tabsArea);

    // The signal reports later changes only, so the first `rebuild` is called by hand to pick up
    // what the controller already holds. It must come last, because it touches nearly every widget
    // made above.
    if (m_controller)
        connect(m_controller, &ChangeNotifier::changed, this, &DesktopSpreadsheetPreviewPane::rebuild);
    rebuild();
}

DesktopSpreadsheetPreviewPane::~DesktopSpreadsheetPreviewPane() = default;

// Returns a pointer into `m_workbook`, so it is good only while that workbook is held. Null means
// there is no workbook or the index is out of range, which includes index 0 of a workbook without
// sheets.
const SpreadsheetPreviewSheet* DesktopSpreadsheetPreviewPane::activeSheetData() const
{
    if (!m_workbook || m_active < 0 || m_active >= m_workbook->sheets.size())
        return nullptr;
    return &m_workbook->sheets[m_active];
}

// Brings the whole pane in line with the controller and can run any number of times. As long as
// the controller returns the same workbook, the active tab, the selection and the scroll position
// are left alone; a different one starts again at the first sheet.
void DesktopSpreadsheetPreviewPane::rebuild()
{
    const SpreadsheetPreviewPhase phase
        = m_controller ? m_controller->phase() : SpreadsheetPreviewPhase::Failed;
    m_title = m_controller ? m_controller->fileName().value_or(u"表格预览"_s) : u"表格预览"_s;
    updateTitle();

    auto workbook = m_controller ? m_controller->workbook() : nullptr;
    // Compares the pointers, not the contents: a file read again into a new object counts as fresh
    // even if its cells are equal.
    const bool fresh = workbook != m_workbook;
    if (fresh) {
        // The workbook and the index are set first, since both calls below read them. `showSheet`
        // also replaces the sheet pointer that the grid got from the previous workbook.
        m_workbook = std::move(workbook);
        m_active = 0;
        rebuildTabs();
        showSheet(0);
        if (m_workbook) {
            // After the frame, the grid is laid out: back to A1 and the top left corner.
            QMetaObject::invokeMethod(this, [this, shown = m_workbook] {
                // Another workbook may arrive before this queued call runs; the captured pointer
                // then no longer matches and the call does nothing. Holding `shown` also keeps its
                // workbook alive, so a newer one cannot turn up at the same address. If the pane
                // is destroyed first, Qt drops the call.
                if (shown != m_workbook)
                    return;
                m_grid->select(0, 0);
                m_grid->resetScroll();
                updateValueBar();
            }, Qt::QueuedConnection);
        }
    }
    const bool hasSheets = m_workbook && !m_workbook->sheets.isEmpty();
    // The value bar needs the Ready phase as well as a sheet, while the tabs depend on the
    // workbook alone and stay visible in any phase as long as it has sheets.
    m_valueBar->setVisible(phase == SpreadsheetPreviewPhase::Ready && hasSheets);
    m_tabsArea->setVisible(hasSheets);
    switch (phase) {
    case SpreadsheetPreviewPhase::Loading:
        m_body->setCurrentWidget(m_loadingPage);
        break;
    case SpreadsheetPreviewPhase::Failed:
        m_failedMessage->setText(
            m_controller ? m_controller->errorMessage().value_or(u"无法预览此表格"_s) : u"无法预览此表格"_s);
        m_body->setCurrentWidget(m_failedPage);
        break;
    case SpreadsheetPreviewPhase::Ready:
        if (!hasSheets) {
            m_emptyPage->setText(u"工作簿为空"_s);
            m_body->setCurrentWidget(m_emptyPage);
        } else {
            const auto* sheet = activeSheetData();
            // A sheet that has rows but no columns also counts as empty.
            const bool empty = !sheet || sheet->rows.isEmpty() || sheet->width() == 0;
            m_emptyPage->setText(u"工作表为空"_s);
            m_body->setCurrentWidget(empty ? static_cast<QWidget*>(m_emptyPage) : m_gridPage);
        }
        break;
    }
    // Runs in every phase, so the address and value are cleared as soon as there is no sheet with
    // rows.
    updateValueBar();
}

// Replaces all tab buttons with one per sheet. Which tab is checked and how it looks is left to
// `showSheet`, which must run afterwards. Without a workbook the row ends up empty.
void DesktopSpreadsheetPreviewPane::rebuildTabs()
{
    const auto& t = SpreadsheetPaneTokens::standard();
    // A deleted widget also leaves its layout, so only the stretch remains and the new buttons can
    // be inserted from index 0.
    qDeleteAll(m_tabButtons);
    m_tabButtons.clear();
    auto* row = static_cast<QHBoxLayout*>(m_tabs->layout());
    if (!m_workbook)
        return;
    for (int i = 0; i < m_workbook->sheets.size(); ++i) {
        const QString& name = m_workbook->sheets[i].name;
        auto* tab = new QToolButton(m_tabs);
        tab->setObjectName(u"spreadsheet-sheet-tab-"_s + QString::number(i));
        tab->setCheckable(true);
        tab->setAutoRaise(true);
        tab->setToolTip(name);
        tab->setAccessibleName(name);
        tab->setFont(paneFont(t.tabTextSize, QFont::Normal));
        const QFontMetricsF metrics(tab->font());
        // The text is limited to the widest tab less the inset on both sides, so text and insets
        // together fit into `tabMaxWidth`. The clamp below then matters for short names, which it
        // widens to `tabMinWidth`.
        const qreal textWidth = std::min(metrics.horizontalAdvance(name), t.tabMaxWidth - 2 * t.tabInset);
        tab->setText(metrics.elidedText(name, Qt::ElideRight, textWidth));
        tab->setFixedWidth(int(std::clamp(textWidth + 2 * t.tabInset, t.tabMinWidth, t.tabMaxWidth)));
        tab->setFixedHeight(int(t.tabsHeight) - 2);
        // The index is captured by value and stays right because the buttons are made anew for
        // each new workbook.
        connect(tab, &QToolButton::clicked, this, [this, i] { activateSheet(i); });
        row->insertWidget(i, tab);
        m_tabButtons.append(tab);
    }
}

// `showSheet` comes first, because `rebuild` chooses between the grid and the empty page by the
// active sheet. The selection then returns to A1, even when the tab clicked was already active.
void DesktopSpreadsheetPreviewPane::activateSheet(int index)
{
    showSheet(index);
    rebuild();
    m_grid->select(0, 0);
    m_grid->resetScroll();
    updateValueBar();
}

// Makes `index` the active sheet, restyles the tabs and fills the grid. The index is not checked
// here: if it matches no sheet, `activeSheetData` returns null and the grid is cleared.
void DesktopSpreadsheetPreviewPane::showSheet(int index)
{
    const auto& t = SpreadsheetPaneTokens::standard();
    m_active = index;
    for (int i = 0; i < m_tabButtons.size(); ++i) {
        auto* tab = m_tabButtons[i];
        const bool active = i == m_active;
        // Clicking a checkable button toggles it, so a click on the active tab unchecks it; this
        // sets it back.
        tab->setChecked(active);
        tab->setStyleSheet(active
                ? u"QToolButton { background: %1; color: %2; font-weight: 500; border: none; "
                  "border-bottom: %3px solid %4; }"_s
                      .arg(t.tabActiveGround.name(), t.darkText.name())
                      .arg(t.activeTabLine)
                      .arg(t.accent.name())
                : u"QToolButton { background: %1; color: %2; border: none; }"_s.arg(
                    t.surface.name(), t.greyText.name()));
    }
    const auto* sheet = activeSheetData();
    const qreal scale = textScalerOf(this)->textScaleFactor();
    if (!sheet) {
        m_grid->setSheet(nullptr, {}, SpreadsheetGridLayout::rowHeight(scale), QFont(), QFont());
        return;
    }
    // The text scale goes into the font size and the row height alike, so that rows grow with
    // their text.
    const QFont cellFont = paneFont(t.cellTextSize * scale, QFont::Medium);
    const QFontMetricsF metrics(cellFont);
    // The columns are measured with the same font the grid is given for its cells; with another
    // one the widths would not suit the text.
    const auto measured = SpreadsheetGridLayout::measureColumns(
        *sheet, [&metrics](const QString& text) { return metrics.horizontalAdvance(text); });
    m_grid->setSheet(sheet, measured, SpreadsheetGridLayout::rowHeight(scale), cellFont,
        paneFont(t.smallTextSize * scale, QFont::Normal));
    // The early return above leaves the note as it was, which does not show, because `rebuild`
    // never picks the grid page without a sheet.
    m_truncatedNote->setVisible(sheet->truncated);
}

// Reads the selection back from the grid, so it must run after the grid has its sheet. Without
// rows it shows a dash and an empty value.
void DesktopSpreadsheetPreviewPane::updateValueBar()
{
    const auto* sheet = activeSheetData();
    const bool hasRows = sheet && !sheet->rows.isEmpty();
    // Row and column count from 0 here: row 4, column 27 reads "AB5".
    m_address->setText(hasRows ? SpreadsheetGridLayout::address(m_grid->selectedRow(), m_grid->selectedColumn())
                               : u"—"_s);
    const QString value = hasRows ? m_grid->selectedText() : QString();
    m_value->setText(value);
    // Setting the text leaves the cursor at its end, which would scroll a long value to its tail;
    // this shows the beginning.
    m_value->setCursorPosition(0);
    m_value->setToolTip(value);
}

// Shortens the title to the label's present width. `m_title` keeps the full name, since a
// shortened text could not grow back when the pane gets wider.
void DesktopSpreadsheetPreviewPane::updateTitle()
{
    const QFontMetricsF metrics(m_titleLabel->font());
    m_titleLabel->setText(metrics.elidedText(m_title, Qt::ElideRight, std::max(0, m_titleLabel->width())));
    m_titleLabel->setToolTip(m_title);
}

// The shortened title depends on the width, so it is worked out again after each resize.
void DesktopSpreadsheetPreviewPane::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    updateTitle();
}

} // namespace pelican
