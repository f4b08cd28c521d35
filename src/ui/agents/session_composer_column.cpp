/*
 * Assembles the reply area of a session page and keeps it in step with the page's controller.
 * Control runs through sync(), which reads the controller and pushes its state into the action
 * card, the queued texts, the attachment bar, the notes and the composer; it runs once at
 * construction, on the controller's changed signal and after local attachment changes. Text flows
 * both ways between the input and the controller, with a flag that stops the echo. Dictation and
 * attachment picking finish later, so their handlers check again that the session can still be
 * controlled before they touch the draft.
 */
#include "ui/agents/session_composer_column.h"

#include "core/spawn.h"
#include "media/voice/voice_recorder.h"
#include "state/agents/session_detail_controller.h"
#include "state/voice/composer_voice.h"
#include "state/voice/voice_input_controller.h"
#include "ui/agents/agent_attachment_sheet.h"
#include "ui/agents/session_action_cards.h"
#include "ui/agents/session_status_views.h"
#include "ui/composer/chat_composer.h"
#include "ui/composer/composer_dock.h"
#include "ui/kit/controls/glass_panel.h"
#include "ui/kit/controls/styled_button.h"
#include "ui/kit/overlays/snack_bar_host.h"
#include "ui/kit/style/theme.h"
#include "ui/platform/qt_im_picker_platform.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

// Builds a key from the content of the questions, so a new snapshot with the same questions keeps
// the same card. One single-select question with header A, text B and options x and y gives
// "q:A|B|x;y|false".
QString questionCardKey(const std::vector<QuestionDTO>& questions)
{
    QStringList parts;
    for (const auto& q : questions)
        parts.append(q.header + u'|' + q.question + u'|' + q.options.join(u';') + u'|'
            + (q.multiSelect ? u"true"_s : u"false"_s));
    return u"q:"_s + parts.join(u"##"_s);
}

QLabel* columnNote(const QString& text, QColor color, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setFont(theme().font(12));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

} // namespace

// `page` may be null: the widgets are still built, but nothing is connected and sync() returns at
// once.
SessionComposerColumn::SessionComposerColumn(
    SessionDetailController* page, SessionControlsEnvironment environment, QWidget* parent)
    : QWidget(parent)
    , m_page(page)
    , m_env(std::move(environment))
    , m_commands(page)
    , m_input({}, {})
{
    setObjectName(u"session-composer-column"_s);
    if (!m_env.pickers)
        m_env.pickers = std::make_shared<QtImPickerPlatform>(this);
    const auto& t = theme().session;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto* cardHost = new QWidget(this);
    m_cardBox = new QVBoxLayout(cardHost);
    m_cardBox->setContentsMargins(14, 0, 14, 0);
    column->addWidget(cardHost);
    m_queued = new SessionQueuedBar(this);
    column->addWidget(m_queued);

    auto* body = new QWidget;
    auto* bodyBox = new QVBoxLayout(body);
    bodyBox->setContentsMargins(0, 0, 0, 0);
    bodyBox->setSpacing(6);
    auto* barHost = new QWidget(body);
    m_barBox = new QVBoxLayout(barHost);
    m_barBox->setContentsMargins(8, 4, 8, 0);
    bodyBox->addWidget(barHost);
    m_unknown = new QWidget(body);
    auto* unknownBox = new QVBoxLayout(m_unknown);
    unknownBox->setContentsMargins(12, 2, 12, 0);
    unknownBox->addWidget(columnNote(u"发送结果未确认，草稿已保留，请先查看目标会话"_s, t.secondary, m_unknown));
    auto* allow = new QPushButton(u"已检查目标会话，允许重新发送"_s, m_unknown);
    allow->setObjectName(u"agent-allow-retry"_s);
    allow->setFlat(true);
    allow->setCursor(Qt::PointingHandCursor);
    allow->setStyleSheet(u"color:%1;text-align:left;border:none;padding:4px 0;"_s.arg(t.accent.name()));
    // While the outcome is unknown sync() keeps sending disabled; this asks the controller to drop
    // that state and does not send anything itself.
    connect(allow, &QPushButton::clicked, this, [this] {
        if (m_page)
            m_page->clearOutcomeUnknown();
    });
    unknownBox->addWidget(allow);
    bodyBox->addWidget(m_unknown);
    m_sourceError = columnNote({}, t.failure, body);
    m_sourceError->setObjectName(u"agent-attachment-source-error"_s);
    m_sourceError->setContentsMargins(12, 0, 12, 0);
    bodyBox->addWidget(m_sourceError);

    ChatComposerInputs options;
    options.controller = &m_input;
    options.layout = ChatComposerLayout::MobileMessage;
    m_composer = new ChatComposer(options, body);
    bodyBox->addWidget(m_composer);
    m_dock = mobileComposerDock(body, false, u"session-composer-panel"_s, composerBottomInset(this), this);
    column->addWidget(m_dock);

    if (page) {
        // The draft is loaded before the connection below exists, so this first setText() is not
        // written back to the controller.
        m_input.setText(page->inputText());
        connect(&m_input, &InlineImageController::changed, this, [this] {
            if (!m_applyingText && m_page)
                m_page->setInputText(m_input.text());
        });
        connect(page, &SessionDetailController::inputReplaced, this, [this](const QString& text) {
            // Marks the change as coming from the controller. Without the flag the handler above
            // would send the same text straight back through setInputText().
            m_applyingText = true;
            m_input.setText(text);
            m_applyingText = false;
        });
        connect(page, &SessionDetailController::changed, this, &SessionComposerColumn::sync);
    }
    sync();
}

