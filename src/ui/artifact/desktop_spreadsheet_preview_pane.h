#pragma once

#include "media/spreadsheet/spreadsheet_preview_workbook.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QLineEdit;
class QScrollArea;
class QStackedWidget;
class QToolButton;

namespace pelican {

class SpreadsheetGridView;
class SpreadsheetPreviewController;

/// The desktop shell's column that shows an .xlsx file read by the spreadsheet preview: a
/// header with the file name and actions, a bar with the selected cell's address and value,
/// the active sheet's grid and the sheet tabs. Renders its controller on every change and
/// changes it only through `retry`. Views carry the keys the shell looks them up by
/// ("spreadsheet-preview-pane", "spreadsheet-sheet-tab-<index>", ...).
class DesktopSpreadsheetPreviewPane final : public QWidget {
    Q_OBJECT
public:
    /// `onOpenOriginal` may be empty (assistant documents): no "用系统应用打开" then.
    DesktopSpreadsheetPreviewPane(SpreadsheetPreviewController* controller,
        std::function<void()> onClose, std::function<void()> onDownload,
        std::function<void()> onOpenOriginal = {}, QWidget* parent = nullptr);
    ~DesktopSpreadsheetPreviewPane() override;

    int activeSheet() const { return m_active; }
    SpreadsheetGridView* grid() const { return m_grid; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();
    void rebuildTabs();
    void showSheet(int index);
    void activateSheet(int index);
    void updateValueBar();
    void updateTitle();
    const SpreadsheetPreviewSheet* activeSheetData() const;

    QPointer<SpreadsheetPreviewController> m_controller;
    std::function<void()> m_onClose;
    std::function<void()> m_onDownload;
    std::function<void()> m_onOpenOriginal;
    std::shared_ptr<const SpreadsheetPreviewWorkbook> m_workbook;
    int m_active = 0;
    QString m_title;

    QLabel* m_titleLabel = nullptr;
    QWidget* m_valueBar = nullptr;
    QLabel* m_address = nullptr;
    QLineEdit* m_value = nullptr;
    QStackedWidget* m_body = nullptr;
    QWidget* m_loadingPage = nullptr;
    QWidget* m_failedPage = nullptr;
    QLabel* m_failedMessage = nullptr;
    QLabel* m_emptyPage = nullptr;
    QWidget* m_gridPage = nullptr;
    QLabel* m_truncatedNote = nullptr;
    SpreadsheetGridView* m_grid = nullptr;
    QScrollArea* m_tabsArea = nullptr;
    QWidget* m_tabs = nullptr;
    QList<QToolButton*> m_tabButtons;
};

} // namespace pelican
