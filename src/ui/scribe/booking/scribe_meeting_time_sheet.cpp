/*
 * Shows a sheet for picking a day and a start and end time within it. The choice lives in a
 * ScribeTimeSheetState: a tap on a day or a step button changes that state and then calls
 * refresh(), which redraws the chips, clocks and note from it. finish() is the one way out,
 * emitting done and closing the modal route with the two times as a list.
 * showScribeMeetingTimeSheet() opens the sheet and turns the route's value back into a time
 * through fromRouteValue().
 */
#include "ui/scribe/booking/scribe_meeting_time_sheet.h"

#include "core/clock.h"
#include "ui/kit/overlays/modal_route.h"
#include "ui/kit/paint/paint_context.h"
#include "ui/kit/scopes/mobile_typography_scope.h"
#include "ui/scribe/common/scribe_glyphs.h"
#include "ui/scribe/common/scribe_label.h"
#include "ui/scribe/common/scribe_palette.h"
#include "ui/scribe/common/scribe_touch.h"
#include "ui/scribe/recording/scribe_recording_panel.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace pelican {
// `today` comes from the caller, so the sheet itself never reads the clock. The chips are built
// once, one for each day the state offers at this point; later taps only restyle them.
ScribeMeetingTimeSheet::ScribeMeetingTimeSheet(
    const std::optional<QDateTime>& start, const std::optional<QDateTime>& end, QDate today, QWidget* parent)
    : QWidget(parent)
    , m_state(start, end, today)
{
    setObjectName(u"scribeTimeSheet"_s);
    // A QWidget subclass paints a style sheet background only with this attribute; without it the
    // white fill and the rounded top corners would be missing.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(u"#scribeTimeSheet{background:white;border-top-left-radius:22px;border-top-right-radius:22px}"_s);
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(20, 14, 20, 20);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    m_cancel = new ScribeFormTap(scribeLabel(u"取消"_s, 15, 400, ScribePalette::bodyText(), this), [this] { finish(false); });
    m_cancel->setAccessibleName(u"取消"_s);
    m_confirm = new ScribeFormTap(scribeLabel(u"确定"_s, 15, 600, ScribePalette::accent(), this), [this] { finish(true); });
    m_confirm->setAccessibleName(u"确定"_s);
    header->addWidget(m_cancel);
    header->addStretch(1);
    header->addWidget(scribeLabel(u"会议时间"_s, 16, 600, ScribePalette::darkText(), this));
    header->addStretch(1);
    header->addWidget(m_confirm);
    column->addLayout(header);

    auto section = [&](const QString& title, bool wide) {
        column->addSpacing(wide ? 22 : 14);
        column->addWidget(scribeLabel(title, 13, 600, ScribePalette::bodyText(), this));
        column->addSpacing(10);
    };
    section(u"会议日期"_s, false);
    auto* days = new QHBoxLayout;
    days->setSpacing(6);
    for (int i = 0; i < m_state.days().size(); ++i) {
        auto* chip = new QWidget;
        auto* chipColumn = new QVBoxLayout(chip);
        chipColumn->setContentsMargins(4, 6, 4, 6);
        chipColumn->setSpacing(2);
        QLabel* day = scribeLabel(m_state.dayLabel(i), 13, 600, ScribePalette::darkText(), this);
        QLabel* weekday = scribeLabel(m_state.weekdayLabel(i), 11, 400, ScribePalette::mutedText(), this);
        chipColumn->addWidget(day, 0, Qt::AlignHCenter);
        chipColumn->addWidget(weekday, 0, Qt::AlignHCenter);
        // `i` is captured by value, because the handler runs long after the loop has ended. The
        // state changes first and refresh() then reads it.
        auto* tap = new ScribeFormTap(chip, [this, i] {
            m_state.setDay(i);
            refresh();
        });
        tap->setAccessibleName(m_state.dayLabel(i) + u' ' + m_state.weekdayLabel(i));
        tap->setObjectName(u"scribe-time-day-%1"_s.arg(i));
        tap->setCheckable(true);
        m_days.append(tap);
        // The two labels go in as a pair, day before weekday, and refresh() relies on it: day 3
        // has its texts at indexes 6 and 7.
        m_dayTexts.append(day);
        m_dayTexts.append(weekday);
        days->addWidget(tap, 1);
    }
    column->addLayout(days);

    section(u"时间段（同一天内）"_s, true);
    auto* cards = new QHBoxLayout;
    // `which` is 0 for the start and 1 for the end, and `plus` is 0 for the minus button and 1 for
    // the plus button. m_clock and m_steps are indexed the same way throughout.
    for (int which = 0; which < 2; ++which) {
        const bool isEnd = which == 1;
        const QString name = isEnd ? u"结束"_s : u"开始"_s;
        auto* card = new QFrame;
        card->setObjectName(u"scribeTimeCard"_s);
        card->setStyleSheet(u"#scribeTimeCard{background:#F6F5F3;border-radius:14px}"_s);
        auto* cardColumn = new QVBoxLayout(card);
        cardColumn->setContentsMargins(10, 10, 10, 10);
        cardColumn->addWidget(scribeLabel(name, 12, 400, ScribePalette::mutedText(), this), 0, Qt::AlignHCenter);
        auto* line = new QHBoxLayout;
        for (int plus = 0; plus < 2; ++plus) {
            auto* tap = new ScribeFormTap(new ScribeFormIcon(plus ? u"plus"_s : u"minus"_s, 18, ScribePalette::darkText()),
                [this, isEnd, plus] {
                    m_state.step(isEnd, plus ? ScribeTimeSheetState::kStep : -ScribeTimeSheetState::kStep);
                    refresh();
                });
            // The 30 minutes in the spoken name are fixed text and do not follow kStep, so the two
            // have to be changed together.
            tap->setAccessibleName(name + u"时间"_s + (plus ? u"加"_s : u"减"_s) + u"30分钟"_s);
            tap->setToolTip(tap->accessibleName());
            m_steps[which][plus] = tap;
        }
        m_clock[which] = scribeLabel({}, 20, 600, ScribePalette::darkText(), this);
        line->addWidget(m_steps[which][0]);
        line->addStretch(1);
        line->addWidget(m_clock[which]);
        line->addStretch(1);
        line->addWidget(m_steps[which][1]);
        cardColumn->addLayout(line);
        cards->addWidget(card, 1);
        if (!isEnd)
            cards->addWidget(scribeLabel(u"–"_s, 16, 400, ScribePalette::mutedText(), this));
    }
    column->addLayout(cards);
    column->addSpacing(14);
    m_note = scribeLabel({}, 12, 400, ScribePalette::mutedText(), this);
    m_note->setWordWrap(true);
    column->addWidget(m_note);
    column->addStretch(1);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(undoMobileTextScale(body));
    // The clocks and the note were created empty; this first call fills them and marks the chosen
    // day.
    refresh();
}

