/*
 * Edits a group's name in a white card, shown by showGroupRenameEditor either as a centred dialog
 * or as a bottom sheet. Typed text passes through onTextChanged, which caps its length, clears a
 * pending retry, syncs the draft lease and calls refresh. refresh redraws the counter, error and
 * buttons from the field and the controller, and also runs on the controller's change signal.
 * submit sends the rename or the retry and closes with true once the controller's title equals the
 * name. Both cancel and submit leave through closeWith, which releases the lease before it closes
 * the route.
 */
#include "ui/room/info/group_rename_editor.h"

#include "core/spawn.h"
#include "core/text.h"
#include "protocol/im/im_api_exception.h"
#include "state/room/room_chat_controller.h"
#include "ui/kit/controls/styled_button.h"
#include "ui/kit/overlays/modal_route.h"
#include "ui/kit/paint/icons.h"
#include "ui/kit/style/desktop_visual.h"
#include "ui/kit/style/theme.h"
#include "ui/room/info/room_info_tokens.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

constexpr int kRenameDialogWidth = 420;
// Space kept free on either side of the dialog; sizeHint takes it off the host's width twice.
constexpr int kRenameDialogEdge = 24;
constexpr qreal kRenameDialogRadius = 16;
constexpr qreal kRenameSheetRadius = 20;

ButtonStyle renameSaveStyle(bool dialog)
{
    const auto& t = roomInfoTokens();
    ButtonStyle style;
    style.ground = StateColor { t.accent, std::nullopt, t.disabledGround };
    style.foreground = StateColor { theme().colors.white, std::nullopt, t.grey };
    style.pressOverlay = theme().desktop.filledPressOverlay;
    style.minimumSize = dialog ? QSizeF(88, 44) : QSizeF(112, 44);
    style.radius = 12;
    return style;
}

/// The small white ring a busy save button shows instead of its label.
class RenameBusyRing final : public QWidget {
public:
    explicit RenameBusyRing(QWidget* parent)
        : QWidget(parent)
    {
        // The ring lies over the save button as its child, so without this attribute it would take
        // the mouse events meant for the button.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const qreal side = 16;
        p.setPen(QPen(theme().colors.white, 2, Qt::SolidLine, Qt::RoundCap));
        // Qt counts arc angles in sixteenths of a degree: the arc starts at 90 degrees, the top,
        // and runs 270 degrees anticlockwise, which leaves the upper right quarter open.
        p.drawArc(QRectF((width() - side) / 2, (height() - side) / 2, side, side), 90 * 16, 270 * 16);
    }
};

// A cross without text, used as the sheet's cancel button; it turns faint when refresh disables it
// during a command.
class RenameCloseButton final : public QAbstractButton {
public:
    explicit RenameCloseButton(QWidget* parent = nullptr)
        : QAbstractButton(parent)
    {
        setCursor(Qt::PointingHandCursor);
        setFixedSize(32, 32);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        paintCloseIcon(p, QRectF(rect()).adjusted(9, 9, -9, -9), isEnabled() ? roomInfoTokens().ink : roomInfoTokens().faint);
    }
};

void setLabelColour(QLabel* label, const QColor& colour)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

} // namespace

