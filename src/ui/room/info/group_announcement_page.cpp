/*
 * Shows a room's announcement and lets those with the right to edit write, preview, publish or
 * delete it. The stage is derived from m_editing and m_previewing: actions change these flags and
 * call rebuild(), which brings the widgets into line and starts the slide when the stage has
 * changed. Notifications from the controller and the room also end in rebuild(), so it has to bear
 * being repeated at any moment. Coroutines hold the page weakly and check it again after a wait
 * before touching it. The revision read when editing begins goes back to the controller with the
 * finished text, and the lease is kept in step with whether the draft differs from the text it
 * started from.
 */
#include "ui/room/info/group_announcement_page.h"

#include "core/errors.h"
#include "core/spawn.h"
#include "core/text.h"
#include "state/room/group_announcement_controller.h"
#include "state/room/room_chat_controller.h"
#include "ui/im/room_avatar.h"
#include "ui/kit/controls/glass_island_button.h"
#include "ui/kit/controls/styled_button.h"
#include "ui/kit/navigation/clock_animation.h"
#include "ui/kit/navigation/navigator.h"
#include "ui/kit/navigation/post_frame.h"
#include "ui/kit/navigation/reduced_motion.h"
#include "ui/kit/overlays/confirm_dialog.h"
#include "ui/kit/style/theme.h"
#include "ui/room/info/room_info_tokens.h"
#include "ui/room/info/room_member_page_shell.h"

#include <QDateTime>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QInputMethodEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <cmath>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

ButtonStyle announcementButtonStyle(bool filled)
{
    const auto& t = roomInfoTokens();
    ButtonStyle style;
    if (filled) {
        style.ground = StateColor { t.accent, std::nullopt, t.disabledGround };
        style.foreground = StateColor { theme().colors.white, std::nullopt, t.grey };
        style.pressOverlay = theme().desktop.filledPressOverlay;
    } else {
        style = desktopNeutralDialogTextButtonStyle();
    }
    // Set after the branch so both kinds share one size and radius, replacing whatever the neutral
    // dialog style brought along.
    style.minimumSize = QSizeF(76, 40);
    style.radius = 10;
    return style;
}

// The label has no parent yet; the layout it is added to gives it one, and with it an owner.
QLabel* announcementLabel(qreal size, const QColor& colour, int weight = 400)
{
    auto* label = new QLabel;
    label->setFont(theme().font(size, weight));
    label->setWordWrap(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

void clearLayout(QVBoxLayout* layout)
{
    while (QLayoutItem* item = layout->takeAt(0)) {
        // Deletion is deferred because the rebuild may be running inside the click of a button
        // held here, such as the one that starts a new announcement.
        if (QWidget* w = item->widget())
            w->deleteLater();
        delete item;
    }
}

} // namespace

/// Holds the page's body and slides it in: 16 % of its width to its place and from 75 % to full
/// opacity on the ease-out cubic curve, on the ambient clock.
class AnnouncementStageFrame final : public QWidget {
public:
    explicit AnnouncementStageFrame(QWidget* body)
        : m_body(body)
    {
        // No layout manages the body. place() sets its geometry by hand, which lets it stand
        // partly outside the frame during a slide, and the size hints are passed on by hand for
        // the same reason.
        body->setParent(this);
    }

    // Starts a slide, replacing one that is still running. In a 500 px wide frame, fromRight
    // starts the body at x = 80 with opacity 0.75; at an eased t of 0.5 it stands at x = 40 with
    // 0.875, and it ends at 0 with 1. From the left the start is x = -80.
    void play(bool fromRight, int ms)
    {
        m_animation.cancel();
        const qreal sign = fromRight ? 1 : -1;
        // An effect left over from an interrupted slide is used again, since installing another
        // would make Qt delete the first.
        if (!m_effect) {
            m_effect = new QGraphicsOpacityEffect(m_body);
            m_body->setGraphicsEffect(m_effect);
        }
        // The first frame shows the start at once.
        m_shift = sign * kStageShift;
        m_effect->setOpacity(kStageFade);
        place();
        m_animation.start(
            ms, QEasingCurve(QEasingCurve::OutCubic),
            [this, sign](qreal t) {
                m_shift = sign * kStageShift * (1 - t);
                if (m_effect)
                    m_effect->setOpacity(kStageFade + (1 - kStageFade) * t);
                place();
            },
            [this] {
                m_shift = 0;
                // At rest the body paints without an effect.
                m_body->setGraphicsEffect(nullptr);
                // Qt has deleted the effect by now, so the pointer must be cleared: opacity() and
                // the next play() test it.
                m_effect = nullptr;
                place();
            });
    }
    qreal offset() const { return m_shift * width(); }
    qreal opacity() const { return m_effect ? m_effect->opacity() : 1; }

    QSize sizeHint() const override { return m_body->sizeHint(); }
    QSize minimumSizeHint() const override { return m_body->minimumSizeHint(); }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        // The shift is stored as a fraction of the width, so a resize in mid-slide keeps the body
        // at the same relative position.
        place();
    }

private:
    static constexpr qreal kStageShift = 0.16;
    static constexpr qreal kStageFade = 0.75;

    void place() { m_body->setGeometry(int(std::lround(m_shift * width())), 0, width(), height()); }

    QWidget* m_body;
    QGraphicsOpacityEffect* m_effect = nullptr;
    ClockAnimation m_animation;
    qreal m_shift = 0;
};

