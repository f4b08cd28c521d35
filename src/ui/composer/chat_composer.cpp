/*
 * Runs the message input as a desktop card or a mobile row, with text editing, undo history, an
 * emoji panel, dictation and held voice messages. The host supplies controllers and callbacks
 * through the options. Changes arrive as signals or clicks, update the members and end in sync(),
 * which derives visibility, enabled state, labels and the draft lease from them. The layout is
 * fixed at construction and each build function creates its own layout's widgets, so
 * layout-specific pointers are used behind a layout check. Coroutines started here hold guarded
 * pointers and check the composer again after their await.
 */
#include "ui/composer/chat_composer.h"

#include "activity/activity_registry_scope.h"
#include "core/spawn.h"
#include "core/task.h"
#include "state/composer/composer_edits.h"
#include "state/composer/composer_height_store.h"
#include "state/composer/inline_image_controller.h"
#include "ui/composer/composer_parts.h"
#include "ui/im/emoji_panel.h"
#include "ui/im/inline_image_text_edit.h"
#include "ui/kit/controls/accessible_parts.h"
#include "ui/kit/controls/glass_panel.h"
#include "ui/kit/style/theme.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTextDocument>
#include <QVBoxLayout>

#include <algorithm>

namespace pelican {

namespace {

// Width counted per tool button when syncDesktopToolbar() decides whether the tools fit beside the
// recording bar.
constexpr int kDesktopToolSlot = 44;
constexpr int kRecordingBarMin = 216;
// Set on the bar as its maximum width, whereas the minimum above only enters the fit calculation
// and is not set on the widget.
constexpr int kRecordingBarMax = 280;
// Also bounds the mobile field: at least one line, 20, and at most 5 * 20 + 4 = 104.
constexpr int kMobileLineHeight = 20;

bool isEnterKey(int key)
{
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

bool isUndoKey(const QKeyEvent& event)
{
    return event.matches(QKeySequence::Undo);
}

// Accepts Ctrl+Y and Ctrl+Shift+Z on every platform besides the platform's own redo sequence. The
// comparison is exact over Ctrl, Shift and Alt, so Ctrl+Alt+Y does not match the first test.
bool isRedoKey(const QKeyEvent& event)
{
    const auto mods = event.modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier);
    if (event.key() == Qt::Key_Y && mods == Qt::ControlModifier)
        return true;
    if (event.key() == Qt::Key_Z && mods == (Qt::ControlModifier | Qt::ShiftModifier))
        return true;
    return event.matches(QKeySequence::Redo);
}

/// A transparent full-window layer: a press outside its children runs `onPress`.
class ComposerBarrier final : public QWidget {
public:
    ComposerBarrier(QWidget* window, std::function<void()> onPress)
        : QWidget(window)
        , m_onPress(std::move(onPress))
    {
        setObjectName(QStringLiteral("composer-emoji-barrier"));
        // The barrier is in no layout, so it takes the window's size here and follows later
        // resizes through the event filter installed below.
        setGeometry(window->rect());
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == parent() && event->type() == QEvent::Resize)
            setGeometry(parentWidget()->rect());
        // The filter only observes; returning false lets the window handle its own resize as
        // usual.
        return false;
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        // The press stops here, so the click that closes the panel does not also activate whatever
        // lies under the barrier.
        event->accept();
        if (m_onPress)
            m_onPress();
    }

private:
    std::function<void()> m_onPress;
};

/// The strip above the desktop card: vertical drags resize, a double click resets.
class ResizeStrip final : public QWidget {
public:
    // Positions are global y coordinates, because the strip moves with the card's top edge during
    // a drag and a local position would shift along with it. The strip calls all four without a
    // null check, so each must be set.
    struct Handlers {
        std::function<void(qreal)> start;
        std::function<void(qreal)> drag;
        std::function<void()> end;
        std::function<void()> reset;
    };
    ResizeStrip(Handlers handlers, QWidget* parent)
        : QWidget(parent)
        , m_handlers(std::move(handlers))
    {
        setObjectName(QStringLiteral("desktop-composer-resize"));
        setFixedHeight(6);
        setCursor(Qt::SizeVerCursor);
    }

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() != Qt::LeftButton)
            return;
        m_dragging = true;
        m_handlers.start(event->globalPosition().y());
    }
    void mouseMoveEvent(QMouseEvent* event) override
    {
        if (m_dragging)
            m_handlers.drag(event->globalPosition().y());
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (event->button() != Qt::LeftButton || !m_dragging)
            return;
        m_dragging = false;
        m_handlers.end();
    }
    // Qt delivers press, release, double click, release. The first pair therefore runs start and
    // end, and clearing the flag here makes the last release return early, so no end follows the
    // reset.
    void mouseDoubleClickEvent(QMouseEvent* event) override
    {
        if (event->button() != Qt::LeftButton)
            return;
        m_dragging = false;
        m_handlers.reset();
    }

private:
    Handlers m_handlers;
    bool m_dragging = false;
};

/// The white card (or phase panel) behind the desktop field.
class ComposerCardFrame final : public QWidget {
public:
    ComposerCardFrame(qreal radius, QWidget* parent, std::optional<QColor> fill = std::nullopt)
        : QWidget(parent)
        , m_radius(radius)
        , m_fill(fill)
    {
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const auto& c = theme().composer;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // A frame with its own fill is drawn without a border; without one it gets the theme's
        // card colour and a 1-pixel border.
        p.setPen(m_fill ? QPen(Qt::NoPen) : QPen(c.cardBorder, 1));
        p.setBrush(m_fill.value_or(c.card));
        // The half-pixel inset centres the 1-pixel pen on the outermost pixels, so the border is
        // neither clipped by the widget's edge nor smeared over two pixels.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), m_radius, m_radius);
    }

private:
    qreal m_radius;
    std::optional<QColor> m_fill;
};

/// The rounded box of the mobile field; white with a light border while the panel is open.
class MobileInputBox final : public QWidget {
public:
    explicit MobileInputBox(QWidget* parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("mobile-message-input"));
    }
    // sync() calls this on each pass, so a repaint is requested only when the state really
    // changes.
    void setOpen(bool open)
    {
        if (open != m_open) {
            m_open = open;
            update();
        }
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const auto& c = theme().composer;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(m_open ? QPen(c.inputBoxBorder, 1) : Qt::NoPen);
        p.setBrush(m_open ? c.inputBoxOpen : c.inputBox);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 20, 20);
    }

private:
    bool m_open = false;
};

/// The dark plate over the window while a voice message is held.
class VoiceOverlayPlate final : public QWidget {
public:
    explicit VoiceOverlayPlate(QWidget* parent)
        : QWidget(parent)
    {
        setFixedWidth(168);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(theme().composer.overlayPlate);
        p.drawRoundedRect(QRectF(rect()), 16, 16);
    }
};

} // namespace

// Members initialise in declaration order, so m_options must be declared before m_layout and
// m_cardHeight, which read from it after the parameter has been moved away. In the body the editor
// comes first because both build functions move it into their own box, and sync() comes last
// because it touches widgets that the build functions create.
ChatComposer::ChatComposer(ChatComposerInputs options, QWidget* parent)
    : QWidget(parent)
    , m_options(std::move(options))
    , m_layout(m_options.layout)
    , m_lease(ActivitySite::ChatComposerDraft)
    , m_cardHeight(m_options.desktopHeight)
{
    m_editor = new InlineImageTextEdit(this);
    m_editor->setObjectName(QStringLiteral("composer-input"));
    if (m_options.submitOnEnter)
        fillingAccessiblePart(m_editor, QStringLiteral("chat-composer-submit-on-enter"));
    m_editor->setTabChangesFocus(true);
    m_editor->setFrameShape(QFrame::NoFrame);
    m_editor->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Clearing the fills here and the Base colour below lets the rounded card or box painted
    // behind the field show through.
    m_editor->viewport()->setAutoFillBackground(false);
    m_editor->setAutoFillBackground(false);
    m_editor->setController(m_options.controller);
    // Both filters are needed: a scroll area receives its keys itself, while mouse presses on the
    // text go to its viewport.
    m_editor->installEventFilter(this);
    m_editor->viewport()->installEventFilter(this);
    QPalette palette = m_editor->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Text, theme().colors.ink);
    palette.setColor(QPalette::PlaceholderText,
        m_layout == ChatComposerLayout::DesktopMessage ? theme().composer.hintDesktop : theme().composer.hint);
    m_editor->setPalette(palette);

    if (m_layout == ChatComposerLayout::DesktopMessage)
        buildDesktop();
    else
        buildMobile();
    connectController();
    connectVoice();
    // Seeds the baseline for undo, so the step recorded by the first edit holds the content the
    // composer opened with rather than an empty value.
    if (m_options.controller) {
        m_lastValue = m_options.controller->value();
        m_lastAttachments = m_options.controller->attachments();
    }
    m_lease.bind(this);
    sync();
}

