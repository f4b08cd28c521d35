/*
 * Answers a date sheet's questions: what is selected, which days may be picked and how a month is
 * laid out. The constructor parses the given text once into the selection, and an unreadable text
 * counts as no selection. Today comes from the workbench clock at each call, so the limit can move
 * while a sheet stays open.
 */
#include "state/workbench/sdui_sheet_date.h"

#include "model/workbench/sdui_clock.h"

#include <QList>

#include <algorithm>

namespace pelican {

using namespace Qt::StringLiterals;

SduiSheetDate::SduiSheetDate(std::optional<QString> value, bool allowClear, bool noFuture)
    : m_selected(value ? parse(*value) : std::nullopt)
    , m_allowClear(allowClear)
    , m_noFuture(noFuture)
{
}

QDate SduiSheetDate::today() { return SduiClock::now().date(); }

QString SduiSheetDate::valueOf(const QDate& date)
{
    return u"%1-%2-%3"_s.arg(date.year(), 4, 10, QChar(u'0'))
        .arg(date.month(), 2, 10, QChar(u'0'))
        .arg(date.day(), 2, 10, QChar(u'0'));
}

std::optional<QDate> SduiSheetDate::parse(const QString& text)
{
    // The first ten characters carry the day: "2024-05-03T10:00" gives 3 May 2024, while
    // "2024-02-30" gives none.
    const QString head = text.trimmed().left(10);
    const QDate date = QDate::fromString(head, u"yyyy-MM-dd"_s);
    if (!date.isValid())
        return std::nullopt;
    return date;
}

QString SduiSheetDate::weekdayName(int dayOfWeek)
{
    static const QString names[] = { u"周一"_s, u"周二"_s, u"周三"_s, u"周四"_s, u"周五"_s,
        u"周六"_s, u"周日"_s };
    // Monday is 1; the clamp keeps the index in range, so the 0 of an invalid date gives Monday's
    // name.
    return names[std::clamp(dayOfWeek, 1, 7) - 1];
}

QString SduiSheetDate::headerText(const QDate& date)
{
    return QString::number(date.month()) + u"月"_s + QString::number(date.day()) + u"日 "_s
        + weekdayName(date.dayOfWeek());
}

std::optional<QDate> SduiSheetDate::last() const
{
    if (!m_noFuture)
        return std::nullopt;
    return today();
}

bool SduiSheetDate::allowed(const QDate& day) const
{
    const auto limit = last();
    return !limit || day <= *limit;
}

QList<SduiSheetDate::Quick> SduiSheetDate::quickChoices()
{
    const QDate now = today();
    return { { u"今天"_s, now }, { u"昨天"_s, now.addDays(-1) }, { u"前天"_s, now.addDays(-2) } };
}

QDate SduiSheetDate::openingMonth() const
{
    const QDate base = m_selected.value_or(today());
    return QDate(base.year(), base.month(), 1);
}

int SduiSheetDate::leadingBlanks(const QDate& month)
{
    // A month that starts on a Saturday (6) has 5 blanks, one that starts on a Monday has none.
    return QDate(month.year(), month.month(), 1).dayOfWeek() - 1;
}

bool SduiSheetDate::canGoToNextMonth(const QDate& month) const
{
    // If 1 June is past the limit, so is the rest of June.
    const QDate next = QDate(month.year(), month.month(), 1).addMonths(1);
    return allowed(next);
}

} // namespace pelican