// Child widgets would otherwise be deleted by the QWidget destructor, after the members are gone,
// and the composer holds pointers to m_input and m_voiceView. A null m_composer also makes a late
// sync() return early.
SessionComposerColumn::~SessionComposerColumn()
{
    // The composer reads the dictation view: it goes first.
    delete m_dock;
    m_dock = nullptr;
    m_composer = nullptr;
    if (m_voice)
        m_voice->dispose();
}

// Can be called at any time and as often as needed: the card and the attachment bar compare with
// what they last showed and are rebuilt on a difference.
void SessionComposerColumn::sync()
{
    SessionDetailController* page = m_page;
    if (!page || page->isDisposed() || !m_composer)
        return;
    // Dictation is set up once the session can be controlled. When control is lost it is cancelled
    // but kept, so the view handed to the composer stays valid. This comes before the options are
    // filled in, because they take m_voiceView.
    const bool controllable = page->canControlComposer();
    if (controllable)
        initVoice();
    else if (m_voice)
        m_voice->cancel();
    syncActionCard();
    m_queued->setTexts(page->queuedTexts());
    syncAttachments();
    m_unknown->setVisible(page->outcomeUnknown());
    const auto& drafted = page->attachments().items();
    const auto sourceError = agentAttachmentSourceError(page->inputs().session.source, drafted);
    m_sourceError->setVisible(sourceError.has_value());
    m_sourceError->setText(sourceError.value_or(QString()));

    // Starts from the composer's present options, which keeps the controller and layout chosen in
    // the constructor.
    ChatComposerInputs options = m_composer->options();
    options.hintText = u"回复…"_s;
    options.sending = page->sending();
    options.onSend = [this] {
        if (m_page)
            m_page->sendReply();
    };
    options.enabled = page->composerIsCurrent();
    // Stricter than `enabled`, which follows composerIsCurrent() alone: an unconfirmed outcome, a
    // running pick or attachments that do not suit the source block sending without changing
    // `enabled`.
    options.sendEnabled = controllable && !page->outcomeUnknown() && !page->pickingAttachments() && !sourceError;
    options.submitOnEnter = false;
    options.attachEnabled = page->attachEnabled() && controllable;
    // An empty function stands for no attach action while a send or a pick is running.
    options.onAttach = page->sending() || page->pickingAttachments()
        ? std::function<void()>()
        : std::function<void()>([this] { pickAttachments(); });
    options.voiceInput = m_voiceView.get();
    options.emojiEnabled = false;
    options.hasAttachments = page->attachments().isNotEmpty();
    m_composer->setOptions(std::move(options));
}

