/*
 * Builds a room member's profile card and runs it as a modal that answers with one chosen action,
 * a prepared agent chat, or nothing. The constructor derives its flags from the principal, may
 * start a department search or an agent eligibility check, and draws the card through rebuild. The
 * first show may start an avatar probe, whose success turns the photo into a button. Each
 * background task writes its outcome into members and calls rebuild, which replaces the whole
 * content widget, so the builders read state and keep none. All endings pass through close, which
 * runs once and makes late task results drop out.
 */
#include "ui/room/info/room_member_profile_card.h"

#include "core/spawn.h"
#include "log/log.h"
#include "protocol/im/im_kinds.h"
#include "protocol/im/im_person_option.h"
#include "protocol/im/staff_direct_group_source.h"
#include "state/room/room_chat_controller_types.h"
#include "ui/im/agent_avatar.h"
#include "ui/im/room_avatar.h"
#include "ui/image/network_image_preview.h"
#include "ui/kit/controls/busy_spinner.h"
#include "ui/kit/controls/styled_button.h"
#include "ui/kit/navigation/reduced_motion.h"
#include "ui/kit/overlays/modal_route.h"
#include "ui/kit/paint/focus_ring.h"
#include "ui/kit/paint/icons.h"
#include "ui/kit/paint/image_slot.h"
#include "ui/kit/style/theme.h"
#include "ui/room/info/room_info_parts.h"
#include "ui/room/info/room_info_tokens.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QVBoxLayout>

#include <cmath>
#include <typeinfo>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

// Shared by both avatar faces, the button around them and the probe's requested size. The person
// card's frame is 74 wide because it adds a margin of 3 on either side of this 68, so the two
// change together.
constexpr qreal kProfileAvatarSize = 68;



// The key becomes the object name, and rebuild finds the button to refocus by that name, so a
// button must keep its key from one rebuild to the next. The button comes back without a parent;
// the caller's layout or setParent gives it one.
StyledButton* profileButton(RoomInfoButtonKind kind, const QString& text, const QString& key)
{
    auto* b = new StyledButton(roomInfoButtonStyle(kind), text);
    b->setObjectName(key);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

/// The avatar as a button once its photo loaded: "查看头像大图".
class ProfileAvatarButton final : public QAbstractButton {
public:
    // Takes the face into its own layout, which makes it a child of the button. When not ready,
    // the button keeps the same size but gets no name, no hand cursor and no keyboard focus, so
    // the page layout does not shift when the photo becomes clickable.
    ProfileAvatarButton(QWidget* face, bool ready)
        : m_ready(ready)
    {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        // The face covers the whole button, so without this it would receive the mouse presses and
        // clicked would not fire.
        face->setAttribute(Qt::WA_TransparentForMouseEvents);
        column->addWidget(face);
        setFixedSize(int(kProfileAvatarSize), int(kProfileAvatarSize));
        if (ready) {
            setObjectName(u"room-member-profile-avatar-preview"_s);
            setAccessibleName(u"查看头像大图"_s);
            setCursor(Qt::PointingHandCursor);
            setFocusPolicy(Qt::StrongFocus);
        } else {
            setFocusPolicy(Qt::NoFocus);
        }
    }

protected:
    // QAbstractButton leaves paintEvent pure virtual, so this override must exist even for the
    // state that draws nothing. The face paints itself as a child widget; here come only the
    // pressed ground and the focus ring.
    void paintEvent(QPaintEvent*) override
    {
        if (!m_ready)
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const auto& t = roomInfoTokens();
        if (isDown()) {
            p.setPen(Qt::NoPen);
            p.setBrush(t.noticeGround);
            p.drawEllipse(QRectF(rect()));
        }
        if (focusRingShown(this)) {
            p.setPen(QPen(t.accent, 2));
            p.setBrush(Qt::NoBrush);
            // A pen 2 wide is centred on its path, so the inset of 1 keeps the full ring inside
            // the widget: in the 68 box the path runs from 1 to 67 and the stroke from 0 to 68.
            p.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
        }
    }
    // clickOnEnter gets the key first; what it does not take goes on to QAbstractButton, which
    // handles Space.
    void keyPressEvent(QKeyEvent* event) override
    {
        if (!clickOnEnter(*this, *event))
            QAbstractButton::keyPressEvent(event);
    }

private:
    // Fixed at construction. A change of avatar phase reaches the screen because rebuild makes a
    // new button, not by changing this one.
    bool m_ready;
};

} // namespace

