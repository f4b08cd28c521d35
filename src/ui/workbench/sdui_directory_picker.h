#pragma once

#include "core/task.h"
#include "protocol/workbench/sdui_directory_entry.h"

#include <QWidget>

#include <memory>
#include <optional>

class QLineEdit;

namespace pelican {

class SduiClient;
class SduiDirectorySearch;

/// Finds one staff member, department or customer in the workbench directory: a search field
/// ("sdui-directory-query", focused at once on the desktop) over the results; a tapped row is
/// remembered in the name cache and returned. None when dismissed. Desktop 520 × 560.
Task<std::optional<SduiDirectoryEntry>> showSduiDirectoryPicker(
    QWidget* context, std::shared_ptr<SduiClient> client, bool desktop, QString kind);

/// The picker's content over its `SduiDirectorySearch`.
class SduiDirectorySheet : public QWidget {
    Q_OBJECT
public:
    SduiDirectorySheet(std::shared_ptr<SduiClient> client, QString kind, bool desktop, QWidget* parent = nullptr);
    ~SduiDirectorySheet() override;

    SduiDirectorySearch* search() const { return m_search; }
    QLineEdit* queryField() const { return m_query; }
    QSize sizeHint() const override;

private:
    void showResults();

    SduiDirectorySearch* m_search;
    bool m_desktop;
    QLineEdit* m_query = nullptr;
    QWidget* m_area = nullptr;
    QWidget* m_results = nullptr;
};

} // namespace pelican