// Initialisation follows the order of the fields in the class: m_save must exist before m_ring
// takes it as its parent. The title is read once here and stays the base for isDirty. The field,
// labels and buttons start without a parent and get this one through the layouts.
GroupRenameEditor::GroupRenameEditor(RoomChatController* controller, bool dialog, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
    , m_dialog(dialog)
    , m_initialTitle(controller ? controller->title() : QString())
    , m_field(new QLineEdit)
    , m_counter(new QLabel)
    , m_error(new QLabel)
    , m_save(new StyledButton(renameSaveStyle(dialog), u"保存"_s))
    , m_cancel(dialog ? static_cast<QWidget*>(new StyledButton(desktopNeutralDialogTextButtonStyle(), u"取消"_s))
                      : new RenameCloseButton)
    , m_ring(new RenameBusyRing(m_save))
    , m_lease(ActivitySite::ComposeOrRenameDraft)
    , m_barrierCloses(!(controller && controller->managementBusy()))
{
    const auto& t = roomInfoTokens();
    setObjectName(u"group-rename-editor"_s);
    m_field->setObjectName(u"group-rename-field"_s);
    m_save->setObjectName(u"group-rename-save"_s);
    m_cancel->setObjectName(u"group-rename-cancel"_s);
    m_cancel->setToolTip(u"取消"_s);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(10);
    auto* header = new QHBoxLayout;
    auto* title = new QLabel(u"修改群聊名称"_s);
    title->setFont(theme().font(t.titleSize + 1, 600));
    setLabelColour(title, t.ink);
    header->addWidget(title, 1);
    if (!dialog)
        header->addWidget(m_cancel);
    layout->addLayout(header);

    m_field->setPlaceholderText(u"请输入群聊名称"_s);
    m_field->setFont(theme().font(t.nameSize));
    m_field->setText(m_initialTitle);
    m_field->selectAll();
    m_field->installEventFilter(this);
    layout->addWidget(m_field);
    auto* under = new QHBoxLayout;
    m_error->setObjectName(u"group-rename-error"_s);
    m_error->setFont(theme().font(t.subtitleSize));
    m_error->setWordWrap(true);
    setLabelColour(m_error, t.danger);
    m_counter->setObjectName(u"group-rename-counter"_s);
    m_counter->setFont(theme().font(t.subtitleSize));
    setLabelColour(m_counter, t.grey);
    under->addWidget(m_error, 1);
    under->addWidget(m_counter, 0, Qt::AlignRight | Qt::AlignTop);
    layout->addLayout(under);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    if (dialog)
        buttons->addWidget(m_cancel);
    buttons->addWidget(m_save);
    layout->addLayout(buttons);
    // In the dialog Tab runs from the field to cancel and then save; in the sheet, where cancel
    // sits in the header, it goes from the field straight to save.
    setTabOrder(m_field, dialog ? m_cancel : m_save);
    if (dialog)
        setTabOrder(m_cancel, m_save);

    connect(m_field, &QLineEdit::textChanged, this, &GroupRenameEditor::onTextChanged);
    connect(m_field, &QLineEdit::returnPressed, this, [this] {
        if (!m_composing)
            spawn(submit());
    });
    connect(m_save, &QAbstractButton::clicked, this, [this] { spawn(submit()); });
    // m_cancel is declared as a plain QWidget, but both kinds of widget it can hold are buttons,
    // which the cast relies on.
    connect(static_cast<QAbstractButton*>(m_cancel), &QAbstractButton::clicked, this, &GroupRenameEditor::cancel);
    if (m_controller)
        connect(m_controller, &ChangeNotifier::changed, this, &GroupRenameEditor::refresh);
    // textChanged was connected after the first setText, so onTextChanged has not seen the opening
    // title and the text to fall back on is set by hand.
    m_accepted = m_field->text();
    refresh();
}

// Covers an editor that is destroyed without passing through closeWith; after closeWith this is a
// second dispose.
GroupRenameEditor::~GroupRenameEditor() { m_lease.dispose(); }

bool GroupRenameEditor::busy() const { return m_controller && m_controller->managementBusy(); }

// The trimmed name must have 1 to 80 code points and differ from the title the controller has now.
// isDirty compares with the opening title instead, so the two can disagree when the title changes
// while the editor is open.
bool GroupRenameEditor::isValid() const
{
    const QString name = unicodeTrim(m_field->text());
    return !name.isEmpty() && codePointCount(name) <= kMaxNameCodePoints && m_controller && name != m_controller->title();
}

bool GroupRenameEditor::isDirty() const { return unicodeTrim(m_field->text()) != unicodeTrim(m_initialTitle); }

void GroupRenameEditor::onTextChanged(const QString& text)
{
    // The field takes at most 80 code points of name; blanks around it do not count.
    if (codePointCount(unicodeTrim(text)) > kMaxNameCodePoints) {
        // With 80 code points in the field, one more letter makes 81 and the last accepted text
        // goes back in; a trailing blank still counts as 80 and is kept. The blocker stops this
        // setText from entering the slot again.
        const QSignalBlocker block(m_field);
        m_field->setText(m_accepted);
        return;
    }
    m_accepted = text;
    // A changed name is a new request, so the next submit must not repeat the old one.
    m_retry = false;
    m_lease.sync(isDirty());
    refresh();
}

// Derives what is shown from the field, m_retry and the controller's current command, so it can be
// called after a change to any of them.
void GroupRenameEditor::refresh()
{
    const bool isBusy = busy();
    m_counter->setText(u"%1/%2"_s.arg(codePointCount(unicodeTrim(m_field->text()))).arg(kMaxNameCodePoints));
    std::optional<QString> error;
    if (m_controller) {
        const auto& command = m_controller->managementCommand();
        // The failure of another kind of management command is not shown here.
        if (command.kind == RoomManagementCommandKind::Rename && command.phase == RoomManagementCommandPhase::Failed)
            error = command.message;
    }
    m_error->setText(error.value_or(QString()));
    m_error->setVisible(error.has_value());
    m_field->setEnabled(!isBusy);
    m_cancel->setEnabled(!isBusy);
    m_save->setEnabled(!isBusy && isValid());
    m_save->setText(isBusy ? QString() : m_retry ? u"重试"_s : u"保存"_s);
    // The ring is in no layout, so it is given the button's current rectangle on each refresh.
    m_ring->setGeometry(m_save->rect());
    m_ring->setVisible(isBusy);
}

// The route is looked up here and not in the constructor, since the editor is placed in it only
// after it is built. m_routeWatched keeps a later show from installing the filter again.
void GroupRenameEditor::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_lease.bind(this);
    m_lease.sync(isDirty());
    if (auto* route = ModalRoute::of(this); route && !m_routeWatched) {
        route->installEventFilter(this);
        m_routeWatched = true;
    }
    // Focus waits for a later turn of the event loop; by then the editor may be hidden or gone, so
    // both are checked.
    QPointer<GroupRenameEditor> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self && self->isVisible())
            self->m_field->setFocus();
    });
}

