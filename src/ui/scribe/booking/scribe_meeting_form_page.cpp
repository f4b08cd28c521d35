/*
 * Lays out the form for booking or editing a meeting and keeps it in step with a
 * ScribeMeetingFormModel, which holds the values. Typing, the switch and the pickers write to the
 * model; its changed signal runs refresh(), which brings the widgets up to date and locks the
 * inputs while the model is busy. The time and people pickers are coroutines that may finish after
 * the form is gone, so they check a life token before writing. Cancel, Escape and the model's
 * finished signal leave through end(), which acts once.
 */
#include "ui/scribe/booking/scribe_meeting_form_page.h"

#include "core/spawn.h"
#include "scribe/scribe_client.h"
#include "ui/kit/controls/mobile_settings_switch.h"
#include "ui/kit/navigation/navigator.h"
#include "ui/kit/paint/paint_context.h"
#include "ui/kit/scopes/mobile_typography_scope.h"
#include "ui/scribe/booking/scribe_meeting_time_sheet.h"
#include "ui/scribe/booking/scribe_people_picker.h"
#include "ui/scribe/booking/scribe_voice_compose_view.h"
#include "ui/scribe/common/scribe_glyphs.h"
#include "ui/scribe/common/scribe_label.h"
#include "ui/scribe/common/scribe_palette.h"
#include "ui/scribe/common/scribe_touch.h"
#include "ui/scribe/recording/scribe_recording_panel.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace pelican {
namespace {

// The style is bound to the object name, so the white fill and the rounded corners stay on the
// card and do not cascade to the labels and inputs placed in it.
QFrame* formCard()
{
    auto* card = new QFrame;
    card->setObjectName(u"scribeFormCard"_s);
    card->setStyleSheet(u"#scribeFormCard{background:white;border-radius:14px}"_s);
    return card;
}

QFrame* formDivider()
{
    auto* line = new QFrame;
    line->setFixedHeight(1);
    line->setStyleSheet(u"background:#F0EFEC"_s);
    return line;
}

// `ref` only supplies the paint context for the font. The input is returned without a parent and
// gets one when its layout is installed in a widget.
QLineEdit* formInput(const QString& key, const QString& hint, QWidget* ref)
{
    auto* input = new QLineEdit;
    input->setObjectName(key);
    input->setPlaceholderText(hint);
    input->setFont(PaintContext::forWidget(ref).font(15));
    input->setFrame(false);
    input->setStyleSheet(u"QLineEdit{background:transparent;color:#1D2125}"_s);
    return input;
}

} // namespace

