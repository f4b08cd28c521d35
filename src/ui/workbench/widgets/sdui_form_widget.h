#pragma once

#include "protocol/workbench/sdui_node.h"
#include "state/workbench/sdui_form_state.h"
#include "state/workbench/sdui_render_context.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QVBoxLayout;

namespace pelican {

/// The view of one "form" node: the sections and blocks of its fields in edit or read mode
/// over the node's `SduiFormState`, which outlives rebuilds of the page while the form stays at
/// its place. The controls write through the state; the view shows every change in place, so
/// an input keeps its focus and caret while its message follows the typing.
class SduiFormWidget : public QWidget {
    Q_OBJECT
public:
    /// Makes the image source of a form (the source sheet, the pickers, the notices).
    using ImageSourceFactory = std::function<std::shared_ptr<SduiFormImageSource>(QWidget* form)>;

    SduiFormWidget(const SduiNode& node, const SduiRenderContext& context, QWidget* parent = nullptr);
    ~SduiFormWidget() override;

    const std::shared_ptr<SduiFormState>& state() const { return m_state; }

    /// Tests and the app: where image fields pick from (the system pickers when unset).
    static void setImageSourceFactory(ImageSourceFactory factory);

private:
    QWidget* buildSections(const QStringList& redacted);
    QWidget* card(const std::vector<QWidget*>& children, bool hairlines);
    QWidget* label(const SduiFormField& field, bool edit, qreal size = 13);
    QWidget* errorText(const SduiFormField& field);
    QWidget* editBlock(const QString& kind, const std::vector<const SduiFormField*>& fields);
    QWidget* editControl(const SduiFormField& field, bool inlineRun);
    QWidget* lineInput(const SduiFormField& field, bool numeric);
    QWidget* chips(const SduiFormField& field, bool multiple);
    QWidget* pickerRow(const SduiFormField& field, std::function<QString()> text, std::function<void()> tap);
    QWidget* switchControl(const SduiFormField& field);
    QWidget* readBlock(const QString& kind, const std::vector<const SduiFormField*>& fields, const QStringList& redacted,
        const std::optional<QString>& heading);
    QWidget* readControl(const SduiFormField& field);
    QWidget* table(const SduiFormField& field);
    QWidget* thumbs(const SduiFormField& field, qreal radius, qreal side, bool leadingGap, bool withTile);
    QString directoryText(const SduiFormField& field) const;

    void pickEnum(const SduiFormField& field);
    void pickDate(const SduiFormField& field);
    void pickDirectory(const SduiFormField& field);
    void upload(const SduiFormField& field);
    void refresh();

    SduiRenderContext m_context;
    std::shared_ptr<SduiFormState> m_state;
    QVBoxLayout* m_layout;
    /// What each control shows again when the state changed.
    std::vector<std::function<void()>> m_refreshers;
};

} // namespace pelican
