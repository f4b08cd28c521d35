/*
 * Turns a voice-recording notice text into a card over a widget and keeps the two in step. The
 * host listens to the notice and creates, keeps or replaces the card by comparing texts; the card
 * looks up its headline and optional settings button from its text. A click on that button starts
 * a coroutine that opens the settings page and reports back through a guarded pointer. A failed
 * launch puts a new text into the notice, which leads back to the host and swaps the card.
 */
#include "ui/im/voice_recording_notice.h"

#include "core/spawn.h"
#include "state/shell/transient_notice.h"
#include "ui/kit/controls/styled_button.h"
#include "ui/kit/paint/icons.h"
#include "ui/kit/paint/paint_context.h"
#include "ui/kit/style/desktop_visual.h"

#include <QAccessible>
#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

#include <cmath>

namespace pelican {

namespace {

ButtonStyle voiceNoticeButtonStyle(const Theme& theme)
{
    const auto& t = theme.voiceNotice;
    ButtonStyle s;
    s.ground = StateColor { t.buttonGround, t.buttonGroundHovered, t.buttonGroundDisabled };
    s.foreground = StateColor { t.buttonText, std::nullopt, t.buttonTextDisabled };
    s.minimumSize = t.buttonMinimum;
    s.radius = t.buttonRadius;
    return s;
}

// `finish` itself checks that the card still exists.
Task<> voiceNoticeLaunch(ExternalUrlLauncher launcher, QUrl url, std::function<void(bool)> finish)
{
    bool opened = false;
    try {
        // The launcher is called inside the try, so a throw from the call itself counts as a
        // failed launch just like one from the awaited task.
        auto launching = launcher(std::move(url));
        opened = co_await std::move(launching);
    } catch (...) {
        opened = false;
    }
    // Outside the try, so it runs once on either path and an exception from `finish` is not
    // mistaken for a failed launch.
    finish(opened);
}

} // namespace

QString voiceRecordingSettingsUri(bool microphonePermission)
{
    return microphonePermission ? QStringLiteral("ms-settings:privacy-microphone")
                                : QStringLiteral("ms-settings:sound");
}

// Matches the whole text exactly. A text that differs by one character, or an empty one, falls
// through to the general headline without a button.
VoiceRecordingNoticeContent voiceRecordingNoticeContent(const QString& notice)
{
    if (notice == u"需要麦克风权限，请到系统设置开启")
        return { QStringLiteral("请开启麦克风权限"), QStringLiteral("打开麦克风权限设置"),
            voiceRecordingSettingsUri(true) };
    if (notice == u"未检测到麦克风，请连接耳机或麦克风后重试")
        return { QStringLiteral("未检测到麦克风设备"), QStringLiteral("打开声音设置"),
            voiceRecordingSettingsUri(false) };
    // The second text is the one the host shows after a failed launch. It gets no button, so a
    // failure cannot lead to another launch from the new card.
    if (notice == u"说话时间太短" || notice == u"请在系统设置中检查麦克风设备和权限")
        return { notice, std::nullopt, std::nullopt };
    return { QStringLiteral("录音失败，请重试"), std::nullopt, std::nullopt };
}

// The content is built from m_notice, not from the parameter, which has been moved from by then;
// m_notice must therefore stay declared before m_content. An empty launcher, the host's default,
// becomes the system one here.
VoiceRecordingNotice::VoiceRecordingNotice(
    QString notice, std::function<void()> onLaunchFailed, ExternalUrlLauncher launcher, QWidget* parent)
    : QWidget(parent)
    , m_notice(std::move(notice))
    , m_content(voiceRecordingNoticeContent(m_notice))
    , m_onLaunchFailed(std::move(onLaunchFailed))
    , m_launcher(launcher ? std::move(launcher) : systemUrlLauncher())
{
    const auto& t = theme().voiceNotice;
    setObjectName(QStringLiteral("voice-recording-notice"));
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedWidth(int(t.width));
    setAccessibleName(m_content.headline);

    auto* layout = new QVBoxLayout(this);
    const int pad = int(t.pad);
    layout->setContentsMargins(pad, pad, pad, pad);
    layout->setSpacing(int(t.gap));
    // The icon is painted into this space.
    layout->addSpacing(int(t.iconSize));

    auto* headline = new QLabel(m_content.headline, this);
    headline->setObjectName(QStringLiteral("voice-recording-notice-headline"));
    headline->setAlignment(Qt::AlignCenter);
    headline->setWordWrap(true);
    headline->setFont(PaintContext::forWidget(this).font(t.headlineSize, t.headlineWeight));
    QPalette palette = headline->palette();
    palette.setColor(QPalette::WindowText, t.headline);
    headline->setPalette(palette);
    layout->addWidget(headline);

    // Without both values no button is made and m_button stays null.
    if (m_content.buttonText && m_content.settingsUri) {
        m_button = new StyledButton(voiceNoticeButtonStyle(theme()), *m_content.buttonText, this);
        m_button->setObjectName(QStringLiteral("voice-recording-notice-settings"));
        m_button->setAccessibleName(*m_content.buttonText);
        connect(m_button, &QAbstractButton::clicked, this, [this] { openSettings(); });
        layout->addWidget(m_button, 0, Qt::AlignHCenter);
    }
}

VoiceRecordingNotice::~VoiceRecordingNotice() = default;

QSize VoiceRecordingNotice::sizeHint() const
{
    // A headline that wraps makes the card taller.
    const int w = int(theme().voiceNotice.width);
    return QSize(w, layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(w) : layout()->sizeHint().height());
}

// Reached through the button's click, so m_button exists here. m_launching refuses a second launch
// until finishLaunch clears it.
void VoiceRecordingNotice::openSettings()
{
    if (m_launching || !m_content.settingsUri)
        return;
    m_launching = true;
    m_button->setEnabled(false);
    // The coroutine may outlast the card. The pointer turns null when the card is destroyed, and
    // the coroutine gets its own copy of the launcher.
    QPointer<VoiceRecordingNotice> self(this);
    spawn(voiceNoticeLaunch(m_launcher, QUrl(*m_content.settingsUri), [self](bool opened) {
        // A card that went away meanwhile reports nothing.
        if (self)
            self->finishLaunch(opened);
    }));
}

// The state is reset before the callback because the callback can make the host hide this card and
// schedule its deletion. Nothing of the card is touched afterwards.
void VoiceRecordingNotice::finishLaunch(bool opened)
{
    m_launching = false;
    if (m_button)
        m_button->setEnabled(true);
    if (!opened && m_onLaunchFailed)
        m_onLaunchFailed();
}

void VoiceRecordingNotice::paintEvent(QPaintEvent*)
{
    const auto ctx = PaintContext::forWidget(this);
    const auto& t = ctx.theme->voiceNotice;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    card.addRoundedRect(QRectF(rect()), t.radius, t.radius);
    p.fillPath(card, t.fill);
    // Matches the space the constructor reserved: top at the padding, height of the icon. On a
    // card 200 wide, a 40 wide icon starts at x = 80.
    const QRectF icon((width() - t.iconSize) / 2.0, t.pad, t.iconSize, t.iconSize);
    paintErrorIcon(p, icon, t.icon);
}

void VoiceRecordingNotice::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Announced like any live region: screen readers read the headline when the card appears.
    if (QAccessible::isActive()) {
        QAccessibleEvent alert(this, QAccessible::Alert);
        QAccessible::updateAccessibility(&alert);
    }
}

