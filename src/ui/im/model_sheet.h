#pragma once

#include "core/task.h"
#include "ui/kit/paint/paint_context.h"

#include <QAbstractButton>
#include <QList>
#include <QString>

#include <optional>

namespace pelican {

class SheetShell;

/// One model an agent session can use.
struct ModelOption {
    QString label;
    QString value;
    QString subtitle;
};

/// The model choice of an agent session: "选择模型" with five rows; a tap answers that row's
/// value, any other close answers nothing.
class ModelSheet {
public:
    static const QList<ModelOption>& options();
    /// The sheet for `current`; the row whose value equals it carries the check mark.
    static SheetShell* build(const QString& current);
    static Task<std::optional<QString>> show(QWidget* context, QString current);
};

/// A row of the model sheet: label, optional subtitle, check mark when selected.
class ModelSheetRow : public QAbstractButton {
    Q_OBJECT
public:
    ModelSheetRow(ModelOption option, bool selected, QWidget* parent = nullptr);
    const ModelOption& option() const { return m_option; }
    bool isSelected() const { return m_selected; }
    QSize sizeHint() const override;
    void paint(QPainter& p, const PaintContext& ctx) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ModelOption m_option;
    bool m_selected;
};

} // namespace pelican