// Watches two objects: the field, to know when an input method is composing, and the route, to
// judge Esc and presses outside the editor before the route handles them.
bool GroupRenameEditor::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_field && (event->type() == QEvent::InputMethod)) {
        // A non-empty preedit string means text is still being composed; an empty one ends that
        // state.
        m_composing = !static_cast<QInputMethodEvent*>(event)->preeditString().isEmpty();
    } else if (watched == m_field && event->type() == QEvent::KeyPress && m_composing) {
        // Enter during composition belongs to the input method and must not submit a half-typed
        // name.
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter)
            return true;
    } else if (watched != m_field && watched == ModalRoute::of(this)) {
        // The barrier, Esc and back close nothing while a command runs.
        if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::KeyPress) {
            const bool escape
                = event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape;
            const bool barrier = event->type() == QEvent::MouseButtonPress
                && !geometry().contains(static_cast<QMouseEvent*>(event)->position().toPoint());
            if (escape || barrier) {
                // Esc cancels the dialog form but not the sheet, and a press outside needs
                // m_barrierCloses. The event is eaten either way, so the route does not act on it
                // by itself.
                if (!busy() && (escape ? m_dialog : m_barrierCloses))
                    cancel();
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

void GroupRenameEditor::cancel()
{
    if (busy())
        return;
    closeWith(false);
}

// m_closed lets only the first answer through, whether it comes from cancel or from submit. It is
// set before the route closes, so a submit that is still waiting sees it and stops.
void GroupRenameEditor::closeWith(bool renamed)
{
    if (m_closed)
        return;
    m_closed = true;
    m_lease.dispose();
    if (auto* route = ModalRoute::of(this))
        route->close(QVariant(renamed));
}

Task<> GroupRenameEditor::submit()
{
    // Enter reaches submit without passing the save button, so the button's conditions are tested
    // again here.
    if (!isValid() || busy() || !m_controller || m_closed)
        co_return;
    QPointer<GroupRenameEditor> self(this);
    QPointer<RoomChatController> controller = m_controller;
    const QString name = unicodeTrim(m_field->text());
    bool failed = false;
    try {
        if (m_retry) {
            auto run = controller->retryManagementCommand();
            co_await std::move(run);
        } else {
            auto run = controller->renameGroup(name);
            co_await std::move(run);
        }
    } catch (const ImApiException&) {
        failed = true;
    }
    // self is tested first because m_closed is a member and must not be read once the editor is
    // gone.
    if (!self || m_closed || !controller)
        co_return;
    // Success is judged by the title and not by the call: a request that threw still closes the
    // editor if the title has become the name.
    if (controller->title() == name) {
        closeWith(true);
        co_return;
    }
    // Arms the retry only if the controller calls the failed command retryable; the next submit
    // then repeats that command instead of building a new rename.
    if (failed)
        m_retry = controller->managementCommand().retryable;
    refresh();
}

QSize GroupRenameEditor::sizeHint() const
{
    int width = kRenameDialogWidth;
    // The dialog is 420 wide or the host less 48, whichever is smaller: a host of 1000 gives 420,
    // one of 400 gives 352. The sheet takes the host's full width.
    if (const QWidget* host = parentWidget())
        width = m_dialog ? std::max(0, std::min(width, host->width() - 2 * kRenameDialogEdge)) : host->width();
    // The error label wraps, so the height depends on the width and is asked for at the width just
    // chosen.
    const int height = layout()->hasHeightForWidth() ? layout()->heightForWidth(width) : layout()->sizeHint().height();
    return QSize(width, height);
}

void GroupRenameEditor::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    if (m_dialog) {
        path.addRoundedRect(QRectF(rect()), kRenameDialogRadius, kRenameDialogRadius);
    } else {
        // Rounded top corners only.
        const QRectF box(rect());
        path.addRoundedRect(box, kRenameSheetRadius, kRenameSheetRadius);
        path.addRect(box.adjusted(0, kRenameSheetRadius, 0, 0));
        // The rounded box and the square lower part overlap. Under the default odd-even rule the
        // overlap would stay unpainted; the winding rule fills it.
        path.setFillRule(Qt::WindingFill);
    }
    p.fillPath(path, theme().colors.white);
}

// Completes when the route closes; a close without an answer counts as false.
Task<bool> showGroupRenameEditor(QWidget* context, RoomChatController* controller, bool dialog)
{
    ModalOptions options;
    options.presentation = dialog ? ModalPresentation::Dialog : ModalPresentation::BottomSheet;
    options.heightFactor = 1.0;
    // Barrier taps and Esc are judged by the editor (nothing closes while a command runs).
    options.barrierDismissible = !(controller && controller->managementBusy());
    auto shown = showModal(context, new GroupRenameEditor(controller, dialog), options);
    const auto answer = co_await std::move(shown);
    co_return answer && answer->toBool();
}

} // namespace pelican
