/*
 * Builds the details panel of a chat room and runs the commands started from it, such as adding
 * members, leaving, or clearing the enterprise binding. Changes in the controller, the store or
 * the agent prefetch go through scheduleRebuild to rebuild, which replaces the scrolled content
 * with widgets that buildEntries makes from the current state. Clicks spawn coroutines that ask
 * for confirmation, await a controller or store call and test a QPointer to the page before
 * touching it again, because the page can be destroyed during an await. Desktop panels own a
 * Navigator for their sub-pages, while mobile pages use the one they sit in.
 * RoomMemberAddSubmission stands apart: it keeps a prepared add request between attempts, so a
 * repeat of the same choice can resend it.
 */
#include "ui/room/info/room_info_page.h"

#include "core/next_turn.h"
#include "core/spawn.h"
#include "protocol/im/im_api_exception.h"
#include "protocol/im/im_kinds.h"
#include "state/im/im_store.h"
#include "state/room/room_agent_choice_prefetch.h"
#include "state/room/room_chat_controller.h"
#include "state/room/room_member_sections.h"
#include "ui/im/im_identity_badge.h"
#include "ui/kit/controls/glass_island_button.h"
#include "ui/kit/controls/mobile_settings_switch.h"
#include "ui/kit/controls/styled_button.h"
#include "ui/kit/navigation/navigator.h"
#include "ui/kit/overlays/confirm_dialog.h"
#include "ui/kit/overlays/snack_bar_host.h"
#include "ui/kit/paint/ambient_background.h"
#include "ui/kit/paint/focus_ring.h"
#include "ui/kit/style/theme.h"
#include "ui/pickers/person_picker_page.h"
#include "ui/room/info/all_room_members_page.h"
#include "ui/room/info/external_person_page.h"
#include "ui/room/info/group_announcement_entry.h"
#include "ui/room/info/group_rename_editor.h"
#include "ui/room/info/remove_room_members_page.h"
#include "ui/room/info/room_info_parts.h"
#include "ui/room/info/room_info_tokens.h"
#include "ui/room/info/room_member_avatar_with_badge.h"
#include "ui/room/info/room_member_page_shell.h"
#include "ui/room/info/transfer_owner_page.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

constexpr QRgb kRoomInfoGround = 0xFFF6F4F1;
constexpr qreal kRoomInfoCellAvatar = 46;
// The grid's height formula and its cell placement both use this value, so the two stay in step
// when it changes.
constexpr int kRoomInfoCellHeight = 92;


// Accepts 1 to 64 characters from A-Z, 0-9 and underscore, starting with a letter. "ROOM_FULL_2"
// passes, while "_FULL", "Room" and "room full" do not. The empty test comes first because at(0)
// needs at least one character.
bool roomInfoSafeCode(const QString& code)
{
    if (code.isEmpty() || code.size() > 64 || code.at(0) < u'A' || code.at(0) > u'Z')
        return false;
    for (QChar c : code) {
        if (!((c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_'))
            return false;
    }
    return true;
}

SnackBarSpec roomInfoSnackSpec(const QString& text)
{
    SnackBarSpec spec;
    spec.text = text;
    return spec;
}

ConfirmDialogSpec roomInfoQuestion(QString title, QString message, QString confirm)
{
    ConfirmDialogSpec spec;
    spec.title = std::move(title);
    spec.message = std::move(message);
    spec.confirmLabel = std::move(confirm);
    spec.cancelLabel = u"取消"_s;
    return spec;
}

/// Keeps the submission alive in the frame of the call, whatever becomes of the picker.
Task<PersonPickerSubmissionOutcome> roomInfoSubmitMembers(
    std::shared_ptr<RoomMemberAddSubmission> submission, QList<ImPersonOption> people, bool share)
{
    co_return co_await submission->submit(std::move(people), share);
}

// A null context drops the message silently, so callers need no test of their own.
void roomInfoSnack(QWidget* context, const QString& text)
{
    if (context)
        SnackBarHost::show(context, roomInfoSnackSpec(text));
}

// The bottom margin is zero, so the gap between two stacked blocks comes from the top margin of
// the lower one. The returned box owns the child through its layout.
QWidget* roomInfoInset(QWidget* child, int top = 14, int side = 12)
{
    auto* box = new QWidget;
    auto* row = new QVBoxLayout(box);
    row->setContentsMargins(side, top, side, 0);
    row->addWidget(child);
    return box;
}

QWidget* roomInfoSingleRowCard(QWidget* row)
{
    auto* card = new RoomInfoCard;
    card->addRow(row);
    return roomInfoInset(card);
}

QWidget* roomInfoStatus(const QString& key, const QString& text, RoomInfoTone tone)
{
    return roomInfoInset(new RoomInfoStatusLine(key, text, tone), 8, 18);
}

/// A member of the grid: the avatar with its badge, the name, "外部" for customers.
class RoomInfoMemberCell final : public QAbstractButton {
public:
    // The button's own text is never drawn, because paintEvent paints just the hover and focus
    // shapes. The visible name is a child label, and setText keeps the full name on the button
    // itself.
    RoomInfoMemberCell(const RoomRosterMember& member, bool tappable)
        : m_tappable(tappable)
    {
        const QString name = roomMemberShownName(member);
        setObjectName(u"room-member-"_s + member.principal);
        setText(name);
        setAccessibleName(tappable ? name + u"，查看个人资料"_s : name);
        // An untappable cell stays enabled. What makes it inert is the missing focus policy
        // together with the mouse and key overrides below.
        setEnabled(true);
        setFocusPolicy(tappable ? Qt::StrongFocus : Qt::NoFocus);
        if (tappable)
            setCursor(Qt::PointingHandCursor);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(2, 4, 2, 0);
        column->setSpacing(4);
        m_avatar = new RoomMemberAvatarWithBadge(member, kRoomInfoCellAvatar);
        // Without this attribute the avatar would receive the press itself. The label and the
        // badge get the same treatment, so the whole cell acts as one button.
        m_avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
        column->addWidget(m_avatar, 0, Qt::AlignHCenter);
        const auto& t = roomInfoTokens();
        auto* label = makeRoomInfoLabel(QString(), 11, t.grey);
        label->setAlignment(Qt::AlignHCenter);
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_name = label;
        m_fullName = name;
        column->addWidget(label);
        // Customers get one more line under the name. The stretch added last takes up the spare
        // height, so cells with and without the badge keep avatar and name at the same level.
        if (isCanonicalCustomerPrincipal(member.principal)) {
            auto* badge = new ImIdentityBadge(u"外部"_s, true);
            badge->setAttribute(Qt::WA_TransparentForMouseEvents);
            column->addWidget(badge, 0, Qt::AlignHCenter);
        }
        column->addStretch(1);
    }
    QWidget* avatar() const { return m_avatar; }
    bool tappable() const { return m_tappable; }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QAbstractButton::resizeEvent(event);
        // Elides from m_fullName and not from the label's current text, so a cell that grows again
        // shows more of the name. A cell 78 wide leaves 72 for the text.
        m_name->setText(QFontMetrics(m_name->font()).elidedText(m_fullName, Qt::ElideRight, width() - 6));
    }
    // The base class emits clicked on release, so an untappable cell skips it. The press already
    // marked the button as down, and that state has to be cleared by hand.
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (m_tappable)
            QAbstractButton::mouseReleaseEvent(event);
        else
            setDown(false);
    }
    void keyPressEvent(QKeyEvent* event) override
    {
        // clickOnEnter is tried just for tappable cells. A key it does not take goes on to the
        // base class, which handles Space.
        if (!m_tappable || !clickOnEnter(*this, *event))
            QAbstractButton::keyPressEvent(event);
    }
    void paintEvent(QPaintEvent*) override
    {
        // An untappable cell gets neither hover nor focus shape. The avatar and the labels are
        // child widgets and paint themselves either way.
        if (!m_tappable)
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (underMouse() || isDown()) {
            p.setPen(Qt::NoPen);
            p.setBrush(roomInfoTokens().hover);
            p.drawRoundedRect(QRectF(rect()).adjusted(2, 0, -2, 0), 10, 10);
        }
        if (focusRingShown(this)) {
            p.setPen(QPen(roomInfoTokens().accent, 1.5));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(QRectF(rect()).adjusted(2, 1, -2, -1), 10, 10);
        }
    }

private:
    bool m_tappable;
    QWidget* m_avatar;
    QLabel* m_name;
    QString m_fullName;
};

/// An action cell: a 46 square with a glyph and a label under it.
class RoomInfoGridAction final : public QAbstractButton {
public:
    RoomInfoGridAction(QString key, QString glyph, QString label)
        : m_glyph(std::move(glyph))
    {
        setObjectName(key);
        setText(label);
        setAccessibleName(label);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
    }

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        if (!clickOnEnter(*this, *event))
            QAbstractButton::keyPressEvent(event);
    }
    // Draws square, glyph and label by hand, with no child widgets. In a cell 78 wide the square
    // starts at x = (78 - 46) / 2 = 16 and ends at y = 50, and the label takes y 60 to 76, inside
    // the 92 high cell.
    void paintEvent(QPaintEvent*) override
    {
        const auto& t = roomInfoTokens();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF square((width() - 46) / 2.0, 4, 46, 46);
        p.setPen(QPen(focusRingShown(this) ? t.accent : t.faint, focusRingShown(this) ? 1.5 : 1,
            Qt::DashLine));
        p.setBrush(underMouse() || isDown() ? t.hover : theme().colors.white);
        p.drawRoundedRect(square, 12, 12);
        QFont font = this->font();
        // size() counts UTF-16 units, so an emoji stored as a surrogate pair has size 2 and is
        // drawn at 16 points, while "+" has size 1 and is drawn at 20.
        font.setPointSizeF(m_glyph.size() > 1 ? 16 : 20);
        p.setFont(font);
        p.setPen(t.grey);
        p.drawText(square, Qt::AlignCenter, m_glyph);
        font.setPointSizeF(10.5);
        p.setFont(font);
        p.drawText(QRectF(0, square.bottom() + 10, width(), 16), Qt::AlignHCenter | Qt::AlignTop,
            QFontMetricsF(font).elidedText(text(), Qt::ElideRight, width()));
    }

private:
    QString m_glyph;
};

