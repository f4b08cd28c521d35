/*
 * Asks for a name in a modal dialog, creates a group with it and, given a row id, adds that
 * conversation to the group. Edits pass through onTextEdited, which caps the name, to refresh,
 * which derives the counter, buttons and spinner from the field and m_submitting. submit is a
 * coroutine that may outlast the dialog, so it copies what it needs before waiting and checks the
 * dialog again afterwards. The two functions at the end wrap the dialog in showModal and finish
 * when that task does.
 */
#include "ui/im/conversation_group_dialog.h"

#include "core/clock.h"
#include "core/spawn.h"
#include "core/text.h"
#include "state/im/conversation_group_controller.h"
#include "ui/kit/controls/styled_button.h"
#include "ui/kit/overlays/modal_route.h"
#include "ui/kit/overlays/notice_pill.h"
#include "ui/kit/paint/icons.h"
#include "ui/kit/style/desktop_visual.h"
#include "ui/kit/style/theme.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QStackedLayout>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

constexpr int kConversationGroupDialogWidth = 380;
// Space kept free on the left and the right of the dialog when the host is narrow.
constexpr int kConversationGroupDialogEdge = 40;
constexpr qreal kConversationGroupDialogRadius = 16;

QString conversationGroupSubmitLabel(bool forRow) { return forRow ? u"新建并添加"_s : u"新建"_s; }

/// The first `limit` grapheme clusters of `text`.
QString conversationGroupLeadingGraphemes(const QString& text, int limit)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    qsizetype end = 0;
    // `end` counts UTF-16 units while `count` counts clusters. For "a", a two-unit emoji and "b"
    // with a limit of 2, `end` goes 1, then 3, so the emoji is not cut in half. A shorter text
    // runs out of boundaries first and is returned whole.
    while (count < limit) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0)
            break;
        end = next;
        ++count;
    }
    return text.left(end);
}

class ConversationGroupCloseButton final : public QAbstractButton {
public:
    explicit ConversationGroupCloseButton(QWidget* parent = nullptr)
        : QAbstractButton(parent)
    {
        setCursor(Qt::PointingHandCursor);
        setFixedSize(28, 28);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (underMouse()) {
            p.setPen(Qt::NoPen);
            // Black at alpha 0x14, about 8 percent, as a faint patch under the pointer.
            p.setBrush(QColor::fromRgba(0x14000000));
            p.drawRoundedRect(QRectF(rect()), 8, 8);
        }
        paintCloseIcon(p, QRectF(rect()).adjusted(7, 7, -7, -7), theme().dialog.messageColor);
    }
};

/// A small turning arc shown in place of a busy button's text.
class ConversationGroupSpinner final : public QWidget {
public:
    explicit ConversationGroupSpinner(QWidget* parent = nullptr)
        : QWidget(parent)
    {
        // The spinner lies over the submit button, so mouse events have to pass through it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void showEvent(QShowEvent*) override
    {
        // The timer runs only while the spinner is shown. Steps of 30 degrees every 80 ms make a
        // full turn in 12 steps, a little under a second.
        m_turn.startRepeating(80, [this] {
            m_angle = (m_angle + 30) % 360;
            update();
        });
    }
    void hideEvent(QHideEvent*) override { m_turn.cancel(); }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const qreal side = 14;
        const QRectF box((width() - side) / 2, (height() - side) / 2, side, side);
        p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
        // drawArc counts in sixteenths of a degree, and positive angles go counter-clockwise; the
        // minus sign makes the arc turn clockwise. The span of 270 degrees leaves a quarter open.
        p.drawArc(box, -m_angle * 16, 270 * 16);
    }

private:
    Timer m_turn;
    int m_angle = 0;
};

} // namespace