// The model reads `inputs.record` before `inputs` is moved into m_in. Members initialise in
// declaration order, so m_model has to stay declared ahead of m_in in the class.
ScribeMeetingForm::ScribeMeetingForm(ScribeClient& client, ScribeStaffDirectory& directory, Inputs inputs, QWidget* parent)
    : QWidget(parent)
    , m_model(std::make_unique<ScribeMeetingFormModel>(client, inputs.record))
    , m_directory(directory)
    , m_in(std::move(inputs))
{
    // Decides the heading, the bottom margin and which extra control exists: editing adds a second
    // save button at the end of the form, booking adds the voice panel. The other pointer stays
    // null.
    const bool editing = m_model->isEditing();
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, scribeCanvas(m_in.desktop, ScribePalette::recordingPage()));
    setPalette(pal);

    // Top bar.
    auto* top = new QWidget;
    auto* topRow = new QHBoxLayout(top);
    topRow->setContentsMargins(16, 10, 16, 10);
    m_cancel = new ScribeFormTap(scribeLabel(u"取消"_s, 15, 400, ScribePalette::bodyText(), this), [this] { end(std::nullopt); });
    m_cancel->setAccessibleName(u"取消"_s);
    topRow->addWidget(m_cancel);
    topRow->addStretch(1);
    topRow->addWidget(scribeLabel(editing ? u"编辑会议"_s : u"发起会议"_s, 17, 600, ScribePalette::darkText(), this));
    topRow->addStretch(1);
    m_saveText = scribeLabel(u"保存"_s, 15, 600, ScribePalette::accent(), this);
    // Created without an action; the refresh() that ends the constructor installs the save, and
    // later calls swap it as the model turns busy or idle.
    m_save = new ScribeFormTap(m_saveText, {});
    m_save->setAccessibleName(u"保存"_s);
    topRow->addWidget(m_save);

    // First card.
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    // The voice panel covers the lower part of the scroll area when booking, so 165 pixels stay
    // free there for the last card to scroll clear of it. Editing has no panel and needs only 24.
    column->setContentsMargins(16, 8, 16, editing ? 24 : 165);
    column->setSpacing(12);
    QFrame* card = formCard();
    auto* rows = new QVBoxLayout(card);
    rows->setContentsMargins(16, 4, 16, 4);
    rows->setSpacing(0);
    auto* titleBox = new QVBoxLayout;
    titleBox->setContentsMargins(0, 12, 0, 12);
    titleBox->addWidget(scribeLabel(u"会议主题"_s, 14, 600, ScribePalette::darkText(), this));
    m_title = formInput(u"scribe-meeting-title"_s, u"请输入会议主题"_s, this);
    m_title->setText(m_model->state().title);
    titleBox->addWidget(m_title);
    rows->addLayout(titleBox);
    rows->addWidget(formDivider());

    // `value` is a reference to a member pointer, so the label made here is the one refresh()
    // writes to later. The lambda captures locals by reference and must not be kept beyond the
    // constructor.
    auto chevronRow = [&](const QString& label, QLabel*& value, std::function<void()> onTap) {
        auto* face = new QWidget;
        auto* line = new QHBoxLayout(face);
        line->setContentsMargins(0, 14, 0, 14);
        line->addWidget(scribeLabel(label, 14, 600, ScribePalette::darkText(), this));
        line->addStretch(1);
        value = scribeLabel({}, 14, 400, ScribePalette::mutedText(), this);
        line->addWidget(value);
        line->addWidget(new ScribeFormIcon(u"chevron"_s, 16, ScribePalette::mutedText()));
        auto* tap = new ScribeFormTap(face, std::move(onTap));
        tap->setAccessibleName(label);
        return tap;
    };
    m_timeRow = chevronRow(u"会议时间"_s, m_timeValue, [this] { spawn(pickTime()); });
    rows->addWidget(m_timeRow);
    rows->addWidget(formDivider());

    auto* placeLine = new QHBoxLayout;
    placeLine->setContentsMargins(0, 12, 0, 12);
    placeLine->addWidget(scribeLabel(u"会议地点"_s, 14, 600, ScribePalette::darkText(), this));
    m_location = formInput(u"scribe-meeting-location"_s, u"请输入（可选）"_s, this);
    m_location->setAlignment(Qt::AlignRight);
    m_location->setText(m_model->state().location);
    placeLine->addWidget(m_location, 1);
    rows->addLayout(placeLine);
    rows->addWidget(formDivider());

    m_peopleRow = chevronRow(u"参会人员"_s, m_peopleValue, [this] { spawn(choosePeople()); });
    rows->addWidget(m_peopleRow);
    m_chips = new QWidget;
    auto* chipFlow = new QHBoxLayout(m_chips);
    chipFlow->setContentsMargins(0, 0, 0, 12);
    chipFlow->setSpacing(6);
    rows->addWidget(m_chips);
    column->addWidget(card);

    // Second card.
    QFrame* sendCard = formCard();
    auto* sendLine = new QHBoxLayout(sendCard);
    sendLine->setContentsMargins(16, 12, 16, 12);
    auto* sendTexts = new QVBoxLayout;
    sendTexts->addWidget(scribeLabel(u"完成后自动发纪要"_s, 14, 600, ScribePalette::darkText(), this));
    sendTexts->addWidget(scribeLabel(u"转写完成后自动发给全部参会人"_s, 12, 400, ScribePalette::mutedText(), this));
    sendLine->addLayout(sendTexts, 1);
    m_autoSend = new MobileSettingsSwitch(
        m_model->state().autoSend, [this](bool on) { m_model->setAutoSend(on); });
    m_autoSend->setObjectName(u"scribe-meeting-autosend"_s);
    m_autoSend->setAccessibleName(u"完成后自动发纪要"_s);
    m_autoSend->setFocusPolicy(Qt::StrongFocus);
    sendLine->addWidget(m_autoSend);
    column->addWidget(sendCard);

    // Takes its place in the column from the start; refresh() shows it only while the model has an
    // error, and treats the reply card below in the same way.
    m_error = scribeLabel({}, 13, 400, ScribePalette::strongRed(), this);
    m_error->setWordWrap(true);
    column->addWidget(m_error);

    m_replyCard = formCard();
    auto* replyLine = new QHBoxLayout(m_replyCard);
    replyLine->setContentsMargins(14, 12, 14, 12);
    replyLine->addWidget(new DetailGlyph(u"spark"_s, 18, ScribePalette::accent()), 0, Qt::AlignTop);
    m_reply = scribeLabel({}, 14, 400, ScribePalette::bodyText(), this);
    m_reply->setWordWrap(true);
    m_reply->setTextInteractionFlags(Qt::TextSelectableByMouse);
    replyLine->addWidget(m_reply, 1);
    column->addWidget(m_replyCard);

    if (editing) {
        auto* face = new QLabel(u"保存"_s);
        face->setAlignment(Qt::AlignCenter);
        face->setFont(PaintContext::forWidget(this).font(16, 600));
        face->setMinimumHeight(46);
        face->setStyleSheet(u"background:#FF5E4D;color:white;border-radius:12px"_s);
        m_bottomSave = new DetailTouch(face, {}, u"保存"_s);
        column->addWidget(m_bottomSave);
    }
    column->addStretch(1);

    m_scroll = new QScrollArea;
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setWidget(content);
    // QScrollArea::setWidget() turns the content's background fill on, so this has to come after
    // it. With both fills off, the canvas colour of the form shows through between the cards.
    content->setAutoFillBackground(false);
    m_scroll->viewport()->setAutoFillBackground(false);

    auto* body = new QWidget;
    auto* bodyColumn = new QVBoxLayout(body);
    bodyColumn->setContentsMargins(0, 0, 0, 0);
    bodyColumn->setSpacing(0);
    bodyColumn->addWidget(top);
    bodyColumn->addWidget(m_scroll, 1);
    if (!editing) {
        // Floats over the bottom of the form: the content keeps room below it.
        QPointer<ScribeMeetingFormModel> model(m_model.get());
        // The sentence handler holds the model weakly because the panel outlives it: m_model is
        // destroyed with the form's members, child widgets only afterwards in the QWidget
        // destructor. The panel is in no layout, so placeVoice() sets its geometry.
        m_voice = new ScribeVoiceCompose(
            client,
            [model](QString sentence) -> Task<> {
                if (model) {
                    auto composing = model->compose(std::move(sentence));
                    co_await std::move(composing);
                }
            },
            m_in.desktop, m_in.microphone ? m_in.microphone() : nullptr, m_scroll);
    }
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(undoMobileTextScale(scribeDesktopColumn(body, m_in.desktop)));

    // textEdited fires for user edits but not for setText(), so writing the model's value back
    // does not loop. The field is rewritten only when the model kept something other than what was
    // typed; doing it on each keystroke would throw the cursor to the end.
    connect(m_title, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_model->setTitle(text);
        if (m_model->state().title != text)
            m_title->setText(m_model->state().title);
    });
    connect(m_location, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_model->setLocation(text);
        if (m_model->state().location != text)
            m_location->setText(m_model->state().location);
    });
    connect(m_model.get(), &ScribeMeetingFormModel::changed, this, [this] { refresh(); });
    // refresh() leaves the text of these two inputs alone, so a model that fills in the title or
    // location itself has to announce it through this signal.
    connect(m_model.get(), &ScribeMeetingFormModel::refilled, this, [this] {
        m_title->setText(m_model->state().title);
        m_location->setText(m_model->state().location);
    });
    connect(m_model.get(), &ScribeMeetingFormModel::replied, this, [this] {
        QPointer<QScrollArea> scroll(m_scroll);
        // Queued because the reply card has only just been given its text: the scroll range grows
        // when the layout is redone, and scrolling at once would stop at the old maximum.
        QMetaObject::invokeMethod(this, [scroll] {
            if (scroll)
                scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        }, Qt::QueuedConnection);
    });
    connect(m_model.get(), &ScribeMeetingFormModel::finished, this, [this](qint64 id) { end(id); });
    // Tab order can only be set between widgets of the same window, so this waits until the whole
    // tree hangs under the form. The order follows the rows from top to bottom.
    setTabOrder(m_title, m_timeRow);
    setTabOrder(m_timeRow, m_location);
    setTabOrder(m_location, m_peopleRow);
    setTabOrder(m_peopleRow, m_autoSend);
    refresh();
}