QString formatAnnouncementDate(qint64 epochMicros)
{
    // Microseconds are cut to whole milliseconds, so 1500000 becomes 1500. The result is in the
    // local time zone and leaves out seconds.
    return QDateTime::fromMSecsSinceEpoch(epochMicros / 1000, Qt::LocalTime).toString(u"yyyy/MM/dd HH:mm"_s);
}

GroupAnnouncementPage::GroupAnnouncementPage(GroupAnnouncementController* controller, RoomChatController* roomController,
    bool desktop, std::optional<qint64> staffId, std::function<void()> onClose, ImLinkOpener openLink, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
    , m_room(roomController)
    , m_desktop(desktop)
    , m_staffId(staffId)
    , m_onClose(std::move(onClose))
    , m_openLink(std::move(openLink))
    , m_lease(ActivitySite::ComposeOrRenameDraft)
    , m_lifecycleGeneration(controller ? controller->lifecycleGeneration() : 0)
    , m_title(announcementLabel(roomInfoTokens().titleSize, roomInfoTokens().ink, 600))
    , m_back(new GlassIslandButton(roomBackIcon(), [this] {
        // The stage is looked up at click time, so one button closes the page while reading,
        // returns from preview to the editor, or cancels the edit.
        if (stage() == AnnouncementStage::Reading)
            spawn(closeOrCancel());
        else
            spawn(backFromEditor());
    }, u"返回"_s, 20, u"group-announcement-back"_s))
    , m_progress(new QProgressBar)
    , m_errorRow(new QWidget)
    , m_error(announcementLabel(roomInfoTokens().subtitleSize + 1, roomInfoTokens().danger))
    , m_retry(new StyledButton(announcementButtonStyle(false), u"刷新"_s))
    , m_notice(announcementLabel(roomInfoTokens().subtitleSize + 1, roomInfoTokens().danger))
    , m_richNotice(announcementLabel(roomInfoTokens().subtitleSize, roomInfoTokens().grey))
    , m_body(new QStackedWidget)
    , m_reading(new QWidget)
    , m_readingLayout(new QVBoxLayout(m_reading))
    , m_editor(new QPlainTextEdit)
    , m_previewSlot(new QWidget)
    , m_footer(new QWidget)
    , m_counter(announcementLabel(roomInfoTokens().subtitleSize, roomInfoTokens().grey))
    , m_overLimit(announcementLabel(roomInfoTokens().subtitleSize, roomInfoTokens().danger))
    , m_cancel(new StyledButton(announcementButtonStyle(false), u"取消"_s))
    , m_main(new StyledButton(announcementButtonStyle(true), u"下一步"_s))
{
    const auto& t = roomInfoTokens();
    setObjectName(u"group-announcement-page"_s);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(8, 4, 8, 4);
    bar->addWidget(m_back);
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setWordWrap(false);
    bar->addWidget(m_title, 1);
    if (m_desktop) {
        auto* close = new StyledButton(announcementButtonStyle(false), u"关闭"_s);
        close->setObjectName(u"group-announcement-close"_s);
        close->setToolTip(u"关闭"_s);
        connect(close, &QAbstractButton::clicked, this, [this] { spawn(closeOrCancel()); });
        m_close = close;
        bar->addWidget(close);
    } else {
        // Balances the back button on the left, so the title stays centred when there is no close
        // button.
        bar->addSpacing(m_back->sizeHint().width());
    }
    layout->addLayout(bar);

    // An empty range turns the bar into Qt's endless busy indicator, as no progress figure is
    // known.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(2);
    layout->addWidget(m_progress);

    auto* errorLayout = new QHBoxLayout(m_errorRow);
    errorLayout->setContentsMargins(int(t.pad), 6, int(t.pad), 6);
    errorLayout->addWidget(m_error, 1);
    m_retry->setObjectName(u"group-announcement-retry"_s);
    errorLayout->addWidget(m_retry);
    connect(m_retry, &QAbstractButton::clicked, this, [this] {
        if (m_controller)
            m_controller->refresh();
    });
    layout->addWidget(m_errorRow);
    m_notice->setContentsMargins(int(t.pad), 4, int(t.pad), 4);
    layout->addWidget(m_notice);
    m_richNotice->setText(u"当前使用纯文本编辑；发布修改后将移除原有文字格式，正文会保留。"_s);
    m_richNotice->setContentsMargins(int(t.pad), 4, int(t.pad), 4);
    layout->addWidget(m_richNotice);

    m_readingLayout->setContentsMargins(int(t.pad), 12, int(t.pad), 12);
    auto* readingScroll = new QScrollArea;
    readingScroll->setWidgetResizable(true);
    readingScroll->setFrameShape(QFrame::NoFrame);
    readingScroll->setWidget(m_reading);
    // This must stay the first page of the stack: rebuild() selects it by index 0, because the
    // scroll area is not kept in a member.
    m_body->addWidget(readingScroll);
    m_editor->setObjectName(u"group-announcement-field"_s);
    m_editor->setPlaceholderText(u"请输入公告内容"_s);
    m_editor->setFont(theme().font(t.nameSize));
    // The filter lets the page see input method events, from which it learns whether text is still
    // being composed.
    m_editor->installEventFilter(this);
    m_body->addWidget(m_editor);
    auto* previewLayout = new QVBoxLayout(m_previewSlot);
    previewLayout->setContentsMargins(int(t.pad), 12, int(t.pad), 12);
    m_body->addWidget(m_previewSlot);
    // Only the stack goes into the frame, so the title bar, notices and footer stand still while
    // the stage slides.
    m_stage = new AnnouncementStageFrame(m_body);
    layout->addWidget(m_stage, 1);

    auto* footer = new QVBoxLayout(m_footer);
    footer->setContentsMargins(int(t.pad), 8, int(t.pad), 12);
    auto* counts = new QHBoxLayout;
    m_counter->setObjectName(u"group-announcement-counter"_s);
    counts->addWidget(m_overLimit, 1);
    counts->addWidget(m_counter);
    footer->addLayout(counts);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_main);
    footer->addLayout(buttons);
    layout->addWidget(m_footer);
    setTabOrder(m_editor, m_cancel);
    setTabOrder(m_cancel, m_main);

    connect(m_editor, &QPlainTextEdit::textChanged, this, &GroupAnnouncementPage::onEditorChanged);
    connect(m_cancel, &QAbstractButton::clicked, this, [this] { spawn(cancelEdit()); });
    // One button serves two steps. It reads m_previewing at click time, just as rebuild() does
    // when it picks the label.
    connect(m_main, &QAbstractButton::clicked, this, [this] {
        if (m_previewing)
            spawn(save());
        else
            preview();
    });
    // The controller goes through onLifecycleChanged(), which may first have to drop the edit. The
    // room only supplies publisher avatars, so for it a plain rebuild is enough.
    if (m_controller)
        connect(m_controller, &ChangeNotifier::changed, this, &GroupAnnouncementPage::onLifecycleChanged);
    if (m_room)
        connect(m_room, &ChangeNotifier::changed, this, &GroupAnnouncementPage::rebuild);
    QPointer<GroupAnnouncementPage> self(this);
    addPostFrameCallback(this, [self] {
        if (self && self->m_controller)
            self->m_controller->refresh();
    });
    // Comes last because it touches nearly all the widgets set up above. No slide starts here, as
    // m_stageShown is still false.
    rebuild();
}