/// The round red remove badge on an agent's avatar.
class RoomInfoRemoveBadge final : public QAbstractButton {
public:
    // The badge is a child of the member cell but a button in its own right. It takes the press
    // itself, so a click on it does not also open the member's profile.
    explicit RoomInfoRemoveBadge(QWidget* parent)
        : QAbstractButton(parent)
    {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        resize(18, 18);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(theme().colors.white, 1.5));
        p.setBrush(roomInfoTokens().danger);
        p.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
        p.setPen(QPen(theme().colors.white, 1.6, Qt::SolidLine, Qt::RoundCap));
        // The cross fills the middle 6 by 6 of the 18 by 18 badge: 18 - 6 - 6 = 6.
        const QRectF c = QRectF(rect()).adjusted(6, 6, -6, -6);
        p.drawLine(c.topLeft(), c.bottomRight());
        p.drawLine(c.topRight(), c.bottomLeft());
    }
};

/// Cells laid out in rows of `columns`, 14 apart, on the white card.
class RoomInfoMemberGrid final : public QWidget {
public:
    // columns must be above zero, since both the height and the placement divide by it.
    explicit RoomInfoMemberGrid(int columns)
        : m_columns(columns)
    {
        setObjectName(u"room-member-grid"_s);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    // Reparents the cell, so the grid owns it, but does not place it. Placement happens in
    // resizeEvent, so cells have to be added before the grid gets its size, as buildMemberGrid
    // does.
    void addCell(QWidget* cell)
    {
        cell->setParent(this);
        m_cells.append(cell);
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int) const override
    {
        // Rounds the row count up. Seven cells in 5 columns give (7 + 4) / 5 = 2 rows and a height
        // of 12 + 2 * 92 + 14 + 8 = 218. With no cells there are 0 rows, and max keeps the gap
        // term from going negative, which leaves 20.
        const int rows = (int(m_cells.size()) + m_columns - 1) / m_columns;
        return 12 + rows * kRoomInfoCellHeight + std::max(0, rows - 1) * 14 + 8;
    }
    QSize sizeHint() const override { return QSize(320, heightForWidth(320)); }

protected:
    void resizeEvent(QResizeEvent*) override
    {
        // Four units stay free on each side. At width 320 with 4 columns a cell is 78 wide, so the
        // cell at index 5 lands in row 1, column 1, at x = 4 + 78 = 82 and y = 12 + 106 = 118.
        const qreal cellWidth = (width() - 8.0) / m_columns;
        for (int i = 0; i < m_cells.size(); ++i) {
            const int row = i / m_columns;
            const int col = i % m_columns;
            m_cells[i]->setGeometry(QRect(int(4 + col * cellWidth), 12 + row * (kRoomInfoCellHeight + 14),
                int(cellWidth), kRoomInfoCellHeight));
        }
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(theme().colors.hairline, 1));
        p.setBrush(theme().colors.white);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
    }

private:
    int m_columns;
    QList<QWidget*> m_cells;
};

} // namespace

// Lets a well-formed code through after trimming and replaces anything else, a missing code
// included, with MEMBER_ADD_FAILED. Free text from an error therefore never reaches the picker as
// a code.
QString roomSafeMemberFailureCode(const std::optional<QString>& code)
{
    const QString trimmed = code.value_or(QString()).trimmed();
    return roomInfoSafeCode(trimmed) ? trimmed : u"MEMBER_ADD_FAILED"_s;
}

RoomMemberAddSubmission::RoomMemberAddSubmission(RoomChatController* controller)
    : m_controller(controller)
{
}

// Sends the chosen people as one request and reports in one of three ways: a finalized outcome
// with the failures per person, a default outcome while the answer is not finalized, or a rethrown
// exception. In the last two cases m_held survives, so calling again with the same choice sends
// the same prepared request. A definite result clears it.
Task<PersonPickerSubmissionOutcome> RoomMemberAddSubmission::submit(QList<ImPersonOption> people, bool share)
{
    QStringList principals;
    for (const auto& p : people)
        principals.append(p.principal);
    // Used when the request failed as a whole: each chosen person is listed with the same code. It
    // captures principals by reference, which holds because both live in this coroutine's frame.
    auto failAll = [&principals](const QString& code) {
        PersonPickerSubmissionOutcome out;
        out.finalized = true;
        for (const QString& principal : principals)
            out.failures.append(PersonPickerSubmissionFailure { principal, code });
        return out;
    };
    // A held request counts as the same one just when the share flag, the number of people and
    // their order all match. Choosing A, B and later B, A prepares a new request. Comparing the
    // sizes first keeps the index in the loop below within targets.
    bool reuse = m_held && m_held->shareRecentHistory == share && qsizetype(m_held->targets.size()) == principals.size();
    for (qsizetype i = 0; reuse && i < principals.size(); ++i)
        reuse = m_held->targets[size_t(i)].principal == principals[i];
    if (!reuse)
        m_held = m_controller ? m_controller->prepareAddMembersRequest(principals, share) : std::nullopt;
    // Reached with no controller, or when the controller could not prepare a request. Nothing was
    // sent, so the failure is final.
    if (!m_held || !m_controller) {
        m_held.reset();
        co_return failAll(u"MEMBER_ADD_FAILED"_s);
    }
    std::optional<ImBatchMutationResponse> answer;
    try {
        answer = co_await m_controller->submitAddMembersRequest(*m_held);
    } catch (const ImApiException& e) {
        // Here it is not settled whether the server applied the request. Rethrowing without a
        // reset keeps m_held, so another attempt repeats this request and does not create a second
        // one.
        if (e.isRetriable() || e.kind() == ImErrorKind::Unknown)
            throw;
        // A definite refusal: sending the same request again is pointless, so the next attempt has
        // to prepare a fresh one.
        m_held.reset();
        co_return failAll(roomSafeMemberFailureCode(e.code()));
    }
    if (!answer) {
        m_held.reset();
        co_return failAll(u"MEMBER_ADD_FAILED"_s);
    }
    // m_held is deliberately left in place, so that the next submit asks again with the identical
    // request.
    if (!answer->isFinalized())
        co_return PersonPickerSubmissionOutcome {};
    m_held.reset();
    PersonPickerSubmissionOutcome out;
    out.finalized = true;
    // Dereferences result without a test, which relies on a finalized answer carrying one. Codes
    // are filtered per person, so one malformed code does not affect the others.
    for (const auto& failed : answer->result->failed)
        out.failures.append(PersonPickerSubmissionFailure { failed.principal, roomSafeMemberFailureCode(failed.code) });
    co_return out;
}