ScribeMeetingForm::~ScribeMeetingForm()
{
    // m_model is the first member and therefore the last one destroyed. A signal sent during its
    // destruction would otherwise run refresh() or end() on a form whose other members are already
    // gone.
    disconnect(m_model.get(), nullptr, this, nullptr);
}

// Runs at the end of the constructor and on each change of the model. It can be repeated freely,
// since it derives what it shows from the model and keeps only the list of drawn chips between
// calls.
void ScribeMeetingForm::refresh()
{
    const bool busy = m_model->isBusy();
    const ScribeMeetingFormState& state = m_model->state();
    // While the model is busy both save controls hold an empty action, so a second tap has no save
    // to start. The time and people rows are handled the same way below.
    auto saveAction = busy ? std::function<void()>() : std::function<void()>([this] { spawn(m_model->save()); });
    m_save->setOnTap(saveAction);
    setScribeLabelColor(m_saveText, busy ? ScribePalette::lightGrey() : ScribePalette::accent());
    if (m_bottomSave) {
        m_bottomSave->setOnTap(saveAction);
        auto* effect = m_bottomSave->child();
        // The busy colour is the same red, since #FF5E4D is 255, 94, 77, with alpha 153 of 255,
        // which is 60 percent.
        effect->setStyleSheet(busy ? u"background:rgba(255,94,77,153);color:white;border-radius:12px"_s
                                   : u"background:#FF5E4D;color:white;border-radius:12px"_s);
    }
    m_title->setEnabled(!busy);
    m_location->setEnabled(!busy);
    m_timeRow->setOnTap(busy ? std::function<void()>() : std::function<void()>([this] { spawn(pickTime()); }));
    m_peopleRow->setOnTap(busy ? std::function<void()>() : std::function<void()>([this] { spawn(choosePeople()); }));
    m_autoSend->setEnabled(!busy);
    m_autoSend->setMuted(state.autoSend);
    // The start alone decides whether a time is shown; the end may still be missing and is passed
    // on as an optional.
    if (state.start) {
        m_timeValue->setText(scribeMeetingTimeLabel(*state.start, state.end));
        setScribeLabelColor(m_timeValue, ScribePalette::darkText());
    } else {
        m_timeValue->setText(u"请选择（可选）"_s);
        setScribeLabelColor(m_timeValue, ScribePalette::mutedText());
    }
    if (state.participants.isEmpty()) {
        m_peopleValue->setText(u"请选择"_s);
        setScribeLabelColor(m_peopleValue, ScribePalette::mutedText());
    } else {
        m_peopleValue->setText(u"已选 %1 人"_s.arg(state.participants.size()));
        setScribeLabelColor(m_peopleValue, ScribePalette::darkText());
    }
    // m_chipPeople is the list the chips were last drawn from. Comparing with it keeps the chips
    // in place when something else changed, such as the title or the busy state.
    if (m_chipPeople != state.participants.list())
        rebuildChips();
    // Comes after the rebuild, because new chips start out enabled and would otherwise ignore a
    // busy model.
    for (DetailTouch* remover : std::as_const(m_removers))
        remover->setEnabled(!busy);
    m_error->setVisible(m_model->error().has_value());
    m_error->setText(m_model->error().value_or(QString()));
    m_replyCard->setVisible(!m_model->reply().isEmpty());
    m_reply->setText(m_model->reply());
    if (m_voice)
        m_voice->setBusy(busy);
    placeVoice();
}

