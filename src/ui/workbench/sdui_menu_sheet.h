#pragma once

#include "core/task.h"
#include "protocol/workbench/sdui_tap.h"

#include <QWidget>

#include <optional>

namespace pelican {

/// A tap's menu in the choice layer ("sdui-menu-sheet"): the title (else "筛选") with "取消",
/// then the items in groups of consecutive equal sections; the chosen item, none when
/// cancelled or dismissed. Desktop width 380.
Task<std::optional<SduiMenuItem>> showSduiMenuSheet(QWidget* context, SduiMenu menu, bool desktop);

/// The sheet's content; closes its route with the chosen item's index.
class SduiMenuSheet : public QWidget {
    Q_OBJECT
public:
    SduiMenuSheet(const SduiMenu& menu, bool desktop, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace pelican