GroupAnnouncementPage::~GroupAnnouncementPage() { m_lease.dispose(); }

// Previewing is tested first because m_editing stays true during a preview.
AnnouncementStage GroupAnnouncementPage::stage() const
{
    if (m_previewing)
        return AnnouncementStage::Previewing;
    return m_editing ? AnnouncementStage::Editing : AnnouncementStage::Reading;
}

QString GroupAnnouncementPage::trimmedDraft() const { return unicodeTrim(m_editor->toPlainText()); }

// Both sides are trimmed, so adding a blank line at the end does not count as a change. Outside
// editing the answer is false, even if old text is still in the editor.
bool GroupAnnouncementPage::isDirty() const { return m_editing && trimmedDraft() != unicodeTrim(m_initialText); }

QString GroupAnnouncementPage::title() const
{
    switch (stage()) {
    case AnnouncementStage::Previewing:
        return u"预览群公告"_s;
    case AnnouncementStage::Editing:
        // An edit that began from empty text is treated as a new announcement.
        return m_initialText.isEmpty() ? u"新建群公告"_s : u"编辑群公告"_s;
    case AnnouncementStage::Reading:
        break;
    }
    return u"群公告"_s;
}

void GroupAnnouncementPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Runs once. It records the current stage and key, so the next rebuild() does not mistake the
    // opening for a change and slide again. Hiding and showing the page later plays nothing.
    if (!m_stageShown) {
        m_stageShown = true;
        m_stageSeen = stage();
        m_stageKey = { m_controller.data(), m_lifecycleGeneration };
        if (m_desktop)
            m_stage->play(true, motionDuration(this, kStageTransitionMs));
    }
    m_lease.bind(this);
    m_lease.sync(isDirty());
}