// The controller and voice connections go first, so nothing that happens during the teardown can
// call back into a half-dismantled composer.
ChatComposer::~ChatComposer()
{
    QObject::disconnect(m_controllerConnection);
    for (const auto& c : m_voiceConnections)
        QObject::disconnect(c);
    m_lease.dispose();
    // The voice overlay and the emoji barrier are children of the window, not of the composer, so
    // they would outlive it if they were not removed here.
    hideVoiceOverlay();
    hideFloatingPanel();
    if (m_layout == ChatComposerLayout::MobileMessage)
        qApp->removeEventFilter(this);
}

// The label starts empty. Buttons with a fixed label get it right after creation; the emoji and
// microphone buttons get theirs from sync(), because it depends on state.
ComposerAction* ChatComposer::makeAction(const QString& key, int glyph, QWidget* parent)
{
    auto* action = new ComposerAction(ComposerGlyph(glyph), QString(), parent);
    action->setObjectName(key);
    return action;
}

// Puts the phase panel and the card in one column, of which sync() shows the panel while dictation
// runs and the card otherwise. Inside the card the field takes the spare height above a toolbar of
// fixed height, so a taller card means a taller field.
void ChatComposer::buildDesktop()
{
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    m_column = root;

    // The phase panel while dictation records or transcribes.
    auto* phase = new ComposerCardFrame(theme().composer.phaseRadius, this);
    phase->setObjectName(QStringLiteral("desktop-chat-composer"));
    auto* phaseLayout = new QVBoxLayout(phase);
    phaseLayout->setContentsMargins(12, 8, 12, 8);
    phaseLayout->addStretch();
    phaseLayout->addWidget(buildRecordingRow(phase));
    m_transcribing = new TranscribingRow(phase);
    phaseLayout->addWidget(m_transcribing);
    m_phasePanel = phase;
    root->addWidget(phase);

    m_card = new QWidget(this);
    // Carries the same object name as the phase panel above. Only one of the two is shown at a
    // time, so a lookup by name has to take visibility into account.
    m_card->setObjectName(QStringLiteral("desktop-chat-composer"));
    m_card->setAccessibleName(QStringLiteral("消息输入区"));
    auto* cardColumn = new QVBoxLayout(m_card);
    cardColumn->setContentsMargins(0, 0, 0, 0);
    cardColumn->setSpacing(0);
    m_resizeStrip = new ResizeStrip(
        { [this](qreal y) {
             m_dragStartY = y;
             // The drag starts from the height on screen, not from m_cardHeight, which is empty
             // while no height has been chosen.
             m_dragStartHeight = shownCardHeight();
         },
            [this](qreal y) {
                if (!m_dragStartY)
                    return;
                const double h = window()->height();
                // Dragging up lowers y and must enlarge the card, hence the subtraction: from
                // height 200 at y 600, a move to y 550 gives 200 - (550 - 600) = 250, which is
                // then clamped for the window's height.
                m_cardHeight = ComposerCardMetrics::clampDragged(h, m_dragStartHeight - (y - *m_dragStartY));
                updateCardHeight();
            },
            [this] {
                // The host hears of the height once, at the end of the drag. A click without
                // movement leaves m_cardHeight as it was, so the reported value can still be
                // empty.
                m_dragStartY.reset();
                if (m_options.onHeightChanged)
                    m_options.onHeightChanged(m_cardHeight);
            },
            [this] {
                m_dragStartY.reset();
                // An empty height means that none has been chosen; the host gets the same empty
                // value, so that it can forget a stored one.
                m_cardHeight.reset();
                updateCardHeight();
                if (m_options.onHeightChanged)
                    m_options.onHeightChanged(std::nullopt);
            } },
        m_card);
    cardColumn->addWidget(m_resizeStrip);
    m_cardFrame = new ComposerCardFrame(theme().composer.cardRadius, m_card);
    cardColumn->addWidget(m_cardFrame);
    auto* frameColumn = new QVBoxLayout(m_cardFrame);
    frameColumn->setContentsMargins(0, 0, 0, 0);
    frameColumn->setSpacing(0);
    auto* fieldBox = new QVBoxLayout;
    fieldBox->setContentsMargins(16, 18, 16, 0);
    m_editor->setParent(m_cardFrame);
    QFont font = theme().font(15);
    m_editor->setFont(font);
    // The field's insets come from the surrounding layout's margins, so the document adds none of
    // its own.
    m_editor->document()->setDocumentMargin(0);
    fieldBox->addWidget(m_editor, 1);
    frameColumn->addLayout(fieldBox, 1);

    m_toolbar = new QWidget(m_cardFrame);
    m_toolbar->setObjectName(QStringLiteral("desktop-chat-composer-toolbar"));
    m_toolbar->setFixedHeight(48);
    // The toolbar takes the card's width; what does not fit is hidden, never widening the window.
    m_toolbar->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    auto* tools = new QHBoxLayout(m_toolbar);
    tools->setContentsMargins(6, 0, 8, 4);
    tools->setSpacing(0);
    m_emoji = makeAction(QStringLiteral("composer-emoji"), int(ComposerGlyph::Smiley), m_toolbar);
    m_emoji->setIconSize(22, 24, theme().composer.disabledOpacity);
    connect(m_emoji, &QAbstractButton::clicked, this, &ChatComposer::toggleEmojiPanel);
    m_attach = makeAction(QStringLiteral("composer-file"), int(ComposerGlyph::Folder), m_toolbar);
    m_attach->setLabel(QStringLiteral("选择文件"));
    m_attach->setIconSize(22, 24, theme().composer.disabledOpacity);
    connect(m_attach, &QAbstractButton::clicked, this, [this] {
        if (m_options.onAttach)
            m_options.onAttach();
    });
    m_screenshot = makeAction(QStringLiteral("composer-screenshot"), int(ComposerGlyph::Scissors), m_toolbar);
    m_screenshot->setLabel(QStringLiteral("截图"));
    m_screenshot->setIconSize(22, 24, theme().composer.disabledOpacity);
    connect(m_screenshot, &QAbstractButton::clicked, this, [this] {
        if (m_options.onScreenshot)
            m_options.onScreenshot();
    });
    m_mic = makeAction(QStringLiteral("composer-mic"), int(ComposerGlyph::Mic), m_toolbar);
    m_mic->setIconSize(22, 24, theme().composer.disabledOpacity);
    connect(m_mic, &QAbstractButton::clicked, this, [this] {
        // When the host offers both, voice messages take precedence over dictation. The mobile
        // button makes the same choice, but switches to the hold button instead of starting at
        // once.
        if (hasVoiceMessage())
            startVoiceMessage();
        else if (m_options.voiceInput)
            m_options.voiceInput->start();
    });
    tools->addWidget(m_emoji);
    tools->addWidget(m_attach);
    tools->addWidget(m_screenshot);
    tools->addWidget(m_mic);
    for (auto [action, key] : { std::pair { m_emoji, "emoji" }, { m_attach, "file" }, { m_screenshot, "screenshot" }, { m_mic, "mic" } })
        fillingAccessiblePart(action, QStringLiteral("desktop-composer-%1-glyph").arg(QLatin1String(key)));
    tools->addStretch(1);

    // The voice recording bar that stands in for the send button while recording.
    m_voiceBar = new QWidget(m_toolbar);
    m_voiceBar->setObjectName(QStringLiteral("desktop-voice-recording-toolbar"));
    m_voiceBar->setAccessibleName(QStringLiteral("正在录制语音消息"));
    m_voiceBar->setMaximumWidth(kRecordingBarMax);
    auto* bar = new QHBoxLayout(m_voiceBar);
    bar->setContentsMargins(0, 0, 0, 0);
    bar->setSpacing(6);
    m_voiceBarCancel = makeAction(QStringLiteral("composer-voice-cancel"), int(ComposerGlyph::Close), m_voiceBar);
    m_voiceBarCancel->setLabel(QStringLiteral("取消录音"));
    m_voiceBarCancel->setIconSize(18);
    m_voiceBarCancel->setPlate(theme().composer.plate);
    connect(m_voiceBarCancel, &QAbstractButton::clicked, this, [this] {
        if (m_options.voiceMessages)
            m_options.voiceMessages->cancel();
    });
    auto* capsule = new ComposerCardFrame(22, m_voiceBar, theme().composer.plate);
    capsule->setObjectName(QStringLiteral("desktop-voice-capsule"));
    capsule->setFixedHeight(44);
    auto* capsuleRow = new QHBoxLayout(capsule);
    capsuleRow->setContentsMargins(12, 0, 2, 0);
    capsuleRow->addWidget(new ComposerWaveform(theme().composer.accent, capsule), 1);
    m_voiceBarSend = new ComposerRoundSend(QStringLiteral("发送语音消息"), 32, capsule);
    connect(m_voiceBarSend, &QAbstractButton::clicked, this, [this] {
        // Reads the controller at click time, so a controller replaced through setOptions() is the
        // one that gets stopped.
        stopVoiceMessageAndDeliver(m_options.voiceMessages);
    });
    capsuleRow->addWidget(m_voiceBarSend);
    bar->addWidget(m_voiceBarCancel);
    bar->addWidget(capsule, 1);
    tools->addWidget(m_voiceBar, 1);

    m_send = new ComposerSendButton(QSize(76, 44), m_toolbar);
    connect(m_send, &QAbstractButton::clicked, this, [this] {
        // The draft and the sending state are checked again at the moment of the click, in the
        // same way as for the Enter key, so both ways of sending obey one rule.
        if (canSend() && m_options.onSend)
            m_options.onSend();
    });
    tools->addWidget(m_send);
    frameColumn->addWidget(m_toolbar);
    root->addWidget(m_card);
    // Tab leaves the editor because of setTabChangesFocus, then walks the tools in their visual
    // order and ends at the send button.
    setTabOrder(m_editor, m_emoji);
    setTabOrder(m_emoji, m_attach);
    setTabOrder(m_attach, m_screenshot);
    setTabOrder(m_screenshot, m_mic);
    setTabOrder(m_mic, m_send);
}

