/*
 * Exercises the spreadsheet preview from its width arithmetic up to the widgets a person clicks. A
 * fake controller holds the phase, workbook, file name and error; tests change it through set(),
 * whose notification makes the real pane refresh, and then read the outcome from child widgets
 * looked up by object name. In a pane test make() has to come first, because the helpers
 * dereference the pane. Generated sheets put each cell's own address in it as text, so one
 * expected string can check the address label, the value field and the clipboard.
 */
#include "state/artifact/spreadsheet_preview_controller.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/qt_printers.h"
#include "ui/artifact/desktop_spreadsheet_preview_pane.h"
#include "ui/artifact/spreadsheet_grid_layout.h"
#include "ui/artifact/spreadsheet_grid_view.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

namespace pelican {
namespace {

using namespace Qt::Literals::StringLiterals;
using Layout = SpreadsheetGridLayout;

// Starts in Loading with no workbook and changes phase only through set(). A retry is merely
// counted, so a Failed phase stays put and its button can be pressed again.
class FakeSpreadsheetController final : public SpreadsheetPreviewController {
public:
    SpreadsheetPreviewPhase phase() const override { return m_phase; }
    std::shared_ptr<const SpreadsheetPreviewWorkbook> workbook() const override { return m_workbook; }
    std::optional<QString> fileName() const override { return m_fileName; }
    std::optional<QString> errorMessage() const override { return m_error; }
    void retry() override { ++retries; }

    void set(SpreadsheetPreviewPhase phase, std::shared_ptr<const SpreadsheetPreviewWorkbook> workbook,
        std::optional<QString> error = std::nullopt)
    {
        m_phase = phase;
        m_workbook = std::move(workbook);
        m_error = std::move(error);
        // Comes last so that a listener reading the getters during the notification finds all
        // three fields already replaced.
        notifyChanged();
    }

    // Assigning this notifies nobody; a test writes it first and lets the next set() carry it to
    // the pane.
    std::optional<QString> m_fileName;
    int retries = 0;

private:
    SpreadsheetPreviewPhase m_phase = SpreadsheetPreviewPhase::Loading;
    std::shared_ptr<const SpreadsheetPreviewWorkbook> m_workbook;
    std::optional<QString> m_error;
};

// Each call creates a new workbook object, even for equal sheets. A test that needs the same
// workbook again passes controller.workbook() back instead.
std::shared_ptr<const SpreadsheetPreviewWorkbook> workbookOf(QList<SpreadsheetPreviewSheet> sheets)
{
    return std::make_shared<const SpreadsheetPreviewWorkbook>(SpreadsheetPreviewWorkbook { std::move(sheets) });
}

// grid(3, 2) holds A1 and B1 down to A3 and B3; grid(0, 0) gives a sheet that exists but has no
// rows.
SpreadsheetPreviewSheet grid(int rows, int columns, QString name = u"S"_s, bool truncated = false)
{
    SpreadsheetPreviewSheet sheet { std::move(name), {}, truncated };
    for (int r = 0; r < rows; ++r) {
        QStringList row;
        for (int c = 0; c < columns; ++c)
            row.append(Layout::address(r, c));
        sheet.rows.append(row);
    }
    return sheet;
}

class SpreadsheetPaneTest : public ::testing::Test {
protected:
    // Without withOpen the pane receives an empty function, which is how it learns that there is
    // no original to open. Showing it and draining events gives the children real geometry before
    // a test measures them.
    void make(bool withOpen = false)
    {
        pane = std::make_unique<DesktopSpreadsheetPreviewPane>(
            &controller, [this] { ++closes; }, [this] { ++downloads; },
            withOpen ? std::function<void()>([this] { ++opens; }) : std::function<void()>());
        pane->resize(640, 480);
        pane->show();
        test::drainEvents();
    }
    template<typename T = QWidget>
    T* find(const QString& key) const
    {
        return pane->findChild<T*>(key);
    }
    // The label is dereferenced unchecked, so it has to exist, though it may be hidden.
    QString address() const { return find<QLabel>(u"spreadsheet-cell-address"_s)->text(); }
    QString value() const { return find<QLineEdit>(u"spreadsheet-cell-value"_s)->text(); }
    void key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(pane->grid(), Qt::Key(key), modifiers);
    }