// The prefix is 6 characters long, so the size must exceed 6: "staff:42" passes, while "staff:"
// fails, and so does "staff: " because trimming removes the trailing space first.
bool roomIsHumanPrincipal(const QString& principal)
{
    const QString trimmed = principal.trimmed();
    return trimmed.startsWith(u"staff:"_s) && trimmed.size() > 6;
}

bool roomCanViewMemberProfile(const QString& principal, bool isAgent)
{
    return roomIsHumanPrincipal(principal) || isCanonicalCustomerPrincipal(principal) || isAgent;
}

// Order matters here: the flags and the name come first, then the layout, then the tasks, and
// rebuild last. Whatever the tasks have not yet settled is drawn in its waiting state.
RoomMemberProfileCard::RoomMemberProfileCard(RoomMemberProfileInputs inputs, QWidget* parent)
    : QWidget(parent)
    , m_in(std::move(inputs))
{
    setObjectName(u"room-member-profile-card"_s);
    setAccessibleName(u"成员个人资料"_s);
    m_customer = isCanonicalCustomerPrincipal(m_in.principal);
    m_staff = isCanonicalStaffPrincipal(m_in.principal);
    // Asked without the agent flag, so the answer rests on the principal alone: staff and
    // canonical customers get the person card, and an agent gets the compact one whatever its
    // principal looks like.
    m_personCard = !m_in.isAgent && roomCanViewMemberProfile(m_in.principal);
    // For a customer this replaces whatever role label the caller passed in.
    if (m_customer)
        m_in.roleLabel = u"外部成员"_s;
    // Text after "agent:" is trimmed again, so "agent: x7 " gives "x7". A principal of just
    // "agent:" leaves m_agentId unset, which rules out both the eligibility check and a chat.
    const QString trimmed = m_in.principal.trimmed();
    if (m_in.isAgent && trimmed.startsWith(u"agent:"_s) && !trimmed.mid(6).trimmed().isEmpty())
        m_agentId = trimmed.mid(6).trimmed();
    // A blank display name falls back to principalTail. For staff, a directory match replaces the
    // name later in loadDepartment.
    m_name = m_in.displayName.trimmed().isEmpty() ? principalTail(m_in.principal) : m_in.displayName.trimmed();
    // rebuild casts layout() to this column without a check, so it must be installed before any
    // task that may call rebuild is started.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);

    if (m_in.searchPeople && roomIsHumanPrincipal(m_in.principal)) {
        // Set before the task starts, because loadDepartment clears it at its end; setting it
        // afterwards could leave the card loading for good if the search finished at once.
        m_departmentLoading = true;
        spawn(loadDepartment(m_generation));
    }
    // Needs the id and both callbacks. If one is absent, eligibility stays Unavailable and the
    // compact card shows no chat button; the same holds while the check is still Confirming.
    if (m_agentId && m_in.searchAgents && m_in.prepareAgentDirect) {
        m_eligibility = Eligibility::Confirming;
        spawn(checkEligibility(++m_generation));
    }
    rebuild();
}

// The QPointers held by suspended tasks are cleared by the QWidget base destructor, which runs
// after this body. Until then m_closed and the raised generations make a resuming task stop.
RoomMemberProfileCard::~RoomMemberProfileCard()
{
    m_closed = true;
    ++m_generation;
    ++m_probeGeneration;
}

// Wrapped labels make the height depend on the width, so the height is asked for at the fixed
// width of 360. The person card's close button is also placed by that width.
QSize RoomMemberProfileCard::sizeHint() const
{
    const int w = 360;
    const int h = layout() && layout()->hasHeightForWidth() ? layout()->heightForWidth(w) : layout()->sizeHint().height();
    return QSize(w, h);
}

