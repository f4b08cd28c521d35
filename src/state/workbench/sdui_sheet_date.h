#pragma once

#include <QDate>
#include <QString>

#include <optional>

namespace pelican {

/// The rules of the input sheet's date control. Days are calendar days of the workbench
/// clock's local date, so a daylight-saving change never skips or repeats one.
class SduiSheetDate {
public:
    /// `noFuture`: nothing after today may be picked ("max": "today").
    SduiSheetDate(std::optional<QString> value, bool allowClear, bool noFuture);

    /// The workbench clock's local date.
    static QDate today();
    /// "yyyy-MM-dd" with the year padded to 4 digits: the format of every date the sheet sends.
    static QString valueOf(const QDate& date);
    /// A "yyyy-MM-dd" text (a time after it is ignored); none when unreadable.
    static std::optional<QDate> parse(const QString& text);
    /// "5月3日 周六": month and day without leading zeros, weeks beginning on Monday.
    static QString headerText(const QDate& date);
    /// "周一" … "周日".
    static QString weekdayName(int dayOfWeek);

    const std::optional<QDate>& selected() const { return m_selected; }
    bool allowClear() const { return m_allowClear; }
    bool canClear() const { return m_allowClear && m_selected.has_value(); }
    /// Today with `noFuture`, else none.
    std::optional<QDate> last() const;
    bool allowed(const QDate& day) const;

    /// "今天", "昨天", "前天" by offset 0, 1, 2.
    struct Quick {
        QString label;
        QDate day;
    };
    static QList<Quick> quickChoices();
    bool isChosen(const QDate& day) const { return m_selected == day; }

    /// The month shown when the calendar opens: the selection's, else today's (first day).
    QDate openingMonth() const;
    /// Empty cells before the first day of `month` in a Monday-first week.
    static int leadingBlanks(const QDate& month);
    /// Whether the next month's button works while `month` is shown.
    bool canGoToNextMonth(const QDate& month) const;

private:
    std::optional<QDate> m_selected;
    bool m_allowClear;
    bool m_noFuture;
};

} // namespace pelican