// Puts the dictation pill and the message row in one column, of which sync() shows one. In the row
// the input box and the hold button both take the stretch, and voice mode decides which of them is
// visible.
void ChatComposer::buildMobile()
{
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    m_column = root;

    auto* pillContent = new QWidget;
    auto* pillColumn = new QVBoxLayout(pillContent);
    pillColumn->setContentsMargins(0, 0, 0, 0);
    pillColumn->addWidget(buildRecordingRow(pillContent));
    m_transcribing = new TranscribingRow(pillContent);
    pillColumn->addWidget(m_transcribing);
    GlassPanelOptions pill;
    pill.recipe = GlassRecipe::Composer;
    pill.borderRadius = 34;
    pill.padding = QMargins(8, 8, 8, 8);
    pill.fillColor = theme().composer.dockFill;
    pill.borderColor = theme().composer.dockBorder;
    pill.shadows = std::vector<GlassShadow> { { theme().composer.dockShadow, QPointF(0, 12), 30 } };
    pill.blur = true;
    m_pill = new GlassPanel(pill, pillContent, this);
    m_pill->setObjectName(QStringLiteral("compact-composer-panel"));
    root->addWidget(m_pill);

    m_mobileRow = new QWidget(this);
    m_mobileRow->setObjectName(QStringLiteral("mobile-message-composer"));
    m_mobileRow->setAccessibleName(QStringLiteral("消息输入区"));
    auto* row = new QHBoxLayout(m_mobileRow);
    row->setContentsMargins(4, 4, 4, 4);
    row->setSpacing(2);
    m_mic = makeAction(QStringLiteral("composer-mic"), int(ComposerGlyph::Mic), m_mobileRow);
    m_mic->setIconSize(25);
    connect(m_mic, &QAbstractButton::clicked, this, [this] {
        if (hasVoiceMessage())
            toggleVoiceMode();
        else if (m_options.voiceInput)
            m_options.voiceInput->start();
    });
    row->addWidget(m_mic, 0, Qt::AlignBottom);

    auto* box = new MobileInputBox(m_mobileRow);
    m_inputBox = box;
    auto* boxLayout = new QHBoxLayout(box);
    boxLayout->setContentsMargins(12, 6, 12, 6);
    m_editor->setParent(box);
    QFont font = theme().font(13.5);
    m_editor->setFont(font);
    m_editor->document()->setDocumentMargin(2);
    m_editor->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    boxLayout->addWidget(m_editor);
    // Sizes the field to its text. A document height of 24 gives an editor of 24 and a box of 44,
    // since 24 + 12 = 36 is below the minimum. Longer text stops at an editor of 104 and a box of
    // 116, and from there it scrolls inside the field.
    auto fit = [this] {
        const int lines = std::clamp(int(std::ceil(m_editor->document()->size().height())), kMobileLineHeight,
            5 * kMobileLineHeight + 4);
        m_editor->setFixedHeight(lines);
        m_inputBox->setFixedHeight(std::clamp(lines + 12, 44, 120));
    };
    // The connection is to the layout object of the current document, so giving the editor another
    // document would require connecting again.
    connect(m_editor->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this, fit);
    fit();
    row->addWidget(box, 1, Qt::AlignBottom);

    m_holdButton = new ComposerHoldButton({ [this](int p, qreal y) { holdDown(p, y); },
                                              [this](int p, qreal y) { holdMove(p, y); },
                                              [this](int p) { holdUp(p); }, [this](int p) { holdCancel(p); } },
        m_mobileRow);
    row->addWidget(m_holdButton, 1, Qt::AlignBottom);

    m_emoji = makeAction(QStringLiteral("composer-emoji"), int(ComposerGlyph::Smiley), m_mobileRow);
    m_emoji->setIconSize(25);
    connect(m_emoji, &QAbstractButton::clicked, this, &ChatComposer::toggleEmojiPanel);
    row->addWidget(m_emoji, 0, Qt::AlignBottom);
    m_send = new ComposerSendButton(QSize(56, 38), m_mobileRow);
    connect(m_send, &QAbstractButton::clicked, this, [this] {
        if (canSend() && m_options.onSend)
            m_options.onSend();
    });
    row->addWidget(m_send, 0, Qt::AlignBottom);
    m_attach = makeAction(QStringLiteral("composer-plus"), int(ComposerGlyph::Plus), m_mobileRow);
    m_attach->setLabel(QStringLiteral("添加附件"));
    m_attach->setIconSize(28);
    connect(m_attach, &QAbstractButton::clicked, this, [this] {
        if (m_options.onAttach)
            m_options.onAttach();
    });
    row->addWidget(m_attach, 0, Qt::AlignBottom);
    root->addWidget(m_mobileRow);
    // Presses outside the composer go to unrelated widgets, so closing the docked panel on such a
    // press takes a filter on the whole application. The destructor removes it again.
    qApp->installEventFilter(this);
}