// Probes the avatar on the first show; m_probeStarted is set even when the conditions fail, so
// hiding and showing the card again does not retry. With no probe the phase stays Disabled and the
// photo is not clickable.
void RoomMemberProfileCard::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_probeStarted)
        return;
    m_probeStarted = true;
    const QString url = m_in.avatarUrl.value_or(QString()).trimmed();
    if (m_in.canPreviewAvatar && !m_in.principal.trimmed().isEmpty()
        && roomCanViewMemberProfile(m_in.principal, m_in.isAgent) && !url.isEmpty()) {
        // Must precede the spawn: the probe's settle step ignores any result unless the phase is
        // Probing.
        m_avatarPhase = AvatarPhase::Probing;
        spawn(probeAvatar(++m_probeGeneration));
    }
}

// Looks the person up in the directory and takes over both the name and the department. The
// generation argument is unused; a late answer is dropped by the QPointer and m_closed alone.
Task<> RoomMemberProfileCard::loadDepartment(quint64)
{
    QPointer<RoomMemberProfileCard> self(this);
    // A canonical staff principal is searched whole, other ones by their tail. Either way the
    // search may return several people, so the loop below accepts only an exact match on the full
    // principal.
    const QString query = m_staff ? m_in.principal : principalTail(m_in.principal);
    // Copied because the card can be destroyed during the wait; until the check on self, the code
    // after it must touch locals only.
    const QString principal = m_in.principal;
    std::optional<ImPersonOption> found;
    try {
        const auto people = co_await m_in.searchPeople(query);
        for (const auto& person : people) {
            if (person.principal == principal) {
                found = person;
                break;
            }
        }
    } catch (...) {
    }
    // self is tested first, since reading m_closed through a deleted card would be invalid.
    if (!self || m_closed)
        co_return;
    if (found) {
        m_name = found->displayName();
        m_department = found->subtitle.trimmed();
    }
    // Reached after a match, no match or an exception alike, so the placeholder goes away in every
    // case. Without a match the name stays and the department remains empty.
    m_departmentLoading = false;
    rebuild();
}

// Decides whether the compact card may offer a chat. Both an exception and a search that finds no
// such agent end as Unavailable, so a failed lookup hides the button instead of showing an error.
Task<> RoomMemberProfileCard::checkEligibility(quint64 generation)
{
    QPointer<RoomMemberProfileCard> self(this);
    std::optional<ImAgent> agent;
    bool failed = false;
    try {
        agent = co_await findDiscoverableSharedAgentById(m_in.searchAgents, *m_agentId);
    } catch (const std::exception& e) {
        failed = true;
        // Logs the exception's type only, not its message or the agent id.
        Log::w(u"im_agent_profile"_s,
            u"op=resolve_direct_eligibility exception="_s + QString::fromLatin1(typeid(e).name()));
    } catch (...) {
        failed = true;
        Log::w(u"im_agent_profile"_s, u"op=resolve_direct_eligibility exception=unknown"_s);
    }
    if (!self || m_closed || generation != m_generation)
        co_return;
    m_eligibility = !failed && agent ? Eligibility::Eligible : Eligibility::Unavailable;
    rebuild();
}

// Loads the photo in a separate ImageSlot just to learn whether it can be loaded. Ready makes the
// avatar clickable on the next rebuild; Failed leaves it a plain picture.
Task<> RoomMemberProfileCard::probeAvatar(quint64 generation)
{
    QPointer<RoomMemberProfileCard> self(this);
    const QString url = m_in.avatarUrl.value_or(QString()).trimmed();
    auto* slot = new ImageSlot(this);
    // Agents ask for a size in device pixels, rounded up so the picture is not short of a pixel:
    // at a ratio of 1.1, 68 becomes 74.8 and then 75. Others pass 0.
    const int side = m_in.isAgent ? int(std::ceil(kProfileAvatarSize * devicePixelRatioF())) : 0;
    // Can run several times. It leaves the phase alone until the slot reports Loaded or Failed,
    // and once the phase has left Probing further calls return at the first check.
    auto settle = [this, self, slot, generation, url] {
        if (!self || m_closed || generation != m_probeGeneration || m_avatarPhase != AvatarPhase::Probing
            || slot->url() != url)
            return;
        if (slot->state() == ImageSlot::State::Loaded)
            m_avatarPhase = AvatarPhase::Ready;
        else if (slot->state() == ImageSlot::State::Failed)
            m_avatarPhase = AvatarPhase::Failed;
        else
            return;
        // Deferred because settle may be running inside the slot's own changed signal, where
        // deleting it directly would be unsafe.
        slot->deleteLater();
        rebuild();
    };
    connect(slot, &ImageSlot::changed, this, settle);
    slot->setUrl(url, side);
    // Covers a slot that already reached its final state during setUrl; if it is still loading,
    // this call does nothing and the signal finishes the work.
    settle();
    co_return;
}