bool GroupAnnouncementPage::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_editor && event->type() == QEvent::InputMethod) {
        // Text under composition is not part of the document yet, so the draft is incomplete.
        // While this flag is set, the main button is disabled and preview() and save() refuse.
        m_composing = !static_cast<QInputMethodEvent*>(event)->preeditString().isEmpty();
        QPointer<GroupAnnouncementPage> self(this);
        // The editor applies the event after this filter; judge the buttons then.
        addPostFrameCallback(this, [self] {
            if (self)
                self->rebuild();
        });
        const bool handled = QWidget::eventFilter(watched, event);
        // This immediate pass disables the button as soon as composition begins. The deferred one
        // above then judges the draft with the committed text in it.
        rebuild();
        return handled;
    }
    return QWidget::eventFilter(watched, event);
}

void GroupAnnouncementPage::resetState()
{
    {
        // Without the blocker, clear() would reach onEditorChanged() while m_editing may still be
        // true, and the page would rebuild from half-reset state.
        const QSignalBlocker block(m_editor);
        m_editor->clear();
    }
    m_editing = false;
    m_previewing = false;
    m_noticeText.reset();
    m_hadRichFormatting = false;
    // beginEdit() returns without clearing this flag when the generation changed during its wait,
    // so it has to be cleared here.
    m_busy = false;
    m_initialText.clear();
    m_baseRevision = 0;
    m_lease.sync(false);
}

void GroupAnnouncementPage::onLifecycleChanged()
{
    if (m_controller && m_controller->lifecycleGeneration() != m_lifecycleGeneration) {
        // The room's membership was reset: the edit is abandoned without asking.
        m_lifecycleGeneration = m_controller->lifecycleGeneration();
        resetState();
    }
    rebuild();
}

// Typing takes away the last notice, since it spoke of the earlier text. Changes outside editing
// leave the notice and the lease alone.
void GroupAnnouncementPage::onEditorChanged()
{
    if (m_editing) {
        m_noticeText.reset();
        m_lease.sync(isDirty());
    }
    rebuild();
}

std::optional<QString> GroupAnnouncementPage::publisherAvatarUrl(const QString& principal) const
{
    // The member list is used only if the room is alive, has no fatal state and is the room the
    // announcement belongs to. Otherwise, or when the publisher is not among the members, there is
    // no avatar address.
    if (!m_room || !m_controller || m_room->isDisposed() || m_room->fatalKind() || m_room->roomId() != m_controller->roomId())
        return std::nullopt;
    for (const auto& m : m_room->members()) {
        if (m.principal == principal)
            return m.avatarUrl;
    }
    return std::nullopt;
}