// The pointer members are initialised from m_in because inputs has already been moved from. This
// requires m_in to be declared before them in the class.
RoomInfoPage::RoomInfoPage(RoomInfoPageInputs inputs, QWidget* parent)
    : QWidget(parent)
    , m_in(std::move(inputs))
    , m_controller(m_in.controller)
    , m_store(m_in.store)
    , m_prefetch(new RoomAgentChoicePrefetch(this))
{
    const auto& t = roomInfoTokens();
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor::fromRgba(kRoomInfoGround));
    setPalette(palette);

    m_scroll = new QScrollArea;
    m_scroll->setObjectName(u"room-info-list"_s);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // With the viewport unfilled, the background behind the list shows through.
    m_scroll->viewport()->setAutoFillBackground(false);
    m_heading = makeRoomInfoLabel(QString(), m_in.desktopPanel ? 16 : 15, t.ink, 700);
    m_heading->setObjectName(u"room-info-heading"_s);

    auto* column = new QWidget;
    auto* columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(0);
    auto* bar = new QWidget;
    auto* barRow = new QHBoxLayout(bar);
    // The desktop form puts bar and list inside its own Navigator, so sub-pages open within the
    // panel. The mobile form has no navigator of its own, so m_ownNavigator being set is also the
    // sign of a desktop panel elsewhere.
    if (m_in.desktopPanel) {
        setObjectName(u"desktop-room-info-panel"_s);
        bar->setFixedHeight(64);
        bar->setObjectName(u"desktop-room-info-bar"_s);
        barRow->setContentsMargins(18, 0, 10, 0);
        barRow->addWidget(m_heading, 1);
        auto* close = new StyledButton(roomInfoButtonStyle(RoomInfoButtonKind::Text), u"✕"_s);
        close->setObjectName(u"desktop-room-info-close"_s);
        close->setToolTip(u"关闭聊天信息"_s);
        close->setAccessibleName(u"关闭聊天信息"_s);
        connect(close, &QAbstractButton::clicked, this, [this] {
            if (m_in.onClose)
                m_in.onClose();
        });
        barRow->addWidget(close);
        auto* hairline = new QFrame;
        hairline->setFixedHeight(1);
        hairline->setStyleSheet(u"background: rgba(31,29,26,0.07);"_s);
        columnLayout->addWidget(bar);
        columnLayout->addWidget(hairline);
        columnLayout->addWidget(m_scroll, 1);
        m_ownNavigator = new Navigator(column);
        m_ownNavigator->setObjectName(u"desktop-room-info-navigator"_s);
        auto* outer = new QVBoxLayout(this);
        outer->setContentsMargins(0, 0, 0, 0);
        outer->addWidget(m_ownNavigator);
    } else {
        setObjectName(u"room-info-page"_s);
        barRow->setContentsMargins(8, 4, 8, 4);
        auto* back = new GlassIslandButton(roomBackIcon(), [this] { leavePanel(); }, u"返回"_s, 20, u"room-info-back"_s);
        back->setToolTip(u"返回"_s);
        barRow->addWidget(back);
        m_heading->setAlignment(Qt::AlignCenter);
        barRow->addWidget(m_heading, 1);
        // Reserves on the right the width the back button takes on the left, so the centred
        // heading sits in the middle of the bar.
        barRow->addSpacing(back->sizeHint().width());
        columnLayout->addWidget(bar);
        columnLayout->addWidget(m_scroll, 1);
        auto* outer = new QVBoxLayout(this);
        outer->setContentsMargins(0, 0, 0, 0);
        outer->addWidget(new AmbientBackground(AmbientPage::Detail, column));
    }
    // The controller, the store and the prefetch all feed the same slot. No entry is updated in
    // place, so one slot is enough for them.
    if (m_controller)
        connect(m_controller, &ChangeNotifier::changed, this, &RoomInfoPage::scheduleRebuild);
    if (m_store)
        connect(m_store, &ChangeNotifier::changed, this, &RoomInfoPage::scheduleRebuild);
    connect(m_prefetch, &ChangeNotifier::changed, this, &RoomInfoPage::scheduleRebuild);
    // The heading and the scroll area are empty until this first pass, which must follow their
    // creation because rebuild uses both without a test.
    rebuild();
}

RoomInfoPage::~RoomInfoPage() = default;

// Can return null when the page has no navigator of its own and sits in none, so callers test the
// result.
Navigator* RoomInfoPage::navigator() const { return m_ownNavigator ? m_ownNavigator : Navigator::of(this); }

// Null means the rights are not known yet, and callers treat that as having none. The pointer
// leads into the controller's governance state, so fetch it anew after an await or a change
// instead of keeping it.
const ImGroupCapabilities* RoomInfoPage::capabilities() const
{
    if (!m_controller || !m_controller->governanceLoaded() || !m_controller->governance())
        return nullptr;
    return &m_controller->governance()->capabilities;
}

// Prefers the controller's management roster and builds entries from the plain member list when
// that one is empty. Both sources then pass the same live filter and the same naming, so the
// heading, the grid and the member count agree.
std::vector<RoomRosterMember> RoomInfoPage::liveRoster() const
{
    std::vector<RoomRosterMember> out;
    if (!m_controller)
        return out;
    auto name = [this](const QString& principal, const QString& fallback) {
        return m_in.nameOf ? m_in.nameOf(principal, fallback) : fallback;
    };
    std::vector<RoomRosterMember> entries = m_controller->managementRoster();
    if (entries.empty()) {
        for (const ImMember& m : m_controller->rosterMembers()) {
            RoomRosterMember e;
            e.principal = m.principal;
            e.displayName = name(m.principal, m.shortLabel());
            e.avatarUrl = m.avatarUrl;
            e.signature = m.signature;
            e.agentAvatarCustomized = m.agentAvatarCustomized;
            e.agentProfileVersion = m.agentProfileVersion;
            e.membershipEpoch = m.membershipEpoch;
            e.joinSeq = m.joinSeq;
            e.leaveSeq = m.leaveSeq;
            // The full member record travels along, because the agent removal needs it later.
            // Fields not copied here keep their defaults.
            e.member = m;
            entries.push_back(std::move(e));
        }
    }
    for (auto& e : entries) {
        if (!isLiveRosterEntry(e))
            continue;
        // The name already known serves as the fallback, so a nameOf that has nothing better can
        // hand it back.
        e.displayName = name(e.principal, roomMemberShownName(e));
        out.push_back(std::move(e));
    }
    return out;
}

// Counts people and agents alike: with 12 live entries it reads 聊天信息(12). An empty roster drops
// the number rather than showing a zero.
QString RoomInfoPage::heading() const
{
    const auto roster = liveRoster();
    return roster.empty() ? u"聊天信息"_s : u"聊天信息(%1)"_s.arg(roster.size());
}

void RoomInfoPage::scheduleRebuild()
{
    // A change signalled while rebuild is running must not start a second rebuild inside it.
    // buildEntries, for one, configures the prefetch, whose changed signal is connected to this
    // slot. The flag makes the running loop go round once more instead.
    if (m_rebuilding) {
        m_rebuildQueued = true;
        return;
    }
    rebuild();
}