ConversationGroupDialog::ConversationGroupDialog(
    ConversationGroupController* controller, std::optional<QString> rowId, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
    , m_rowId(std::move(rowId))
    , m_field(new QLineEdit)
    , m_counter(new QLabel)
    , m_cancel(new StyledButton(desktopNeutralDialogTextButtonStyle(), u"取消"_s))
    , m_submit(new StyledButton(desktopNeutralDialogFilledButtonStyle(),
          conversationGroupSubmitLabel(m_rowId.has_value())))
    , m_spinner(new ConversationGroupSpinner)
    , m_close(new ConversationGroupCloseButton)
{
    // The parameter has been moved from by now, so the member has to be asked.
    const bool forRow = m_rowId.has_value();
    const QString prefix = forRow ? u"add-to-new-group"_s : u"create-conversation-group"_s;
    const auto& t = theme().dialog;
    setObjectName(prefix);
    m_field->setObjectName(prefix + u"-field"_s);
    m_submit->setObjectName(prefix + u"-submit"_s);
    m_cancel->setObjectName(u"dialog-cancel"_s);
    m_close->setObjectName(u"dialog-close"_s);
    m_close->setToolTip(u"关闭"_s);

    auto* layout = new QVBoxLayout(this);
    const int pad = int(t.pad);
    layout->setContentsMargins(pad, pad, pad, pad);
    layout->setSpacing(12);

    auto* header = new QHBoxLayout;
    auto* title = new QLabel(forRow ? u"添加到新分组"_s : u"新增分组"_s);
    title->setFont(theme().font(t.titleSize, 600));
    header->addWidget(title, 1);
    header->addWidget(m_close);
    layout->addLayout(header);

    auto* line = new QLabel(forRow ? u"新建完成后，这个会话会直接加入该分组"_s : u"建好后可在会话右键菜单里把会话加进来"_s);
    line->setFont(theme().font(t.messageSize));
    line->setWordWrap(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::WindowText, t.messageColor);
    line->setPalette(palette);
    layout->addWidget(line);

    m_field->setPlaceholderText(u"分组名称"_s);
    m_field->setFont(theme().font(t.messageSize));
    layout->addWidget(m_field);

    m_counter->setFont(theme().font(12));
    m_counter->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_counter->setPalette(palette);
    layout->addWidget(m_counter);

    // The spinner covers the submit button's text while a submission runs.
    auto* submitSlot = new QWidget;
    auto* stack = new QStackedLayout(submitSlot);
    // StackAll keeps both widgets visible on top of each other instead of showing one at a time.
    stack->setStackingMode(QStackedLayout::StackAll);
    stack->addWidget(m_spinner);
    stack->addWidget(m_submit);
    // Taken while the button still has its label. refresh() clears that text during a submission,
    // and without this minimum the slot could shrink and shift the button row.
    submitSlot->setMinimumSize(m_submit->sizeHint());
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_cancel);
    buttons->addWidget(submitSlot);
    layout->addLayout(buttons);

    connect(m_field, &QLineEdit::textChanged, this, &ConversationGroupDialog::onTextEdited);
    connect(m_field, &QLineEdit::returnPressed, this, [this] { spawn(submit()); });
    connect(m_submit, &QAbstractButton::clicked, this, [this] { spawn(submit()); });
    connect(m_cancel, &QAbstractButton::clicked, this, &ConversationGroupDialog::closeRoute);
    connect(m_close, &QAbstractButton::clicked, this, &ConversationGroupDialog::closeRoute);
    // Sets the starting state: the empty field disables submit, and counter and spinner are
    // hidden.
    refresh();
}

void ConversationGroupDialog::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_field->setFocus();
}

void ConversationGroupDialog::onTextEdited(const QString& text)
{
    const QString capped = conversationGroupLeadingGraphemes(text, kMaxNameLength);
    if (capped != text) {
        // Without the blocker setText would emit textChanged and enter this method a second time;
        // the refresh() below covers the change.
        const QSignalBlocker block(m_field);
        m_field->setText(capped);
    }
    refresh();
}