void GroupAnnouncementPage::rebuildReading()
{
    const auto& t = roomInfoTokens();
    const bool canEdit = m_controller && m_controller->canEdit();
    const bool submitting = m_controller && m_controller->submitting();
    const auto* snapshot = m_controller && !m_controller->disposed() && m_controller->snapshot()
        ? &*m_controller->snapshot()
        : nullptr;
    // Rebuilt only when what it shows changes, so a notification keeps focus and hover.
    const QString key = u"%1|%2|%3|%4|%5|%6|"_s.arg(int(canEdit)).arg(int(submitting)).arg(int(m_busy))
        .arg(snapshot ? snapshot->revision : -1)
        .arg(int(m_controller && m_controller->loading()))
        .arg(int(m_controller && m_controller->error()))
        + (snapshot && snapshot->announcement ? snapshot->announcement->content : QString())
        + (snapshot && snapshot->announcement ? publisherAvatarUrl(snapshot->announcement->publisherPrincipal).value_or(QString()) : QString());
    // With edit rights, revision 7 and nothing in progress, the key starts "1|0|0|7|0|0|"; without
    // a snapshot the revision is -1. The content is appended after the arg() calls, so a "%1"
    // inside it is not replaced. A new input to this view needs a place in the key, or its change
    // alone will not redraw anything.
    if (key == m_readingKey)
        return;
    m_readingKey = key;
    clearLayout(m_readingLayout);
    // The old button may be on its way out with the cleared layout. Only makeEdit() sets the
    // pointer again, so it stays null where no edit button is offered.
    m_edit = nullptr;
    auto makeEdit = [this, submitting](bool empty) {
        auto* edit = new StyledButton(announcementButtonStyle(true), empty ? u"新建群公告"_s : u"编辑公告"_s);
        edit->setObjectName(u"group-announcement-edit"_s);
        edit->setEnabled(!m_busy && !submitting);
        connect(edit, &QAbstractButton::clicked, this, [this] { spawn(beginEdit()); });
        m_edit = edit;
        return edit;
    };
    // The stretches above and below centre the text vertically.
    auto emptyState = [&](const QString& title, const QString& message, bool withEdit) {
        m_readingLayout->addStretch();
        auto* heading = announcementLabel(t.titleSize, t.ink, 600);
        heading->setObjectName(u"group-announcement-empty-title"_s);
        heading->setText(title);
        heading->setAlignment(Qt::AlignCenter);
        m_readingLayout->addWidget(heading);
        auto* text = announcementLabel(t.subtitleSize + 1, t.grey);
        text->setText(message);
        text->setAlignment(Qt::AlignCenter);
        m_readingLayout->addWidget(text);
        if (withEdit)
            m_readingLayout->addWidget(makeEdit(true), 0, Qt::AlignHCenter);
        m_readingLayout->addStretch();
    };
    // The title depends on loading and the message on the error, each chosen by itself. No edit
    // button appears here, as there is no usable snapshot to start from.
    if (!snapshot || !snapshot->available) {
        const bool loading = m_controller && m_controller->loading();
        emptyState(loading ? u"正在加载公告…"_s : u"暂时无法查看群公告"_s,
            m_controller && m_controller->error() ? u"请刷新重试，公告内容会在加载成功后显示。"_s : u"当前无法查看群公告。"_s,
            false);
        return;
    }
    // Loaded, but nothing is published: those who may edit are offered a button to write one,
    // others are told who can.
    if (!snapshot->announcement) {
        emptyState(u"暂无群公告"_s, canEdit ? u"群公告适用于发布群规、活动等重要信息。"_s : u"群主或管理员发布后，可在这里查看。"_s,
            canEdit);
        return;
    }
    const auto& a = *snapshot->announcement;
    if (canEdit) {
        auto* row = new QHBoxLayout;
        row->addWidget(makeEdit(false));
        auto* remove = new StyledButton(announcementButtonStyle(false), u"删除"_s);
        remove->setObjectName(u"group-announcement-delete"_s);
        remove->setToolTip(u"删除公告"_s);
        remove->setEnabled(!submitting);
        connect(remove, &QAbstractButton::clicked, this, [this] { spawn(deleteAnnouncement()); });
        row->addWidget(remove);
        row->addStretch();
        m_readingLayout->addLayout(row);
    }
    auto* card = new QWidget;
    card->setObjectName(u"group-announcement-card"_s);
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(0, 8, 0, 8);
    auto* author = new QWidget;
    author->setObjectName(u"group-announcement-author"_s);
    auto* authorLayout = new QHBoxLayout(author);
    authorLayout->setContentsMargins(0, 0, 0, 0);
    // A publisher without a display name is shown by principal, which also feeds the avatar.
    const QString name = a.publisherDisplay.isEmpty() ? a.publisherPrincipal : a.publisherDisplay;
    authorLayout->addWidget(new RoomAvatar(name, 44, false, publisherAvatarUrl(a.publisherPrincipal)));
    auto* who = new QVBoxLayout;
    auto* nameLabel = announcementLabel(t.nameSize, t.ink, 600);
    nameLabel->setText(name);
    who->addWidget(nameLabel);
    auto* when = announcementLabel(t.subtitleSize, t.grey);
    when->setText(u"更新于 "_s + formatAnnouncementDate(a.publishedAt));
    who->addWidget(when);
    authorLayout->addLayout(who, 1);
    cardLayout->addWidget(author);
    cardLayout->addWidget(new AnnouncementTextView(a.content, a.richContent, m_staffId, m_openLink));
    m_readingLayout->addWidget(card);
    m_readingLayout->addStretch();
}

