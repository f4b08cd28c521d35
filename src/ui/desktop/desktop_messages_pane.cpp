#include "ui/desktop/desktop_messages_pane.h"

#include "core/spawn.h"
#include "state/im/desktop_im_workspace_controller.h"
#include "state/im/im_store.h"
#include "state/room/room_chat_controller.h"
#include "ui/desktop/desktop_navigation_icon.h"
#include "ui/kit/style/theme.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

/// A centred chat glyph.
class MessagesPaneGlyph final : public QWidget {
public:
    explicit MessagesPaneGlyph(QWidget* parent)
        : QWidget(parent)
    {
        setFixedSize(40, 40);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        paintDesktopNavigationGlyph(p, QRectF(rect()), DesktopNavigationGlyph::Messages, false, theme().desktop.secondaryInk);
    }
};

QWidget* messagesPaneNotice(const QString& key, const QString& text, QWidget* parent)
{
    auto* box = new QWidget(parent);
    box->setObjectName(key);
    auto* column = new QVBoxLayout(box);
    column->addStretch(1);
    column->addWidget(new MessagesPaneGlyph(box), 0, Qt::AlignHCenter);
    auto* label = new QLabel(text, box);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(u"color: %1; font-size: 14px;"_s.arg(theme().desktop.secondaryInk.name()));
    column->addWidget(label);
    column->addStretch(1);
    return box;
}

Task<> refreshPaneStore(QPointer<DesktopImWorkspaceController> workspace)
{
    if (workspace && workspace->store())
        co_await workspace->store()->refresh();
}

} // namespace

DesktopMessagesUnavailableHint::DesktopMessagesUnavailableHint(
    QString text, std::function<void()> onReconnect, std::function<void()> onSignOut, QWidget* parent)
    : QWidget(parent)
    , m_text(new QLabel(this))
    , m_reconnect(new QPushButton(u"重新连接"_s, this))
    , m_signOut(new QPushButton(u"退出并重新登录"_s, this))
{
    const auto& d = theme().desktop;
    setObjectName(u"desktop-messages-unavailable-pane"_s);
    auto* column = new QVBoxLayout(this);
    column->addStretch(1);
    column->addWidget(new MessagesPaneGlyph(this), 0, Qt::AlignHCenter);
    m_text->setAlignment(Qt::AlignCenter);
    m_text->setWordWrap(true);
    m_text->setStyleSheet(u"color: %1; font-size: 14px;"_s.arg(d.secondaryInk.name()));
    column->addWidget(m_text);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    buttons->addStretch(1);
    m_reconnect->setObjectName(u"desktop-messages-reconnect"_s);
    m_reconnect->setStyleSheet(u"QPushButton { background: %1; color: white; border: none; border-radius: 8px; min-height: 36px; padding: 0 16px; }"_s.arg(d.filledGround.name()));
    m_signOut->setObjectName(u"desktop-messages-sign-out"_s);
    m_signOut->setStyleSheet(u"QPushButton { background: transparent; color: %1; border: 1px solid %2; border-radius: 8px; min-height: 36px; padding: 0 16px; }"_s.arg(d.ink.name(), QColor(0xDD, 0xDD, 0xDD).name()));
    buttons->addWidget(m_reconnect);
    buttons->addWidget(m_signOut);
    buttons->addStretch(1);
    column->addLayout(buttons);
    column->addStretch(1);
    connect(m_reconnect, &QPushButton::clicked, this, [this] {
        if (m_onReconnect)
            m_onReconnect();
    });
    connect(m_signOut, &QPushButton::clicked, this, [this] {
        if (m_onSignOut)
            m_onSignOut();
    });
    setHint(std::move(text), std::move(onReconnect), std::move(onSignOut));
}

void DesktopMessagesUnavailableHint::setHint(QString text, std::function<void()> onReconnect, std::function<void()> onSignOut)
{
    m_text->setText(text);
    m_onReconnect = std::move(onReconnect);
    m_onSignOut = std::move(onSignOut);
    m_reconnect->setVisible(bool(m_onReconnect));
    m_signOut->setVisible(bool(m_onSignOut));
}

QString DesktopMessagesUnavailableHint::text() const { return m_text->text(); }

DesktopMessagesPane::DesktopMessagesPane(QWidget* parent)
    : QWidget(parent)
    , m_stack(new QStackedWidget(this))
    , m_restoring(messagesPaneNotice(u"desktop-messages-restoring-pane"_s, u"正在恢复消息…"_s, m_stack))
    , m_unavailable(new DesktopMessagesUnavailableHint(QString(), {}, {}, m_stack))
    , m_empty(messagesPaneNotice(u"desktop-messages-empty-pane"_s, u"选择一个会话开始聊天"_s, m_stack))
    , m_roomHost(new QWidget(m_stack))
{
    setObjectName(u"desktop-messages-pane"_s);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_stack);
    auto* host = new QVBoxLayout(m_roomHost);
    host->setContentsMargins(0, 0, 0, 0);
    for (QWidget* page : { m_restoring, static_cast<QWidget*>(m_unavailable), m_empty, m_roomHost })
        m_stack->addWidget(page);
    addRestoringRetry();
    rebuild(true);
}

DesktopMessagesPane::~DesktopMessagesPane()
{
    QObject::disconnect(m_listening);
    QObject::disconnect(m_sessionGone);
}

