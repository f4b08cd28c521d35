#pragma once

#include "core/json.h"
#include "core/task.h"
#include "protocol/workbench/sdui_action.h"
#include "state/workbench/sdui_action_input_form.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QVBoxLayout;

namespace pelican {

class SduiHost;
class SduiSheetButton;

/// Collects an action's declared inputs in the choice layer (desktop width 520): one block per
/// input, the note or recap, cancel and submit ("sdui-input-submit"). The values by input name,
/// none when cancelled or dismissed.
Task<std::optional<Json>> showSduiActionInputSheet(
    QWidget* context, SduiAction action, QPointer<SduiHost> host, QString label);

/// The sheet's content ("sdui-input-sheet") over its `SduiActionInputForm`.
class SduiActionInputSheet : public QWidget {
    Q_OBJECT
public:
    SduiActionInputSheet(SduiAction action, QPointer<SduiHost> host, QString label, bool desktop,
        std::shared_ptr<std::optional<Json>> result, QWidget* parent = nullptr);

    SduiActionInputForm& form() { return m_form; }
    SduiSheetButton* submitButton() const { return m_submit; }
    /// Validates and, when every input passes, closes with the values.
    void submit();
    /// Opens the staff choice of input `name` (the app's picker, else the directory).
    void pickStaff(const QString& name);
    /// Redraws every block from the form.
    void refresh();
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void addInput(QVBoxLayout* column, const SduiActionInput& input);
    void addHeader(QVBoxLayout* column);

    SduiAction m_action;
    QPointer<SduiHost> m_host;
    QString m_label;
    bool m_desktop;
    std::shared_ptr<std::optional<Json>> m_result;
    SduiActionInputForm m_form;
    std::vector<std::function<void()>> m_refreshers;
    SduiSheetButton* m_submit = nullptr;
};

} // namespace pelican