// Maps the flags to the indexes used when building: stepButton(true, false) is m_steps[1][0], the
// minus button of the end time.
ScribeFormTap* ScribeMeetingTimeSheet::stepButton(bool end, bool plus) const { return m_steps[end ? 1 : 0][plus ? 1 : 0]; }

QString ScribeMeetingTimeSheet::startText() const { return m_clock[0]->text(); }
QString ScribeMeetingTimeSheet::endText() const { return m_clock[1]->text(); }
QString ScribeMeetingTimeSheet::noteText() const { return m_note->text(); }

void ScribeMeetingTimeSheet::refresh()
{
    for (int i = 0; i < m_days.size(); ++i) {
        const bool chosen = i == m_state.day();
        m_days[i]->setChecked(chosen);
        m_days[i]->setStyleSheet(chosen ? u"background:#FF5E4D;border-radius:12px"_s : u"background:#F6F5F3;border-radius:12px"_s);
        for (int k = 0; k < 2; ++k) {
            // A chosen chip turns red, so both of its texts go white; otherwise the day (k 0) is
            // dark and the weekday (k 1) muted.
            setScribeLabelColor(m_dayTexts[i * 2 + k],
                chosen ? QColor(Qt::white) : (k == 0 ? ScribePalette::darkText() : ScribePalette::mutedText()));
        }
    }
    m_clock[0]->setText(ScribeTimeSheetState::clockText(m_state.start()));
    m_clock[1]->setText(ScribeTimeSheetState::clockText(m_state.end()));
    m_note->setText(m_state.noteText());
}

// Only the first call counts, so a tap followed by Escape cannot report twice. The result is read
// from the state only on confirm; a cancel sends an empty optional to both the signal and the
// route. The route is looked up after the signal, so a listener must not delete the sheet
// directly.
void ScribeMeetingTimeSheet::finish(bool confirmed)
{
    if (m_finished)
        return;
    m_finished = true;
    std::optional<ScribeMeetingTime> time;
    if (confirmed)
        time = m_state.result();
    Q_EMIT done(time);
    if (ModalRoute* route = ModalRoute::of(this))
        route->close(time ? std::optional<QVariant>(QVariantList { time->start, time->end }) : std::nullopt);
}

// Reads back the list that finish() puts in the route. No value, a value that is not a list of
// exactly two entries, or an entry that is not a valid date all give an empty result, which
// callers handle like a cancel.
std::optional<ScribeMeetingTime> ScribeMeetingTimeSheet::fromRouteValue(const std::optional<QVariant>& value)
{
    if (!value)
        return std::nullopt;
    const QVariantList pair = value->toList();
    if (pair.size() != 2 || !pair[0].toDateTime().isValid() || !pair[1].toDateTime().isValid())
        return std::nullopt;
    return ScribeMeetingTime { pair[0].toDateTime(), pair[1].toDateTime() };
}

void ScribeMeetingTimeSheet::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        finish(false);
        return;
    }
    // The modifiers must be exactly Ctrl, so a plain Return does not confirm and goes to the base
    // class.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::ControlModifier) {
        finish(true);
        return;
    }
    QWidget::keyPressEvent(event);
}

// Waits until the layer is closed and returns the picked time, or nothing when it was dismissed.
// `start` and `end` are taken by value, so the coroutine has its own copies.
Task<std::optional<ScribeMeetingTime>> showScribeMeetingTimeSheet(
    QWidget* context, bool desktop, std::optional<QDateTime> start, std::optional<QDateTime> end)
{
    auto* sheet = new ScribeMeetingTimeSheet(start, end, clock().nowLocal().date());
    ScribeChoiceLayerOptions options;
    options.maxWidth = 460;
    options.maxHeight = 560;
    // The sheet paints its own white background; a filled layer behind it would show at the
    // rounded corners.
    options.background = Qt::transparent;
    // The value is ordered alpha, red, green, blue: alpha 0x66 is 102 of 255, a 40 percent dark
    // tint over the page.
    options.barrier = QColor::fromRgba(0x6614100C);
    auto showing = showScribeChoiceLayer(context, desktop, sheet, options);
    const std::optional<QVariant> value = co_await std::move(showing);
    co_return ScribeMeetingTimeSheet::fromRouteValue(value);
}

} // namespace pelican