// Derives the state of the controls from the field text and m_submitting, so it must be called
// after either of them changes.
void ConversationGroupDialog::refresh()
{
    const QString text = m_field->text();
    const qsizetype count = graphemeCount(text);
    m_counter->setVisible(count > kCounterAbove);
    m_counter->setText(u"%1 / %2"_s.arg(count).arg(kMaxNameLength));
    // A name of blanks counts towards the counter but cannot be submitted, which matches the
    // trimmed check in submit().
    m_submit->setEnabled(!unicodeTrim(text).isEmpty() && !m_submitting);
    m_submit->setText(m_submitting ? QString() : conversationGroupSubmitLabel(m_rowId.has_value()));
    m_spinner->setVisible(m_submitting);
    if (m_submitting)
        m_spinner->raise();
    m_cancel->setEnabled(!m_submitting);
}

// Only the first call dismisses the route. The flag also tells a submission still in flight that
// the dialog is done.
void ConversationGroupDialog::closeRoute()
{
    if (m_closed)
        return;
    m_closed = true;
    if (auto* route = ModalRoute::of(this))
        route->dismiss();
}

Task<> ConversationGroupDialog::submit()
{
    const QString name = unicodeTrim(m_field->text());
    if (name.isEmpty() || m_submitting || !m_controller)
        co_return;
    // Set before the first wait, so a second Return or click meanwhile ends at the check above.
    m_submitting = true;
    refresh();
    // The dialog and the controller may both be destroyed during a wait. These guards and the copy
    // of the row id live in the coroutine, not in the dialog.
    QPointer<ConversationGroupDialog> self(this);
    QPointer<ConversationGroupController> controller = m_controller;
    const std::optional<QString> rowId = m_rowId;
    // The id comes from the clock in microseconds, and the order from the controller's snapshot at
    // this moment.
    const ConversationGroup group { u"grp-"_s + QString::number(clock().nowMicros()), name,
        controller->snapshot().nextOrder() };
    auto create = controller->upsert(group);
    const bool created = co_await std::move(create);
    bool result = created;
    if (rowId) {
        // With a row id, success means that both the group and the membership were stored.
        result = false;
        if (created && controller) {
            auto assign = controller->setMembership(*rowId, group.id, true);
            result = co_await std::move(assign);
        }
    }
    // `self` must be tested first, since m_closed is itself read from the dialog.
    if (!self || m_closed)
        co_return;
    // The route can also have been closed without closeRoute(), in which case m_closed is still
    // false.
    if (const auto* route = ModalRoute::of(this); route && route->isClosed())
        co_return;
    m_submitting = false;
    refresh();
    // If the group was not created, the dialog stays open with its name for another try. If only
    // the membership failed, it closes after the notice, because submitting again would create a
    // second group.
    if (!result) {
        ToastHost::show(this, created ? u"分组已建好，但加入会话失败，请重试"_s : u"新建分组失败，请重试"_s);
        if (!created)
            co_return;
    }
    closeRoute();
}

QSize ConversationGroupDialog::sizeHint() const
{
    // At most 380 wide, less on a narrow host, and never negative: a host of 400 gives 400 - 2 *
    // 40 = 320.
    int width = kConversationGroupDialogWidth;
    if (const QWidget* host = parentWidget())
        width = std::max(0, std::min(width, host->width() - 2 * kConversationGroupDialogEdge));
    // The explanatory line wraps, so the height must be asked for at the chosen width.
    const int height = layout()->hasHeightForWidth() ? layout()->heightForWidth(width) : layout()->sizeHint().height();
    return QSize(width, height);
}

void ConversationGroupDialog::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), kConversationGroupDialogRadius, kConversationGroupDialogRadius);
    // Only the rounded shape is filled; the corners outside it are left unpainted.
    p.fillPath(path, theme().dialog.ground);
}

Task<> showCreateConversationGroup(QWidget* context, ConversationGroupController* controller)
{
    auto shown = showModal(context, new ConversationGroupDialog(controller, std::nullopt));
    co_await std::move(shown);
}

Task<> showAddConversationToNewGroup(QWidget* context, ConversationGroupController* controller, QString rowId)
{
    auto shown = showModal(context, new ConversationGroupDialog(controller, std::move(rowId)));
    co_await std::move(shown);
}

} // namespace pelican