// Reduces the wanted card to a string key and replaces the card when the key changes. Keeping it
// otherwise matters, since the cards hold their own progress, such as decided approvals or wizard
// steps. Pending approvals win over the plan and question states, and an empty key means no card.
void SessionComposerColumn::syncActionCard()
{
    SessionDetailController* page = m_page;
    const SessionSnapshot session = page->liveSession();
    QString key;
    std::vector<QuestionDTO> questions;
    if (page->canControlComposer()) {
        if (!session.pending.empty()) {
            QStringList ids;
            for (const auto& p : session.pending)
                ids.append(p.id);
            // Pending ids a and b give "appr:a,b"; once a is gone the key is "appr:b", and a fresh
            // card is built for the rest.
            key = u"appr:"_s + ids.join(u',');
        } else if (session.state == u"plan"_s) {
            key = u"plan"_s;
        } else if (session.state == u"question"_s && session.questionInput) {
            questions = QuestionInputPayload::fromJson(*session.questionInput).questions;
            // A payload without questions leaves the key empty, so no empty card appears.
            if (!questions.empty())
                key = questionCardKey(questions);
        }
    }
    if (key == m_cardKey)
        return;
    m_cardKey = key;
    if (m_card) {
        // hide() takes the old card off the screen now, while the deletion waits for the event
        // loop in case code of the card is still running.
        m_card->hide();
        m_card->deleteLater();
        m_card = nullptr;
    }
    if (key.isEmpty())
        return;
    SessionCommandSender send = [this](QString kind, Json payload) { return m_commands.send(std::move(kind), std::move(payload)); };
    if (key.startsWith(u"appr:"_s))
        m_card = new ApprovalSection(session.pending, send);
    else
        m_card = new ChoiceCard(key == u"plan"_s, std::move(questions), send);
    m_card->setProperty("cardKey", key);
    m_cardBox->addWidget(m_card);
}

void SessionComposerColumn::syncAttachments()
{
    SessionDetailController* page = m_page;
    const auto& items = page->attachments().items();
    const bool removable = !page->sending();
    // Whether items can be removed is part of the comparison, because the start or end of a send
    // must add or drop the remove action even when the items are the same.
    if (m_bar && items == m_barItems && removable == m_barRemovable)
        return;
    if (m_bar) {
        m_bar->hide();
        // The remove action below ends in sync(), so this can run inside a callback of the very
        // bar being replaced; deleting it directly would destroy it under its own code.
        m_bar->deleteLater();
        m_bar = nullptr;
    }
    m_barItems = items;
    m_barRemovable = removable;
    if (items.isEmpty())
        return;
    AgentAttachmentBar::RemoveAction remove;
    if (removable)
        remove = [this](int position) {
            // Checked again at click time, as a send may have started since the bar was built. The
            // position refers to the list the bar was built from.
            if (!m_page || m_page->sending())
                return;
            m_page->attachments().removeAt(position);
            sync();
        };
    m_bar = new AgentAttachmentBar(items, std::move(remove));
    m_barBox->addWidget(m_bar);
}