VoiceRecordingNoticeHost::VoiceRecordingNoticeHost(TransientNotice* notice, QWidget* over, ExternalUrlLauncher launcher)
    : QObject(over)
    , m_notice(notice)
    , m_over(over)
    , m_launcher(std::move(launcher))
{
    setObjectName(QStringLiteral("voice-recording-notice-host"));
    over->installEventFilter(this);
    connect(notice, &ChangeNotifier::changed, this, [this] { follow(); });
    // Picks up a text the notice already held before the connection was made.
    follow();
}

VoiceRecordingNoticeHost::~VoiceRecordingNoticeHost()
{
    // The card is a child of m_over, not of the host, so it would otherwise stay behind. If m_over
    // has already deleted it, the pointer is null and this does nothing.
    delete m_card.data();
}

// Can run any number of times: an unchanged text keeps its card, a cleared one removes it, and a
// different one removes the old card and builds the next in the same call.
void VoiceRecordingNoticeHost::follow()
{
    const std::optional<QString>& text = m_notice->message();
    if (m_card && (!text || *text != m_card->notice())) {
        // The card may be running the launch callback that brought this change.
        m_card->hide();
        m_card->deleteLater();
        // Cleared by hand because the old card lives on until its deferred deletion, and the check
        // below would take it for the current one.
        m_card = nullptr;
    }
    if (!text || m_card)
        return;
    // The callback guards the notice and does not refer to the host.
    const QPointer<TransientNotice> notice(m_notice);
    m_card = new VoiceRecordingNotice(
        *text,
        [notice] {
            if (notice)
                notice->show(QString::fromUtf16(kLaunchFailedNotice));
        },
        m_launcher, m_over);
    // Placed before it is shown, so the card does not appear at the corner first.
    place();
    m_card->show();
    m_card->raise();
}

// Centres the card at its hinted size: a 200 by 120 card over an 800 by 600 widget lands at (300,
// 240).
void VoiceRecordingNoticeHost::place()
{
    if (!m_card)
        return;
    const QSize size = m_card->sizeHint();
    m_card->setGeometry(QRect(QPoint((m_over->width() - size.width()) / 2, (m_over->height() - size.height()) / 2), size));
}

bool VoiceRecordingNoticeHost::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_over && event->type() == QEvent::Resize)
        place();
    return QObject::eventFilter(watched, event);
}

} // namespace pelican