// Builds the new content completely before swapping it in, and carries scroll position and
// keyboard focus across. Several changes during one pass collapse into a single further pass.
void RoomInfoPage::rebuild()
{
    m_rebuilding = true;
    do {
        m_rebuildQueued = false;
        QString focused;
        // Focus is remembered by object name, since the widget itself is about to be replaced.
        // Controls need stable names to keep focus; one without a name loses it at the next
        // rebuild.
        if (QWidget* f = focusWidget(); f && m_entries && m_entries->isAncestorOf(f))
            focused = f->objectName();
        const int scroll = m_scroll->verticalScrollBar()->value();
        auto* content = new QWidget;
        content->setObjectName(u"room-info-entries"_s);
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 24);
        column->setSpacing(0);
        buildEntries(column);
        column->addStretch(1);
        // setWidget would delete the previous content at once. Taking it out first and using
        // deleteLater lets a signal handler of one of its buttons finish, as a click there can
        // lead straight to a rebuild.
        if (QWidget* old = m_scroll->takeWidget()) {
            old->hide();
            old->deleteLater();
        }
        m_entries = content;
        m_scroll->setWidget(content);
        m_scroll->verticalScrollBar()->setValue(scroll);
        m_heading->setText(heading());
        if (!focused.isEmpty()) {
            // The control may have gone, or may have come back without accepting focus. In both
            // cases focus is simply not restored.
            if (auto* w = content->findChild<QWidget*>(focused); w && w->focusPolicy() != Qt::NoFocus)
                w->setFocus(Qt::OtherFocusReason);
        }
    } while (m_rebuildQueued);
    m_rebuilding = false;
}

// Adds the entries from top to bottom in display order, each depending on the current state.
// Without a controller the list stays empty. The handlers run long after this returns, so they
// capture copies or this, not references to the locals.
void RoomInfoPage::buildEntries(QVBoxLayout* column)
{
    RoomChatController* c = m_controller;
    if (!c)
        return;
    const auto roster = liveRoster();
    const ImGroupCapabilities* caps = capabilities();
    const bool group = m_in.isGroup;
    // Each right also requires caps, so until governance is loaded no command that depends on it
    // appears. Adding people needs a search function as well, because the picker could not find
    // anybody without one.
    const bool canAddMembers = group && m_in.searchPeople && caps && caps->canAddMembers;
    const bool canRemoveMembers = group && caps && caps->canRemoveMembers;
    const bool canTransfer = group && caps && caps->canTransferOwner;
    const bool canLeave = group && caps && caps->canLeave;
    const bool canDisband = group && caps && caps->canDisband;
    const bool canRename = group && caps && caps->canRename;
    // Waits for a settled, loaded member list, because hasAgent is worked out from the roster and
    // would be unreliable on a partial one.
    const bool provisionAllowed = group && !c->rosterLoading() && caps && caps->canAddMembers && c->membersLoaded()
        && bool(m_in.loadAgents);
    const bool hasAgent = std::any_of(roster.begin(), roster.end(), [](const RoomRosterMember& m) { return m.isAgent(); });
    // configure has to come before viewState, so that the entries below use the state that belongs
    // to this room and this roster.
    m_prefetch->configure(m_in.agentChoiceGateway, c->roomId(), provisionAllowed, hasAgent);
    const RoomAgentChoiceViewState agents = m_prefetch->viewState();
    const bool busy = c->managementBusy();
    QPointer<RoomInfoPage> self(this);

    // 1. The member grid.
    column->addWidget(roomInfoInset(buildMemberGrid(roster, canAddMembers, canRemoveMembers, agents.canAdd,
        group && c->canRemoveAgents())));
    // 2. External people.
    if (group && c->canAddExternalPerson()) {
        column->addWidget(roomInfoSingleRowCard(new RoomInfoRow(u"room-add-external-person"_s, u"添加外部人员"_s,
            QString(), [this] { pushPage(new ExternalPersonPage(m_controller)); })));
    }
    // 3, 4. Agent provisioning.
    if (agents.canResume && m_in.loadAgents) {
        // While a management command runs, the row stays in the list but gets an empty callback,
        // so the layout does not jump and nothing can be started.
        std::function<void()> resume;
        if (!busy)
            resume = [this] { spawn(startAgentProvision(true)); };
        column->addWidget(roomInfoSingleRowCard(
            new RoomInfoRow(u"room-agent-provision-resume"_s, u"完成 Agent 开通"_s, QString(), resume)));
    }
    if (agents.errorText)
        column->addWidget(roomInfoStatus(u"room-agent-provision-error"_s, *agents.errorText, RoomInfoTone::Error));
    // 5 to 7. Governance commands.
    if (const auto prompt = c->managementSuccessPrompt())
        column->addWidget(roomInfoStatus(u"room-management-success"_s, *prompt, RoomInfoTone::Success));
    const RoomManagementCommandState& command = c->managementCommand();
    if ((command.phase == RoomManagementCommandPhase::PartialFailure
            || command.phase == RoomManagementCommandPhase::Failed)
        && command.message && !command.message->isEmpty())
        column->addWidget(roomInfoStatus(u"room-management-error"_s, *command.message, RoomInfoTone::Error));
    // Tested apart from the phase above: per-person failures are listed whenever the command's
    // result holds some, even if there is no message to show.
    if (command.result && !command.result->failed.empty()) {
        auto* card = new RoomInfoCard;
        card->setObjectName(u"room-batch-failure-details"_s);
        const auto& t = roomInfoTokens();
        for (const auto& failed : command.result->failed) {
            auto* row = new QWidget;
            auto* line = new QHBoxLayout(row);
            line->setContentsMargins(14, 8, 14, 8);
            // Someone just removed has left the live roster: the held roster still knows the name.
            QString fallback = principalTail(failed.principal);
            for (const auto& m : c->managementRoster()) {
                if (m.principal == failed.principal)
                    fallback = roomMemberShownName(m);
            }
            auto* who = makeRoomInfoLabel(
                m_in.nameOf ? m_in.nameOf(failed.principal, fallback) : fallback, 12, t.ink, 600);
            // The code stands in when the message is blank, so the row always has whatever reason
            // was delivered.
            const QString why = failed.message.trimmed().isEmpty() ? failed.code : failed.message;
            auto* reason = makeRoomInfoLabel(why, 12, t.danger);
            reason->setWordWrap(true);
            reason->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            line->addWidget(who, 1);
            line->addWidget(reason, 2);
            card->addRow(row);
        }
        column->addWidget(roomInfoInset(card, 8));
    }
    // 8 to 11. Roster failures.
    if (c->governanceError())
        column->addWidget(roomInfoStatus(u"room-governance-error"_s, *c->governanceError(), RoomInfoTone::Error));
    if (c->membersError()) {
        column->addWidget(roomInfoStatus(
            u"room-members-error"_s, u"成员信息未同步，暂时无法添加 Agent。"_s + *c->membersError(), RoomInfoTone::Error));
    }
    // One button serves both errors. It stays visible but disabled while a refresh runs, with a
    // label that says so, which prevents a second refresh from being started here.
    if (group && (c->governanceError() || c->membersError())) {
        const bool loading = c->rosterLoading();
        auto* retry = new StyledButton(
            roomInfoButtonStyle(RoomInfoButtonKind::Text), loading ? u"正在刷新成员…"_s : u"刷新成员列表"_s);
        retry->setObjectName(u"room-roster-retry"_s);
        retry->setEnabled(!loading);
        connect(retry, &QAbstractButton::clicked, this, [this] {
            if (m_controller)
                spawn(m_controller->refreshMembers());
        });
        column->addWidget(roomInfoInset(retry, 6, 18));
    }
    if (c->agentError())
        column->addWidget(roomInfoStatus(u"room-agent-error"_s, *c->agentError(), RoomInfoTone::Error));
    // 12, 13. The direct-to-group outcome.
    const DirectGroupCreationOutcome* outcome
        = m_in.directGroupOutcome && m_in.directGroupOutcome->roomId == c->roomId() ? m_in.directGroupOutcome.get()
                                                                                 : nullptr;
    bool agentPresent = false;
    if (outcome && outcome->agentId) {
        // Rebuilds the principal from the bare id: an agentId of "a7" is looked up in the roster
        // as "agent:a7".
        const QString principal = u"agent:"_s + *outcome->agentId;
        agentPresent = std::any_of(
            roster.begin(), roster.end(), [&](const RoomRosterMember& m) { return m.principal == principal; });
    }
    // An agent that is in the roster settles the matter, so the earlier failed or unknown result
    // is no longer shown.
    if (outcome && !agentPresent
        && (outcome->agentState == DirectGroupAgentAddState::Failed
            || outcome->agentState == DirectGroupAgentAddState::Unknown)) {
        column->addWidget(roomInfoStatus(u"room-direct-group-outcome"_s,
            directGroupOutcomeText(*outcome, false, c->membersLoaded()),
            outcome->agentState == DirectGroupAgentAddState::Unknown ? RoomInfoTone::Neutral : RoomInfoTone::Error));
    }
    // An Unknown result does not tell whether the agent got in. A retry is therefore offered just
    // once the loaded member list shows that the agent is absent.
    const bool offerRetry = outcome
        && (outcome->agentState == DirectGroupAgentAddState::Failed
            || (outcome->agentState == DirectGroupAgentAddState::Unknown && c->membersLoaded() && !agentPresent));
    if (offerRetry) {
        std::function<void()> retry;
        if (!c->rosterLoading() && !busy && m_in.retryDirectGroupAgent) {
            // Copies the outcome into the handler, because the click comes later and must not
            // depend on the pointer held in this function.
            retry = [this, copy = *outcome] { m_in.retryDirectGroupAgent(copy); };
        }
        const QString agentName = outcome->agentName.value_or(QString()).trimmed();
        column->addWidget(roomInfoSingleRowCard(new RoomInfoRow(u"room-direct-agent-retry"_s,
            u"重试添加 "_s + (agentName.isEmpty() ? u"Agent"_s : agentName), QString(), retry)));
    }
    // 14. A group from this direct chat.
    if (!group && m_in.startGroupFromDirect && m_in.searchPeople && m_in.loadAgents) {
        // The source is optional, so having the callbacks is not enough: the row appears only when
        // this chat yields a usable starting point for a group.
        const auto source = activeStaffDirectGroupSource(c->activeMembers(), c->myPrincipal().value_or(QString()),
            [this](const QString& p, const QString& f) { return m_in.nameOf ? m_in.nameOf(p, f) : f; }, m_in.summary);
        if (source) {
            column->addWidget(roomInfoSingleRowCard(new RoomInfoRow(u"room-direct-start-group"_s, u"发起群聊"_s,
                QString(), [this, s = *source] { m_in.startGroupFromDirect(s); })));
        }
    }
    // 15. The customer enterprise.
    const auto& view = c->governance();
    // A missing or blank name falls back to the enterprise number, so the row never has an empty
    // value. The clear row is added separately, and during a running command it shows progress and
    // has no action.
    if (group && view && view->externalEnterpriseSn) {
        auto* card = new RoomInfoCard;
        const QString name = view->externalEnterpriseName.value_or(QString()).trimmed();
        card->addRow(new RoomInfoRow(u"room-external-enterprise"_s, u"本群客户企业"_s,
            name.isEmpty() ? u"企业 SN "_s + *view->externalEnterpriseSn : name, {}));
        if (c->canClearExternalEnterprise()) {
            card->addRow(busy ? new RoomInfoRow(u"room-clear-enterprise"_s, u"正在清除…"_s, QString(), {})
                              : new RoomInfoRow(u"room-clear-enterprise"_s, u"清除企业绑定"_s, QString(),
                                    [this] { spawn(clearRoomEnterprise()); }));
        }
        column->addWidget(roomInfoInset(card));
    }
    // 16. The group card.
    if (group)
        column->addWidget(buildGroupCard(roster, canRename, canTransfer));
    // 17. Pin and mute.
    if (QWidget* settings = buildConversationSettings())
        column->addWidget(settings);
    // 18. Disband or leave.
    if (canDisband) {
        column->addWidget(roomInfoInset(
            new RoomInfoDangerCard(u"room-disband"_s, u"解散群聊"_s, [this] { spawn(confirmDisband()); })));
    } else if (canLeave) {
        column->addWidget(
            roomInfoInset(new RoomInfoDangerCard(u"room-leave"_s, u"退出群聊"_s, [this] { spawn(confirmLeave()); })));
    }
}

