#pragma once

#include "core/task.h"
#include "scribe/scribe_meeting_form.h"

#include <QVariant>
#include <QWidget>

#include <optional>

class QLabel;

namespace pelican {

class ScribeFormTap;

/// Picks the day (one of the coming seven) and the start and end of a booked meeting in
/// 30-minute steps. Closes its route with the two times on "确定", with nothing on "取消".
class ScribeMeetingTimeSheet : public QWidget {
    Q_OBJECT
public:
    ScribeMeetingTimeSheet(const std::optional<QDateTime>& start, const std::optional<QDateTime>& end,
        QDate today, QWidget* parent = nullptr);

    const ScribeTimeSheetState& state() const { return m_state; }
    ScribeFormTap* dayChip(int index) const { return m_days.value(index); }
    /// The minus or plus control of the start or the end.
    ScribeFormTap* stepButton(bool end, bool plus) const;
    ScribeFormTap* confirmButton() const { return m_confirm; }
    ScribeFormTap* cancelButton() const { return m_cancel; }
    QString startText() const;
    QString endText() const;
    QString noteText() const;

    /// The result as the route carries it.
    static std::optional<ScribeMeetingTime> fromRouteValue(const std::optional<QVariant>& value);

Q_SIGNALS:
    /// Closed: the two times, or none.
    void done(std::optional<ScribeMeetingTime> time);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void finish(bool confirmed);
    void refresh();

    ScribeTimeSheetState m_state;
    QList<ScribeFormTap*> m_days;
    QList<QLabel*> m_dayTexts;
    ScribeFormTap* m_steps[2][2] = {};
    QLabel* m_clock[2] = {};
    QLabel* m_note = nullptr;
    ScribeFormTap* m_confirm = nullptr;
    ScribeFormTap* m_cancel = nullptr;
    bool m_finished = false;
};

/// Opens the sheet through the Scribe choice layer (a 460 by 560 dialog on the desktop).
Task<std::optional<ScribeMeetingTime>> showScribeMeetingTimeSheet(
    QWidget* context, bool desktop, std::optional<QDateTime> start, std::optional<QDateTime> end);

} // namespace pelican