// Called on each sync() of a controllable session but creates the controller once. If none could
// be made, m_voice stays null and the next sync() tries again. The caller must have checked
// m_page.
void SessionComposerColumn::initVoice()
{
    SessionDetailController* page = m_page;
    if (m_voice || !page->canControlComposer())
        return;
    VoiceInputController::Inputs options;
    options.onText = [this](const QString& text) { onVoiceText(text); };
    options.onNotice = [this](const QString& text) { onVoiceNotice(text); };
    options.recordingsDir = m_env.recordingsDir;
    const auto recorder = [this]() -> std::unique_ptr<VoiceRecorder> {
        return m_env.recorder ? m_env.recorder() : makePluginVoiceRecorder();
    };
    m_voice = VoiceInputController::forHubSpeech(page->hubConfig(), recorder, m_env.http, std::move(options));
    if (!m_voice)
        return;
    // The view gets a raw pointer, so m_voice keeps the ownership.
    m_voiceView = std::make_unique<VoiceInputControllerVoice>(m_voice.get());
}

// Appends dictated text at the end of the draft, wherever the cursor was, and puts the cursor
// behind it: "ab" plus "cd" gives "abcd" with the cursor at 4. Text that arrives after control was
// lost is dropped.
void SessionComposerColumn::onVoiceText(const QString& text)
{
    if (!m_page || !m_page->canControlComposer())
        return;
    TextEditingValue value;
    value.text = m_input.text() + text;
    value.selectionBase = value.selectionExtent = int(value.text.size());
    m_input.setValue(std::move(value));
}

void SessionComposerColumn::onVoiceNotice(const QString& text)
{
    if (!m_page || !m_page->canControlComposer())
        return;
    SnackBarSpec spec;
    spec.text = text;
    (void)SnackBarHost::show(this, std::move(spec));
}

// Repeats the conditions under which sync() offers the action, since the state may have changed by
// the time of the click. The picking flag also keeps a second sheet from opening over the first.
void SessionComposerColumn::pickAttachments()
{
    SessionDetailController* page = m_page;
    if (!page || !page->canControlComposer() || page->sending() || page->pickingAttachments())
        return;
    spawn(runPick());
}

// Needs a non-null m_page on entry. The column and the controller can both go away while the sheet
// is open, hence the two QPointers, which are tested before `this` is used again.
Task<> SessionComposerColumn::runPick()
{
    QPointer<SessionComposerColumn> self(this);
    QPointer<SessionDetailController> page = m_page;
    // Remembers which composer the pick belongs to. If the generation was 4 on opening and is 5 on
    // return, the picked files are discarded and a failure is not reported.
    const quint64 generation = page->composerGeneration();
    page->setPickingAttachments(true);
    sync();
    std::optional<AgentAttachmentPickResult> picked;
    bool failed = false;
    try {
        auto showing = showAgentAttachmentSheet(this, page->inputs().session.source,
            page->attachments().totalBytes(), ImFilePickers(m_env.pickers), m_env.camera);
        picked = co_await std::move(showing);
    } catch (...) {
        // Only noted here, so that a failed pick also reaches the code below that ends the picking
        // state.
        failed = true;
    }
    if (!self || !page || page->isDisposed())
        co_return;
    const bool current = page->canControlComposer() && page->composerGeneration() == generation;
    if (failed && current) {
        SnackBarSpec spec;
        spec.text = u"无法选取附件，请重试"_s;
        (void)SnackBarHost::show(this, std::move(spec));
    } else if (picked && current) {
        // Both steps can have something to say, the sheet about the pick and the draft about what
        // it accepted; the notices are joined into one snack bar.
        const AgentAttachmentPickResult added = page->attachments().add(picked->attachments);
        QStringList notices;
        if (const auto n = picked->notice())
            notices.append(*n);
        if (const auto n = added.notice())
            notices.append(*n);
        if (!notices.join(u"；"_s).isEmpty()) {
            SnackBarSpec spec;
            spec.text = notices.join(u"；"_s);
            (void)SnackBarHost::show(this, std::move(spec));
        }
    }
    // Also reached after a failure, a cancelled sheet or a changed generation; otherwise attaching
    // and sending would stay blocked by the picking flag.
    page->setPickingAttachments(false);
    sync();
}

} // namespace pelican