// Cells come in a fixed order: people, agents, then the action cells for adding, removing and
// adding an agent. The flags are decided by buildEntries; this method does not check rights again.
QWidget* RoomInfoPage::buildMemberGrid(const std::vector<RoomRosterMember>& roster, bool canAddMembers,
    bool canRemoveMembers, bool canAddAgent, bool canRemoveAgent)
{
    // The text appears just when there is neither a member nor an adding or removing action.
    // Otherwise a grid with the actions alone is still useful.
    if (roster.empty() && !canAddMembers && !canRemoveMembers && !canAddAgent) {
        auto* empty = makeRoomInfoLabel(u"成员还没加载出来"_s, 13, roomInfoTokens().grey);
        empty->setObjectName(u"room-member-grid-empty"_s);
        return empty;
    }
    auto* grid = new RoomInfoMemberGrid(m_in.desktopPanel ? 4 : 5);
    // Two passes put people before agents while keeping the roster's order within each group. The
    // pointers refer to the caller's roster and are valid during this call only, which is why the
    // handlers below capture a copy of the member.
    std::vector<const RoomRosterMember*> ordered;
    for (const auto& m : roster) {
        if (!m.isAgent())
            ordered.push_back(&m);
    }
    for (const auto& m : roster) {
        if (m.isAgent())
            ordered.push_back(&m);
    }
    for (const RoomRosterMember* m : ordered) {
        // "staff:" has 6 characters, so the size test asks for an id after the prefix: "staff:"
        // alone is not tappable, "staff:9" is. Customers and agents are tappable without this
        // test.
        const QString trimmed = m->principal.trimmed();
        const bool tappable = (trimmed.startsWith(u"staff:"_s) && trimmed.size() > 6)
            || isCanonicalCustomerPrincipal(m->principal) || m->isAgent();
        auto* cell = new RoomInfoMemberCell(*m, tappable);
        if (tappable) {
            connect(cell, &QAbstractButton::clicked, this, [this, copy = *m] { spawn(openMemberProfile(copy)); });
        }
        // The same conditions on the member record are tested again in confirmRemoveAgent, which
        // dereferences it. Entries without a record get no badge.
        if (canRemoveAgent && m->isAgent() && m->member && m->member->canMentionAgent()) {
            auto* badge = new RoomInfoRemoveBadge(cell);
            badge->setObjectName(roomAgentRemoveKey(m->member->agentId()));
            badge->setToolTip(u"移除 "_s + roomMemberShownName(*m));
            badge->setAccessibleName(u"移除 "_s + roomMemberShownName(*m));
            connect(badge, &QAbstractButton::clicked, this, [this, copy = *m] { spawn(confirmRemoveAgent(copy)); });
            badge->raise();
            // The cell has no final width until the grid has been laid out, so the move waits for
            // the event loop. For a cell 78 wide, x is 39 + 23 - 14 = 48, at the upper right edge
            // of the avatar. Using the badge as context cancels the call if it is deleted first.
            QTimer::singleShot(0, badge, [badge, cell] {
                badge->move(cell->width() / 2 + int(kRoomInfoCellAvatar / 2) - 14, 2);
            });
        }
        grid->addCell(cell);
    }
    if (canAddMembers) {
        auto* add = new RoomInfoGridAction(u"room-member-add"_s, u"+"_s, u"添加成员"_s);
        connect(add, &QAbstractButton::clicked, this, [this] { spawn(openAddMembers()); });
        grid->addCell(add);
    }
    if (canRemoveMembers) {
        auto* remove = new RoomInfoGridAction(u"room-member-remove"_s, u"−"_s, u"移出成员"_s);
        connect(remove, &QAbstractButton::clicked, this,
            [this] { pushPage(new RemoveRoomMembersPage(m_controller)); });
        grid->addCell(remove);
    }
    if (canAddAgent) {
        auto* agent = new RoomInfoGridAction(u"room-agent-add"_s, u"🤖"_s, u"添加 Agent"_s);
        connect(agent, &QAbstractButton::clicked, this, [this] { spawn(startAgentProvision(false)); });
        grid->addCell(agent);
    }
    return grid;
}

