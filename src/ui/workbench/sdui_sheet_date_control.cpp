/*
 * Lets the user choose or clear a day, kept as optional text in m_value. The view is not updated
 * in place: each change of value, month or open state alters the members and then calls rebuild(),
 * which replaces the whole body. The rules on what may be picked, cleared or paged to come from a
 * SduiSheetDate built afresh from the current members. Picking and clearing report through
 * m_onChanged, whereas setValue() changes the display silently.
 */
#include "ui/workbench/sdui_sheet_date_control.h"

#include "state/workbench/sdui_sheet_date.h"
#include "ui/workbench/sdui_feedback.h"
#include "ui/workbench/sdui_glyph.h"
#include "ui/workbench/sdui_sheet_button.h"
#include "ui/workbench/workbench_tokens.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace pelican {

using namespace Qt::StringLiterals;

namespace {

// Shared by the quick choices and the calendar cells; the calendar then takes off the border and
// the ground of unchosen days.
SduiSheetButton::Look dateLook(const SduiPalette& palette, bool chosen, qreal height, qreal radius)
{
    SduiSheetButton::Look look;
    look.ground = chosen ? palette.primary : palette.paper;
    look.text = chosen ? QColor(Qt::white) : palette.ink;
    look.border = chosen ? std::nullopt : std::optional<QColor>(palette.line);
    look.height = height;
    look.radius = radius;
    look.textSize = 13;
    look.weight = chosen ? 700 : 400;
    return look;
}

} // namespace

// Only the palette's address is kept, so the palette must outlive the control.
SduiSheetDateControl::SduiSheetDateControl(std::optional<QString> value, bool allowClear, bool noFuture,
    OnChanged onChanged, const SduiPalette& palette, QWidget* parent)
    : QWidget(parent)
    , m_value(std::move(value))
    , m_allowClear(allowClear)
    , m_noFuture(noFuture)
    , m_onChanged(std::move(onChanged))
    , m_palette(&palette)
{
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    rebuild();
}

// The calendar stays open or closed, and on the month it was showing, whatever the new value is.
void SduiSheetDateControl::setValue(std::optional<QString> value)
{
    m_value = std::move(value);
    rebuild();
}

void SduiSheetDateControl::pick(const QDate& day)
{
    const SduiSheetDate rules(m_value, m_allowClear, m_noFuture);
    // Quick choices stay enabled even for a day that is not allowed, so the check here is what
    // stops them.
    if (!rules.allowed(day))
        return;
    const QString text = SduiSheetDate::valueOf(day);
    // The value is stored before the callback and the body rebuilt after it, so if the callback
    // calls setValue(), the last rebuild shows that newer value.
    m_value = text;
    if (m_onChanged)
        m_onChanged(text);
    rebuild();
}