// Pins the panel to the bottom edge of the scroll area at full width. With an area of 390 by 600
// and a size hint 150 high, it lands at y 450. Does nothing when editing, where there is no panel.
void ScribeMeetingForm::placeVoice()
{
    if (!m_voice)
        return;
    const int h = m_voice->sizeHint().height();
    m_voice->setGeometry(0, m_scroll->height() - h, m_scroll->width(), h);
    m_voice->raise();
}

void ScribeMeetingForm::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeVoice();
}

void ScribeMeetingForm::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The layouts may not have given the scroll area its final size when the show event arrives,
    // so the placement is repeated once control is back in the event loop.
    QMetaObject::invokeMethod(this, [this] { placeVoice(); }, Qt::QueuedConnection);
}

// Draws the participant row anew from a fresh copy of the model's list, which also becomes the
// list that refresh() compares with next time.
void ScribeMeetingForm::rebuildChips()
{
    m_chipPeople = m_model->state().participants.list();
    auto* flow = static_cast<QHBoxLayout*>(m_chips->layout());
    while (QLayoutItem* item = flow->takeAt(0)) {
        if (QWidget* w = item->widget())
            w->deleteLater();
        // takeAt() hands over the layout item, which is separate from its widget. The trailing
        // stretch has an item but no widget.
        delete item;
    }
    m_removers.clear();
    for (const ScribeParticipant& p : std::as_const(m_chipPeople)) {
        auto* chip = new QFrame;
        chip->setObjectName(u"scribePersonChip"_s);
        chip->setStyleSheet(u"#scribePersonChip{background:#F6F5F3;border-radius:13px}"_s);
        auto* line = new QHBoxLayout(chip);
        line->setContentsMargins(10, 4, 6, 4);
        line->setSpacing(4);
        line->addWidget(scribeLabel(p.name, 13, 400, ScribePalette::darkText(), this));
        // Copied for the handler, which outlives the loop; `p` refers into m_chipPeople, and the
        // next rebuild replaces that list.
        const qint64 id = p.staffId;
        auto* remove = new DetailTouch(scribeLabel(u"×"_s, 13, 600, ScribePalette::mutedText(), this),
            [this, id] { m_model->removeParticipant(id); }, u"移除"_s + p.name);
        remove->setToolTip(remove->accessibleName());
        line->addWidget(remove);
        m_removers.append(remove);
        flow->addWidget(chip);
    }
    flow->addStretch(1);
    m_chips->setVisible(!m_chipPeople.isEmpty());
}

