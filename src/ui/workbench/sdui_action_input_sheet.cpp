/*
 * Builds a modal sheet from an action's JSON description, with a header, a block per form input
 * and two buttons, and returns what the user entered. Edits go into the form by input name, and a
 * list of closures then brings the counters, chips and error lines in line with it. Submitting
 * validates the form, writes the collected values into a slot shared with the waiting coroutine
 * and closes the route; dismissing leaves the slot empty. Staff are chosen in a separate coroutine
 * that the sheet may not outlive, so it checks its guarded pointer after each wait. The action
 * must carry a sheet, as the constructor dereferences it.
 */
#include "ui/workbench/sdui_action_input_sheet.h"

#include "core/json_object.h"
#include "core/spawn.h"
#include "model/workbench/sdui_style.h"
#include "protocol/workbench/sdui_values.h"
#include "state/workbench/sdui_host.h"
#include "state/workbench/sdui_sheet_date.h"
#include "state/workbench/sdui_staff_picker.h"
#include "ui/kit/overlays/modal_route.h"
#include "ui/kit/style/theme.h"
#include "ui/workbench/sdui_directory_picker.h"
#include "ui/workbench/sdui_feedback.h"
#include "ui/workbench/sdui_glyph.h"
#include "ui/workbench/sdui_sheet_button.h"
#include "ui/workbench/sdui_sheet_date_control.h"
#include "ui/workbench/sdui_staff_picker_dialog.h"
#include "ui/workbench/workbench_tokens.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QTextCursor>
#include <QVBoxLayout>

namespace pelican {

using namespace Qt::StringLiterals;

namespace {

using SduiSheetControl = SduiActionInputForm::Control;

void sduiSetLabelColour(QLabel* label, const QColor& color)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

// Replaces the field's whole style sheet, so calling it again with another `accent` leaves nothing
// of the earlier border. Colours are written with their alpha.
void sduiStyleField(QWidget* field, const SduiPalette& palette, bool accent)
{
    field->setStyleSheet(u"background: %1; border: 1px solid %2; border-radius: 12px; padding: 6px 10px; color: %3;"_s
                             .arg(palette.paper.name(QColor::HexArgb),
                                 (accent ? palette.primary : palette.line.darker(160)).name(QColor::HexArgb),
                                 palette.ink.name(QColor::HexArgb)));
}

// Enter in a one-line field submits the sheet.
class SduiSheetLineEdit final : public QLineEdit {
public:
    SduiSheetLineEdit(std::function<void()> onEnter, QWidget* parent)
        : QLineEdit(parent)
        , m_onEnter(std::move(onEnter))
    {
    }

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        // Covers the main and the keypad Enter. The callback may close the sheet, so the handler
        // returns at once and touches nothing of the field afterwards. With no callback the key
        // acts as in a plain line edit.
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && m_onEnter) {
            m_onEnter();
            return;
        }
        QLineEdit::keyPressEvent(event);
    }

private:
    std::function<void()> m_onEnter;
};

// Lets the user choose staff for one input and writes the choice into the form. The parameters are
// taken by value because the coroutine's frame must keep them across the waits, where a reference
// to the caller's input could dangle. The pointers are guarded, as the sheet can be closed while a
// picker is open.
Task<> sduiPickStaffFor(QPointer<SduiActionInputSheet> sheet, QPointer<SduiHost> host, SduiActionInput input, bool desktop)
{
    if (!sheet || !host)
        co_return;
    // Used only up to the first wait. Later steps ask the sheet for its form again, after checking
    // that the sheet still exists.
    SduiActionInputForm& form = sheet->form();
    const auto picker = host->staffPicker();
    if (!picker) {
        const auto entry = co_await showSduiDirectoryPicker(sheet, host->client(), desktop, u"staff"_s);
        if (!entry || !sheet)
            co_return;
        // This picker gives one entry per run, so a multiple input adds it to those already
        // chosen, while a single input replaces its value.
        if (input.multiple)
            sheet->form().addStaff(input.name, *entry);
        else
            sheet->form().setStaff(input.name, *entry);
        sheet->refresh();
        co_return;
    }
    const auto chosen = co_await showSduiStaffPicker(
        sheet, desktop, input.multiple, *picker, form.staffSelection(input.name), input.label);
    // No answer leaves the form as it was. An empty list is an answer: it clears the input below.
    if (!chosen || !sheet)
        co_return;
    // Here the answer is the complete selection, so it replaces the list rather than adding to it.
    // A single input takes the first entry.
    if (input.multiple) {
        sheet->form().setStaffList(input.name, *chosen);
    } else if (chosen->empty()) {
        sheet->form().setStaff(input.name, std::nullopt);
    } else {
        sheet->form().setStaff(input.name, chosen->front());
    }
    sheet->refresh();
}

} // namespace