// Used by both layouts and called once per composer, because it stores its widgets in single
// members that sync() later updates.
QWidget* ChatComposer::buildRecordingRow(QWidget* parent)
{
    auto* rowWidget = new QWidget(parent);
    rowWidget->setObjectName(QStringLiteral("composer-recording-row"));
    auto* row = new QHBoxLayout(rowWidget);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    m_recordCancel = makeAction(QStringLiteral("composer-cancel"), int(ComposerGlyph::Close), rowWidget);
    m_recordCancel->setLabel(QStringLiteral("取消录音"));
    m_recordCancel->setIconSize(20);
    connect(m_recordCancel, &QAbstractButton::clicked, this, [this] {
        if (m_options.voiceInput)
            m_options.voiceInput->cancel();
    });
    row->addWidget(m_recordCancel);
    row->addWidget(new ComposerWaveform(theme().composer.accent, rowWidget), 1);
    m_recordStop = new ComposerStopButton(rowWidget);
    // Stop puts the transcribed text into the field for editing; the round button beside it does
    // the same and then sends.
    connect(m_recordStop, &QAbstractButton::clicked, this, [this] { recordStop(false); });
    row->addWidget(m_recordStop);
    m_recordSend = new ComposerRoundSend(QStringLiteral("转写并发送"), 34, rowWidget);
    connect(m_recordSend, &QAbstractButton::clicked, this, [this] { recordStop(true); });
    row->addWidget(m_recordSend);
    m_recordingRow = rowWidget;
    return rowWidget;
}

// Keeps the old options aside so that each part can be compared, and resets only what belonged to
// something replaced. Calling it with unchanged controllers therefore keeps the undo history, the
// voice mode and a running hold.
void ChatComposer::setOptions(ChatComposerInputs options)
{
    const auto previous = std::move(m_options);
    m_options = std::move(options);
    // The layout cannot change after construction, because only the widgets of the first one
    // exist.
    m_options.layout = m_layout;
    if (previous.controller != m_options.controller) {
        m_editor->setController(m_options.controller);
        // Must run before the last attachments are overwritten below: it compares what the old
        // content and history held with what remains, and reports the difference through the new
        // options' callback.
        clearHistory();
        m_lastValue = m_options.controller ? m_options.controller->value() : TextEditingValue {};
        m_lastAttachments = m_options.controller ? m_options.controller->attachments() : QList<InlineAttachment> {};
        connectController();
    }
    if (previous.voiceInput != m_options.voiceInput || previous.voiceMessages != m_options.voiceMessages)
        connectVoice();
    // The overlay, the hold and the pending start belong to the old controller. The starting flag
    // has to be cleared here, because the waiting coroutine returns early once it sees another
    // controller and would leave it set.
    if (previous.voiceMessages != m_options.voiceMessages) {
        hideVoiceOverlay();
        m_voiceMode = false;
        m_voiceStarting = false;
        clearHold();
    }
    // Follows a new host height only while the card still has the previous one. With a previous
    // value of 200, a card still at 200 takes the new 220, while one dragged to 260 stays at 260.
    if (previous.desktopHeight != m_options.desktopHeight && m_cardHeight == previous.desktopHeight)
        m_cardHeight = m_options.desktopHeight;
    if (!m_options.emojiEnabled)
        closeEmojiPanel();
    else if (m_panel) {
        // An open panel keeps its other options and only gets the sticker actions again, wrapped
        // anew from the options just set.
        auto panelOptions = m_panel->options();
        panelOptions.stickerActions = wrappedStickerActions();
        m_panel->setOptions(std::move(panelOptions));
    }
    sync();
}

// Drops the old connection first, so at most one controller drives the composer. The handler
// dereferences the controller without a check, which relies on a connection being made only when
// there is one.
void ChatComposer::connectController()
{
    QObject::disconnect(m_controllerConnection);
    if (m_options.controller)
        m_controllerConnection = connect(
            m_options.controller, &ChangeNotifier::changed, this, &ChatComposer::onControllerChanged);
}

// Rebuilds the connections of both voice controllers together, so it is enough to call it when
// either has changed; without the disconnects, the unchanged one would report each phase twice.
void ChatComposer::connectVoice()
{
    for (const auto& c : m_voiceConnections)
        QObject::disconnect(c);
    m_voiceConnections.clear();
    if (m_options.voiceInput)
        m_voiceConnections.push_back(
            connect(m_options.voiceInput, &ComposerVoiceInput::phaseChanged, this, &ChatComposer::onPhase));
    if (m_options.voiceMessages)
        m_voiceConnections.push_back(
            connect(m_options.voiceMessages, &ComposerVoiceMessages::phaseChanged, this, &ChatComposer::onPhase));
}

// Text of spaces or line breaks alone is no draft, but an attachment without text is. An inline
// image counts as text, since its U+FFFC placeholder is not whitespace and survives trimming.
bool ChatComposer::hasDraft() const
{
    const bool text = m_options.controller && !m_options.controller->text().trimmed().isEmpty();
    return text || m_options.hasAttachments;
}

// An explicit sendEnabled wins over enabled in both directions, and a send in progress blocks
// either. With enabled false and sendEnabled true, the field is locked but sending is allowed.
bool ChatComposer::sendAllowed() const
{
    return m_options.sendEnabled.value_or(m_options.enabled) && !m_options.sending;
}

bool ChatComposer::canSend() const
{
    return sendAllowed() && hasDraft();
}

// Both the recorder and the receiver of the recording are required, because without the callback a
// finished recording could not be delivered.
bool ChatComposer::hasVoiceMessage() const
{
    return m_options.voiceMessages && m_options.onVoiceMessageRecorded;
}

void ChatComposer::onControllerChanged()
{
    const auto value = m_options.controller->value();
    // Only text changes are steps of the history; caret moves and preedit are not. The host
    // aligns the images with the text before this runs (it listens first).
    if (!m_applyingHistory && value.text != m_lastValue.text && !value.composingValid()) {
        // Taken before the stacks change, because clearing redo or trimming the oldest step can
        // drop the last reference to an image.
        const QList<InlineAttachment> heldBefore = heldAttachments();
        // A step stores the state before the edit. After typing \"a\" and then \"b\" into an empty
        // field, undo holds \"\" and \"a\", while the last value is \"ab\".
        m_undo.push_back({ m_lastValue.withoutComposing(), m_lastAttachments });
        if (int(m_undo.size()) > kUndoDepth)
            m_undo.erase(m_undo.begin());
        // A new edit starts another branch, so steps undone earlier no longer follow from the
        // current text.
        m_redo.clear();
        m_lastValue = value;
        m_lastAttachments = m_options.controller->attachments();
        releaseDropped(heldBefore);
    }
    // While the input method composes, the baseline stays at the text from before the composition,
    // so the commit becomes a single undo step. Caret moves do update it, so undo also restores
    // the latest selection.
    if (!value.composingValid()) {
        m_lastValue = value;
        m_lastAttachments = m_options.controller->attachments();
    }
    sync();
}

void ChatComposer::syncDraftLease()
{
    m_lease.sync(hasDraft());
}