// The form can be destroyed while the picker is open, so `life` is tested before the model is
// touched again. `state` refers into the model and is read only before the wait. A dismissed
// picker yields no value and leaves the times as they were.
Task<> ScribeMeetingForm::pickTime()
{
    if (m_model->isBusy())
        co_return;
    const LifeToken life = m_life.token();
    if (QWidget* focused = focusWidget())
        focused->clearFocus();
    const ScribeMeetingFormState& state = m_model->state();
    std::optional<ScribeMeetingTime> picked;
    if (m_in.pickTime) {
        auto picking = m_in.pickTime(state.start, state.end);
        picked = co_await std::move(picking);
    } else {
        auto picking = showScribeMeetingTimeSheet(this, m_in.desktop, state.start, state.end);
        picked = co_await std::move(picking);
    }
    if (life && picked)
        m_model->setTimes(picked->start, picked->end);
}

// Hands the picker a copy of the current participants; the answer replaces the whole list instead
// of being merged into it.
Task<> ScribeMeetingForm::choosePeople()
{
    if (m_model->isBusy())
        co_return;
    const LifeToken life = m_life.token();
    if (QWidget* focused = focusWidget())
        focused->clearFocus();
    const QList<ScribeParticipant> selected = m_model->state().participants.list();
    std::optional<QList<ScribeParticipant>> chosen;
    if (m_in.pickPeople) {
        auto picking = m_in.pickPeople(selected);
        chosen = co_await std::move(picking);
    } else {
        ScribePeoplePickerOptions options;
        options.title = u"选择参会人"_s;
        options.selected = selected;
        // An empty choice is a real answer that removes all participants, whereas a missing value
        // means the picker was dismissed and changes nothing.
        options.allowEmptySubmit = true;
        options.desktop = m_in.desktop;
        options.browseRecentPeople = m_in.browseRecentPeople;
        auto picking = showScribePeoplePicker(this, m_directory, std::move(options));
        chosen = co_await std::move(picking);
    }
    // A choice that returns after the session ended is dropped.
    if (life && chosen && m_model->client().isActive())
        m_model->setParticipants(*chosen);
}

void ScribeMeetingForm::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        end(std::nullopt);
        return;
    }
    // The modifiers must be exactly Ctrl: Ctrl+Shift+Return goes on to the base class, as does a
    // plain Return.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::ControlModifier) {
        spawn(m_model->save());
        return;
    }
    QWidget::keyPressEvent(event);
}

// A second call is ignored, since it would emit finished again and pop another route. The signal
// goes out before the pop and the form is still used after it, so a listener must not delete the
// form directly. A saved id of 42 pops the value 42; a cancel pops no value.
void ScribeMeetingForm::end(std::optional<qint64> meetingId)
{
    if (m_ended)
        return;
    m_ended = true;
    Q_EMIT finished(meetingId);
    if (Navigator* navigator = Navigator::of(this))
        navigator->pop(meetingId ? std::optional<QVariant>(QVariant(*meetingId)) : std::nullopt);
}

} // namespace pelican
