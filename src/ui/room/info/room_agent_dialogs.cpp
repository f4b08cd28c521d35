/*
 * Runs the dialogs that add, restore and remove a room's agent and change its avatar, and a page
 * that picks a shared agent. runRoomAgentProvision fetches the choices, then opens the restore
 * dialog when the room is occupied or else the choice panel. Dialogs answer through the ModalRoute
 * they lie in, with a bool or an outcome cast to int, and the coroutine awaiting the modal decodes
 * it. Widgets and the controller can die during a wait, so QPointers hold them and are tested
 * again afterwards. Failures are turned into text for the open dialog or a snack bar.
 */
#include "ui/room/info/room_agent_dialogs.h"

#include "core/next_turn.h"
#include "core/spawn.h"
#include "media/files/im_file_types.h"
#include "state/room/room_chat_controller.h"
#include "ui/composer/im_attach_sheets.h"
#include "ui/im/agent_avatar.h"
#include "ui/im/room_avatar.h"
#include "ui/kit/controls/styled_button.h"
#include "ui/kit/navigation/navigator.h"
#include "ui/kit/overlays/modal_route.h"
#include "ui/kit/overlays/sheet_shell.h"
#include "ui/kit/overlays/snack_bar_host.h"
#include "ui/kit/paint/focus_ring.h"
#include "ui/kit/style/theme.h"
#include "ui/pickers/shared_agent_picker.h"
#include "ui/room/info/room_info_parts.h"
#include "ui/room/info/room_info_tokens.h"
#include "ui/room/info/room_member_page_shell.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

// 5 * 1024 * 1024 bytes; a file of exactly this size still passes roomAgentAvatarFileProblem.
constexpr qint64 kRoomAgentAvatarMaxBytes = 5242880;
// Window width from which the choice panel opens as a dialog; at 699 it is still a sheet.
constexpr int kRoomAgentChoiceWideFrom = 700;

// Without a context there is nowhere to show the text, so it is dropped.
void roomAgentSnack(QWidget* context, const QString& text)
{
    if (context)
    {
        SnackBarSpec spec;
        spec.text = text;
        SnackBarHost::show(context, spec);
    }
}

QWidget* roomAgentPaintedBox(QWidget* parent, QColor ground, QColor border, qreal radius);

// A rounded rectangle painted behind its children; the confirm dialog uses it as the ground of the
// card that shows the agent.
class RoomAgentBox final : public QWidget {
public:
    RoomAgentBox(QColor ground, QColor border, qreal radius)
        : m_ground(ground)
        , m_border(border)
        , m_radius(radius)
    {
    }
    void set(QColor ground, QColor border)
    {
        m_ground = ground;
        m_border = border;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // A fully transparent border means no outline. The half pixel inset below puts the one
        // pixel line on pixel centres and keeps it inside the widget.
        p.setPen(m_border.alpha() ? QPen(m_border, 1) : QPen(Qt::NoPen));
        p.setBrush(m_ground);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), m_radius, m_radius);
    }

private:
    QColor m_ground;
    QColor m_border;
    qreal m_radius;
};

QWidget* roomAgentPaintedBox(QWidget* parent, QColor ground, QColor border, qreal radius)
{
    auto* box = new RoomAgentBox(ground, border, radius);
    box->setParent(parent);
    return box;
}