// Derives the widgets' state from the options and members and can be run at any time, any number
// of times. Code that changes such state calls it afterwards instead of adjusting single widgets.
void ChatComposer::sync()
{
    const bool sending = m_options.sending;
    const auto inputPhase = m_options.voiceInput ? m_options.voiceInput->phase() : VoicePhase::Idle;
    const bool dictating = inputPhase != VoicePhase::Idle;
    m_editor->setReadOnly(!m_options.enabled);
    m_editor->setEnabled(m_options.enabled);
    m_editor->setPlaceholderText(m_options.hintText);

    m_recordingRow->setVisible(inputPhase == VoicePhase::Recording);
    // Read before the visibility changes, so that the row restarts only on entering the phase and
    // not on each later pass. isHidden() is used because isVisible() is also false when merely a
    // parent is hidden.
    const bool transcribingShown = !m_transcribing->isHidden();
    m_transcribing->setVisible(inputPhase == VoicePhase::Transcribing);
    if (inputPhase == VoicePhase::Transcribing && !transcribingShown)
        m_transcribing->restart();
    // Asks sendAllowed() and not canSend(), because the text to send does not exist until the
    // transcription is done.
    m_recordSend->setEnabled(sendAllowed());

    m_emoji->setVisible(m_options.emojiEnabled);
    m_emoji->setEnabled(!sending);
    m_emoji->setLabel(m_emojiOpen ? QStringLiteral("收起表情面板") : QStringLiteral("选择表情"));
    if (m_layout == ChatComposerLayout::MobileMessage)
        m_emoji->setGlyph(m_emojiOpen ? ComposerGlyph::KeyboardHide : ComposerGlyph::Smiley);
    m_send->setSending(sending);
    m_send->setEnabled(canSend());

    if (m_layout == ChatComposerLayout::DesktopMessage) {
        m_phasePanel->setVisible(dictating);
        m_card->setVisible(!dictating);
        m_attach->setVisible(m_options.attachEnabled && bool(m_options.onAttach));
        m_attach->setEnabled(!sending);
        m_screenshot->setVisible(bool(m_options.onScreenshot));
        m_screenshot->setEnabled(!sending);
        m_mic->setVisible(hasVoiceMessage() || m_options.voiceInput);
        m_mic->setEnabled(!sending);
        m_mic->setLabel(hasVoiceMessage() ? QStringLiteral("录制语音消息") : QStringLiteral("开始语音输入"));
        // Has to follow the setVisible calls above, since it may hide the same tools again while a
        // recording leaves no room for them.
        syncDesktopToolbar();
        updateCardHeight();
    } else {
        m_pill->setVisible(dictating);
        m_mobileRow->setVisible(!dictating);
        m_mic->setVisible(hasVoiceMessage() || m_options.voiceInput);
        m_mic->setEnabled(!sending);
        if (hasVoiceMessage()) {
            m_mic->setLabel(m_voiceMode ? QStringLiteral("切换到文字输入") : QStringLiteral("按住说话"));
            m_mic->setGlyph(m_voiceMode ? ComposerGlyph::Keyboard : ComposerGlyph::Mic);
        } else {
            m_mic->setLabel(QStringLiteral("开始语音输入"));
            m_mic->setGlyph(ComposerGlyph::Mic);
        }
        m_inputBox->setVisible(!m_voiceMode);
        static_cast<MobileInputBox*>(m_inputBox)->setOpen(m_emojiOpen);
        m_holdButton->setVisible(m_voiceMode);
        m_holdButton->setHolding(m_holding, m_cancelArmed);
        // Send and attach share one place: a draft or a running send shows the send button,
        // otherwise attach appears if the host offers it. Including the sending state keeps the
        // button in place even when the draft is emptied before the send ends.
        const bool showSend = sending || hasDraft();
        m_send->setVisible(showSend);
        m_attach->setVisible(!showSend && m_options.attachEnabled && bool(m_options.onAttach));
        m_attach->setEnabled(!sending);
    }
    syncVoiceOverlay();
    syncDraftLease();
}

// Swaps the send button for the recording bar while a voice message records, then decides for all
// tools together whether they stay. It repeats the visibility conditions of sync(), so a change to
// one of them belongs in both places.
void ChatComposer::syncDesktopToolbar()
{
    const bool recording = m_options.voiceMessages && m_options.voiceMessages->phase() == VoiceMessagePhase::Recording;
    m_voiceBar->setVisible(recording);
    m_voiceBarSend->setEnabled(!m_options.sending);
    m_send->setVisible(!recording);
    // While recording the tools stay beside the bar only when there is room for both.
    const std::array<std::pair<ComposerAction*, bool>, 4> tools { {
        { m_emoji, m_options.emojiEnabled },
        { m_attach, m_options.attachEnabled && bool(m_options.onAttach) },
        { m_screenshot, bool(m_options.onScreenshot) },
        { m_mic, hasVoiceMessage() || m_options.voiceInput },
    } };
    int count = 0;
    for (const auto& [tool, shown] : tools)
        count += shown ? 1 : 0;
    // Four offered tools need 4 * 44 + 216 = 392 pixels, so at a toolbar width of 391 all of them
    // are hidden. Tools that are not offered do not count, and outside a recording the width plays
    // no part.
    const bool roomForTools = !recording || m_toolbar->width() >= count * kDesktopToolSlot + kRecordingBarMin;
    for (const auto& [tool, shown] : tools)
        tool->setVisible(shown && roomForTools);
}

double ChatComposer::shownCardHeight() const
{
    const double h = window() ? window()->height() : height();
    // U+FFFC is the object replacement character that stands for an inline image in the text; its
    // presence is one input to the height calculation.
    const bool image = m_options.controller && m_options.controller->text().contains(QChar(0xFFFC));
    return ComposerCardMetrics::cardHeight(h, m_cardHeight, image);
}

void ChatComposer::updateCardHeight()
{
    if (m_layout != ChatComposerLayout::DesktopMessage)
        return;
    m_cardFrame->setFixedHeight(int(std::lround(shownCardHeight())));
    const double h = window() ? window()->height() : height();
    // The phase panel gets the default height for the window and ignores a height the user has
    // dragged for the card.
    m_phasePanel->setFixedHeight(int(std::lround(ComposerCardMetrics::defaultHeight(h))));
}

void ChatComposer::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The room for tools beside the recording bar depends on the width, so it is worked out again
    // on each resize.
    if (m_layout == ChatComposerLayout::DesktopMessage)
        syncDesktopToolbar();
}

void ChatComposer::paintEvent(QPaintEvent*) { }

bool ChatComposer::event(QEvent* event)
{
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show) {
        // The nearest registry scope may be another one now.
        m_lease.bind(this);
        // Showing the composer again repeats this block, so the earlier connection is dropped
        // first; otherwise one registry change would run the handler several times.
        QObject::disconnect(m_scopeConnection);
        if (auto* scope = ActivityRegistryScope::scopeOf(this))
            m_scopeConnection = connect(scope, &ActivityRegistryScope::registryChanged, this, [this] {
                // The lease is given up before binding again, then synced, so an existing draft is
                // registered in the new registry without waiting for the next edit.
                m_lease.dispose();
                m_lease.bind(this);
                syncDraftLease();
            });
        syncDraftLease();
        if (window() && window() != this)
            window()->installEventFilter(this);
        updateCardHeight();
    }
    return QWidget::event(event);
}

// Serves several sources: the editor for keys, its viewport for presses, the window for resizes
// and, in the mobile layout, the whole application for presses elsewhere.
bool ChatComposer::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_editor) {
        if (event->type() == QEvent::ShortcutOverride) {
            auto* key = static_cast<QKeyEvent*>(event);
            // Accepting the override tells Qt to deliver the key as an ordinary press instead of
            // triggering a shortcut, so undo, redo and Enter reach handleKey().
            if (isUndoKey(*key) || isRedoKey(*key) || isEnterKey(key->key())) {
                event->accept();
                return true;
            }
        }
        if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)
            return handleKey(*static_cast<QKeyEvent*>(event));
        if (event->type() == QEvent::FocusIn)
            return false;
    }
    // The event is not consumed, so the same press also places the caret in the text.
    if (watched == m_editor->viewport() && event->type() == QEvent::MouseButtonPress && m_options.emojiEnabled)
        closeEmojiPanel();
    if (watched == window() && event->type() == QEvent::Resize)
        updateCardHeight();
    // The application filter also sees events of objects that are not widgets, such as the native
    // window object, so the widget check has to come before the cast.
    if (m_layout == ChatComposerLayout::MobileMessage && m_emojiOpen && event->type() == QEvent::MouseButtonPress
        && watched->isWidgetType()) {
        // A press outside the composer and its docked panel closes the panel.
        auto* widget = static_cast<QWidget*>(watched);
        // The docked panel is a child of the composer, so presses in it count as inside. Presses
        // in another window leave the panel open.
        if (widget->window() == window() && widget != this && !isAncestorOf(widget))
            closeEmojiPanel();
    }
    return QWidget::eventFilter(watched, event);
}