// Sets the widgets from the current flags and controller state, whatever they were before. A
// missing controller counts as not loading, not submitting and not editable, so the page falls
// back to its empty view.
void GroupAnnouncementPage::rebuild()
{
    const bool submitting = m_controller && m_controller->submitting();
    const bool loading = m_controller && m_controller->loading();
    const bool canEdit = m_controller && m_controller->canEdit();
    const bool available = m_controller && m_controller->snapshot() && m_controller->snapshot()->available;
    m_title->setText(title());
    m_back->setToolTip(stage() == AnnouncementStage::Reading ? u"关闭"_s
            : stage() == AnnouncementStage::Editing            ? u"取消编辑"_s
                                                               : u"返回编辑"_s);
    // On the desktop the close button does this job while reading; the back button appears once
    // there is a step to go back.
    m_back->setVisible(!(m_desktop && stage() == AnnouncementStage::Reading));
    m_back->setEnabled(!submitting);
    if (m_close)
        m_close->setEnabled(!submitting);
    m_progress->setVisible(loading || submitting || m_busy);
    const auto error = m_controller ? m_controller->error() : std::nullopt;
    m_errorRow->setVisible(error.has_value());
    m_error->setText(error.value_or(QString()));
    m_retry->setEnabled(!loading && !submitting);
    m_notice->setVisible(m_noticeText.has_value());
    m_notice->setText(m_noticeText.value_or(QString()));
    m_richNotice->setVisible(m_editing && m_hadRichFormatting && available);

    if (m_previewing && available) {
        const QString text = trimmedDraft();
        // The view is replaced only when the draft differs from what it shows, so notifications
        // during a preview do not recreate it.
        if (!m_preview || m_preview->plainText() != text) {
            delete m_preview;
            m_preview = new AnnouncementTextView(text, std::nullopt, m_staffId, m_openLink);
            m_preview->setObjectName(u"group-announcement-preview"_s);
            m_previewSlot->layout()->addWidget(m_preview);
        }
        m_body->setCurrentWidget(m_previewSlot);
    } else if (m_editing && available) {
        m_editor->setEnabled(!submitting);
        m_body->setCurrentWidget(m_editor);
    } else {
        // Also reached when the announcement becomes unavailable during an edit. The flags and the
        // draft are left as they are, so the editor comes back if availability returns.
        rebuildReading();
        m_body->setCurrentIndex(0);
    }

    m_footer->setVisible(m_editing);
    // Counts the trimmed draft, so white space around it uses up none of the limit. The same
    // figure drives the counter, the warning and the main button: at the 2000 named in the
    // warning, 2001 shows the message and disables the button.
    const qsizetype n = codePointCount(trimmedDraft());
    m_counter->setText(u"%1 / %2"_s.arg(n).arg(kMaxCodePoints));
    m_overLimit->setText(n > kMaxCodePoints ? u"公告不能超过 2000 字"_s : QString());
    m_cancel->setEnabled(!submitting);
    m_main->setText(submitting ? u"发布中…"_s : m_previewing ? u"发布"_s : u"下一步"_s);
    // The object name follows the button's current job, so code that looks it up by name must
    // expect the change between the two stages.
    m_main->setObjectName(m_previewing ? u"group-announcement-save"_s : u"group-announcement-next"_s);
    // preview() and save() test the draft and the edit right again themselves, because state can
    // change between this pass and the click.
    m_main->setEnabled(n >= 1 && n <= kMaxCodePoints && isDirty() && !m_composing && canEdit && !submitting);
    // Comes last so that the slide carries the page of the stack that has just been selected.
    syncStageTransition();
}