QWidget* RoomInfoPage::buildGroupCard(const std::vector<RoomRosterMember>& roster, bool canRename, bool canTransfer)
{
    RoomChatController* c = m_controller;
    auto* card = new RoomInfoCard;
    // Both loads must be done before the number counts as complete. Otherwise 12 entries read "12
    // 人（未完整）".
    const bool complete = c->governanceLoaded() && c->membersLoaded();
    // The handler holds its own copy of the roster, so the page opens with the members as they
    // were when this card was built.
    card->addRow(new RoomInfoRow(u"room-all-members"_s, u"全部群成员"_s,
        QString::number(roster.size()) + (complete ? u" 人"_s : u" 人（未完整）"_s), [this, roster] {
            // The page's callback must be able to close the page, which does not exist yet while
            // the callback is being made. The shared holder is filled right after construction,
            // and its QPointer turns null if the page is destroyed earlier.
            auto holder = std::make_shared<QPointer<AllRoomMembersPage>>();
            auto* page = new AllRoomMembersPage(m_controller, roster,
                [this, holder](QWidget*, const RoomRosterMember& member) {
                    spawn(openMemberProfile(member, [this, holder] {
                        if (*holder && navigator())
                            navigator()->popPage(*holder);
                    }));
                });
            *holder = page;
            pushPage(page);
        }));
    // The controller's title wins unless it is blank; then the title handed to the page is used.
    const QString title = c->title().trimmed().isEmpty() ? m_in.title : c->title();
    std::function<void()> rename;
    // Renaming is possible with the right and no command running. Otherwise the row still shows
    // the title, with an empty callback.
    if (canRename && !c->managementBusy()) {
        rename = [this] {
            if (m_controller) {
                // The editor opens over the page currently on top, which need not be this one, and
                // falls back to this page if there is no navigator or no current page.
                auto* context = navigator() && navigator()->currentPage() ? navigator()->currentPage() : this;
                spawn(showGroupRenameEditor(context, m_controller, m_in.desktopPanel));
            }
        };
    }
    card->addRow(new RoomInfoRow(u"room-rename"_s, u"群聊名称"_s, title, rename));
    if (canTransfer) {
        card->addRow(new RoomInfoRow(u"room-transfer-owner"_s, u"转让群主"_s, QString(),
            [this] { pushPage(new TransferOwnerPage(m_controller)); }));
    }
    if (GroupAnnouncementController* announcement = c->groupAnnouncement()) {
        auto* entry = new GroupAnnouncementEntry(announcement, false, m_in.onOpenAnnouncement);
        entry->setObjectName(u"room-announcement-entry"_s);
        card->addRow(entry);
    }
    return roomInfoInset(card);
}

// Returns null, and so adds no card, when the store is missing or disposed or holds no summary for
// this room. The switches show the store's values, not a state kept in the page.
QWidget* RoomInfoPage::buildConversationSettings()
{
    if (!m_store || m_store->isDisposed() || !m_controller)
        return nullptr;
    const ImRoomSummary* summary = nullptr;
    for (const auto& room : m_store->rooms()) {
        if (room.roomId == m_controller->roomId())
            summary = &room;
    }
    if (!summary)
        return nullptr;
    auto* card = new RoomInfoCard;
    card->setObjectName(u"room-conversation-settings"_s);
    const auto& t = roomInfoTokens();
    // pin selects the pinning or the muting switch, each with a busy flag of its own, so changing
    // one does not block the other.
    auto addSwitch = [&](const QString& key, const QString& title, bool on, bool pin) {
        const bool busy = pin ? m_pinBusy : m_muteBusy;
        auto* row = new QWidget;
        row->setMinimumHeight(m_in.desktopPanel ? 48 : 52);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(14, 0, 10, 0);
        line->addWidget(makeRoomInfoLabel(title, 14, t.ink), 1);
        QAbstractButton* control = nullptr;
        if (m_in.desktopPanel) {
            auto* sw = new RoomInfoSwitch;
            sw->setChecked(on);
            sw->setEnabled(!busy);
            // Asks for the opposite of the value the switch was built with, not for the control's
            // own state. The next rebuild creates a new switch with a new value. The mobile
            // control passes the wanted value itself.
            connect(sw, &QAbstractButton::clicked, this, [this, pin, on] { spawn(toggleSetting(pin, !on)); });
            control = sw;
        } else {
            std::function<void(bool)> changed;
            if (!busy)
                changed = [this, pin](bool value) { spawn(toggleSetting(pin, value)); };
            control = new MobileSettingsSwitch(on, changed);
        }
        control->setObjectName(key);
        control->setAccessibleName(title);
        line->addWidget(control);
        card->addRow(row);
    };
    addSwitch(u"room-pinned-switch"_s, u"置顶会话"_s, summary->pinnedAt.has_value(), true);
    addSwitch(u"room-muted-switch"_s, u"消息免打扰"_s, summary->muted, false);
    return roomInfoInset(card);
}

// Marks the setting as busy, awaits the store and rebuilds at both ends. The first rebuild locks
// the switch; the second unlocks it and shows the store's value, so after a failure the switch
// falls back to what the store holds.
Task<> RoomInfoPage::toggleSetting(bool pin, bool value)
{
    // Tested before the flag is set, so a second toggle of the same setting ends here without
    // clearing the flag of the first.
    if (!m_store || m_store->isDisposed() || !m_controller || (pin ? m_pinBusy : m_muteBusy))
        co_return;
    QPointer<RoomInfoPage> self(this);
    QPointer<ImStore> store(m_store);
    (pin ? m_pinBusy : m_muteBusy) = true;
    rebuild();
    bool failed = false;
    try {
        // Exactly one of the two values is filled. Pinning sends muted = nullopt and pinned =
        // true; switching muting off sends muted = false and pinned = nullopt.
        const std::optional<bool> muted = pin ? std::nullopt : std::optional<bool>(value);
        const std::optional<bool> pinned = pin ? std::optional<bool>(value) : std::nullopt;
        auto change = store->setRoomSetting(m_controller->roomId(), muted, pinned);
        co_await std::move(change);
    } catch (...) {
        failed = true;
    }
    // The flags belong to the page, so this test must come before the reset below. If the page is
    // gone there is nothing left to unlock.
    if (!self)
        co_return;
    if (failed && store && !store->isDisposed())
        roomInfoSnack(this, u"设置失败，请重试"_s);
    (pin ? m_pinBusy : m_muteBusy) = false;
    rebuild();
}

// Takes over the page in any case: without a navigator it is deleted here, as callers create it
// inline and keep no pointer to clean up.
void RoomInfoPage::pushPage(QWidget* page)
{
    Navigator* nav = navigator();
    if (!nav) {
        delete page;
        return;
    }
    spawn(nav->push(page));
}

// A desktop panel cannot close itself and leaves that to its host's callback; a mobile page
// removes itself from the surrounding navigator. Either way the page may be gone afterwards, so
// callers should not rely on it.
void RoomInfoPage::leavePanel()
{
    if (m_in.desktopPanel) {
        if (m_in.onClose)
            m_in.onClose();
        return;
    }
    if (Navigator* nav = Navigator::of(this))
        nav->popPage(this);
}