// Returns true when the key is used up and must not reach the editor. The order decides who wins:
// Escape for a pending recording, then the host's preview, then undo and redo, then Enter.
bool ChatComposer::handleKey(QKeyEvent& event)
{
    const bool keyDown = event.type() == QEvent::KeyPress;
    // Applies only between the request to record and its answer. Once recording has begun the flag
    // is false, and Escape goes on to the host and the editor.
    if (keyDown && !event.isAutoRepeat() && event.key() == Qt::Key_Escape
        && m_layout == ChatComposerLayout::DesktopMessage && m_voiceStarting) {
        m_voiceStarting = false;
        if (m_options.voiceMessages)
            m_options.voiceMessages->cancel();
        sync();
        return true;
    }
    // The host sees presses as well as releases, and any answer other than Ignored ends the
    // handling, so it can take over even Enter and undo.
    if (m_options.onDesktopPreviewKey && m_options.onDesktopPreviewKey(event) != ComposerKeyResult::Ignored)
        return true;
    // Consumed even when there is nothing to undo, so the editor's own undo, which knows nothing
    // of the stored attachments, does not run.
    if (keyDown && isUndoKey(event)) {
        undo();
        return true;
    }
    if (keyDown && isRedoKey(event)) {
        redo();
        return true;
    }
    // Without submitOnEnter the key goes on to the editor, which handles it as normal text input.
    if (!m_options.submitOnEnter || !isEnterKey(event.key()))
        return false;
    if (!keyDown)
        return false;
    // Holding Enter sends once; the repeats neither send nor break the line.
    if (event.isAutoRepeat())
        return true;
    // Comes after the repeat check, so holding Shift+Enter inserts one line break and not a
    // series.
    if (event.modifiers() & Qt::ShiftModifier) {
        insertNewline();
        return true;
    }
    if (m_options.controller) {
        const auto& value = m_options.controller->value();
        // The input method owns Enter while it composes: no send, and no line break either.
        if (value.composingValid() && value.composingEnd > value.composingStart)
            return true;
    }
    if (canSend() && m_options.onSend)
        m_options.onSend();
    // Enter is used up even when nothing could be sent, so pressing it on an empty draft adds no
    // line break.
    return true;
}

void ChatComposer::insertNewline()
{
    if (!m_options.controller || !m_options.enabled)
        return;
    // Goes through the controller, so the break replaces the selection and is treated like any
    // other edit of its value.
    m_options.controller->setValue(replaceSelection(m_options.controller->value(), QStringLiteral("\n")));
    sync();
}

// Both callers have checked that there is a controller, so it is dereferenced directly.
void ChatComposer::applyHistory(const HistoryStep& step)
{
    // The images come back with their text: the host's realignment then finds nothing to drop.
    m_applyingHistory = true;
    m_options.controller->restoreDraft(step.value, step.attachments);
    m_applyingHistory = false;
    // Makes the restored state the new baseline, so the next edit records a step that leads back
    // to it.
    m_lastValue = m_options.controller->value();
    m_lastAttachments = m_options.controller->attachments();
    sync();
}

void ChatComposer::undo()
{
    if (!m_options.controller || m_undo.empty() || !m_options.enabled)
        return;
    // Copied before pop_back() destroys the stored step, since applyHistory() takes a reference.
    // With undo holding \"\" and \"a\" and the text \"ab\", one undo moves \"ab\" to redo and
    // restores \"a\".
    auto previous = m_undo.back();
    m_undo.pop_back();
    m_redo.push_back({ m_options.controller->value().withoutComposing(), m_options.controller->attachments() });
    applyHistory(previous);
}

void ChatComposer::redo()
{
    if (!m_options.controller || m_redo.empty() || !m_options.enabled)
        return;
    auto next = m_redo.back();
    m_redo.pop_back();
    // No trimming is needed here: undo and redo move single steps between the stacks, so their
    // total stays within the depth that onControllerChanged() enforced.
    m_undo.push_back({ m_options.controller->value().withoutComposing(), m_options.controller->attachments() });
    applyHistory(next);
}

// Collects each attachment that the text, the baseline or a history step can still bring back. The
// same one usually appears several times, and releaseDropped() copes with the repeats.
QList<InlineAttachment> ChatComposer::heldAttachments() const
{
    QList<InlineAttachment> held = m_lastAttachments;
    if (m_options.controller)
        held += m_options.controller->attachments();
    for (const auto* steps : { &m_undo, &m_redo })
        for (const HistoryStep& step : *steps)
            held += step.attachments;
    return held;
}

// Callers pass what was held before their change, and this compares it with what is held now.
// Before A, A, B and now B reports A once. Images still reachable by undo or redo are not
// reported.
void ChatComposer::releaseDropped(const QList<InlineAttachment>& heldBefore)
{
    if (!m_options.onAttachmentsReleased)
        return;
    const QList<InlineAttachment> held = heldAttachments();
    QList<InlineAttachment> released;
    for (const InlineAttachment& a : heldBefore) {
        const auto same = [&](const InlineAttachment& b) { return a.sameAs(b); };
        if (std::none_of(held.begin(), held.end(), same) && std::none_of(released.begin(), released.end(), same))
            released.append(a);
    }
    if (!released.isEmpty())
        m_options.onAttachmentsReleased(released);
}

// Tells whether an undo or redo could still need the file at this path. The current text's own
// attachments are not searched, so a false answer does not mean that the text is without it.
bool ChatComposer::historyHolds(const QString& path) const
{
    const auto holds = [&](const QList<InlineAttachment>& list) {
        return std::any_of(list.begin(), list.end(), [&](const InlineAttachment& a) { return a.file.path == path; });
    };
    // A change not yet recorded: its step will hold what the text had before it.
    if (m_options.controller && m_options.controller->text() != m_lastValue.text && holds(m_lastAttachments))
        return true;
    for (const auto* steps : { &m_undo, &m_redo })
        for (const HistoryStep& step : *steps)
            if (holds(step.attachments))
                return true;
    return false;
}

// Drops the steps without reporting released attachments, unlike clearHistory(), so images held
// only by the history vanish from it silently. The baseline moves to the current content, which
// keeps the next edit from recording an outdated state.
void ChatComposer::forgetHistory()
{
    m_undo.clear();
    m_redo.clear();
    if (m_options.controller) {
        m_lastValue = m_options.controller->value();
        m_lastAttachments = m_options.controller->attachments();
    }
}

// Leaves m_lastValue alone; setOptions(), which calls this on a change of controller, sets it
// right afterwards.
void ChatComposer::clearHistory()
{
    const QList<InlineAttachment> heldBefore = heldAttachments();
    m_undo.clear();
    m_redo.clear();
    m_lastAttachments = m_options.controller ? m_options.controller->attachments() : QList<InlineAttachment> {};
    releaseDropped(heldBefore);
}

// ---- Emoji panel ----

