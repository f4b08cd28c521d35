#pragma once

#include "model/workbench/sdui_palette.h"

#include <QDate>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QGridLayout;
class QVBoxLayout;

namespace pelican {

/// The input sheet's date control: the chosen day with its weekday ("选择日期" without one), a
/// clear button when clearing is allowed, quick choices 今天, 昨天 and 前天, and a month calendar
/// behind the toggle ("sdui-date-toggle"). Days after the last allowed day cannot be picked.
class SduiSheetDateControl : public QWidget {
    Q_OBJECT
public:
    using OnChanged = std::function<void(std::optional<QString> value)>;

    SduiSheetDateControl(std::optional<QString> value, bool allowClear, bool noFuture, OnChanged onChanged,
        const SduiPalette& palette, QWidget* parent = nullptr);

    void setValue(std::optional<QString> value);

private:
    void rebuild();
    void pick(const QDate& day);
    QWidget* buildCalendar();

    std::optional<QString> m_value;
    bool m_allowClear;
    bool m_noFuture;
    OnChanged m_onChanged;
    const SduiPalette* m_palette;
    bool m_open = false;
    QDate m_month;
    QVBoxLayout* m_column = nullptr;
    QWidget* m_body = nullptr;
};

} // namespace pelican