// Confirms, leaves the group, hides the room and then closes the view. A refusal, an exception or
// an empty result ends it early and leaves the page open with the room still listed.
Task<> RoomInfoPage::confirmLeave()
{
    QPointer<RoomInfoPage> self(this);
    const ConfirmDialogSpec spec = roomInfoQuestion(u"退出群聊？"_s, u"退出后将无法继续发送或接收这个群聊的新消息。"_s, u"退出群聊"_s);
    const DialogAnswer answer = co_await ConfirmDialog::ask(this, spec);
    if (!self || answer != DialogAnswer::Confirmed || !m_controller)
        co_return;
    std::optional<ImMemberLeaveResult> result;
    try {
        result = co_await m_controller->leaveGroup();
    } catch (const std::exception&) {
        co_return;
    }
    if (!self || !result)
        co_return;
    if (m_in.hideRoom)
        m_in.hideRoom();
    // Hiding the room can close the page that shows this panel.
    if (!self)
        co_return;
    if (m_in.desktopPanel) {
        if (m_in.onClose)
            m_in.onClose();
        co_return;
    }
    Navigator* nav = Navigator::of(this);
    if (!nav)
        co_return;
    // From here on just the local nav is used, since removing the page can destroy it. The second
    // pop also removes the page beneath, if there is one, so the user does not return to a group
    // they have left.
    nav->popPage(this);
    if (nav->canPop())
        nav->pop();
}

Task<> RoomInfoPage::confirmDisband()
{
    QPointer<RoomInfoPage> self(this);
    const ConfirmDialogSpec spec = roomInfoQuestion(u"解散群聊？"_s, u"解散后，所有成员将无法继续发送消息，且该操作无法撤销。"_s, u"解散群聊"_s);
    const DialogAnswer answer = co_await ConfirmDialog::ask(this, spec);
    if (!self || answer != DialogAnswer::Confirmed || !m_controller)
        co_return;
    std::optional<ImRoomDisbandResult> result;
    try {
        result = co_await m_controller->disbandGroup();
    } catch (const std::exception&) {
        co_return;
    }
    // Closes the panel only when there is a result, so a failed attempt leaves the page as it was.
    // Unlike leaving, this does not call hideRoom.
    if (self && result)
        leavePanel();
}

// Clears the binding or resumes an earlier attempt, then reports through a snack bar. The message
// is picked in the catch block and shown after it, once the page is known to exist.
Task<> RoomInfoPage::clearRoomEnterprise()
{
    QPointer<RoomInfoPage> self(this);
    const ConfirmDialogSpec spec = roomInfoQuestion(u"清除企业绑定？"_s,
        u"清除后可重新选择客户企业。现有聊天记录会保留，之后加入的外部成员只能查看各自重新入群后的消息。"_s, u"确认清除"_s);
    const DialogAnswer answer = co_await ConfirmDialog::ask(this, spec);
    if (!self || answer != DialogAnswer::Confirmed || !m_controller)
        co_return;
    QPointer<RoomChatController> c(m_controller);
    std::optional<QString> failure;
    try {
        const auto& last = c->managementCommand();
        // If the last command was this same clearing and can still be retried, that command is
        // continued instead of starting another. This is what a second click does after an
        // unconfirmed result.
        if (last.kind == RoomManagementCommandKind::ClearEnterprise && last.retryable && c->hasRetryCommand())
            co_await c->retryManagementCommand();
        else
            co_await c->clearExternalEnterprise();
    } catch (const ImApiException& e) {
        // The two named codes are matched before the general retriable case, so they get their
        // specific advice even if the error is also marked as retriable.
        const QString code = e.code().value_or(QString());
        failure = code == u"EXTERNAL_MEMBERS_PRESENT"_s ? u"群内仍有外部成员，请全部移出后再清除"_s
            : code == u"MEMBERS_CHANGED"_s             ? u"群成员或企业绑定已变化，请刷新后重试"_s
            : e.isRetriable()                          ? u"清除结果尚未确认，请重试查询"_s
                                                       : u"清除失败，请刷新群权限后重试"_s;
    }
    if (!self)
        co_return;
    if (failure) {
        roomInfoSnack(this, *failure);
        co_return;
    }
    // Returning without an exception is not taken as success; the command's phase has to confirm
    // it.
    if (c && c->managementCommand().phase == RoomManagementCommandPhase::Succeeded)
        roomInfoSnack(this, u"企业绑定已清除"_s);
}

Task<> RoomInfoPage::openAddMembers()
{
    if (!m_controller)
        co_return;
    QPointer<RoomInfoPage> self(this);
    // The picker's callback shares this object, so repeated attempts within one opening of the
    // picker reach the same held request. Opening the picker again starts with a new one.
    auto submission = std::make_shared<RoomMemberAddSubmission>(m_controller);
    PersonPickerPageModel::Inputs in;
    in.mode = PersonPickerMode::ManagementAdd;
    in.searchPeople = m_in.searchPeople;
    in.browseRecentPeople = m_in.browseRecentPeople;
    in.searchDepartments = m_in.searchDepartments;
    in.resolveDepartmentSelection = m_in.resolveDirectorySelection;
    // Uses the full management roster without the live filter, so the picker knows entries that
    // the grid leaves out.
    for (const auto& m : m_controller->managementRoster())
        in.existingPrincipals.insert(m.principal);
    in.submitMembers = [submission](QList<ImPersonOption> people, bool share) {
        return roomInfoSubmitMembers(submission, std::move(people), share);
    };
    in.desktop = false;
    QWidget* context = navigator() && navigator()->currentPage() ? navigator()->currentPage() : this;
    const bool added = co_await showMemberAddPickerPage(context, std::move(in));
    // Only the desktop panel closes itself after somebody was added. On mobile the page stays and
    // picks up the change through the controller's signal.
    if (self && added && m_in.desktopPanel && m_in.onClose)
        m_in.onClose();
}

// Opens the profile and carries out the action chosen there. member is taken by value because the
// coroutine outlives the caller's copy across its awaits. closeOpener may be empty; it closes a
// page that lies above this one when the user goes on to a chat.
Task<> RoomInfoPage::openMemberProfile(RoomRosterMember member, std::function<void()> closeOpener)
{
    if (!m_controller)
        co_return;
    QPointer<RoomInfoPage> self(this);
    const ImGroupCapabilities none;
    // Refers to the live capabilities or to the local default object. That is fine because it is
    // read before the first await; afterwards the controller may have replaced them.
    const ImGroupCapabilities& caps = capabilities() ? *capabilities() : none;
    const ImGroupMemberActions actions = member.actions.value_or(ImGroupMemberActions {});
    const QString me = m_controller->myPrincipal().value_or(QString()).trimmed();
    const QString principal = member.principal.trimmed();
    RoomMemberProfileInputs in;
    in.principal = member.principal;
    in.displayName = member.displayName;
    in.avatarUrl = member.avatarUrl;
    in.isDesktop = m_in.desktopPanel;
    in.searchPeople = m_in.searchPeople;
    in.isAgent = member.isAgent();
    // Two permissions must agree: what the group allows this user in general and what is allowed
    // on this particular member. If either is missing, the profile does not offer the action.
    in.canPromote = caps.canPromoteAdmin && actions.canPromote;
    in.canDemote = caps.canDemoteAdmin && actions.canDemote;
    in.canRemove = caps.canRemoveMembers && actions.canRemove;
    // Excludes writing to oneself and to agents or other non-human principals, and needs a
    // callback that can open the chat.
    in.canMessage = bool(m_in.startDirectChat) && member.principal != me && roomIsHumanPrincipal(member.principal);
    in.canPreviewAvatar = !me.isEmpty() && !principal.isEmpty() && me != principal
        && roomCanViewMemberProfile(member.principal, in.isAgent);
    in.canManageAgentAvatar = in.isAgent && caps.canManageAgentAvatar && member.agentProfileVersion.has_value();
    in.agentAvatarCustomized = member.agentAvatarCustomized.value_or(false);
    if (roomAgentDirectRosterEligible(member)) {
        in.searchAgents = m_in.loadAgents;
        in.prepareAgentDirect = m_in.prepareAgentDirectChat;
    }
    if (isCanonicalStaffPrincipal(member.principal))
        in.signature = member.signature;
    // The first match wins, so a customer is labelled as external even if a role is set, and an
    // owner is never labelled as an administrator.
    in.roleLabel = isCanonicalCustomerPrincipal(member.principal) ? u"外部成员"_s
        : member.isOwner()                                         ? u"群主"_s
        : member.isAdmin()                                         ? u"群管理员"_s
                                                                   : u"群成员"_s;
    const auto result = co_await showRoomMemberProfile(this, std::move(in));
    if (!self || !result)
        co_return;
    // Closes the opener first, because it lies above this page in the navigator, and then leaves
    // the page itself. It uses this, so it has to be called before the page can disappear.
    auto leaveForChat = [this, closeOpener]() {
        if (closeOpener)
            closeOpener();
        leavePanel();
    };
    if (result->prepared) {
        // The callback is copied out before leaving. After leaveForChat the page may no longer
        // exist, so what follows uses locals only.
        const auto open = result->prepared->open;
        leaveForChat();
        co_await NextTurn {};
        if (open)
            open();
        co_return;
    }
    // Without a prepared chat the result must hold an action, since it is dereferenced here with
    // no test.
    switch (*result->action) {
    case RoomMemberProfileAction::Message: {
        if (!m_in.startDirectChat)
            co_return;
        // Same rule as for a prepared chat: the callback lives in m_in, which goes away with the
        // page, so it is copied before the panel closes.
        const auto start = m_in.startDirectChat;
        const QString who = member.principal;
        leaveForChat();
        co_await NextTurn {};
        start(who);
        break;
    }
    case RoomMemberProfileAction::Promote:
        co_await confirmRoleChange(member, true);
        break;
    case RoomMemberProfileAction::Demote:
        co_await confirmRoleChange(member, false);
        break;
    case RoomMemberProfileAction::Remove:
        co_await confirmSingleRemove(member);
        break;
    case RoomMemberProfileAction::ChangeAgentAvatar:
        co_await changeRoomAgentAvatar(this, m_controller, m_in.desktopPanel, member, m_in.avatarSources);
        break;
    case RoomMemberProfileAction::RestoreAgentAvatar:
        co_await restoreRoomAgentAvatar(this, m_controller, m_in.desktopPanel, member);
        break;
    }
}