void SduiSheetDateControl::rebuild()
{
    // A rebuild usually runs inside the clicked signal of a button in the old body, so deleting
    // that body at once would destroy the sender during its own signal. Hiding it first takes it
    // out of the layout until the event loop deletes it.
    if (m_body) {
        m_body->hide();
        m_body->deleteLater();
    }
    const auto& t = workbenchTokens();
    const SduiPalette& palette = *m_palette;
    const SduiSheetDate rules(m_value, m_allowClear, m_noFuture);
    m_body = new QWidget(this);
    auto* column = new QVBoxLayout(m_body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    auto* head = new QHBoxLayout;
    QLabel* header = rules.selected()
        ? sduiLabel(SduiSheetDate::headerText(*rules.selected()), palette.ink, t.dateHeaderSize, 700, m_body)
        : sduiLabel(u"选择日期"_s, palette.hint, t.dateHeaderSize, 700, m_body);
    header->setObjectName(u"sdui-date-header"_s);
    head->addWidget(header, 1);
    if (rules.canClear()) {
        auto* clear = new SduiGlyphButton(u"close"_s, palette.muted, 32, u"清除日期"_s, m_body);
        clear->setObjectName(u"sdui-date-clear"_s);
        connect(clear, &QAbstractButton::clicked, this, [this] {
            m_value.reset();
            if (m_onChanged)
                m_onChanged(std::nullopt);
            rebuild();
        });
        head->addWidget(clear);
    }
    auto* toggle = new SduiGlyphButton(u"calendar_month"_s, m_open ? palette.primary : palette.muted, 32,
        m_open ? u"收起月历"_s : u"展开月历"_s, m_body);
    toggle->setObjectName(u"sdui-date-toggle"_s);
    connect(toggle, &QAbstractButton::clicked, this, [this] {
        m_open = !m_open;
        // Opening picks the month anew from the current value, so earlier paging is forgotten.
        // m_month is first set here, which is enough because the calendar is only built while
        // m_open is true.
        if (m_open)
            m_month = SduiSheetDate(m_value, m_allowClear, m_noFuture).openingMonth();
        rebuild();
    });
    head->addWidget(toggle);
    column->addLayout(head);

    auto* quick = new QHBoxLayout;
    quick->setSpacing(8);
    for (const auto& choice : SduiSheetDate::quickChoices()) {
        auto* pill = new SduiSheetButton(choice.label, dateLook(palette, rules.isChosen(choice.day), t.datePillHeight, 15), m_body);
        pill->setObjectName(u"sdui-date-quick-"_s + choice.label);
        pill->setMinimumWidth(64);
        // The day is captured by value because choice is a reference that ends with the loop pass.
        connect(pill, &QAbstractButton::clicked, this, [this, day = choice.day] { pick(day); });
        quick->addWidget(pill);
    }
    quick->addStretch(1);
    column->addLayout(quick);
    if (m_open)
        column->addWidget(buildCalendar());
    m_column->addWidget(m_body);
    // A widget created under a visible parent starts hidden, so the new body is shown explicitly.
    m_body->show();
}

QWidget* SduiSheetDateControl::buildCalendar()
{
    const auto& t = workbenchTokens();
    const SduiPalette& palette = *m_palette;
    const SduiSheetDate rules(m_value, m_allowClear, m_noFuture);
    auto* calendar = new QWidget(m_body);
    calendar->setObjectName(u"sdui-date-calendar"_s);
    auto* column = new QVBoxLayout(calendar);
    column->setContentsMargins(0, 0, 0, 0);
    auto* head = new QHBoxLayout;
    auto* prev = new SduiGlyphButton(u"chevron_left"_s, palette.ink, 32, u"上个月"_s, calendar);
    prev->setObjectName(u"sdui-date-prev"_s);
    // Paging moves m_month only; the chosen day stays as it is and is marked again when its month
    // comes back.
    connect(prev, &QAbstractButton::clicked, this, [this] {
        m_month = m_month.addMonths(-1);
        rebuild();
    });
    auto* next = new SduiGlyphButton(u"chevron_right"_s, palette.ink, 32, u"下个月"_s, calendar);
    next->setObjectName(u"sdui-date-next"_s);
    // Going forward is limited by the rules, while the back button has no limit.
    next->setEnabled(rules.canGoToNextMonth(m_month));
    connect(next, &QAbstractButton::clicked, this, [this] {
        m_month = m_month.addMonths(1);
        rebuild();
    });
    auto* title = sduiLabel(QString::number(m_month.year()) + u"年"_s + QString::number(m_month.month()) + u"月"_s,
        palette.ink, t.bodySize, 600, calendar);
    title->setObjectName(u"sdui-date-month"_s);
    title->setAlignment(Qt::AlignCenter);
    head->addWidget(prev);
    head->addWidget(title, 1);
    head->addWidget(next);
    column->addLayout(head);

    auto* grid = new QGridLayout;
    grid->setSpacing(2);
    // The columns run from Monday to Sunday, so the blanks before the first day must be counted
    // from Monday too.
    const QStringList weekdays = { u"一"_s, u"二"_s, u"三"_s, u"四"_s, u"五"_s, u"六"_s, u"日"_s };
    for (int i = 0; i < 7; ++i) {
        auto* label = sduiLabel(weekdays[i], palette.muted, t.smallSize, 400, calendar);
        label->setAlignment(Qt::AlignCenter);
        grid->addWidget(label, 0, i);
    }
    const int blanks = SduiSheetDate::leadingBlanks(m_month);
    const int cellWidth = int(t.dateCellHeight * t.dateCellAspect);
    for (int day = 1; day <= m_month.daysInMonth(); ++day) {
        const QDate date(m_month.year(), m_month.month(), day);
        const bool chosen = rules.isChosen(date);
        auto look = dateLook(palette, chosen, t.dateCellHeight, t.dateCellHeight / 2);
        // Calendar cells have no outline, and only the chosen day keeps a filled ground.
        look.border.reset();
        if (!chosen)
            look.ground = Qt::transparent;
        const bool allowed = rules.allowed(date);
        if (!allowed) {
            look.text = palette.hint;
            look.text.setAlphaF(0.45);
        }
        auto* cell = new SduiSheetButton(QString::number(day), look, calendar);
        cell->setObjectName(u"sdui-date-cell-"_s + QString::number(day));
        cell->setFixedSize(cellWidth, int(t.dateCellHeight));
        cell->setEnabled(allowed);
        connect(cell, &QAbstractButton::clicked, this, [this, date] { pick(date); });
        // Row 0 holds the weekday names, so days start in row 1. With 2 blanks, day 1 has slot 2
        // and lands in row 1, column 2; day 6 has slot 7 and lands in row 2, column 0.
        const int slot = blanks + day - 1;
        grid->addWidget(cell, 1 + slot / 7, slot % 7, Qt::AlignCenter);
    }
    column->addLayout(grid);
    return calendar;
}

} // namespace pelican