// The form is built from `m_action`, since `action` has been moved from by then; `m_action` must
// therefore stay declared before `m_form`. The widgets are then created from top to bottom, and
// the final refresh fills in whatever depends on the form.
SduiActionInputSheet::SduiActionInputSheet(SduiAction action, QPointer<SduiHost> host, QString label, bool desktop,
    std::shared_ptr<std::optional<Json>> result, QWidget* parent)
    : QWidget(parent)
    , m_action(std::move(action))
    , m_host(std::move(host))
    , m_label(std::move(label))
    , m_desktop(desktop)
    , m_result(std::move(result))
    , m_form(m_action)
{
    setObjectName(u"sdui-input-sheet"_s);
    const auto& t = workbenchTokens();
    const SduiPalette& palette = sduiPaletteOf(this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Neither the viewport nor the content fills its background, so the rounded ground from
    // `paintEvent` shows through.
    scroll->viewport()->setAutoFillBackground(false);
    auto* inner = new QWidget;
    inner->setAutoFillBackground(false);
    // Installing the layout on `inner` makes that its parent widget, which `addHeader` and
    // `addInput` ask the column for when they create children.
    auto* column = new QVBoxLayout(inner);
    column->setContentsMargins(int(t.pad), m_desktop ? int(t.pad) : 10, int(t.pad), int(t.pad));
    column->setSpacing(14);
    // The helper may return null, in which case the column starts with the header.
    if (QWidget* grabber = sduiChoiceGrabber(QColor::fromRgbF(palette.ink.redF(), palette.ink.greenF(), palette.ink.blueF(), 0.16), m_desktop, inner))
        column->addWidget(grabber);
    addHeader(column);
    for (const auto& input : m_form.inputs())
        addInput(column, input);

    const QString tone = sduiStringField(*m_action.sheet, "submit_tone").value_or(QString());
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    SduiSheetButton::Look cancelLook;
    cancelLook.ground = palette.paper;
    cancelLook.text = palette.ink;
    cancelLook.border = palette.line.darker(150);
    cancelLook.height = t.buttonHeight;
    cancelLook.weight = 500;
    auto* cancel = new SduiSheetButton(sduiStringField(*m_action.sheet, "cancel_label").value_or(u"取消"_s), cancelLook, inner);
    cancel->setObjectName(u"sdui-input-cancel"_s);
    // Dismissing writes nothing to the result slot, so the caller gets no values. Outside a modal
    // route the press does nothing.
    connect(cancel, &QAbstractButton::clicked, this, [this] {
        if (auto* route = ModalRoute::of(this))
            route->dismiss();
    });
    SduiSheetButton::Look submitLook;
    submitLook.ground = tone == u"danger"_s ? palette.danger : palette.primary;
    // Only the danger tone is a flat colour; a missing or different tone gets the gradient's
    // second colour.
    if (tone != u"danger"_s)
        submitLook.groundEnd = palette.primaryDeep;
    submitLook.text = Qt::white;
    submitLook.height = t.buttonHeight;
    m_submit = new SduiSheetButton(sduiStringField(*m_action.sheet, "submit_label").value_or(u"提交"_s), submitLook, inner);
    m_submit->setObjectName(u"sdui-input-submit"_s);
    connect(m_submit, &QAbstractButton::clicked, this, &SduiActionInputSheet::submit);
    // The stretches share the width 1 to 2 where the buttons' own sizes permit: of 312 px, 12 go
    // to the gap, 100 to cancel and 200 to submit.
    buttons->addWidget(cancel, 1);
    buttons->addWidget(m_submit, 2);
    column->addSpacing(4);
    column->addLayout(buttons);
    // Takes up spare height, so short sheets keep their blocks at the top instead of spreading
    // them.
    column->addStretch(1);
    sduiSetScrollContent(scroll, inner);
    outer->addWidget(scroll);
    // Staff rows, chips, counters and error lines are created empty, and this first run gives them
    // their content and hides the error lines without a message.
    refresh();
}

// Adds the title row and then one of two forms of explanation: a recap card with the note as plain
// text above it, or, without a recap, the note in a toned box. With neither, the title row stands
// alone.
void SduiActionInputSheet::addHeader(QVBoxLayout* column)
{
    const auto& t = workbenchTokens();
    const SduiPalette& palette = sduiPaletteOf(this);
    QWidget* parent = column->parentWidget();
    const Json& sheet = *m_action.sheet;
    auto* head = new QHBoxLayout;
    auto* title = sduiLabel(sduiStringField(sheet, "title").value_or(m_label), palette.ink, t.sheetTitleSize, 700, parent);
    title->setObjectName(u"sdui-input-title"_s);
    title->setWordWrap(true);
    head->addWidget(title, 1);
    auto* close = new SduiSheetButton(u"取消"_s, SduiSheetButton::textLook(palette.subtle), parent);
    close->setObjectName(u"sdui-input-close"_s);
    // Takes no focus, so Tab passes it by and a click leaves the focus where it was.
    close->setFocusPolicy(Qt::NoFocus);
    connect(close, &QAbstractButton::clicked, this, [this] {
        if (auto* route = ModalRoute::of(this))
            route->dismiss();
    });
    head->addWidget(close, 0, Qt::AlignTop);
    column->addLayout(head);

    // The action's confirm text stands in when the sheet has no note of its own.
    const QString note = sduiStringField(sheet, "note").value_or(m_action.confirm.value_or(QString()));
    const Json& recap = sduiMember(sheet, "recap");
    // An empty object counts as no recap, which avoids a blank card.
    if (recap.is_object() && !recap.empty()) {
        if (!note.isEmpty()) {
            auto* plain = sduiLabel(note, palette.subtle, t.bodySize, 400, parent);
            plain->setWordWrap(true);
            column->addWidget(plain);
        }
        auto* card = new QWidget(parent);
        card->setObjectName(u"sdui-sheet-recap"_s);
        card->setAutoFillBackground(true);
        QPalette ground = card->palette();
        ground.setColor(QPalette::Window, palette.paper);
        card->setPalette(ground);
        auto* lines = new QVBoxLayout(card);
        lines->setContentsMargins(14, 12, 14, 12);
        auto* first = new QHBoxLayout;
        // The title label is added even when its text is empty, because its stretch pushes the
        // code to the right edge.
        first->addWidget(sduiLabel(sduiStringField(recap, "title").value_or(QString()), palette.muted, t.captionSize, 400, card), 1);
        if (const auto code = sduiStringField(recap, "code"); code && !code->isEmpty())
            first->addWidget(sduiLabel(*code, palette.subtle, t.captionSize, 400, card));
        lines->addLayout(first);
        if (const auto amount = sduiStringField(recap, "amount"); amount && !amount->isEmpty())
            lines->addWidget(sduiLabel(*amount, palette.ink, 24, 700, card));
        // Entries are turned into text one by one, so they need not be JSON strings.
        for (const Json& line : sduiAsList(sduiMember(recap, "lines"))) {
            auto* text = sduiLabel(sduiStringify(line), palette.body, t.bodySize, 400, card);
            text->setWordWrap(true);
            lines->addWidget(text);
        }
        column->addWidget(card);
    } else if (!note.isEmpty()) {
        // Follows the same field as the submit button, so a red button comes with a danger note. A
        // missing tone compares unequal and gives the warning colours.
        const bool danger = sduiStringField(sheet, "submit_tone") == u"danger"_s;
        const SduiToneColors tone = sduiTone(Json(danger ? "danger" : "warning"), palette);
        auto* box = new QWidget(parent);
        box->setObjectName(u"sdui-input-note"_s);
        // The selector limits the border to the box; without it the labels inside would inherit
        // the rule and draw borders too.
        box->setStyleSheet(u"#sdui-input-note { background: %1; border: 1px solid %2; border-radius: 12px; }"_s.arg(
            tone.background.name(QColor::HexArgb), tone.border.name(QColor::HexArgb)));
        auto* row = new QHBoxLayout(box);
        row->setContentsMargins(12, 10, 12, 10);
        auto* mark = sduiLabel(u"!"_s, tone.foreground, 15, 700, box);
        row->addWidget(mark, 0, Qt::AlignTop);
        auto* text = sduiLabel(note, palette.body, t.bodySize, 400, box);
        text->setWordWrap(true);
        row->addWidget(text, 1);
        column->addWidget(box);
    }
}

// Builds one input's block in display order: caption, control, help and error line. The controls
// write to the form by `name`, copied into the lambdas because they outlast this call. A control
// whose look depends on the form also adds a closure to `m_refreshers`, so a new kind of control
// needs both directions.
void SduiActionInputSheet::addInput(QVBoxLayout* column, const SduiActionInput& input)
{
    const auto& t = workbenchTokens();
    const SduiPalette& palette = sduiPaletteOf(this);
    QWidget* parent = column->parentWidget();
    const QString name = input.name;
    const SduiSheetControl control = SduiActionInputForm::controlOf(input);
    auto* block = new QWidget(parent);
    block->setObjectName(u"sdui-input-"_s + name);
    auto* layout = new QVBoxLayout(block);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    // A text area has no caption: its label appears in the default placeholder and, for a required
    // input, in the line below the field.
    if (control != SduiSheetControl::TextArea) {
        auto* caption = new QHBoxLayout;
        caption->setSpacing(6);
        caption->addWidget(sduiLabel(input.label + (input.required ? u" *"_s : QString()), palette.body, t.captionSize, 600, block));
        if (!input.required) {
            auto* badge = sduiLabel(u"可不选"_s, palette.muted, 11, 400, block);
            badge->setObjectName(u"sdui-input-optional"_s);
            caption->addWidget(badge);
        }
        caption->addStretch(1);
        layout->addLayout(caption);
    }
    QPointer<SduiActionInputSheet> self(this);
    switch (control) {
    case SduiSheetControl::Text:
    case SduiSheetControl::Number: {
        // Enter arrives through a plain function rather than a connection, so no receiver ends it
        // with the sheet; the guarded pointer does that check.
        auto* field = new SduiSheetLineEdit([self] { if (self) self->submit(); }, block);
        field->setObjectName(u"sdui-action-"_s + name);
        field->setPlaceholderText(input.placeholder.value_or(QString()));
        field->setMinimumHeight(int(t.fieldHeight));
        field->setFont(theme().font(t.bodySize));
        sduiStyleField(field, palette, false);
        // Text and number inputs share this path: the characters go to the form as typed, with no
        // numeric filter on the widget. The refresh then updates the error lines while the user
        // types.
        connect(field, &QLineEdit::textChanged, this, [this, name](const QString& text) {
            m_form.setText(name, text);
            refresh();
        });
        layout->addWidget(field);
        break;
    }
    case SduiSheetControl::TextArea: {
        if (!input.suggestions.isEmpty()) {
            layout->addWidget(sduiLabel(u"常见理由"_s, palette.muted, t.smallSize, 400, block));
            auto* chips = new QHBoxLayout;
            chips->setSpacing(8);
            int i = 0;
            for (const QString& suggestion : input.suggestions) {
                SduiSheetButton::Look look;
                look.ground = palette.paper;
                look.text = palette.body;
                look.border = palette.line.darker(150);
                look.height = t.chipHeight;
                look.radius = t.chipHeight / 2;
                look.textSize = 13;
                look.weight = 400;
                auto* chip = new SduiSheetButton(suggestion, look, block);
                // The running index keeps the object names distinct even if two suggestions have
                // the same text.
                chip->setObjectName(u"sdui-suggestion-"_s + name + u'-' + QString::number(i++));
                chips->addWidget(chip);
                // The editor is created after the chips, so it is looked up by name at the click.
                // Setting the text replaces what was typed and fires `textChanged`, which updates
                // the form and the counter. It also puts the cursor at the start, hence the move
                // to the end for further typing.
                connect(chip, &QAbstractButton::clicked, this, [block, name, suggestion] {
                    if (auto* edit = block->findChild<QPlainTextEdit*>(u"sdui-action-"_s + name)) {
                        edit->setPlainText(suggestion);
                        QTextCursor cursor = edit->textCursor();
                        cursor.movePosition(QTextCursor::End);
                        edit->setTextCursor(cursor);
                        edit->setFocus();
                    }
                });
            }
            chips->addStretch(1);
            layout->addLayout(chips);
        }
        auto* edit = new QPlainTextEdit(block);
        edit->setObjectName(u"sdui-action-"_s + name);
        // Tab moves on to the next control instead of inserting a tab character.
        edit->setTabChangesFocus(true);
        edit->setPlaceholderText(input.placeholder.value_or(u"请输入"_s + input.label));
        edit->setFont(theme().font(t.bodySize));
        // Measured after the font is set, as the limits depend on it. The field holds between two
        // and six lines plus 20 px: a line spacing of 20 gives 60 to 140 px.
        const int line = edit->fontMetrics().lineSpacing();
        edit->setMinimumHeight(line * 2 + 20);
        edit->setMaximumHeight(line * 6 + 20);
        sduiStyleField(edit, palette, false);
        connect(edit, &QPlainTextEdit::textChanged, this, [this, name, edit] {
            m_form.setText(name, edit->toPlainText());
            refresh();
        });
        layout->addWidget(edit);
        auto* foot = new QHBoxLayout;
        foot->addWidget(sduiLabel(input.required ? input.label + u"必填"_s : u"选填"_s, palette.muted, t.smallSize, 400, block), 1);
        auto* counter = sduiLabel(QString(), palette.muted, t.smallSize, 400, block);
        counter->setObjectName(u"sdui-counter-"_s + name);
        foot->addWidget(counter);
        layout->addLayout(foot);
        // Restyles the editor, accented while it has focus or text, and turns the counter red past
        // the limit. The palette is held by address, so the object behind `sduiPaletteOf` has to
        // live as long as the sheet.
        m_refreshers.push_back([this, name, edit, counter, palette = &palette] {
            sduiStyleField(edit, *palette, edit->hasFocus() || !edit->toPlainText().isEmpty());
            counter->setText(m_form.counterText(name));
            sduiSetLabelColour(counter, m_form.isOverLimit(name) ? palette->danger : palette->muted);
        });
        break;
    }
    case SduiSheetControl::Select: {
        auto* combo = new QComboBox(block);
        combo->setObjectName(u"sdui-action-"_s + name);
        combo->setMinimumHeight(int(t.fieldHeight));
        combo->setPlaceholderText(input.placeholder.value_or(u"请选择"_s));
        // The label is what the user sees; the option's value travels along as a string in the
        // item data. `value` is dereferenced, so an option must have one.
        for (const auto& option : input.options)
            combo->addItem(option.label, sduiStringify(*option.value));
        // Starts with nothing selected, so the placeholder shows and no option looks chosen before
        // the user has picked one.
        combo->setCurrentIndex(-1);
        // `activated` fires for the user's picks and not for index changes made in code, so the
        // reset above does not reach the form.
        connect(combo, &QComboBox::activated, this, [this, name, combo](int index) {
            m_form.choose(name, combo->itemData(index).toString());
        });
        layout->addWidget(combo);
        break;
    }
    case SduiSheetControl::Date: {
        // The control reports through the callback. It can send an empty optional, which is passed
        // on to the form as it is.
        auto* date = new SduiSheetDateControl(m_form.value(name), !input.required, input.max == u"today"_s,
            [this, name](std::optional<QString> value) {
                m_form.setDate(name, std::move(value));
                refresh();
            },
            palette, block);
        date->setObjectName(u"sdui-action-"_s + name);
        layout->addWidget(date);
        break;
    }
    case SduiSheetControl::Staff: {
        SduiSheetButton::Look look;
        look.ground = palette.paper;
        look.text = palette.ink;
        look.border = palette.line.darker(160);
        look.height = t.fieldHeight;
        look.radius = t.fieldRadius;
        look.textSize = t.bodySize;
        look.weight = 400;
        auto* row = new SduiSheetButton(QString(), look, block);
        row->setObjectName(u"sdui-action-"_s + name);
        connect(row, &QAbstractButton::clicked, this, [this, name] { pickStaff(name); });
        layout->addWidget(row);
        // Shows the chosen person's label in ink, or the placeholder in the hint colour while
        // there is no value. The look is copied, changed and set again, so its other settings
        // survive.
        m_refreshers.push_back([this, name, row, input, palette = &palette] {
            const auto id = m_form.value(name);
            row->setText(id ? m_form.staffLabel(name, *id) : input.placeholder.value_or(u"选择人员"_s));
            auto look = row->look();
            look.text = id ? palette->ink : palette->hint;
            row->setLook(look);
        });
        break;
    }
    case SduiSheetControl::StaffMultiple: {
        auto* chipsBox = new QWidget(block);
        chipsBox->setObjectName(u"sdui-staff-chips-"_s + name);
        auto* chips = new QHBoxLayout(chipsBox);
        chips->setContentsMargins(0, 0, 0, 0);
        chips->setSpacing(6);
        layout->addWidget(chipsBox);
        // Rebuilds the whole row on each refresh instead of comparing lists: a chip per id in the
        // form's order, then the add button, then the stretch that keeps them to the left.
        m_refreshers.push_back([this, name, chipsBox, chips, palette = &palette] {
            // A taken item belongs to the caller, hence the delete. Its widget goes through
            // `deleteLater`, because the refresh can come from the click of the very chip being
            // removed, and destroying a sender inside its own signal would crash. The stretch has
            // no widget.
            while (QLayoutItem* item = chips->takeAt(0)) {
                if (QWidget* w = item->widget())
                    w->deleteLater();
                delete item;
            }
            for (const QString& id : m_form.ids(name)) {
                SduiSheetButton::Look look;
                look.ground = palette->primarySoft;
                look.text = palette->primaryDeep;
                look.height = workbenchTokens().chipHeight;
                look.radius = look.height / 2;
                look.textSize = 13;
                look.weight = 500;
                auto* chip = new SduiSheetButton(m_form.staffLabel(name, id) + u"  ×"_s, look, chipsBox);
                chip->setObjectName(u"sdui-staff-chip-"_s + name + u'-' + id);
                chip->setToolTip(u"移除"_s);
                // The id is copied, since the list it comes from changes with the removal. The
                // refresh then replaces this chip along with the others.
                connect(chip, &QAbstractButton::clicked, this, [this, name, id] {
                    m_form.removeStaff(name, id);
                    refresh();
                });
                chips->addWidget(chip);
            }
            SduiSheetButton::Look add;
            add.ground = Qt::transparent;
            add.text = palette->primaryDeep;
            add.height = workbenchTokens().chipHeight;
            add.textSize = 13;
            // Part of the rebuilt row, so the button and its connection are made anew on each
            // refresh.
            auto* addButton = new SduiSheetButton(u"+ 加人"_s, add, chipsBox);
            addButton->setObjectName(u"sdui-action-"_s + name);
            connect(addButton, &QAbstractButton::clicked, this, [this, name] { pickStaff(name); });
            chips->addWidget(addButton);
            chips->addStretch(1);
        });
        break;
    }
    }
    if (input.help && !input.help->isEmpty()) {
        auto* help = sduiLabel(*input.help, palette.subtle, t.smallSize, 400, block);
        help->setWordWrap(true);
        layout->addWidget(help);
    }
    auto* error = sduiLabel(QString(), palette.danger, t.smallSize, 400, block);
    error->setObjectName(u"sdui-error-"_s + name);
    layout->addWidget(error);
    // A hidden label takes no room in the layout, so the block grows by the error line only while
    // the form reports a message for this input.
    m_refreshers.push_back([this, name, error] {
        const auto message = m_form.error(name);
        error->setText(message.value_or(QString()));
        error->setVisible(message.has_value());
    });
    column->addWidget(block);
}

// Runs the closures in the order they were added. A closure must not add to the list, which would
// invalidate the loop, nor edit a field's text, whose change signal would call this again.
void SduiActionInputSheet::refresh()
{
    for (const auto& refresher : m_refreshers)
        refresher();
}

// Reached from the submit button and from Enter in a one-line field. The refresh comes before the
// early return, so a failed validation shows its messages while the sheet stays open.
void SduiActionInputSheet::submit()
{
    const bool ok = m_form.validate();
    refresh();
    if (!ok)
        return;
    *m_result = m_form.collect();
    // Closed after the result is written, because the waiting coroutine reads the slot once the
    // route has answered.
    if (auto* route = ModalRoute::of(this))
        route->close(QVariant(true));
}

// Looks the input up by name and passes a copy to the coroutine; the first match wins and an
// unknown name does nothing. The coroutine is spawned, not awaited, so the click handler returns
// at once.
void SduiActionInputSheet::pickStaff(const QString& name)
{
    for (const auto& input : m_form.inputs()) {
        if (input.name == name) {
            spawn(sduiPickStaffFor(this, m_host, input, m_desktop));
            return;
        }
    }
}

// A fixed preference from the tokens, independent of the number of inputs; longer content scrolls.
QSize SduiActionInputSheet::sizeHint() const
{
    const auto& t = workbenchTokens();
    return QSize(int(t.inputWidth), int(t.choiceDefaultMaxHeight));
}

void SduiActionInputSheet::paintEvent(QPaintEvent*)
{
    const auto& t = workbenchTokens();
    sduiPaintRoundedGround(this, sduiPaletteOf(this).bg, m_desktop ? t.dialogRadius : t.sheetRadius);
}

// Shows the sheet and waits for its route. Gives the collected values after a valid submit, and
// nothing when the sheet is dismissed.
Task<std::optional<Json>> showSduiActionInputSheet(
    QWidget* context, SduiAction action, QPointer<SduiHost> host, QString label)
{
    const auto& t = workbenchTokens();
    // A host that is already gone gives the non-desktop layout.
    const bool desktop = host && host->desktopLayout();
    // Owned jointly by the sheet and this coroutine, so the values can still be read once the
    // sheet has been destroyed.
    auto result = std::make_shared<std::optional<Json>>();
    auto* sheet = new SduiActionInputSheet(std::move(action), host, std::move(label), desktop, result);
    SduiChoiceLayerOptions options;
    options.barrier = t.sheetBarrier;
    options.desktopWidth = t.inputWidth;
    const auto answer = co_await showSduiChoiceLayer(context, sheet, desktop, options);
    // Both are needed: an answer from the route and a filled slot. A route closed with an answer
    // but without a submit still returns nothing.
    if (!answer || !*result)
        co_return std::nullopt;
    co_return std::move(**result);
}

} // namespace pelican