Task<> RoomInfoPage::confirmRoleChange(RoomRosterMember member, bool promote)
{
    // The epoch goes with the request to the controller, so a member without one is not even asked
    // about. Note that this return is silent.
    if (!member.membershipEpoch)
        co_return;
    QPointer<RoomInfoPage> self(this);
    ConfirmDialogSpec spec = promote
        ? roomInfoQuestion(u"设为群管理员？"_s, u"设置后仅群主可取消。"_s, u"确认设置"_s)
        : roomInfoQuestion(u"取消群管理员？"_s, u"取消后，"_s + roomMemberShownName(member) + u" 将成为普通成员。"_s,
              u"确认取消"_s);
    const DialogAnswer answer = co_await ConfirmDialog::ask(this, spec);
    if (!self || answer != DialogAnswer::Confirmed || !m_controller)
        co_return;
    try {
        const QString role = promote ? u"admin"_s : u"member"_s;
        auto change = m_controller->setMemberRole(*member.membershipEpoch, role, member.principal);
        co_await std::move(change);
    } catch (const std::exception&) {
        // The controller shows the failure in its status line.
    }
}

Task<> RoomInfoPage::confirmSingleRemove(RoomRosterMember member)
{
    // Removal needs the epoch of this membership for its target. Stopping here also covers the
    // dereference further down.
    if (!member.membershipEpoch)
        co_return;
    QPointer<RoomInfoPage> self(this);
    const ConfirmDialogSpec spec = roomInfoQuestion(u"移出群聊？"_s, u"确认将 "_s + roomMemberShownName(member) + u" 移出群聊？"_s, u"移出"_s);
    const DialogAnswer answer = co_await ConfirmDialog::ask(this, spec);
    if (!self || answer != DialogAnswer::Confirmed || !m_controller)
        co_return;
    try {
        // A single removal uses the batch call with one target, so its outcome arrives through the
        // same command state that buildEntries shows.
        std::vector<ImBatchRemoveTarget> targets { ImBatchRemoveTarget { member.principal, *member.membershipEpoch } };
        auto removal = m_controller->removeMembers(std::move(targets));
        co_await std::move(removal);
    } catch (const std::exception&) {
    }
}

Task<> RoomInfoPage::confirmRemoveAgent(RoomRosterMember member)
{
    // Repeats the test from the grid, because the captured member is dereferenced further down.
    if (!member.member || !member.member->canMentionAgent())
        co_return;
    QPointer<RoomInfoPage> self(this);
    const bool yes = co_await confirmRoomAgentRemoval(this, roomMemberShownName(member), member.avatarUrl);
    if (!self || !yes || !m_controller)
        co_return;
    try {
        co_await m_controller->removeAgent(*member.member);
    } catch (const std::exception&) {
        // The agent error line shows it.
    }
}

// Starts adding an agent, or with skipAdd resumes an unfinished provisioning. With a gateway, the
// provisioning flow gets the picker as one of its steps; without one, the picker is the whole flow
// and skipAdd has no effect.
Task<> RoomInfoPage::startAgentProvision(bool skipAdd)
{
    if (!m_controller)
        co_return;
    QPointer<RoomInfoPage> self(this);
    QPointer<RoomChatController> room(m_controller);
    auto loadAgents = m_in.loadAgents;
    auto factory = m_in.agentPickerFactory;
    // A coroutine lambda keeps its captures in the lambda object, not in the coroutine's frame.
    // openPicker must therefore outlive the tasks it returns, which holds here because this
    // function awaits them.
    auto openPicker = [self, room, loadAgents, factory]() -> Task<> {
        if (!self || !room)
            co_return;
        QWidget* context = self->navigator() && self->navigator()->currentPage() ? self->navigator()->currentPage()
                                                                                 : self.data();
        co_await showSharedAgentPickerPage(
            context,
            [room](ImAgent agent) -> Task<std::optional<ImAgentRoomAddResult>> {
                // The picker can stay open longer than the room's controller exists. The QPointer
                // shows that, and the answer is then an empty result.
                if (!room)
                    co_return std::nullopt;
                co_return co_await room->addAgent(std::move(agent));
            },
            loadAgents, factory);
    };
    if (!m_in.agentChoiceGateway) {
        co_await openPicker();
        co_return;
    }
    auto gateway = m_in.agentChoiceGateway;
    co_await runRoomAgentProvision(this, m_controller, openPicker, loadAgents, gateway,
        m_prefetch->viewState().choices, skipAdd);
}

void RoomInfoPage::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        Navigator* nav = navigator();
        // In a desktop panel, Escape first goes back one sub-page at a time and closes the panel
        // once none is left. Without an own navigator it leaves the page at once.
        if (m_ownNavigator && nav->canPop()) {
            nav->pop();
        } else {
            leavePanel();
        }
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool RoomInfoPage::focusNextPrevChild(bool next)
{
    if (!m_in.desktopPanel)
        return QWidget::focusNextPrevChild(next);
    // Tab goes round the panel's own controls and never leaves it.
    QWidget* start = focusWidget() && isAncestorOf(focusWidget()) ? focusWidget() : nullptr;
    // With no focused control inside the panel, the walk begins at the panel itself, so the first
    // Tab lands on one of its controls.
    QWidget* w = start ? start : this;
    // Reaching start again ends the walk after one full round. When there is no start, that test
    // cannot stop it, so the counter does.
    for (int guard = 0; guard < 2000; ++guard) {
        w = next ? w->nextInFocusChain() : w->previousInFocusChain();
        if (!w || w == start)
            break;
        // Passes over widgets of other parts of the window as well as hidden, disabled or non-Tab
        // controls. The focus chain covers the whole window, not just this panel.
        if (isAncestorOf(w) && w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) {
            w->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    }
    // Returns true although nothing was focused, because false would let Qt move the focus out of
    // the panel.
    return true;
}

} // namespace pelican