    // Declared before the pane, so it is destroyed after it; the pane is built on this object's
    // address.
    FakeSpreadsheetController controller;
    std::unique_ptr<DesktopSpreadsheetPreviewPane> pane;
    int closes = 0;
    int downloads = 0;
    int opens = 0;
};

TEST(SpreadsheetGridLayoutTest, LabelsNumbersAndFitting)
{
    EXPECT_EQ(Layout::columnLabel(0), u"A"_s);
    EXPECT_EQ(Layout::columnLabel(25), u"Z"_s);
    EXPECT_EQ(Layout::columnLabel(26), u"AA"_s);
    // Indexes are zero-based. One- and two-letter labels use up 26 + 676 = 702 of them, leaving
    // 15681 = 23 * 676 + 5 * 26 + 3, which spells X, F, D.
    EXPECT_EQ(Layout::columnLabel(16383), u"XFD"_s);
    for (const auto& text : { u"12"_s, u"-3.5"_s, u"+7"_s, u"40%"_s, u"0.25"_s, u"0"_s })
        EXPECT_TRUE(Layout::isNumeric(text)) << text.toStdString();
    // Digits alone are not enough: leading zeros, exponents, grouping commas and a missing digit
    // on either side of the point all make the text non-numeric.
    for (const auto& text : { u"007"_s, u"1e5"_s, u"1,000"_s, u".5"_s, u""_s, u"-"_s, u"1."_s })
        EXPECT_FALSE(Layout::isNumeric(text)) << text.toStdString();
    // 38 of the 538 goes to the row numbers, leaving 500 for columns that need 300. The spare 200
    // is split equally, 100 each, not in proportion to the widths.
    const QList<qreal> fitted = Layout::fitColumns({ 100, 200 }, 538);
    EXPECT_EQ(fitted, (QList<qreal> { 200, 300 }));
    // Columns that do not fit keep their widths; the sheet scrolls instead of shrinking them.
    EXPECT_EQ(Layout::fitColumns({ 100, 200 }, 100), (QList<qreal> { 100, 200 }));
    SpreadsheetPreviewSheet sheet { u"S"_s, { { u"x"_s, QString(500, u'w') } }, false };
    const auto measured = Layout::measureColumns(sheet, [](const QString& t) { return t.size() * 10.0; });
    // At 10 a character the texts measure 10 and 5000, so these two results are the lower and
    // upper width limits.
    EXPECT_EQ(measured, (QList<qreal> { 96, 280 }));
    EXPECT_EQ(Layout::rowHeight(1), 32);
    EXPECT_EQ(Layout::rowHeight(2), 42);
}

TEST_F(SpreadsheetPaneTest, HeaderStatesAndActions)
{
    make();
    EXPECT_EQ(find<QLabel>(u"spreadsheet-preview-title"_s)->toolTip(), u"表格预览"_s);
    EXPECT_FALSE(find(u"spreadsheet-preview-open-original"_s));
    EXPECT_FALSE(find(u"spreadsheet-cell-address"_s)->isVisible());
    find<QAbstractButton>(u"spreadsheet-preview-close"_s)->click();
    find<QAbstractButton>(u"spreadsheet-preview-download"_s)->click();
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(downloads, 1);

    controller.m_fileName = u"报价.xlsx"_s;
    // No message is passed here, so the pane has to fall back to its own general error text.
    controller.set(SpreadsheetPreviewPhase::Failed, nullptr);
    EXPECT_EQ(find<QLabel>(u"spreadsheet-preview-title"_s)->toolTip(), u"报价.xlsx"_s);
    EXPECT_EQ(find<QLabel>(u"spreadsheet-preview-error"_s)->text(), u"无法预览此表格"_s);
    find<QAbstractButton>(u"spreadsheet-preview-retry"_s)->click();
    find<QAbstractButton>(u"spreadsheet-preview-retry"_s)->click();
    EXPECT_EQ(controller.retries, 2);
    find<QAbstractButton>(u"spreadsheet-preview-failed-download"_s)->click();
    EXPECT_EQ(downloads, 2);
    controller.set(SpreadsheetPreviewPhase::Failed, nullptr, u"此表格超出安全预览限制，请下载原件查看。"_s);
    EXPECT_EQ(find<QLabel>(u"spreadsheet-preview-error"_s)->text(), u"此表格超出安全预览限制，请下载原件查看。"_s);

    // A workbook without sheets and a sheet without rows are separate cases with separate texts.
    controller.set(SpreadsheetPreviewPhase::Ready, workbookOf({}));
    EXPECT_EQ(find<QLabel>(u"spreadsheet-preview-empty"_s)->text(), u"工作簿为空"_s);
    controller.set(SpreadsheetPreviewPhase::Ready, workbookOf({ grid(0, 0) }));
    EXPECT_EQ(find<QLabel>(u"spreadsheet-preview-empty"_s)->text(), u"工作表为空"_s);
    EXPECT_EQ(address(), u"—"_s);

    // Empty close and download functions are accepted as long as nothing clicks those buttons. The
    // open button exists here because its function is set.
    DesktopSpreadsheetPreviewPane room(&controller, {}, {}, [this] { ++opens; });
    room.findChild<QAbstractButton*>(u"spreadsheet-preview-open-original"_s)->click();
    EXPECT_EQ(opens, 1);
}

TEST_F(SpreadsheetPaneTest, SelectionKeysAndCopy)
{
    make();
    controller.set(SpreadsheetPreviewPhase::Ready, workbookOf({ grid(3, 2) }));
    test::drainEvents();
    ASSERT_TRUE(find(u"spreadsheet-cell-0-0"_s));
    // Headings share the cell naming scheme: row -1 is the line of column letters.
    EXPECT_TRUE(find(u"spreadsheet-cell--1-1"_s)) << "column letters";
    EXPECT_TRUE(find(u"spreadsheet-row-index-2"_s));
    EXPECT_EQ(address(), u"A1"_s);
    key(Qt::Key_Up);
    key(Qt::Key_Left);
    EXPECT_EQ(address(), u"A1"_s) << "clamped, still handled";
    key(Qt::Key_Right);
    key(Qt::Key_Right);
    // With two columns the second Right has nowhere to go, so the path is A1, B1, B1, B2.
    key(Qt::Key_Down);
    EXPECT_EQ(address(), u"B2"_s);
    EXPECT_EQ(value(), u"B2"_s);
    QTest::mouseClick(find(u"spreadsheet-cell-2-0"_s), Qt::LeftButton);
    EXPECT_EQ(address(), u"A3"_s);
    EXPECT_EQ(find(u"spreadsheet-cell-selection"_s)->geometry(), find(u"spreadsheet-cell-2-0"_s)->geometry());

    // Emptied first, so text left by an earlier copy cannot decide the checks; the same is done
    // again before the Meta copy.
    QApplication::clipboard()->clear();
    key(Qt::Key_C);
    EXPECT_TRUE(QApplication::clipboard()->text().isEmpty()) << "C alone is ignored";
    key(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), u"A3"_s);
    QApplication::clipboard()->clear();
    key(Qt::Key_C, Qt::MetaModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), u"A3"_s);
}