void GroupAnnouncementPage::syncStageTransition()
{
    if (!m_stageShown)
        return; // the first show plays it
    // The pointer serves only as an identity to compare and is not dereferenced, so the key may
    // outlive the controller.
    const std::pair<const void*, quint64> key { m_controller.data(), m_lifecycleGeneration };
    const AnnouncementStage now = stage();
    if (key == m_stageKey && now == m_stageSeen)
        return;
    const bool reset = key != m_stageKey;
    // The direction rests on the numeric order of AnnouncementStage: a higher stage comes in from
    // the right, a lower one from the left. A new controller or generation comes from the right
    // whatever the stage.
    const bool fromRight = reset || int(now) > int(m_stageSeen);
    m_stageKey = key;
    m_stageSeen = now;
    if (m_desktop)
        m_stage->play(fromRight, motionDuration(this, kStageTransitionMs));
}

qreal GroupAnnouncementPage::stageOffset() const { return m_stage->offset(); }

qreal GroupAnnouncementPage::stageOpacity() const { return m_stage->opacity(); }

// Refreshes before opening the editor, so that the draft starts from the latest text and revision.
// m_busy blocks a second start and keeps the progress bar visible meanwhile.
Task<> GroupAnnouncementPage::beginEdit()
{
    if (m_busy || !m_controller || m_controller->submitting())
        co_return;
    QPointer<GroupAnnouncementPage> self(this);
    QPointer<GroupAnnouncementController> controller = m_controller;
    const quint64 generation = controller->lifecycleGeneration();
    m_busy = true;
    rebuild();
    co_await controller->refresh().settled();
    // After a membership reset the flags belong to the new generation and resetState() takes care
    // of them, so this run must not write its result over them.
    if (!self || !controller || controller != m_controller || controller->lifecycleGeneration() != generation)
        co_return;
    m_busy = false;
    if (controller->canEdit()) {
        // The dereference relies on canEdit() being true only while a snapshot exists; keep that
        // link if the condition changes.
        const auto& snapshot = *controller->snapshot();
        m_baseRevision = snapshot.revision;
        m_initialText = snapshot.announcement ? snapshot.announcement->content : QString();
        // Both sides are normalized first, so rich content that says no more than the plain text
        // does not bring up the warning about lost formatting.
        m_hadRichFormatting = snapshot.announcement && snapshot.announcement->richContent
            && snapshot.announcement->richContent->normalized()
                != ImAnnouncementRichContent::fromPlainText(m_initialText).normalized();
        {
            // Filling the editor is not a user change. Unblocked, it would trigger a rebuild
            // before the flags below are set.
            const QSignalBlocker block(m_editor);
            m_editor->setPlainText(m_initialText);
        }
        m_previewing = false;
        m_noticeText.reset();
        m_editing = true;
        m_lease.sync(isDirty());
        rebuild();
        // Must follow rebuild(), which enables the editor and brings it to the front.
        m_editor->setFocus();
        co_return;
    }
    rebuild();
}

// Checks the draft in the same form save() sends it. Only a FormatError becomes a notice and a
// false result; other exceptions pass through.
bool GroupAnnouncementPage::validateDocument()
{
    const QString text = trimmedDraft();
    try {
        ImAnnouncementRichContent::fromPlainText(text).validateForContent(text);
        return true;
    } catch (const FormatError&) {
        m_noticeText = u"公告格式过多或内容超限，请精简后重试。"_s;
        rebuild();
        return false;
    }
}

void GroupAnnouncementPage::preview()
{
    // validateDocument() stands last because it can put up a notice, which should not happen for a
    // draft already refused on other grounds.
    if (!m_controller || !m_controller->canEdit() || m_controller->submitting() || !isDirty() || m_composing
        || trimmedDraft().isEmpty() || !validateDocument())
        return;
    m_editor->clearFocus();
    m_previewing = true;
    rebuild();
}

Task<> GroupAnnouncementPage::save()
{
    const QString text = trimmedDraft();
    if (!m_controller || text.isEmpty() || codePointCount(text) > kMaxCodePoints || !isDirty() || !m_controller->canEdit()
        || m_composing || !validateDocument())
        co_return;
    QPointer<GroupAnnouncementPage> self(this);
    // Sends the revision that beginEdit() stored, not the current one, so the controller learns
    // which version the text was based on.
    auto run = m_controller->submit(text, m_baseRevision, ImAnnouncementRichContent::fromPlainText(text));
    const bool ok = co_await std::move(run);
    if (!self)
        co_return;
    // Either result leaves the preview. Success goes on to reading, while failure returns to the
    // editor with the draft and its unsaved state intact.
    m_previewing = false;
    if (ok) {
        m_editing = false;
        m_lease.sync(false);
    }
    rebuild();
}