void ChatComposer::toggleEmojiPanel()
{
    if (m_emojiOpen) {
        closeEmojiPanel();
        return;
    }
    if (m_layout == ChatComposerLayout::MobileMessage) {
        // The soft keyboard goes away.
        if (auto* focused = QApplication::focusWidget(); focused && (focused == this || isAncestorOf(focused)))
            focused->clearFocus();
    }
    // Comes before the panel copies the list, so the first opening already shows the stored
    // emojis.
    ensureRecentsLoaded();
    m_emojiOpen = true;
    // The panel works on a snapshot. Picks made while it stays open change m_recentEmojis only, so
    // the entries do not move under the user's finger.
    m_panelRecents = m_recentEmojis;
    if (m_options.onEmojiPanelChanged)
        m_options.onEmojiPanelChanged(true);
    if (m_layout == ChatComposerLayout::DesktopMessage)
        showFloatingPanel();
    else {
        EmojiPanelInputs panel;
        panel.recents = m_panelRecents;
        panel.onSelected = [this](const QString& item) { onEmojiSelected(item); };
        panel.height = 240;
        panel.emojiSize = 25;
        panel.floating = false;
        // Only the docked panel gets a backspace, since opening it has just taken the focus, and
        // with it the soft keyboard, away from the field.
        panel.onBackspace = [this] { onEmojiBackspace(); };
        panel.stickerActions = wrappedStickerActions();
        m_panel = new EmojiPanel(std::move(panel), this);
        m_column->addWidget(m_panel);
        m_panel->show();
    }
    sync();
}

// Returns at once when nothing is open, so press handlers and setOptions() can call it without
// checking first.
void ChatComposer::closeEmojiPanel()
{
    if (!m_emojiOpen)
        return;
    if (m_layout == ChatComposerLayout::DesktopMessage)
        hideFloatingPanel();
    else if (m_panel) {
        m_panel->hide();
        m_panel->deleteLater();
        m_panel = nullptr;
    }
    // Cleared before the host is told, so a nested close from its callback returns early instead
    // of repeating the work.
    m_emojiOpen = false;
    if (m_options.onEmojiPanelChanged)
        m_options.onEmojiPanelChanged(false);
    sync();
}

void ChatComposer::showFloatingPanel()
{
    QWidget* top = window();
    if (!top || top == this)
        return;
    // The panel sits in a layer over the whole window, so it can extend beyond the composer and a
    // press anywhere beside it closes it.
    auto* barrier = new ComposerBarrier(top, [this] { closeEmojiPanel(); });
    EmojiPanelInputs panel;
    panel.recents = m_panelRecents;
    panel.onSelected = [this](const QString& item) { onEmojiSelected(item); };
    panel.height = 440;
    panel.stickerActions = wrappedStickerActions();
    panel.width = panel.stickerActions ? 540 : 460;
    panel.emojiSize = 25;
    panel.floating = true;
    m_panel = new EmojiPanel(std::move(panel), barrier);
    // Bottom-left corner 8 left of and 12 above the emoji button's top-left corner.
    const QPoint anchor = m_emoji->mapTo(top, QPoint(0, 0));
    const QSize size = m_panel->size();
    int x = anchor.x() - 8;
    int y = anchor.y() - 12 - size.height();
    // With the button at (20, 700) and a panel of 460 by 440, the corner lands at (12, 248). The
    // inner max keeps the upper bound from going negative in a window narrower than the panel,
    // where std::clamp would be undefined; x is then 0.
    x = std::clamp(x, 0, std::max(0, top->width() - size.width()));
    y = std::max(0, y);
    m_panel->move(x, y);
    m_emojiOverlay = barrier;
    barrier->show();
    barrier->raise();
}

void ChatComposer::hideFloatingPanel()
{
    if (m_emojiOverlay) {
        m_emojiOverlay->hide();
        // Deferred, because the call can come from the barrier's own press handler or from a
        // callback of the panel inside it, and deleting at once would destroy an object that is
        // still running.
        m_emojiOverlay->deleteLater();
    }
    m_emojiOverlay = nullptr;
    // The panel is a child of the barrier and is deleted with it, so only the pointer is cleared.
    m_panel = nullptr;
}

void ChatComposer::ensureRecentsLoaded()
{
    if (m_recentsRequested)
        return;
    // Set before loading, so the store is read once per composer even if it turns out to be empty.
    m_recentsRequested = true;
    if (!m_emojiStore)
        m_emojiStore = std::make_unique<EmojiRecentsStore>(QStringLiteral("emoji_recents.json"));
    auto loaded = m_emojiStore->load();
    if (!loaded.isEmpty()) {
        m_recentEmojis = loaded;
        if (m_emojiOpen)
            m_panelRecents = loaded;
    }
}

void ChatComposer::onEmojiSelected(const QString& item)
{
    if (m_options.controller)
        insertEmojiIntoController(*m_options.controller, item);
    m_recentEmojis = pushRecentEmoji(m_recentEmojis, item);
    if (!m_emojiStore)
        m_emojiStore = std::make_unique<EmojiRecentsStore>(QStringLiteral("emoji_recents.json"));
    // Writes the whole list, which keeps earlier entries only because opening the panel has loaded
    // them first.
    m_emojiStore->save(m_recentEmojis);
    // The floating panel closes after one pick, while the docked one stays open for more.
    if (m_layout == ChatComposerLayout::DesktopMessage)
        closeEmojiPanel();
    else
        sync();
}

void ChatComposer::onEmojiBackspace()
{
    if (m_options.controller && deleteBackwardInController(*m_options.controller))
        sync();
}

void ChatComposer::onStickerSelected(const StickerSelection& selection)
{
    if (m_options.stickerActions && m_options.stickerActions->onSelect)
        m_options.stickerActions->onSelect(selection);
    if (m_layout == ChatComposerLayout::DesktopMessage)
        closeEmojiPanel();
}

std::optional<StickerPanelActions> ChatComposer::wrappedStickerActions()
{
    if (!m_options.stickerActions)
        return std::nullopt;
    auto actions = *m_options.stickerActions;
    // Only the selection handler of the copy is replaced, so that a pick can also close the
    // desktop panel. The host's own handler is looked up in the current options when the pick
    // happens.
    actions.onSelect = [this](const StickerSelection& selection) { onStickerSelected(selection); };
    return actions;
}

// ---- Voice messages ----

void ChatComposer::startVoiceMessage()
{
    if (!hasVoiceMessage() || m_voiceStarting || m_options.sending || !m_options.enabled)
        return;
    if (m_layout == ChatComposerLayout::DesktopMessage)
        m_editor->setFocus(Qt::OtherFocusReason);
    // Blocks a second start while this one is awaited, and lets onPhase() tell a pending hold from
    // a finished one.
    m_voiceStarting = true;
    sync();
    QPointer<ChatComposer> self(this);
    QPointer<ComposerVoiceMessages> controller(m_options.voiceMessages);
    // The pointers are passed as parameters because these are copied into the coroutine's frame.
    // Captures would live in the temporary lambda, which is gone by the time the await resumes.
    spawn([](QPointer<ChatComposer> self, QPointer<ComposerVoiceMessages> controller) -> Task<> {
        const bool began = co_await controller->start();
        // With another controller in place, setOptions() has already reset the voice state, so a
        // late answer must not touch what now belongs to the new one.
        if (!self || !controller || self->m_options.voiceMessages != controller.data())
            co_return;
        self->m_voiceStarting = false;
        // A refused start ends the gesture even if the finger is still down, so the overlay does
        // not stay up without a recording.
        if (!began) {
            self->hideVoiceOverlay();
            self->clearHold();
        }
        self->sync();
    }(self, controller));
}

void ChatComposer::stopVoiceMessageAndDeliver(ComposerVoiceMessages* controller)
{
    if (!controller)
        return;
    QPointer<ChatComposer> self(this);
    QPointer<ComposerVoiceMessages> guarded(controller);
    spawn([](QPointer<ChatComposer> self, QPointer<ComposerVoiceMessages> controller) -> Task<> {
        auto recording = co_await controller->stop();
        // The recording is delivered only if the same controller is still in use; an empty result,
        // meaning nothing to send, is dropped without a message.
        if (!self || !controller || self->m_options.voiceMessages != controller.data() || !recording)
            co_return;
        if (self->m_options.onVoiceMessageRecorded)
            self->m_options.onVoiceMessageRecorded(*recording);
    }(self, guarded));
}