TEST_F(SpreadsheetPaneTest, CopyTakesTheWholeText)
{
    make();
    // Far wider than the 640 pixel pane, so a copy taken from what is painted would come out
    // short.
    const QString longText = QString(300, u'长');
    controller.set(SpreadsheetPreviewPhase::Ready,
        workbookOf({ SpreadsheetPreviewSheet { u"S"_s, { { longText } }, false } }));
    test::drainEvents();
    key(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), longText);
    EXPECT_EQ(value(), longText);
}

TEST_F(SpreadsheetPaneTest, TabsAndNewWorkbooks)
{
    make();
    controller.set(SpreadsheetPreviewPhase::Ready,
        workbookOf({ grid(40, 30, u"一"_s), grid(2, 2, u"二"_s, true) }));
    test::drainEvents();
    auto* tab1 = find<QAbstractButton>(u"spreadsheet-sheet-tab-1"_s);
    ASSERT_TRUE(tab1);
    EXPECT_FALSE(find(u"spreadsheet-preview-truncated"_s)->isVisible());
    // A wide sheet scrolls; the row numbers stay at the left edge.
    auto* h = pane->grid()->horizontalScrollBar();
    EXPECT_GT(h->maximum(), 0);
    // Column 29 is 26 + 3, hence AD, and row 30 is shown as 31. Selecting a cell outside the view
    // must also scroll both ways to reach it.
    pane->grid()->select(30, 29);
    EXPECT_EQ(address(), u"AD31"_s);
    EXPECT_GT(h->value(), 0);
    EXPECT_GT(pane->grid()->verticalScrollBar()->value(), 0);
    EXPECT_EQ(find(u"spreadsheet-row-index-30"_s)->x(), 0);

    // The first sheet was left scrolled and at AD31; changing sheets must drop both, since the
    // second has only two rows and columns.
    tab1->click();
    EXPECT_EQ(pane->activeSheet(), 1);
    EXPECT_EQ(address(), u"A1"_s);
    EXPECT_EQ(h->value(), 0);
    EXPECT_TRUE(find(u"spreadsheet-preview-truncated"_s)->isVisible());
    // A narrow sheet fills the width with its columns.
    const auto& widths = pane->grid()->fittedWidths();
    ASSERT_EQ(widths.size(), 2);
    // The 38 is the row number column, the same amount that fitColumns sets aside; the tolerance
    // of 1 allows for rounding.
    EXPECT_NEAR(widths[0] + widths[1] + 38, pane->grid()->viewport()->width(), 1.0);

    // A different workbook resets the pane to the first sheet, and the tab of the missing second
    // sheet has to go.
    controller.set(SpreadsheetPreviewPhase::Ready, workbookOf({ grid(5, 5, u"新"_s) }));
    test::drainEvents();
    EXPECT_EQ(pane->activeSheet(), 0);
    EXPECT_EQ(address(), u"A1"_s);
    EXPECT_FALSE(find(u"spreadsheet-sheet-tab-1"_s));
    EXPECT_EQ(h->value(), 0);
    // Rebuilds keep the selection while the workbook stays.
    key(Qt::Key_Down);
    // Hands back the very same workbook pointer, so only the phase changes.
    controller.set(SpreadsheetPreviewPhase::Loading, controller.workbook());
    EXPECT_TRUE(find(u"spreadsheet-sheet-tab-0"_s)->isVisible()) << "tabs stay while loading";
    controller.set(SpreadsheetPreviewPhase::Ready, controller.workbook());
    EXPECT_EQ(address(), u"A2"_s);
}

TEST_F(SpreadsheetPaneTest, OnlyVisibleRowsHaveCells)
{
    make();
    controller.set(SpreadsheetPreviewPhase::Ready, workbookOf({ grid(500, 3) }));
    test::drainEvents();
    EXPECT_TRUE(find(u"spreadsheet-cell-1-0"_s));
    EXPECT_FALSE(find(u"spreadsheet-cell-400-0"_s));
    pane->grid()->select(400, 0);
    test::drainEvents();
    EXPECT_TRUE(find(u"spreadsheet-cell-400-0"_s));
    EXPECT_TRUE(find(u"spreadsheet-cell-0-0"_s)) << "the first row is frozen";
    EXPECT_FALSE(find(u"spreadsheet-cell-1-0"_s));
    // One widget per cell would need 1500 for this sheet; the bound proves that rows scrolled away
    // do not pile up.
    EXPECT_LT(pane->findChildren<QWidget*>().size(), 400);
    // Optional picture for looking at by eye: the variable's value is the file path, and nothing
    // is asserted on it.
    if (qEnvironmentVariableIsSet("PELICAN_GRAB"))
        pane->grab().save(qEnvironmentVariable("PELICAN_GRAB"));
}

} // namespace
} // namespace pelican
