#pragma once

#include "core/task.h"

#include <QSize>
#include <QVariant>
#include <QWidget>

#include <optional>

namespace pelican {

/// The frame of a picker opened in a desktop dialog: a white ground with corner radius 18 and a
/// content box of `preferred`, shrunk to the window less 32 on each side (never below `minimum`
/// unless the window is smaller still). Outside a dialog it fills its route.
class PickerDialogFrame : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal kRadius = 18;

    explicit PickerDialogFrame(QWidget* parent = nullptr);
    void setDialogSize(QSize preferred, QSize minimum = {});
    void setDialog(bool dialog) { m_dialog = dialog; }
    bool isDialog() const { return m_dialog; }
    QSize sizeHint() const override;
    /// A tap outside the dialog may close it now (without a result).
    virtual bool canDismiss() const { return true; }
    /// A tap outside was refused: a page may step out of a sub-view instead.
    virtual void dismissRefused() {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QSize m_preferred { 560, 720 };
    QSize m_minimum;
    bool m_dialog = false;
};

/// Opens `page` above `context`: a modal dialog when `desktop`, else a page pushed on the
/// window's navigator (a dialog when there is none). Answers what the page closed with. A tap
/// outside the dialog closes it when `canDismiss`; with `barrierDismissible` always.
Task<std::optional<QVariant>> openPickerRoute(QWidget* context, PickerDialogFrame* page, bool desktop,
    bool barrierDismissible = false);

/// Closes the dialog or pops the page `page` lies in with `value`; false when it is in neither.
bool closePickerRoute(QWidget* page, std::optional<QVariant> value);

} // namespace pelican
