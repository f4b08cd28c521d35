#pragma once

#include "core/task.h"
#include "ui/kit/paint/paint_context.h"

#include <QWidget>

namespace pelican {

class StyledButton;

enum class DialogAnswer { Confirmed, Cancelled, Dismissed };

struct ConfirmDialogSpec {
    QString title;
    QString message;
    QString confirmLabel = QStringLiteral("确定");
    QString cancelLabel = QStringLiteral("取消");
    /// A tap outside or Escape dismisses.
    bool barrierDismissible = true;
    /// Keys of the dialog and of its confirm button; empty: the generic ones.
    QString dialogKey {};
    QString confirmKey {};
};

/// A modal question with a confirm and a cancel button (neutral desktop styles).
class ConfirmDialog : public QWidget {
    Q_OBJECT
public:
    explicit ConfirmDialog(ConfirmDialogSpec spec, QWidget* parent = nullptr);

    StyledButton* confirmButton() const { return m_confirm; }
    StyledButton* cancelButton() const { return m_cancel; }
    QSize sizeHint() const override;

    /// Opens the dialog above `context`'s window: confirmed, cancelled or dismissed.
    static Task<DialogAnswer> ask(QWidget* context, ConfirmDialogSpec spec);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ConfirmDialogSpec m_spec;
    StyledButton* m_confirm;
    StyledButton* m_cancel;
};

} // namespace pelican