// Takes the first action and ignores later ones, so a double click cannot answer twice. A finished
// agent chat sets the same flag.
void RoomMemberProfileCard::dispatch(RoomMemberProfileAction action)
{
    if (m_dispatched)
        return;
    m_dispatched = true;
    close(RoomMemberProfileResult { action, std::nullopt });
}

// The one way out for actions, prepared chats, the close buttons and Escape. The flag and the
// generations change before the route is closed, so a task resuming meanwhile finds the card
// closed and leaves it alone.
void RoomMemberProfileCard::close(std::optional<RoomMemberProfileResult> result)
{
    if (m_closed)
        return;
    m_closed = true;
    ++m_generation;
    ++m_probeGeneration;
    // With no modal route around it, the card only marks itself closed and stays where it is.
    if (auto* route = ModalRoute::of(this)) {
        // The result travels in a QVariant as a shared pointer, and showRoomMemberProfile unpacks
        // exactly that type, so both ends must change together. An empty optional stands for a
        // dismissal.
        route->close(result ? std::optional<QVariant>(QVariant::fromValue(std::make_shared<RoomMemberProfileResult>(*result)))
                            : std::nullopt);
    }
}

// Prepares the direct chat while the card stays open, then closes with it. The guards repeat what
// the button already implies, because this method is public and a second click may arrive before
// the rebuilt, disabled button does.
Task<> RoomMemberProfileCard::startAgentChat()
{
    if (m_preparing || m_eligibility != Eligibility::Eligible || !m_in.prepareAgentDirect || !m_agentId || m_closed)
        co_return;
    QPointer<RoomMemberProfileCard> self(this);
    const quint64 generation = m_generation;
    m_preparing = true;
    m_prepareFailed = false;
    // Redraws at once so the button shows its busy state, and any earlier error line disappears,
    // before the wait begins.
    rebuild();
    std::optional<RoomAgentDirectPrepared> prepared;
    try {
        prepared = co_await m_in.prepareAgentDirect(*m_agentId);
    } catch (...) {
    }
    // The avatar buttons and Escape still work during the wait. If one of them closed the card,
    // the prepared chat is dropped here.
    if (!self || m_closed || generation != m_generation)
        co_return;
    // An exception leaves prepared empty, and a blank room id counts as a failure too; both lead
    // to the error line and a retry button below.
    if (prepared && !prepared->roomId.trimmed().isEmpty()) {
        m_dispatched = true;
        close(RoomMemberProfileResult { std::nullopt, std::move(prepared) });
        co_return;
    }
    m_preparing = false;
    m_prepareFailed = true;
    rebuild();
}

// Called anew by each rebuild, so it picks up the current name and phase. The click handler is
// attached only in the Ready phase, matching the flag given to the button.
QWidget* RoomMemberProfileCard::makeAvatar()
{
    QWidget* face = m_in.isAgent
        ? static_cast<QWidget*>(new AgentAvatar(u"claude"_s, kProfileAvatarSize, m_in.avatarUrl))
        : static_cast<QWidget*>(new RoomAvatar(m_name, kProfileAvatarSize, false, m_in.avatarUrl));
    auto* button = new ProfileAvatarButton(face, m_avatarPhase == AvatarPhase::Ready);
    if (m_avatarPhase == AvatarPhase::Ready) {
        connect(button, &QAbstractButton::clicked, this, [this] {
            ImagePreviewUrlInputs options;
            options.allowTextExtraction = false;
            spawn(showImagePreviewUrl(this, m_in.avatarUrl.value_or(QString()).trimmed(), options));
        });
    }
    return button;
}