// Refused while a recording or a send runs, because the switch would hide the hold button or the
// input in the middle of it.
void ChatComposer::toggleVoiceMode()
{
    if (!hasVoiceMessage() || m_options.sending
        || m_options.voiceMessages->phase() == VoiceMessagePhase::Recording)
        return;
    closeEmojiPanel();
    // The flag still has its old value here, so the focus is dropped only on the way into voice
    // mode, where no soft keyboard is wanted.
    if (!m_voiceMode)
        if (auto* focused = QApplication::focusWidget(); focused && (focused == this || isAncestorOf(focused)))
            focused->clearFocus();
    m_voiceMode = !m_voiceMode;
    sync();
}

// The first pointer owns the gesture until clearHold(); further fingers are ignored here, and the
// later handlers compare against the stored pointer.
void ChatComposer::holdDown(int pointer, qreal y)
{
    if (m_holdPointer || m_options.sending || !hasVoiceMessage()
        || m_options.voiceMessages->phase() == VoiceMessagePhase::Recording)
        return;
    m_holdPointer = pointer;
    m_holdStartY = y;
    m_holding = true;
    m_cancelArmed = false;
    showVoiceOverlay();
    sync();
    // Comes last, so a phase change during the start already finds the hold and its overlay in
    // place.
    startVoiceMessage();
}

void ChatComposer::holdMove(int pointer, qreal y)
{
    if (!m_holdPointer || *m_holdPointer != pointer || !m_holdStartY)
        return;
    // Upward movement lowers y, so the difference grows as the finger rises. Sliding back down
    // below the distance disarms the cancel again.
    const bool armed = *m_holdStartY - y >= kHoldCancelDistance;
    if (armed != m_cancelArmed) {
        m_cancelArmed = armed;
        sync();
    }
}

void ChatComposer::holdUp(int pointer)
{
    if (!m_holdPointer || *m_holdPointer != pointer)
        return;
    finishHold(m_cancelArmed);
}

void ChatComposer::holdCancel(int pointer)
{
    // A cancel with kAnyPointer ends the hold whichever pointer owns it; with a specific pointer
    // it must be the owner.
    if (!m_holdPointer || (*m_holdPointer != pointer && pointer != ComposerHoldButton::kAnyPointer))
        return;
    finishHold(true);
}

// Clears the gesture before touching the controller, so phase changes caused by cancel or stop
// meet a composer that is no longer holding. The cancel flag arrives by value, because clearHold()
// resets the member it came from.
void ChatComposer::finishHold(bool cancel)
{
    hideVoiceOverlay();
    clearHold();
    sync();
    auto* controller = m_options.voiceMessages;
    if (!controller)
        return;
    // Letting go before the recording has begun cancels the pending start, so a quick tap sends
    // nothing.
    if (cancel || controller->phase() != VoiceMessagePhase::Recording) {
        controller->cancel();
        return;
    }
    stopVoiceMessageAndDeliver(controller);
}

void ChatComposer::clearHold()
{
    m_holding = false;
    m_cancelArmed = false;
    m_holdPointer.reset();
    m_holdStartY.reset();
}

// Serves both voice controllers, so a dictation change also lands here. The inner test keeps that,
// or an idle report before the recording begins, from ending a hold that is still waiting.
void ChatComposer::onPhase()
{
    if (!m_options.voiceMessages || m_options.voiceMessages->phase() != VoiceMessagePhase::Recording) {
        // Started gestures end with the recording; a pending start keeps its overlay.
        if (!(m_voiceStarting && m_holding)) {
            hideVoiceOverlay();
            clearHold();
        }
    }
    sync();
}

void ChatComposer::showVoiceOverlay()
{
    QWidget* top = window();
    if (m_voiceOverlay || !top || top == this)
        return;
    auto* overlay = new QWidget(top);
    overlay->setObjectName(QStringLiteral("mobile-voice-recording-overlay"));
    // The finger is still down while the plate appears, so the overlay lets pointer events through
    // to the widgets beneath it.
    overlay->setAttribute(Qt::WA_TransparentForMouseEvents);
    overlay->setGeometry(top->rect());
    auto* centre = new QVBoxLayout(overlay);
    auto* plate = new VoiceOverlayPlate(overlay);
    auto* column = new QVBoxLayout(plate);
    column->setContentsMargins(12, 16, 12, 14);
    column->setSpacing(8);
    m_overlayWave = new ComposerWaveform(theme().colors.white, plate);
    column->addWidget(m_overlayWave);
    m_overlayElapsed = new VoiceMessageElapsed(theme().colors.white, plate);
    column->addWidget(m_overlayElapsed);
    m_overlayHint = new QLabel(plate);
    m_overlayHint->setAlignment(Qt::AlignCenter);
    m_overlayHint->setFont(theme().font(12));
    QPalette palette = m_overlayHint->palette();
    palette.setColor(QPalette::WindowText, theme().colors.white);
    m_overlayHint->setPalette(palette);
    column->addWidget(m_overlayHint);
    centre->addWidget(plate, 0, Qt::AlignCenter);
    m_voiceOverlay = overlay;
    // Needs m_voiceOverlay to be set, since it returns early without one, and comes before show()
    // so the hint and colours are right from the first frame.
    syncVoiceOverlay();
    overlay->show();
    overlay->raise();
}

void ChatComposer::syncVoiceOverlay()
{
    if (!m_voiceOverlay)
        return;
    m_overlayWave->setColor(m_cancelArmed ? theme().composer.cancelRed : theme().colors.white);
    m_overlayHint->setText(m_cancelArmed ? QStringLiteral("松开取消") : QStringLiteral("上滑取消，松开发送"));
    m_voiceOverlay->setAccessibleName(m_cancelArmed ? QStringLiteral("松开取消录音") : QStringLiteral("松开发送录音"));
    // The start time is passed on each sync and is empty when there is no controller.
    m_overlayElapsed->setStart(m_options.voiceMessages ? m_options.voiceMessages->startedAtMicros() : std::nullopt);
}

// The waveform, the timer and the hint are children of the overlay, so their pointers are cleared
// with it; syncVoiceOverlay() checks only the overlay before using them.
void ChatComposer::hideVoiceOverlay()
{
    if (!m_voiceOverlay)
        return;
    m_voiceOverlay->hide();
    m_voiceOverlay->deleteLater();
    m_voiceOverlay = nullptr;
    m_overlayWave = nullptr;
    m_overlayElapsed = nullptr;
    m_overlayHint = nullptr;
}

// ---- Dictation ----

void ChatComposer::recordStop(bool thenSend)
{
    auto* input = m_options.voiceInput;
    if (!input)
        return;
    QPointer<ChatComposer> self(this);
    QPointer<ComposerVoiceInput> guarded(input);
    spawn([](QPointer<ChatComposer> self, QPointer<ComposerVoiceInput> input, bool thenSend) -> Task<> {
        auto text = co_await input->stopAndTranscribe();
        // A failed or empty transcription changes nothing and sends nothing, even when sending was
        // asked for.
        if (!self || !text || text->isEmpty())
            co_return;
        self->appendToInput(*text);
        // Checked again after the wait, because a send may have started or sending may have been
        // disabled during the transcription.
        if (thenSend && self->sendAllowed() && self->m_options.onSend)
            self->m_options.onSend();
    }(self, guarded, thenSend));
}

// Adds at the end wherever the caret was, and leaves the caret behind the new text: \"你好\" plus
// \"世界\" gives a selection of 4 to 4.
void ChatComposer::appendToInput(const QString& text)
{
    if (!m_options.controller)
        return;
    TextEditingValue value;
    value.text = m_options.controller->text() + text;
    value.selectionBase = value.selectionExtent = int(value.text.size());
    m_options.controller->setValue(std::move(value));
    sync();
}

} // namespace pelican