// Returns true once the edit has ended, and false if a submission is running or the user chose to
// go on editing. An unchanged draft is dropped without a question.
Task<bool> GroupAnnouncementPage::cancelEdit()
{
    if (m_controller && m_controller->submitting())
        co_return false;
    QPointer<GroupAnnouncementPage> self(this);
    if (isDirty()) {
        ConfirmDialogSpec spec;
        spec.title = u"放弃本次修改？"_s;
        spec.message = u"尚未发布的内容不会保存。"_s;
        spec.cancelLabel = u"继续编辑"_s;
        spec.confirmLabel = u"放弃修改"_s;
        const DialogAnswer answer = co_await ConfirmDialog::ask(this, spec);
        if (!self || answer != DialogAnswer::Confirmed)
            co_return false;
    }
    // The text itself stays in the editor. That has no effect, as isDirty() is false outside
    // editing and beginEdit() replaces the text.
    m_editing = false;
    m_previewing = false;
    m_lease.sync(false);
    rebuild();
    co_return true;
}

Task<> GroupAnnouncementPage::backFromEditor()
{
    // Leaving the preview loses nothing, so it needs no question; only leaving the editor goes
    // through cancelEdit().
    if (m_previewing) {
        m_previewing = false;
        rebuild();
        co_return;
    }
    co_await cancelEdit();
}

Task<> GroupAnnouncementPage::deleteAnnouncement()
{
    if (!m_controller || !m_controller->canEdit() || m_controller->submitting())
        co_return;
    QPointer<GroupAnnouncementPage> self(this);
    // Taken before the dialog opens, so the deletion refers to the version the user was looking
    // at, even if a newer one arrives before the answer.
    const qint64 revision = m_controller->snapshot()->revision;
    ConfirmDialogSpec spec;
    spec.title = u"删除群公告？"_s;
    spec.message = u"删除后聊天顶部不再显示公告，群内会留下一条删除提醒。"_s;
    spec.cancelLabel = u"取消"_s;
    spec.confirmLabel = u"删除"_s;
    const DialogAnswer answer = co_await ConfirmDialog::ask(this, spec);
    // The controller and the edit right are checked again, since either may have gone while the
    // dialog was open.
    if (!self || answer != DialogAnswer::Confirmed || !m_controller || !m_controller->canEdit())
        co_return;
    // Empty text without rich content stands for deletion. It cannot be confused with a
    // publication, because save() refuses an empty draft.
    auto run = m_controller->submit(QString(), revision);
    co_await std::move(run);
}

void GroupAnnouncementPage::closePage()
{
    // A host that passed a callback decides how the page goes away; otherwise the page takes
    // itself off the navigator, if it has one.
    if (m_onClose) {
        m_onClose();
        return;
    }
    if (auto* navigator = Navigator::of(this))
        navigator->popPage(this);
}

Task<> GroupAnnouncementPage::closeOrCancel()
{
    if (m_controller && m_controller->submitting())
        co_return;
    // During an edit this ends only the edit and leaves the page open in reading; closing it takes
    // a second call.
    if (m_editing) {
        co_await cancelEdit();
        co_return;
    }
    closePage();
}

// Unlike closeOrCancel(), this ends the edit and closes the page in one go. m_dismissing keeps a
// repeated call from opening a second question while the first is waiting.
Task<> GroupAnnouncementPage::dismissFromOutside()
{
    if (!m_desktop || !m_onClose || m_dismissing || (m_controller && m_controller->submitting()))
        co_return;
    QPointer<GroupAnnouncementPage> self(this);
    QPointer<GroupAnnouncementController> controller = m_controller;
    const quint64 generation = m_lifecycleGeneration;
    m_dismissing = true;
    if (m_editing)
        co_await cancelEdit();
    if (!self)
        co_return;
    m_dismissing = false;
    // Closes only if the page is still in the situation the call began with. Choosing to go on
    // editing leaves m_editing set, and a new generation or controller also keeps the page open.
    if (controller == m_controller && generation == m_lifecycleGeneration && !m_editing
        && !(m_controller && m_controller->submitting()))
        m_onClose();
}

} // namespace pelican