// Replaces the content instead of patching it, so every change of state uses the same path. The
// card and its layout stay; only m_content is swapped.
void RoomMemberProfileCard::rebuild()
{
    // Keyboard focus would be lost with the old widgets, so the focused widget's object name is
    // kept and looked up in the new content. A widget that is gone or now disabled does not get it
    // back.
    QString focused;
    if (QWidget* f = focusWidget(); f && m_content && m_content->isAncestorOf(f))
        focused = f->objectName();
    if (m_content) {
        // Hidden at once so the layout skips it, but deleted later, since rebuild can run from the
        // click of a button that lives inside this content.
        m_content->hide();
        m_content->deleteLater();
    }
    m_content = new QWidget;
    if (m_personCard)
        buildPersonCard();
    else
        buildCompactCard();
    static_cast<QVBoxLayout*>(layout())->addWidget(m_content);
    if (!focused.isEmpty()) {
        if (auto* w = m_content->findChild<QWidget*>(focused); w && w->isEnabled())
            w->setFocus();
    }
    // The new content may need another height, so the size hint has to be read again.
    updateGeometry();
    if (auto* route = ModalRoute::of(this))
        route->update();
}

// Used for staff and customers. It lays out the cover with the avatar, the name and role, then the
// parts the flags allow; a customer gets no details and no message button.
void RoomMemberProfileCard::buildPersonCard()
{
    const auto& t = roomInfoTokens();
    auto* column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 0, 0, 18);
    column->setSpacing(8);
    // paintEvent paints the gradient with these same two heights, so a change here must be made
    // there as well.
    const int coverHeight = m_in.isDesktop ? 88 : 84;
    auto* cover = new QWidget;
    cover->setObjectName(u"room-member-profile-cover"_s);
    cover->setFixedHeight(coverHeight + 40);
    column->addWidget(cover);
    auto* frame = new QWidget(cover);
    frame->setObjectName(u"room-member-profile-avatar-frame"_s);
    // The frame reaches 34 up into the gradient and 40 below it. On the desktop it runs from 88 -
    // 34 = 54 to 54 + 74 = 128, which is exactly the cover widget's height of 88 + 40.
    frame->setGeometry(20, coverHeight - 34, 74, 74);
    auto* frameLayout = new QVBoxLayout(frame);
    frameLayout->setContentsMargins(3, 3, 3, 3);
    frameLayout->addWidget(makeAvatar());
    auto* close = profileButton(RoomInfoButtonKind::Text, u"✕"_s, u"room-member-profile-close"_s);
    close->setParent(cover);
    close->setToolTip(u"关闭成员资料"_s);
    close->setAccessibleName(u"关闭成员资料"_s);
    // The button is placed by hand, not by a layout: x is 308, counted from the 360 width that
    // sizeHint reports.
    close->move(360 - 52, 8);
    // The local button hides the method of the same name, hence the explicit this.
    connect(close, &QAbstractButton::clicked, this, [this] { this->close(std::nullopt); });

    auto* body = new QVBoxLayout;
    body->setContentsMargins(20, 0, 20, 0);
    body->setSpacing(8);
    auto* nameRow = new QHBoxLayout;
    auto* name = makeRoomInfoLabel(m_name, 21, t.ink, 700);
    name->setObjectName(u"room-member-profile-name"_s);
    nameRow->addWidget(name);
    if (!m_in.roleLabel.trimmed().isEmpty()) {
        auto* badge = new RoomInfoStatusLine(u"room-member-profile-role-badge"_s, m_in.roleLabel.trimmed(),
            m_customer ? RoomInfoTone::Neutral : RoomInfoTone::Success);
        badge->setContentsMargins(8, 2, 8, 2);
        nameRow->addWidget(badge, 0, Qt::AlignVCenter);
    }
    nameRow->addStretch(1);
    body->addLayout(nameRow);
    const QString signature = m_in.signature.value_or(QString()).trimmed();
    if (m_staff && !signature.isEmpty()) {
        auto* label = makeRoomInfoLabel(signature, 13, t.grey);
        label->setObjectName(u"room-member-profile-signature"_s);
        label->setWordWrap(true);
        // Room for two lines plus 2 pixels: a line spacing of 18 gives 38. Longer text is cut off,
        // while the accessible name, and on the desktop the tooltip, carry all of it.
        label->setMaximumHeight(QFontMetrics(label->font()).lineSpacing() * 2 + 2);
        label->setAccessibleName(u"个性签名："_s + signature);
        if (m_in.isDesktop)
            label->setToolTip(signature);
        body->addWidget(label);
    }
    if (!m_customer) {
        auto* details = new QWidget;
        details->setObjectName(u"room-member-profile-details"_s);
        auto* detailRow = new QVBoxLayout(details);
        detailRow->setContentsMargins(0, 4, 0, 4);
        detailRow->setSpacing(4);
        if (m_departmentLoading) {
            // An empty label with a filled background serves as a grey bar in place of the
            // department until the search ends; the accessible name tells screen readers what it
            // means.
            auto* loading = makeRoomInfoLabel(QString(), 12, t.grey);
            loading->setObjectName(u"room-member-profile-department-loading"_s);
            loading->setAccessibleName(u"部门加载中"_s);
            loading->setFixedSize(116, 12);
            loading->setAutoFillBackground(true);
            QPalette palette = loading->palette();
            palette.setColor(QPalette::Window, t.disabledGround);
            loading->setPalette(palette);
            detailRow->addWidget(loading);
        } else if (!m_department.isEmpty()) {
            auto* department = makeRoomInfoLabel(m_department, 13, t.ink);
            department->setObjectName(u"room-member-profile-department"_s);
            department->setAccessibleName(u"部门 "_s + m_department);
            detailRow->addWidget(department);
        }
        auto* staff = makeRoomInfoLabel(u"员工编号 "_s + principalTail(m_in.principal), 12, t.grey);
        staff->setObjectName(u"room-member-profile-staff-id"_s);
        detailRow->addWidget(staff);
        body->addWidget(details);
    }
    if (m_in.canMessage && !m_customer) {
        auto* message = profileButton(
            RoomInfoButtonKind::Filled, u"发消息"_s, u"room-member-profile-message"_s);
        message->setIcon(lineIcon(paintChatIcon));
        connect(message, &QAbstractButton::clicked, this, [this] { dispatch(RoomMemberProfileAction::Message); });
        body->addWidget(message);
    }
    if (m_in.canPromote || m_in.canDemote || m_in.canRemove) {
        auto* section = new RoomInfoCard;
        section->setObjectName(u"room-member-profile-management"_s);
        auto* title = makeRoomInfoLabel(u"群管理"_s, 12, t.grey, 600);
        title->setContentsMargins(14, 8, 14, 0);
        section->column()->addWidget(title);
        // Row keys carry the principal and the action, for example
        // "room-member-action:staff:42:promote".
        const QString prefix = u"room-member-action:"_s + m_in.principal;
        if (m_in.canPromote) {
            section->addRow(new RoomInfoRow(prefix + u":promote"_s, u"设为群管理员"_s, QString(),
                [this] { dispatch(RoomMemberProfileAction::Promote); }));
        }
        if (m_in.canDemote) {
            section->addRow(new RoomInfoRow(prefix + u":demote"_s, u"取消群管理员"_s, QString(),
                [this] { dispatch(RoomMemberProfileAction::Demote); }));
        }
        if (m_in.canRemove) {
            auto* remove = new RoomInfoDangerCard(
                prefix + u":remove"_s, u"移出群聊"_s, [this] { dispatch(RoomMemberProfileAction::Remove); });
            section->addRow(remove);
        }
        body->addWidget(section);
    }
    column->addLayout(body);
}

