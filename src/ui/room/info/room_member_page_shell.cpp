/*
 * Provides the frame for the room's member pages: a bar with a back button and a centred title
 * above a body column, on an ambient background. layOutPickerBody fills the body with a notice, a
 * status line, a stretching list and a submit bar. Free helpers make the notice and the status
 * label, and showCommandStatus shows or hides that label according to the controller's command
 * message. The back button closes the page through the Navigator that holds it.
 */
#include "ui/room/info/room_member_page_shell.h"

#include "state/room/room_chat_controller.h"
#include "ui/kit/controls/glass_island_button.h"
#include "ui/kit/controls/styled_button.h"
#include "ui/kit/navigation/navigator.h"
#include "ui/kit/paint/ambient_background.h"
#include "ui/kit/style/theme.h"
#include "ui/room/info/room_info_tokens.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace pelican {

QIcon roomBackIcon()
{
    QPixmap pixmap(48, 48);
    // A new pixmap's contents are undefined until filled.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::black, 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPainterPath chevron;
    chevron.moveTo(30, 10);
    chevron.lineTo(16, 24);
    chevron.lineTo(30, 38);
    p.drawPath(chevron);
    return QIcon(pixmap);
}

namespace {

// Only the normal ground depends on `destructive`; a disabled button looks the same in both cases.
ButtonStyle memberSubmitStyle(bool destructive)
{
    const auto& t = roomInfoTokens();
    ButtonStyle style;
    style.ground = StateColor { destructive ? t.danger : t.accent, std::nullopt, t.disabledGround };
    style.foreground = StateColor { theme().colors.white, std::nullopt, t.grey };
    style.pressOverlay = theme().desktop.filledPressOverlay;
    style.minimumSize = t.submitMinimum;
    style.radius = 12;
    return style;
}

// Sets whatever colour is passed, not just grey, by changing the palette role QLabel draws its
// text with and keeping the other roles.
void setGrey(QLabel* label, const QColor& colour)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

} // namespace

// The title, back button and body are created without parents and are adopted when added to the
// layouts below.
MemberPageShell::MemberPageShell(QString title, QWidget* parent)
    : QWidget(parent)
    , m_titleText(std::move(title))
    , m_title(new QLabel)
    , m_back(new GlassIslandButton(roomBackIcon(), [this] { closePage(); }, u"返回"_s, 20, u"member-page-back"_s))
    , m_body(new QVBoxLayout)
{
    const auto& t = roomInfoTokens();
    auto* content = new QWidget;
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new AmbientBackground(AmbientPage::Detail, content));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* bar = new QWidget;
    bar->setObjectName(u"member-page-bar"_s);
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(8, 4, 8, 4);
    m_back->setToolTip(u"返回"_s);
    barLayout->addWidget(m_back);
    m_title->setFont(theme().font(t.titleSize, 600));
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setMinimumWidth(0);
    // With its width hint ignored, the title takes just the space left over, so a long one is
    // elided instead of widening the page.
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setGrey(m_title, t.ink);
    barLayout->addWidget(m_title, 1);
    // Balances the back button so the title stays centred.
    barLayout->addSpacing(m_back->sizeHint().width());
    column->addWidget(bar);
    m_body->setContentsMargins(0, 0, 0, 0);
    m_body->setSpacing(0);
    column->addLayout(m_body, 1);
    elideTitle();
}

void MemberPageShell::setTitle(const QString& title)
{
    m_titleText = title;
    elideTitle();
}

// Returns false when the page is in no navigator or the navigator does not pop it.
bool MemberPageShell::closePage()
{
    auto* navigator = Navigator::of(this);
    return navigator && navigator->popPage(this);
}

void MemberPageShell::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    elideTitle();
}

// Cuts from the stored full title, not from the label's text, so widening the page brings back
// what was elided. With no width yet it sets the whole title, and the tooltip carries the full
// text in either case.
void MemberPageShell::elideTitle()
{
    const int room = std::max(0, m_title->width());
    m_title->setText(room > 0 ? m_title->fontMetrics().elidedText(m_titleText, Qt::ElideRight, room) : m_titleText);
    m_title->setToolTip(m_titleText);
}

// Appends to the body, so it is meant to be called once per page. The list gets all spare height.
void MemberPageShell::layOutPickerBody(const QString& note, QLabel* status, QWidget* list, MemberSubmitBar* bar)
{
    m_body->addWidget(makeMemberNotice(note));
    m_body->addWidget(status);
    m_body->addWidget(list, 1);
    m_body->addWidget(bar);
    // Set after the widgets are added, since tab order links only widgets in the same window.
    // Focus goes from back button to list to submit button.
    setTabOrder(m_back, list);
    setTabOrder(list, bar->button());
}

// A null controller counts as having no message, which clears and hides the label. Visibility
// follows the presence of a message, so one that is present but empty still shows the label.
void showCommandStatus(QLabel* status, const RoomChatController* controller)
{
    const auto message = controller ? controller->managementCommand().message : std::nullopt;
    status->setText(message.value_or(QString()));
    status->setVisible(message.has_value());
}

QLabel* makeMemberNotice(const QString& text, QWidget* parent)
{
    const auto& t = roomInfoTokens();
    auto* label = new QLabel(text, parent);
    label->setFont(theme().font(t.subtitleSize));
    label->setWordWrap(true);
    label->setContentsMargins(int(t.pad), 8, int(t.pad), 8);
    // Without this the label would not paint the notice colour set as its Window role.
    label->setAutoFillBackground(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::Window, t.noticeGround);
    palette.setColor(QPalette::WindowText, t.grey);
    label->setPalette(palette);
    return label;
}

QLabel* makeMemberInlineStatus(QWidget* parent)
{
    const auto& t = roomInfoTokens();
    auto* label = new QLabel(parent);
    label->setObjectName(u"member-page-status"_s);
    label->setFont(theme().font(t.subtitleSize));
    label->setContentsMargins(int(t.pad), 6, int(t.pad), 6);
    setGrey(label, t.grey);
    // An explicit hide keeps the label hidden when its page is shown, until showCommandStatus has
    // a message for it.
    label->hide();
    return label;
}

MemberSubmitBar::MemberSubmitBar(
    QString buttonKey, QString label, bool destructive, std::function<void()> onTap, QWidget* parent)
    : QWidget(parent)
    , m_summary(new QLabel)
    , m_button(new StyledButton(memberSubmitStyle(destructive), std::move(label)))
{
    const auto& t = roomInfoTokens();
    setMinimumHeight(int(t.submitBarHeight));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(int(t.pad), 10, int(t.pad), 10);
    m_summary->setFont(theme().font(t.nameSize - 1));
    setGrey(m_summary, t.ink);
    layout->addWidget(m_summary, 1);
    m_button->setObjectName(buttonKey);
    layout->addWidget(m_button);
    // The handler owns the callback and accepts an empty one, in which case a click does nothing.
    connect(m_button, &QAbstractButton::clicked, this, [onTap = std::move(onTap)] {
        if (onTap)
            onTap();
    });
}

void MemberSubmitBar::setSummary(const QString& text) { m_summary->setText(text); }

QString MemberSubmitBar::summary() const { return m_summary->text(); }

// A disabled button emits no clicks, so this also keeps the callback from running.
void MemberSubmitBar::setButtonEnabled(bool enabled) { m_button->setEnabled(enabled); }

void MemberSubmitBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), roomInfoTokens().barGround);
    // Drawn after the ground, which would otherwise cover this dividing line at the top.
    p.fillRect(QRect(0, 0, width(), 1), theme().colors.hairline);
}

} // namespace pelican