StyledButton* roomAgentButton(RoomInfoButtonKind kind, const QString& text, const QString& key)
{
    auto* b = new StyledButton(roomInfoButtonStyle(kind), text);
    b->setObjectName(key);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

// The label is only a cross, so the tooltip doubles as the accessible name. The object name
// matters too: the two functions that open the confirm dialog find its close button by it.
StyledButton* roomAgentCloseButton(const QString& key, const QString& tooltip)
{
    auto* b = new StyledButton(roomInfoButtonStyle(RoomInfoButtonKind::Text), u"✕"_s);
    b->setObjectName(key);
    b->setToolTip(tooltip);
    b->setAccessibleName(tooltip);
    return b;
}

/// A white rounded dialog ground around one child (or a layout).
class RoomAgentDialogFrame final : public QWidget {
public:
    explicit RoomAgentDialogFrame(QWidget* child)
    {
        // With a child the frame builds its own layout and passes focus on to the child. With null
        // the caller has to supply a layout through setContent.
        if (child) {
            auto* column = new QVBoxLayout(this);
            column->setContentsMargins(0, 0, 0, 0);
            column->addWidget(child);
            setFocusProxy(child);
        }
    }
    void setContent(QLayout* layout) { setLayout(layout); }
    // The width is kept from 360 to 560, but a smaller maximum width wins: a layout hint of 500
    // gives 500, or 360 after setMaximumWidth(360). The height is kept from 200 to 680.
    QSize sizeHint() const override
    {
        const QSize hint = layout() ? layout()->sizeHint() : QSize(360, 200);
        return QSize(std::clamp(std::max(hint.width(), 360), 0, maximumWidth() < 560 ? maximumWidth() : 560),
            std::min(std::max(hint.height(), 200), 680));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(theme().colors.white);
        p.drawRoundedRect(QRectF(rect()), 16, 16);
    }
};

/// One template or bindable agent of the choice panel.
class RoomAgentChoiceTile final : public QAbstractButton {
public:
    // Choice and selection are fixed for the life of the tile; the panel's rebuild makes new tiles
    // when the selection changes.
    RoomAgentChoiceTile(RoomAgentChoice choice, bool selected)
        : m_choice(std::move(choice))
        , m_selected(selected)
    {
        setText(m_choice.displayName);
        setAccessibleName(m_choice.displayName + (selected ? u"，已选择"_s : QString()));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override { return QSize(300, 62); }

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        // clickOnEnter is asked first; a key it does not take goes on to QAbstractButton, which
        // handles Space itself.
        if (!clickOnEnter(*this, *event))
            QAbstractButton::keyPressEvent(event);
    }
    void paintEvent(QPaintEvent*) override
    {
        const auto& t = roomInfoTokens();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        // The selection wins over the focus ring, which wins over the plain border.
        p.setPen(QPen(m_selected ? t.accent : (focusRingShown(this) ? t.accentSoft : t.fieldBorder),
            m_selected ? 1.5 : 1));
        p.setBrush(m_selected ? t.noticeGround : (underMouse() ? t.hover : theme().colors.white));
        p.drawRoundedRect(box, 12, 12);
        const QRectF lead(12, (height() - 40) / 2.0, 40, 40);
        p.setPen(Qt::NoPen);
        QFont font = this->font();
        // A template gets a star on a rounded square, a bindable agent the first letter of its
        // name on a disc. A blank name leaves the disc empty.
        if (m_choice.isTemplate()) {
            p.setBrush(t.bannerGround);
            p.drawRoundedRect(lead, 10, 10);
            font.setPointSizeF(16);
            p.setFont(font);
            p.setPen(t.accent);
            p.drawText(lead, Qt::AlignCenter, u"✦"_s);
        } else {
            p.setBrush(t.accentSoft);
            p.drawEllipse(lead);
            font.setPointSizeF(15);
            font.setWeight(QFont::DemiBold);
            p.setFont(font);
            p.setPen(theme().colors.white);
            p.drawText(lead, Qt::AlignCenter, m_choice.displayName.trimmed().left(1).toUpper());
        }
        const qreal textLeft = lead.right() + 12;
        // Keeps 44 pixels on the right for the mark: in a tile 300 wide the text runs from 64 to
        // 256 and the mark starts at 268. The maximum stops the width from going negative in a
        // very narrow tile.
        const qreal textWidth = std::max<qreal>(0, width() - textLeft - 44);
        font.setPointSizeF(14);
        font.setWeight(QFont::DemiBold);
        p.setFont(font);
        p.setPen(t.ink);
        p.drawText(QRectF(textLeft, 10, textWidth, 22), Qt::AlignLeft | Qt::AlignVCenter,
            QFontMetricsF(font).elidedText(m_choice.displayName, Qt::ElideRight, textWidth));
        font.setPointSizeF(11);
        font.setWeight(QFont::Normal);
        p.setFont(font);
        p.setPen(t.grey);
        p.drawText(QRectF(textLeft, 32, textWidth, 20), Qt::AlignLeft | Qt::AlignVCenter,
            QFontMetricsF(font).elidedText(roomAgentChoiceMetaText(m_choice), Qt::ElideRight, textWidth));
        const QRectF mark(width() - 32, (height() - 20) / 2.0, 20, 20);
        if (m_selected) {
            p.setPen(Qt::NoPen);
            p.setBrush(t.accent);
            p.drawEllipse(mark);
            p.setPen(QPen(theme().colors.white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            QPainterPath tick;
            // Within the 20 pixel mark the tick runs from (5, 10) through (9, 14) to (15, 6).
            tick.moveTo(mark.left() + 5, mark.center().y());
            tick.lineTo(mark.left() + 9, mark.bottom() - 6);
            tick.lineTo(mark.right() - 5, mark.top() + 6);
            p.setBrush(Qt::NoBrush);
            p.drawPath(tick);
        } else {
            p.setPen(QPen(t.faint, 1.5));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(mark.adjusted(1, 1, -1, -1));
        }
    }

private:
    RoomAgentChoice m_choice;
    bool m_selected;
};

} // namespace

// entry.member is tested before it is read, so an entry without member data is not eligible. The
// member must also be active, carry an agent id and have the same principal as the entry itself.
bool roomAgentDirectRosterEligible(const RoomRosterMember& entry)
{
    return entry.isAgent() && !entry.leaveSeq && entry.member && entry.member->isActive() && entry.member->agentId()
        && entry.principal == entry.member->principal;
}

// Without an agent id the key is just the prefix, so entries that lack one share the same key.
QString roomAgentRemoveKey(const std::optional<QString>& agentId)
{
    return u"room-agent-remove:"_s + agentId.value_or(QString());
}

// The confirm card.

RoomAgentConfirmDialog::RoomAgentConfirmDialog(
    RoomAgentConfirmSpec spec, std::function<void()> onConfirm, std::function<void()> onCancel, QWidget* parent)
    : QWidget(parent)
    , m_onCancel(std::move(onCancel))
    , m_close(roomAgentCloseButton(u"room-agent-confirm-close"_s, u"关闭"_s))
    , m_cancel(roomAgentButton(RoomInfoButtonKind::Grey, u"取消"_s, u"room-agent-confirm-cancel"_s))
    , m_confirm(roomAgentButton(spec.destructive ? RoomInfoButtonKind::Danger : RoomInfoButtonKind::Filled,
          spec.confirmLabel, u"room-agent-confirm-submit"_s))
    , m_error(makeRoomInfoLabel(QString(), 12, roomInfoTokens().danger))
{
    const auto& t = roomInfoTokens();
    setObjectName(u"room-agent-confirm-dialog"_s);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(22, 18, 22, 20);
    column->setSpacing(10);
    auto* head = new QHBoxLayout;
    auto* title = makeRoomInfoLabel(spec.title, 17, t.ink, 700);
    title->setAccessibleDescription(u"heading"_s);
    head->addWidget(title, 1);
    head->addWidget(m_close);
    column->addLayout(head);
    auto* description = makeRoomInfoLabel(spec.description, 13, t.grey);
    description->setWordWrap(true);
    column->addWidget(description);

    auto* card = roomAgentPaintedBox(nullptr, t.bannerGround, t.fieldBorder, 12);
    card->setObjectName(u"room-agent-confirm-card"_s);
    auto* cardRow = new QHBoxLayout(card);
    cardRow->setContentsMargins(12, 12, 12, 12);
    cardRow->setSpacing(12);
    auto* avatar = new AgentAvatar(u"claude"_s, 44, spec.avatarUrl);
    // The name stands in the label next to the avatar, so the avatar itself gets an empty
    // accessible name.
    avatar->setAccessibleName(QString());
    cardRow->addWidget(avatar, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    auto* name = makeRoomInfoLabel(spec.name, 15, t.ink, 600);
    name->setWordWrap(true);
    // Leaves room for two lines: with a line spacing of 18 the label may be 38 high, and what a
    // longer name needs beyond that is cut off.
    name->setMaximumHeight(QFontMetrics(name->font()).lineSpacing() * 2 + 2);
    texts->addWidget(name);
    texts->addWidget(makeRoomInfoLabel(spec.note, 12, t.grey));
    cardRow->addLayout(texts, 1);
    column->addWidget(card);

    m_error->setObjectName(u"room-agent-confirm-error"_s);
    m_error->setWordWrap(true);
    m_error->setAccessibleDescription(u"live"_s);
    m_error->hide();
    column->addWidget(m_error);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    buttons->addWidget(m_cancel, 1);
    buttons->addWidget(m_confirm, 1);
    column->addSpacing(4);
    column->addLayout(buttons);
    connect(m_close, &QAbstractButton::clicked, this, [this] {
        if (!m_busy && m_onCancel)
            m_onCancel();
    });
    connect(m_cancel, &QAbstractButton::clicked, this, [this] {
        if (!m_busy && m_onCancel)
            m_onCancel();
    });
    // onConfirm lives only in this lambda, while onCancel is a member because keyPressEvent needs
    // it as well as the two cancelling buttons. Either may be empty, which is tested before the
    // call.
    connect(m_confirm, &QAbstractButton::clicked, this, [this, onConfirm = std::move(onConfirm)] {
        if (!m_busy && onConfirm)
            onConfirm();
    });
    setTabOrder(m_close, m_cancel);
    setTabOrder(m_cancel, m_confirm);
}

// Without a label the confirm button keeps the text it has, so a caller that sets a busy label
// must pass the normal one again when the work ends.
void RoomAgentConfirmDialog::setBusy(bool busy, std::optional<QString> confirmLabel)
{
    m_busy = busy;
    m_close->setEnabled(!busy);
    m_cancel->setEnabled(!busy);
    m_confirm->setEnabled(!busy);
    if (confirmLabel)
        m_confirm->setText(*confirmLabel);
}

// nullopt hides the line. The dialog is resized because the wrapped message changes the height it
// needs.
void RoomAgentConfirmDialog::setErrorText(std::optional<QString> text)
{
    m_error->setText(text.value_or(QString()));
    m_error->setVisible(text.has_value());
    adjustSize();
}

// The wrapped labels make the height depend on the width, so it is asked for at the fixed width of
// 400. If the layout gives no positive height for that width, its plain size hint is used.
QSize RoomAgentConfirmDialog::sizeHint() const
{
    return QSize(400, layout()->heightForWidth(400) > 0 ? layout()->heightForWidth(400) : layout()->sizeHint().height());
}

void RoomAgentConfirmDialog::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(theme().colors.white);
    p.drawRoundedRect(QRectF(rect()), 16, 16);
}

// Esc goes the way of the cancel buttons, but not while busy. It is accepted in either case, so it
// does not travel on to a parent widget.
void RoomAgentConfirmDialog::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        if (!m_busy && m_onCancel)
            m_onCancel();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Gives true only for the confirm button; a close without an answer counts as false, like
// cancelling.
Task<bool> confirmRoomAgentRemoval(QWidget* context, QString name, std::optional<QString> avatarUrl)
{
    RoomAgentConfirmSpec spec { std::move(name), std::move(avatarUrl), u"移除机器人"_s,
        u"移除后，机器人将不再接收本群的新消息。"_s, u"配置保留，可重新添加"_s, u"确认移除"_s, true };
    // Both callbacks are empty because the buttons are connected below, where they close the route
    // with a bool.
    auto* dialog = new RoomAgentConfirmDialog(std::move(spec), {}, {});
    QPointer<RoomAgentConfirmDialog> guard(dialog);
    // The buttons answer through the route the dialog lies in.
    QObject::connect(dialog->confirmButton(), &QAbstractButton::clicked, dialog, [dialog] {
        if (auto* route = ModalRoute::of(dialog))
            route->close(true);
    });
    auto cancel = [dialog] {
        if (auto* route = ModalRoute::of(dialog))
            route->close(false);
    };
    QObject::connect(dialog->cancelButton(), &QAbstractButton::clicked, dialog, cancel);
    // Found by object name: if the constructor named the button differently, this lookup would
    // return null and the cross would do nothing.
    QObject::connect(dialog->findChild<StyledButton*>(u"room-agent-confirm-close"_s), &QAbstractButton::clicked,
        dialog, cancel);
    const auto answer = co_await showModal(context, dialog);
    co_return answer && answer->toBool();
}

// The dialog stays open while onConfirm runs and closes itself only on Restored. Another outcome
// or an exception is shown inside it, and the buttons are enabled again for another try.
Task<std::optional<RoomAgentProvisionOutcome>> showRestoreRoomAgentDialog(QWidget* context, QString name,
    std::optional<QString> avatarUrl, std::function<Task<RoomAgentProvisionOutcome>()> onConfirm)
{
    RoomAgentConfirmSpec spec { std::move(name), std::move(avatarUrl), u"重新添加机器人"_s,
        u"将原来的机器人重新加入本群。"_s, u"保留原有绑定与配置"_s, u"添加到群聊"_s, false };
    auto* dialog = new RoomAgentConfirmDialog(std::move(spec), {}, [] {});
    QPointer<RoomAgentConfirmDialog> guard(dialog);
    // Parameters, not captures: the coroutine outlives the call that starts it.
    auto runConfirm = [](QPointer<RoomAgentConfirmDialog> guard,
                          std::function<Task<RoomAgentProvisionOutcome>()> onConfirm) -> Task<> {
        if (!guard || guard->busy())
            co_return;
        // Set before the first wait, so that a second click finds the dialog busy and returns.
        guard->setBusy(true, u"正在添加…"_s);
        guard->setErrorText(std::nullopt);
        std::optional<RoomAgentProvisionOutcome> outcome;
        std::optional<QString> error;
        try {
            // onConfirm is a parameter kept in this coroutine's frame, so the captures inside it
            // live until the awaited task has finished.
            outcome = co_await onConfirm();
        } catch (const RoomAgentChoiceException& e) {
            // An error with a status, or with the message "network", gets the general wording;
            // another message is shown as it came.
            error = e.status() || e.message() == u"network"_s ? u"无法获取可选 Agent，请稍后重试"_s : e.message();
        } catch (...) {
            error = sharedAgentAddErrorText(std::current_exception());
        }
        if (!guard)
            co_return;
        // The comparison is false for an empty outcome, so after an exception the code goes on to
        // show the error.
        if (outcome == RoomAgentProvisionOutcome::Restored) {
            if (auto* route = ModalRoute::of(guard))
                route->close(int(RoomAgentProvisionOutcome::Restored));
            co_return;
        }
        if (outcome)
            error = roomAgentProvisionOutcomeText(*outcome);
        guard->setErrorText(error);
        // The normal label has to be passed along, as it was replaced when the run began.
        guard->setBusy(false, u"添加到群聊"_s);
    };
    QObject::connect(dialog->confirmButton(), &QAbstractButton::clicked, dialog,
        [runConfirm, guard, onConfirm] { spawn(runConfirm(guard, onConfirm)); });
    auto cancel = [guard] {
        if (guard && !guard->busy()) {
            if (auto* route = ModalRoute::of(guard))
                route->close(std::nullopt);
        }
    };
    QObject::connect(dialog->cancelButton(), &QAbstractButton::clicked, dialog, cancel);
    QObject::connect(dialog->findChild<StyledButton*>(u"room-agent-confirm-close"_s), &QAbstractButton::clicked,
        dialog, cancel);
    ModalOptions options;
    // A click outside must not close the dialog while the agent is being added; the cancel buttons
    // test busy themselves.
    options.barrierDismissible = false;
    const auto answer = co_await showModal(context, dialog, options);
    // Cancelling closes the route without a value, so only a restored agent gives the caller an
    // outcome.
    if (!answer || answer->toInt() != int(RoomAgentProvisionOutcome::Restored))
        co_return std::nullopt;
    co_return RoomAgentProvisionOutcome::Restored;
}

// The choice panel.

RoomAgentChoicePanel::RoomAgentChoicePanel(RoomAgentChoices choices, OnChoose onChoose, bool wide, QWidget* parent)
    : QWidget(parent)
    , m_choices(std::move(choices))
    , m_bindable(orderRoomAgentBindable(m_choices.bindable))
    , m_onChoose(std::move(onChoose))
    , m_wide(wide)
{
    // Builds the fixed parts once: titles, error banner, scroll area and footer. The part that
    // changes lives in m_tiles, which rebuild fills. The call to rebuild stands last because it
    // touches the banner and both footer buttons, which must exist by then.
    const auto& t = roomInfoTokens();
    setObjectName(u"room-agent-choice-panel"_s);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(m_wide ? 22 : 16, m_wide ? 18 : 8, m_wide ? 22 : 16, 14);
    column->setSpacing(10);
    auto* head = new QHBoxLayout;
    auto* titles = new QVBoxLayout;
    if (m_wide)
        titles->addWidget(makeRoomInfoLabel(u"添加 Agent"_s, 17, t.ink, 700));
    titles->addWidget(makeRoomInfoLabel(u"从模板新建，或把已有的 Agent 绑定到本群"_s, 12, t.grey));
    head->addLayout(titles, 1);
    // The narrow form lies in a SheetShell that carries the title, so the panel makes its own
    // heading and close button only when wide. Otherwise m_close stays null, which rebuild tests
    // for.
    if (m_wide) {
        m_close = roomAgentCloseButton(u"room-agent-choice-close"_s, u"关闭"_s);
        connect(m_close, &QAbstractButton::clicked, this, [this] {
            if (!m_busy)
                close(std::nullopt);
        });
        head->addWidget(m_close, 0, Qt::AlignTop);
    }
    column->addLayout(head);

    m_banner = new RoomInfoStatusLine(u"room-agent-provision-error"_s, QString(), RoomInfoTone::Error);
    m_banner->hide();
    column->addWidget(m_banner);

    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setMinimumHeight(280);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(u"QScrollArea, QWidget#room-agent-choice-list { background: transparent; }"_s);
    auto* list = new QWidget;
    list->setObjectName(u"room-agent-choice-list"_s);
    auto* listColumn = new QVBoxLayout(list);
    listColumn->setContentsMargins(0, 0, 0, 0);
    listColumn->setSpacing(8);
    if (!m_choices.templates.isEmpty()) {
        listColumn->addWidget(makeRoomInfoLabel(u"从模板创建"_s, 13, t.ink, 600));
        listColumn->addWidget(makeRoomInfoLabel(u"按模板的能力配置新建一个 Agent"_s, 11, t.grey));
    }
    // A box of its own lets rebuild empty m_tiles without touching the template heading above it.
    m_tilesBox = new QWidget;
    m_tiles = new QVBoxLayout(m_tilesBox);
    m_tiles->setContentsMargins(0, 0, 0, 0);
    m_tiles->setSpacing(8);
    listColumn->addWidget(m_tilesBox);
    listColumn->addStretch(1);
    scroll->setWidget(list);
    column->addWidget(scroll, 1);

    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(u"color: rgba(31,29,26,0.07);"_s);
    column->addWidget(divider);
    auto* foot = new QHBoxLayout;
    foot->addStretch(1);
    m_cancel = roomAgentButton(RoomInfoButtonKind::Grey, u"取消"_s, u"room-agent-choice-cancel"_s);
    m_confirm = roomAgentButton(RoomInfoButtonKind::Filled, u"添加到本群"_s, u"room-agent-choice-confirm"_s);
    foot->addWidget(m_cancel);
    foot->addWidget(m_confirm);
    column->addLayout(foot);
    connect(m_cancel, &QAbstractButton::clicked, this, [this] {
        if (!m_busy)
            close(std::nullopt);
    });
    connect(m_confirm, &QAbstractButton::clicked, this, [this] { spawn(confirm()); });
    rebuild();
}

QSize RoomAgentChoicePanel::sizeHint() const { return QSize(m_wide ? 560 : 420, 620); }

// Copies the choice into m_selected, since the tiles are thrown away by rebuild. An unknown id
// leaves the former selection in place; an id found in both lists ends up as the bindable one,
// which is looked at last.
void RoomAgentChoicePanel::select(const QString& agentId)
{
    if (m_busy)
        return;
    for (const auto& list : { m_choices.templates, m_bindable }) {
        for (const auto& c : list) {
            if (c.agentId == agentId)
                m_selected = c;
        }
    }
    // The message belonged to the last try and goes away with a new pick.
    m_bannerText.reset();
    rebuild();
}

QWidget* RoomAgentChoicePanel::makeTile(const RoomAgentChoice& choice, const QString& key)
{
    const bool selected = m_selected && m_selected->agentId == choice.agentId;
    auto* tile = new RoomAgentChoiceTile(choice, selected);
    tile->setObjectName(key);
    tile->setEnabled(!m_busy);
    // The lambda keeps the id by value and select looks the choice up again, so the tile does not
    // depend on the reference passed in here.
    connect(tile, &QAbstractButton::clicked, this, [this, id = choice.agentId] { select(id); });
    return tile;
}

// Empties m_tiles and fills it again from the choices, the query, the selection and m_busy, then
// updates the banner and the footer. Whoever changes one of these fields has to call it for the
// change to show.
void RoomAgentChoicePanel::rebuild()
{
    const auto& t = roomInfoTokens();
    QString focused;
    if (QWidget* f = focusWidget(); f && isAncestorOf(f))
        focused = f->objectName();
    // takeAt hands the layout item to the caller, so it is deleted here. Its widget is hidden at
    // once but deleted later, because rebuild can run inside the click handler of one of these
    // tiles. The search field is spared: its own textChanged leads here, and a new field would
    // lose the typed text and the cursor.
    while (QLayoutItem* item = m_tiles->takeAt(0)) {
        if (QWidget* w = item->widget(); w && w != m_search) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    for (const auto& c : m_choices.templates)
        m_tiles->addWidget(makeTile(c, u"room-agent-choice-template:"_s + c.agentId));
    if (!m_bindable.isEmpty()) {
        if (!m_choices.templates.isEmpty())
            m_tiles->addSpacing(14);
        m_tiles->addWidget(makeRoomInfoLabel(u"绑定已有 Agent"_s, 13, t.ink, 600));
        // Counts the whole bindable list, not the matches left by the search.
        m_tiles->addWidget(
            makeRoomInfoLabel(u"共 %1 个，关联的群多的在前"_s.arg(m_bindable.size()), 11, t.grey));
        // A shorter list gets no search field, so its query stays as it began. The field is made
        // on the first pass and put back into the layout on later ones.
        if (m_bindable.size() >= kSearchFromBindable) {
            if (!m_search) {
                m_search = new QLineEdit;
                m_search->setObjectName(u"room-agent-choice-search"_s);
                m_search->setPlaceholderText(u"搜索名称或节点"_s);
                m_search->setClearButtonEnabled(true);
                connect(m_search, &QLineEdit::textChanged, this, [this](const QString& text) {
                    m_query = text;
                    rebuild();
                });
            }
            m_search->setEnabled(!m_busy);
            m_tiles->addWidget(m_search);
            m_search->show();
        }
        const auto matching = filterRoomAgentChoices(m_bindable, m_query);
        if (matching.isEmpty())
            m_tiles->addWidget(makeRoomInfoLabel(u"没有匹配的 Agent"_s, 12, t.grey));
        for (const auto& c : matching)
            m_tiles->addWidget(makeTile(c, u"room-agent-choice-bindable:"_s + c.agentId));
    }
    m_banner->setText(m_bannerText.value_or(QString()));
    m_banner->setVisible(m_bannerText.has_value());
    if (m_close)
        m_close->setEnabled(!m_busy);
    m_cancel->setEnabled(!m_busy);
    m_confirm->setEnabled(m_selected && !m_busy);
    // The cases are tried in this order: busy, nothing selected, a template to create from, an
    // existing agent to bind. The selection is read only after it is known to exist.
    m_confirm->setText(m_busy ? u"…"_s
            : !m_selected    ? u"添加到本群"_s
            : m_selected->isTemplate() ? u"创建并加入本群"_s
                                       : u"绑定到本群"_s);
    if (!focused.isEmpty()) {
        if (auto* w = findChild<QWidget*>(focused); w && w->isEnabled())
            w->setFocus();
    }
}

// Passes the selected choice to m_onChoose and either closes with the outcome or unlocks the panel
// with a message. Nothing happens without a selection or while an earlier run is still going.
Task<> RoomAgentChoicePanel::confirm()
{
    if (m_busy || !m_selected)
        co_return;
    QPointer<RoomAgentChoicePanel> self(this);
    // Set before rebuild, which then disables the tiles, the search field and the buttons for the
    // whole wait.
    m_busy = true;
    m_bannerText.reset();
    rebuild();
    std::optional<RoomAgentProvisionOutcome> outcome;
    std::optional<QString> failure;
    try {
        outcome = co_await m_onChoose(*m_selected);
    } catch (...) {
        // The controller has recorded the failure too; the panel stays for another try.
        failure = sharedAgentAddErrorText(std::current_exception());
    }
    // The panel may have been destroyed during the wait, so no member is touched before this test.
    if (!self)
        co_return;
    // AddReturnedNull is the one outcome that keeps the panel open. The others close it and go
    // back to the caller, which puts up a text for those that are not AddedAndSent.
    if (outcome && *outcome != RoomAgentProvisionOutcome::AddReturnedNull) {
        close(outcome);
        co_return;
    }
    m_busy = false;
    m_bannerText = failure ? *failure : roomAgentProvisionOutcomeText(RoomAgentProvisionOutcome::AddReturnedNull);
    rebuild();
}

// The outcome travels as an int, which showRoomAgentChoiceDialog turns back into the enum. nullopt
// closes the route without an answer, as cancelling does.
void RoomAgentChoicePanel::close(std::optional<RoomAgentProvisionOutcome> outcome)
{
    const std::optional<QVariant> value = outcome ? std::optional<QVariant>(int(*outcome)) : std::nullopt;
    if (auto* route = ModalRoute::of(this))
        route->close(value);
}

// Esc is accepted even while busy, so it does not go on to a parent widget during a running
// request.
void RoomAgentChoicePanel::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        if (!m_busy)
            close(std::nullopt);
        return;
    }
    QWidget::keyPressEvent(event);
}


Task<std::optional<RoomAgentProvisionOutcome>> showRoomAgentChoiceDialog(
    RoomAgentChoices choices, QWidget* context, RoomAgentChoicePanel::OnChoose onChoose)
{
    // Without a context the width is 0, which selects the narrow sheet form.
    const int windowWidth = context && context->window() ? context->window()->width() : 0;
    const bool wide = windowWidth >= kRoomAgentChoiceWideFrom;
    auto* panel = new RoomAgentChoicePanel(std::move(choices), std::move(onChoose), wide);
    std::optional<QVariant> answer;
    if (wide) {
        auto* frame = new RoomAgentDialogFrame(panel);
        frame->setObjectName(u"room-agent-choice-dialog"_s);
        answer = co_await showModal(context, frame);
    } else {
        auto* sheet = new SheetShell(u"🤖"_s, u"添加 Agent"_s, false, 0.88, panel);
        sheet->setObjectName(u"room-agent-choice-dialog"_s);
        answer = co_await SheetShell::show(context, sheet);
    }
    // Cancelling gives no answer. A value that does not convert to int is treated the same way
    // instead of being cast to an outcome.
    if (!answer || !answer->canConvert<int>())
        co_return std::nullopt;
    co_return RoomAgentProvisionOutcome(answer->toInt());
}

// Takes the user from fetching the choices to a restored, created or bound agent. nullopt means
// that nothing was done through these dialogs: a failed fetch, nothing to offer, no agent to
// restore, or a cancelled dialog.
Task<std::optional<RoomAgentProvisionOutcome>> runRoomAgentProvision(QWidget* context,
    RoomChatController* controller, std::function<Task<>()> fallback, AgentPageLoader loadPage,
    std::shared_ptr<const RoomAgentChoiceGateway> gateway, std::optional<RoomAgentChoices> cached,
    bool skipAdd, std::optional<ImAgent> transport)
{
    QPointer<QWidget> view(context);
    QPointer<RoomChatController> room(controller);
    // The raw controller pointer is used only up to the start of the first wait; later steps go
    // through room, which turns null if the controller dies.
    if (!controller || !gateway)
        co_return std::nullopt;
    std::optional<RoomAgentChoices> choices;
    // A failed fetch just leaves choices empty and is dealt with below. C++ does not allow
    // co_await inside a catch handler, and the fallback has to be awaited.
    try {
        choices = co_await gateway->fetch(controller->roomId());
    } catch (...) {
    }
    if (!choices) {
        // The fallback runs only when cached choices exist and did not show the room as occupied.
        // Otherwise the failure is reported, as it is not known that an agent can still be added.
        if (!cached || cached->occupied) {
            if (view)
                roomAgentSnack(view, u"无法获取可选 Agent，请稍后重试"_s);
        } else if (fallback) {
            co_await fallback();
        }
        co_return std::nullopt;
    }
    if (!view || !room)
        co_return std::nullopt;
    if (choices->occupied) {
        // restoreAvailable has three states: true goes on, false reports the former binding as
        // unusable, and an empty value is reported as not supported by the service.
        if (choices->restoreAvailable != true) {
            roomAgentSnack(view,
                choices->restoreAvailable ? u"原 Agent 绑定已停用或不可用，请联系管理员"_s
                                          : u"当前服务尚不支持重新添加原 Agent，请更新服务后重试"_s);
            co_return std::nullopt;
        }
        // The agent to bring back is the last one removed according to the member list; without
        // one, or without its id, there is nothing to restore.
        const auto removed = lastRemovedRoomAgent(room->members());
        if (!removed || !removed->agentId()) {
            roomAgentSnack(view, u"未找到可恢复的原 Agent，请刷新群成员后重试"_s);
            co_return std::nullopt;
        }
        const QString agentId = *removed->agentId();
        // Runs only when the user confirms, so it captures by value: the agent id is the one found
        // now, while room is a QPointer and may be null by then.
        std::function<Task<RoomAgentProvisionOutcome>()> onConfirm
            = [room, agentId, loadPage, gateway]() -> Task<RoomAgentProvisionOutcome> {
            co_return co_await restoreBoundRoomAgent(room, agentId, loadPage, gateway);
        };
        // Named, not a temporary of the co_await: GCC 12 destroys such temporaries twice.
        auto restoring
            = showRestoreRoomAgentDialog(view, removed->shortLabel(), removed->avatarUrl, std::move(onConfirm));
        co_return co_await std::move(restoring);
    }
    // With neither templates nor bindable agents the panel would have nothing to select, so it is
    // not opened and no text is shown.
    if (choices->templates.isEmpty() && choices->bindable.isEmpty())
        co_return std::nullopt;
    // skipAdd and transport are not read here, only passed on to selectRoomAgentTransport together
    // with the choice.
    auto onChoose = [room, loadPage, skipAdd, transport](
                        RoomAgentChoice choice) -> Task<RoomAgentProvisionOutcome> {
        co_return co_await selectRoomAgentTransport(std::move(choice), room, loadPage, skipAdd, transport);
    };
    // The choices are moved into the panel here and must not be read after this line.
    auto choosing = showRoomAgentChoiceDialog(std::move(*choices), view, std::move(onChoose));
    const auto outcome = co_await std::move(choosing);
    // A cancelled panel has no outcome and stays silent, as does AddedAndSent; another outcome is
    // explained in a snack bar if the view still exists.
    if (outcome && *outcome != RoomAgentProvisionOutcome::AddedAndSent && view)
        roomAgentSnack(view, roomAgentProvisionOutcomeText(*outcome));
    co_return outcome;
}

// The shared agent picker page.

namespace {

// Hands the agent picked in the embedded picker to m_onAdd. While that runs, the picker and the
// back button are disabled. Success leaves the page; an exception is shown above the picker, which
// is then enabled for another try.
class SharedAgentPickerPage final : public MemberPageShell {
public:
    SharedAgentPickerPage(std::function<Task<std::optional<ImAgentRoomAddResult>>(ImAgent)> onAdd,
        AgentPageLoader loadPage, std::shared_ptr<const SharedAgentPickerFactory> factory)
        : MemberPageShell(u"添加 Agent"_s)
        , m_onAdd(std::move(onAdd))
        , m_error(makeRoomInfoLabel(QString(), 12, roomInfoTokens().danger))
    {
        setObjectName(u"shared-agent-picker-page"_s);
        m_error->setObjectName(u"shared-agent-picker-error"_s);
        m_error->setWordWrap(true);
        m_error->setContentsMargins(16, 6, 16, 0);
        m_error->hide();
        body()->addWidget(m_error);
        SharedAgentPickerSpec spec;
        spec.loader = std::move(loadPage);
        // add takes its agent by value, so the coroutine keeps a copy after the reference given to
        // onSelect has ended.
        spec.onSelect = [this](const ImAgent& agent) { spawn(add(agent)); };
        spec.debounceMs = 300;
        spec.pageSize = 20;
        // A null factory stands for the default one.
        if (!factory)
            factory = defaultSharedAgentPickerFactory();
        m_picker = factory->create(std::move(spec), nullptr);
        body()->addWidget(m_picker, 1);
    }
    QWidget* picker() const { return m_picker; }

private:
    Task<> add(ImAgent agent)
    {
        if (m_busy)
            co_return;
        QPointer<SharedAgentPickerPage> self(this);
        setBusy(true);
        m_error->hide();
        std::exception_ptr failure;
        try {
            // Only an exception counts as failure; the result of m_onAdd is not looked at here.
            co_await m_onAdd(std::move(agent));
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self)
            co_return;
        if (!failure) {
            // Busy stays: the page is on its way out.
            backButton()->setEnabled(true);
            // closePage is tried first and the modal route second, to match the two ways in which
            // showSharedAgentPickerPage can open the page.
            if (!closePage()) {
                if (auto* route = ModalRoute::of(this))
                    route->close(std::nullopt);
            }
            co_return;
        }
        setBusy(false);
        m_error->setText(sharedAgentAddErrorText(failure));
        m_error->show();
    }
    void setBusy(bool busy)
    {
        m_busy = busy;
        backButton()->setEnabled(!busy);
        if (m_picker)
            m_picker->setEnabled(!busy);
    }

    std::function<Task<std::optional<ImAgentRoomAddResult>>(ImAgent)> m_onAdd;
    QLabel* m_error;
    QWidget* m_picker = nullptr;
    bool m_busy = false;
};

} // namespace

// With a Navigator around the context the page is pushed as a route, otherwise it opens as a modal
// of 420 by 640. Either way the task completes when the page is left.
Task<> showSharedAgentPickerPage(QWidget* context,
    std::function<Task<std::optional<ImAgentRoomAddResult>>(ImAgent agent)> onAdd, AgentPageLoader loadPage,
    std::shared_ptr<const SharedAgentPickerFactory> factory)
{
    auto* page = new SharedAgentPickerPage(std::move(onAdd), std::move(loadPage), std::move(factory));
    if (Navigator* navigator = Navigator::of(context)) {
        RouteOptions options;
        options.name = u"shared-agent-picker"_s;
        co_await navigator->push(page, options);
        co_return;
    }
    page->resize(420, 640);
    co_await showModal(context, page);
}

// Agent avatars.

Task<std::optional<QString>> openRoomAgentAvatarFile(QWidget* context)
{
    // A cancelled file dialog yields an empty string and not nullopt, so a caller has to test for
    // both.
    co_return QFileDialog::getOpenFileName(
        context, QString(), QString(), u"图片 (*.bmp *.gif *.jpeg *.jpg *.png *.webp)"_s);
}

// nullopt means the file is accepted. The type is checked before the size, so a large file that is
// no image gets the message about its type.
std::optional<QString> roomAgentAvatarFileProblem(const LocalFile& file)
{
    if (!file.mime.startsWith(u"image/"_s))
        return u"请选择图片文件"_s;
    if (file.size > kRoomAgentAvatarMaxBytes)
        return u"图片过大（>5MB），请换一张"_s;
    return std::nullopt;
}

// An empty path, as from a cancelled dialog, gives no file. The mime type is judged by the file
// name alone, and QFileInfo reports a size of 0 for a file that does not exist.
std::optional<LocalFile> roomAgentAvatarLocalFile(const QString& path)
{
    if (path.isEmpty())
        return std::nullopt;
    LocalFile file;
    file.path = path;
    file.name = fileNameOfPath(path);
    file.size = QFileInfo(path).size();
    file.mime = mimeOfName(file.name);
    return file;
}

// entry is taken by value, so its agent id and profile version stay readable across the waits. If
// either is absent, the function ends before a picker opens.
Task<> changeRoomAgentAvatar(QWidget* context, RoomChatController* controller, bool isDesktop,
    RoomRosterMember entry, RoomAgentAvatarSources sources)
{
    QPointer<QWidget> view(context);
    QPointer<RoomChatController> room(controller);
    if (!entry.member || !entry.member->agentId() || !entry.agentProfileVersion || !room)
        co_return;
    std::optional<LocalFile> file;
    if (isDesktop) {
        // An opener given in sources takes the place of the system file dialog.
        auto open = sources.openDesktopFile ? sources.openDesktopFile : openRoomAgentAvatarFile;
        std::optional<QString> path;
        try {
            path = co_await open(view);
        } catch (...) {
            if (view)
                roomAgentSnack(view, u"无法打开系统文件选择器，请重试"_s);
            co_return;
        }
        if (!path || path->isEmpty())
            co_return;
        file = roomAgentAvatarLocalFile(*path);
    } else {
        // Without pickers there is nothing to open on this path, so it ends without a message.
        if (!sources.pickers)
            co_return;
        file = co_await showAvatarSheet(view, *sources.pickers);
    }
    // The user may have cancelled, and the view or the room may have gone while the picker was
    // open.
    if (!file || !view || !room)
        co_return;
    if (const auto problem = roomAgentAvatarFileProblem(*file)) {
        roomAgentSnack(view, *problem);
        co_return;
    }
    bool failed = false;
    try {
        // The version sent is the one from the entry as it was when the function was called, not
        // one read after the picker closed.
        co_await room->setAgentAvatar(*entry.member->agentId(), *entry.agentProfileVersion, *file);
    } catch (...) {
        failed = true;
    }
    if (failed && view)
        roomAgentSnack(view, u"头像设置失败，请重试"_s);
}

namespace {

/// Asks "是否重置为默认头像？" with the default face.
Task<bool> confirmRoomAgentAvatarRestore(QWidget* context)
{
    const auto& t = roomInfoTokens();
    // Made without a child: the layout is filled first and then handed over by setContent, which
    // also makes the frame the parent of its widgets.
    auto* box = new RoomAgentDialogFrame(nullptr);
    box->setObjectName(u"room-agent-restore-confirm-dialog"_s);
    // The frame's sizeHint takes this as its upper limit, and as its lower limit is 360 too, the
    // hinted width is exactly 360.
    box->setMaximumWidth(360);
    auto* column = new QVBoxLayout;
    column->setContentsMargins(24, 22, 24, 20);
    column->setSpacing(14);
    auto* title = makeRoomInfoLabel(u"是否重置为默认头像？"_s, 16, t.ink, 700);
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title);
    auto* preview = new AgentAvatar(u"claude"_s, 92, std::nullopt);
    preview->setObjectName(u"room-agent-restore-default-avatar-preview"_s);
    preview->setAccessibleName(u"默认头像预览"_s);
    column->addWidget(preview, 0, Qt::AlignHCenter);
    auto* buttons = new QHBoxLayout;
    auto* cancel = roomAgentButton(RoomInfoButtonKind::Grey, u"取消"_s, u"room-agent-restore-cancel-action"_s);
    auto* confirm
        = roomAgentButton(RoomInfoButtonKind::Filled, u"确认重置"_s, u"room-agent-restore-confirm-action"_s);
    buttons->addWidget(cancel, 1);
    buttons->addWidget(confirm, 1);
    column->addLayout(buttons);
    box->setContent(column);
    QObject::connect(cancel, &QAbstractButton::clicked, box, [box] {
        if (auto* route = ModalRoute::of(box))
            route->close(false);
    });
    QObject::connect(confirm, &QAbstractButton::clicked, box, [box] {
        if (auto* route = ModalRoute::of(box))
            route->close(true);
    });
    const auto answer = co_await showModal(context, box);
    co_return answer && answer->toBool();
}

} // namespace

// Needs the same data in the entry as changeRoomAgentAvatar. The room is tested again after the
// question, since it may have closed while the dialog was open.
Task<> restoreRoomAgentAvatar(QWidget* context, RoomChatController* controller, bool, RoomRosterMember entry)
{
    QPointer<QWidget> view(context);
    QPointer<RoomChatController> room(controller);
    if (!entry.member || !entry.member->agentId() || !entry.agentProfileVersion || !room)
        co_return;
    const bool yes = co_await confirmRoomAgentAvatarRestore(view);
    if (!yes || !view || !room)
        co_return;
    bool failed = false;
    try {
        // The same call as for a new avatar but without a file, which is how the default one is
        // asked for.
        co_await room->setAgentAvatar(*entry.member->agentId(), *entry.agentProfileVersion);
    } catch (...) {
        failed = true;
    }
    // If the view has gone there is nowhere to show the text, and the failure passes without a
    // message.
    if (failed && view)
        roomAgentSnack(view, u"恢复默认头像失败，请重试"_s);
}

} // namespace pelican