// Used for agents and for principals that are neither staff nor customers. The two share the head,
// the avatar and the name; after that the isAgent checks separate their badges, details and
// buttons.
void RoomMemberProfileCard::buildCompactCard()
{
    const auto& t = roomInfoTokens();
    auto* column = new QVBoxLayout(m_content);
    column->setContentsMargins(20, 14, 20, 20);
    column->setSpacing(10);
    auto* head = new QHBoxLayout;
    head->addWidget(makeRoomInfoLabel(m_in.isAgent ? u"机器人资料"_s : u"个人资料"_s, 15, t.ink, 600), 1);
    auto* close = profileButton(RoomInfoButtonKind::Text, u"✕"_s, u"room-member-profile-close"_s);
    close->setToolTip(u"关闭"_s);
    close->setAccessibleName(u"关闭"_s);
    connect(close, &QAbstractButton::clicked, this, [this] { this->close(std::nullopt); });
    head->addWidget(close);
    column->addLayout(head);
    column->addWidget(makeAvatar(), 0, Qt::AlignHCenter);
    auto* name = makeRoomInfoLabel(m_name, 20, t.ink, 700);
    name->setObjectName(u"room-member-profile-name"_s);
    name->setAlignment(Qt::AlignHCenter);
    column->addWidget(name);
    const QString signature = m_in.signature.value_or(QString()).trimmed();
    if (!m_in.isAgent && m_staff && !signature.isEmpty()) {
        auto* label = makeRoomInfoLabel(u"个性签名："_s + signature, 12, t.grey);
        label->setObjectName(u"room-member-profile-signature"_s);
        label->setAlignment(Qt::AlignHCenter);
        label->setWordWrap(true);
        if (m_in.isDesktop)
            label->setToolTip(signature);
        column->addWidget(label);
    }
    if (m_in.isAgent) {
        auto* badge = new RoomInfoStatusLine(u"room-agent-profile-badge"_s, u"✦  智能机器人"_s, RoomInfoTone::Success);
        badge->setAlignment(Qt::AlignCenter);
        column->addWidget(badge, 0, Qt::AlignHCenter);
    } else if (!m_in.roleLabel.trimmed().isEmpty()) {
        auto* badge = new RoomInfoStatusLine(
            u"room-member-profile-role-badge"_s, m_in.roleLabel.trimmed(), RoomInfoTone::Neutral);
        column->addWidget(badge, 0, Qt::AlignHCenter);
    }
    if (!m_in.isAgent) {
        auto* details = new RoomInfoCard;
        details->setObjectName(u"room-member-profile-details"_s);
        auto detailRow = [&](const QString& label, const QString& value) {
            auto* row = new QWidget;
            row->setMinimumHeight(46);
            auto* line = new QHBoxLayout(row);
            line->setContentsMargins(14, 0, 14, 0);
            auto* l = makeRoomInfoLabel(label, 13, t.grey);
            l->setFixedWidth(72);
            line->addWidget(l);
            auto* v = makeRoomInfoLabel(value, 13, t.ink);
            v->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            v->setWordWrap(true);
            line->addWidget(v, 1);
            details->addRow(row);
        };
        detailRow(u"部门"_s,
            m_departmentLoading ? u"加载中…"_s : (m_department.isEmpty() ? u"未填写"_s : m_department));
        detailRow(u"员工编号"_s, principalTail(m_in.principal));
        column->addWidget(details);
    }
    // Remembers whether a chat button leads the card, so that the avatar button below can step
    // back to the outlined style and only one of them is filled.
    bool messageShown = false;
    if (m_in.isAgent && m_eligibility == Eligibility::Eligible) {
        messageShown = true;
        // One button covers three states: busy while preparing, retry after a failure, and
        // otherwise the plain invitation. Its key stays the same in all three.
        auto* message = profileButton(RoomInfoButtonKind::Filled,
            m_preparing ? u"正在发起…"_s : (m_prepareFailed ? u"重试"_s : u"发消息"_s), u"room-member-profile-message"_s);
        message->setEnabled(!m_preparing);
        if (m_preparing) {
            // The spinner leads the text where the icon would stand: a blank icon keeps its room.
            QPixmap blank(18, 18);
            blank.fill(Qt::transparent);
            message->setIcon(QIcon(blank));
            auto* spinner = placedBusySpinner(message,
                roomInfoButtonStyle(RoomInfoButtonKind::Filled).foreground.resolve(false, false),
                14, [message] { return message->iconBox(); });
            spinner->setObjectName(u"room-member-profile-message-spinner"_s);
            spinner->show();
        } else {
            message->setIcon(lineIcon(paintChatIcon));
        }
        connect(message, &QAbstractButton::clicked, this, [this] { spawn(startAgentChat()); });
        column->addWidget(message);
        if (m_prepareFailed) {
            auto* failed = makeRoomInfoLabel(u"发起会话失败，请重试"_s, 12, t.danger);
            failed->setObjectName(u"room-member-profile-message-error"_s);
            failed->setAlignment(Qt::AlignHCenter);
            column->addWidget(failed);
        }
    }
    if (m_in.isAgent && m_in.canManageAgentAvatar) {
        auto* change = profileButton(messageShown ? RoomInfoButtonKind::Outlined : RoomInfoButtonKind::Filled,
            u"更换头像"_s, u"room-agent-profile-change-avatar"_s);
        connect(change, &QAbstractButton::clicked, this, [this] { dispatch(RoomMemberProfileAction::ChangeAgentAvatar); });
        column->addWidget(change);
        // Restoring the default is offered only when the avatar was customized, and only to
        // someone who may change it.
        if (m_in.agentAvatarCustomized) {
            auto* restore
                = profileButton(RoomInfoButtonKind::Text, u"恢复默认头像"_s, u"room-agent-profile-restore-avatar"_s);
            connect(restore, &QAbstractButton::clicked, this,
                [this] { dispatch(RoomMemberProfileAction::RestoreAgentAvatar); });
            column->addWidget(restore);
        }
    }
    if (!m_in.isAgent && m_in.canMessage) {
        auto* message = profileButton(RoomInfoButtonKind::Filled, u"发信息"_s, u"room-member-profile-message"_s);
        connect(message, &QAbstractButton::clicked, this, [this] { dispatch(RoomMemberProfileAction::Message); });
        column->addWidget(message);
    }
    if (!m_in.isAgent && (m_in.canPromote || m_in.canDemote || m_in.canRemove)) {
        auto* section = new RoomInfoCard;
        section->setObjectName(u"room-member-profile-management"_s);
        const QString prefix = u"room-member-action:"_s + m_in.principal;
        if (m_in.canPromote) {
            section->addRow(new RoomInfoRow(prefix + u":promote"_s, u"设为群管理员"_s, u"设置后仅群主可取消"_s,
                [this] { dispatch(RoomMemberProfileAction::Promote); }));
        }
        if (m_in.canDemote) {
            section->addRow(new RoomInfoRow(prefix + u":demote"_s, u"取消群管理员"_s, QString(),
                [this] { dispatch(RoomMemberProfileAction::Demote); }));
        }
        if (m_in.canRemove) {
            section->addRow(new RoomInfoDangerCard(
                prefix + u":remove"_s, u"移出群聊"_s, [this] { dispatch(RoomMemberProfileAction::Remove); }));
        }
        column->addWidget(section);
    }
}