void DesktopMessagesPane::setSpec(DesktopMessagesPaneSpec spec)
{
    m_spec = std::move(spec);
    if (m_session != m_spec.session) {
        QObject::disconnect(m_sessionGone);
        m_session = m_spec.session;
        if (m_session)
            m_sessionGone = connect(m_session, &QObject::destroyed, this, [this] { onSessionGone(); });
    }
    if (m_workspace != m_spec.workspace) {
        QObject::disconnect(m_listening);
        m_workspace = m_spec.workspace;
        if (m_workspace)
            m_listening = connect(m_workspace, &ChangeNotifier::changed, this, [this] { rebuild(false); });
    }
    rebuild(true);
}

void DesktopMessagesPane::addRestoringRetry()
{
    const auto& d = theme().desktop;
    auto* column = static_cast<QVBoxLayout*>(m_restoring->layout());
    m_restoringReason = new QLabel(m_restoring);
    m_restoringReason->setObjectName(u"desktop-messages-restoring-reason"_s);
    m_restoringReason->setAlignment(Qt::AlignCenter);
    m_restoringReason->setWordWrap(true);
    m_restoringReason->setStyleSheet(u"color: %1; font-size: 13px;"_s.arg(d.secondaryInk.name()));
    m_restoringRetry = new QPushButton(u"重试"_s, m_restoring);
    m_restoringRetry->setObjectName(u"desktop-messages-restoring-retry"_s);
    m_restoringRetry->setStyleSheet(
        u"QPushButton { background: %1; color: white; border: none; border-radius: 8px; min-height: 36px; padding: 0 16px; }"_s
            .arg(d.filledGround.name()));
    // Above the closing stretch, so the block stays centred.
    const int at = column->count() - 1;
    column->insertWidget(at, m_restoringReason);
    column->insertSpacing(at + 1, 8);
    column->insertWidget(at + 2, m_restoringRetry, 0, Qt::AlignHCenter);
    m_restoringReason->hide();
    m_restoringRetry->hide();
    connect(m_restoringRetry, &QPushButton::clicked, this, [this] {
        if (m_spec.onRetryIm)
            m_spec.onRetryIm();
    });
}

RoomPageInputs DesktopMessagesPane::roomParams(RoomChatController* controller) const
{
    RoomPageInputs params = m_spec.roomInputs;
    auto* workspace = m_workspace.data();
    const auto& room = workspace->selectedRoom();
    params.controller = controller;
    params.summary = room;
    params.title = room ? room->title : QString();
    params.isGroup = room && room->roomType != u"direct"_s;
    params.isGroupChatScene = params.isGroup && room->scene == u"chat"_s;
    params.store = workspace->store();
    params.viewingFence = workspace->viewingFence();
    params.desktop = true;
    params.attachController = false;
    params.readTrackingEnabled = workspace->isActive();
    params.layoutEpoch = m_spec.resizeRevision;
    const QPointer<DesktopImWorkspaceController> guard(workspace);
    const QString roomId = room ? room->roomId : QString();
    params.hideRoom = [guard, roomId] {
        if (!guard)
            return;
        if (auto* store = guard->store())
            store->hideRoomLocally(roomId);
        spawn(guard->clearSelection());
    };
    params.refreshStore = [guard] { return refreshPaneStore(guard); };
    if (m_spec.session && room)
        params.directGroupOutcome = m_spec.session->directGroupOutcomeOf(roomId);
    return params;
}

void DesktopMessagesPane::onSessionGone()
{
    QObject::disconnect(m_sessionGone);
    m_spec.roomInputs = RoomPageInputs {};
    delete m_page;
    m_pageController = nullptr;
    if (m_state == State::Room) {
        m_state = State::Empty;
        m_stack->setCurrentWidget(m_empty);
    }
}

void DesktopMessagesPane::rebuild(bool newInputs)
{
    auto* workspace = m_workspace.data();
    ImRoomControllerPort* port = workspace ? workspace->roomController() : nullptr;
    auto* controller = dynamic_cast<RoomChatController*>(port);
    if (!workspace)
        m_state = m_spec.identityPending || m_spec.imStarting ? State::Restoring : State::Unavailable;
    else if (!workspace->selectedRoom() || !controller)
        m_state = State::Empty;
    else
        m_state = State::Room;

    if (m_state != State::Room || port != m_pageController) {
        delete m_page;
        m_pageController = nullptr;
    }
    switch (m_state) {
    case State::Restoring:
        m_restoringReason->setText(m_spec.restoringFailure.value_or(QString()));
        m_restoringReason->setVisible(m_spec.restoringFailure.has_value());
        m_restoringRetry->setVisible(m_spec.restoringFailure.has_value() && bool(m_spec.onRetryIm));
        m_stack->setCurrentWidget(m_restoring);
        break;
    case State::Unavailable:
        m_unavailable->setHint(m_spec.unavailableMessage, m_spec.onRetryIm, m_spec.onLogout);
        m_stack->setCurrentWidget(m_unavailable);
        break;
    case State::Empty:
        m_stack->setCurrentWidget(m_empty);
        break;
    case State::Room:
        if (!m_page) {
            m_page = new RoomPage(roomParams(controller), m_roomHost);
            m_page->setObjectName(u"desktop-messages-room-page"_s);
            m_roomHost->layout()->addWidget(m_page);
            m_pageController = port;
            if (m_spec.session)
                m_spec.session->installRoomComposer(m_page);
        } else if (newInputs) {
            m_page->setParams(roomParams(controller));
        }
        m_stack->setCurrentWidget(m_roomHost);
        break;
    }
}

} // namespace pelican