// Paints the rounded white ground, and for a person card the warm gradient over its top, which
// shows behind the cover widget.
void RoomMemberProfileCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(theme().colors.white);
    const qreal radius = m_in.isDesktop ? 18 : 22;
    p.drawRoundedRect(QRectF(rect()), radius, radius);
    if (m_personCard) {
        const qreal cover = m_in.isDesktop ? 88 : 84;
        QLinearGradient warm(0, 0, width(), cover);
        warm.setColorAt(0, QColor::fromRgba(0xFFF7D9C4));
        warm.setColorAt(1, QColor::fromRgba(0xFFFBEDE3));
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), radius, radius);
        // The gradient is a plain rectangle, so without the clip its top corners would stick out
        // past the rounded ones.
        p.setClipPath(clip);
        p.fillRect(QRectF(0, 0, width(), cover), warm);
    }
}

// Escape ends the card without an answer, even while a chat is being prepared.
void RoomMemberProfileCard::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        close(std::nullopt);
        return;
    }
    QWidget::keyPressEvent(event);
}

Task<std::optional<RoomMemberProfileResult>> showRoomMemberProfile(QWidget* context, RoomMemberProfileInputs inputs)
{
    // Read before the inputs are moved into the card, since it also decides how the modal is
    // presented.
    const bool desktop = inputs.isDesktop;
    auto* card = new RoomMemberProfileCard(std::move(inputs));
    ModalOptions options;
    options.presentation = desktop ? ModalPresentation::Dialog : ModalPresentation::BottomSheet;
    options.heightFactor = 0.9;
    const auto answer = co_await showModal(context, card, options);
    // A dismissal arrives as an empty answer. That, a value of another type and a null pointer all
    // become "no result", so the caller has a single case to handle.
    if (!answer || !answer->canConvert<std::shared_ptr<RoomMemberProfileResult>>())
        co_return std::nullopt;
    const auto result = answer->value<std::shared_ptr<RoomMemberProfileResult>>();
    if (!result)
        co_return std::nullopt;
    co_return *result;
}

} // namespace pelican


