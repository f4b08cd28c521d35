/*
 * Runs the assistant area of the desktop shell: it builds the sidebar, the conversation pane, the
 * analysis and reports panes and the preview column inside slots the shell provides, and keeps
 * them in step with one session object. The session lives as long as the panel, while the views
 * are built on attachShell() and deleted when the shell changes. State flows one way: a change of
 * the session or of the shell's frame ends in refresh(), which writes the present state into the
 * existing widgets, and user actions go back to the session, controller or frame. Around that, the
 * panel remembers scroll offsets per conversation, moves its single composer between the empty and
 * the running conversation, and takes dropped files.
 */
#include "ui/desktop/desktop_assistant_panel.h"

#include "core/spawn.h"
#include "media/file_cache/im_file_actions.h"
#include "protocol/report/report_ref_v1.h"
#include "state/artifact/artifact_preview_controller.h"
#include "state/assistant/assistant_controller.h"
#include "state/assistant/assistant_doc_download_controller.h"
#include "state/assistant/assistant_spreadsheet_preview_controller.h"
#include "state/report/report_canvas_controller.h"
#include "state/shell/desktop_shell_frame.h"
#include "ui/artifact/artifact_file_card.h"
#include "ui/artifact/assistant_doc_file_card.h"
#include "ui/artifact/desktop_artifact_preview_pane.h"
#include "ui/artifact/desktop_spreadsheet_preview_pane.h"
#include "ui/assistant/assistant_conversation_view.h"
#include "ui/assistant/assistant_hero_picture.h"
#include "ui/assistant/assistant_report_cards.h"
#include "ui/assistant/assistant_suggestions.h"
#include "ui/assistant/assistant_view_rules.h"
#include "ui/desktop/desktop_assistant_composer.h"
#include "ui/desktop/desktop_assistant_sidebar.h"
#include "ui/image/image_preview_dialog.h"
#include "ui/kit/controls/desktop_sidebar_toggle_button.h"
#include "ui/kit/controls/styled_button.h"
#include "ui/kit/navigation/post_frame.h"
#include "ui/kit/overlays/snack_bar_host.h"
#include "ui/kit/paint/icons.h"
#include "ui/kit/style/desktop_visual.h"
#include "ui/kit/style/target_platform.h"
#include "ui/kit/style/text_scaler.h"
#include "ui/kit/style/theme.h"
#include "ui/kit/text/selection_area.h"
#include "ui/report/report_canvas_pane.h"
#include "ui/report/report_share_dialog.h"
#include "ui/report/reports_workspace_pane.h"

#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

// The desktop's conversation: quiet grey user bubbles, and a fade into the pane's ground.
constexpr QRgb kDesktopUserBubble = 0xFFF1F1F2;
constexpr QRgb kDesktopBottomFade = 0xFFFCFCFC;

constexpr int kNoticeMs = 4000;

/// A card that rebuilds itself when the state it shows changed (the conversation view keeps
/// a row until its message changes; downloads and previews move without that).
class LiveCard final : public QWidget {
public:
    // The two functions work as a pair over a snapshot they share: stale() compares the present
    // state with the snapshot, stores the new one and returns true, and make() then builds the
    // card from what was stored. A stale() that reported a change without storing it would cause a
    // rebuild on each later signal.
    LiveCard(ChangeNotifier* source, std::function<QWidget*(QWidget*)> make, std::function<bool()> stale, QWidget* parent)
        : QWidget(parent)
        , m_make(std::move(make))
        , m_stale(std::move(stale))
    {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        rebuild();
        connect(source, &ChangeNotifier::changed, this, [this] {
            if (m_stale())
                rebuild();
        });
    }
    QWidget* card() const { return m_card; }

private:
    void rebuild()
    {
        // The old card leaves the layout by being deleted, so the layout holds one card at a time.
        // updateGeometry() passes a changed height on to the row around it.
        delete m_card;
        m_card = m_make(this);
        layout()->addWidget(m_card);
        updateGeometry();
    }
    std::function<QWidget*(QWidget*)> m_make;
    std::function<bool()> m_stale;
    QPointer<QWidget> m_card;
};

/// The "松开添加附件" veil over the assistant area while files hover.
class DropOverlay final : public QWidget {
public:
    explicit DropOverlay(QWidget* parent)
        : QWidget(parent)
    {
        setObjectName(u"desktop-assistant-drop-overlay"_s);
        // Lets mouse input through to the widgets below. The veil starts hidden and is shown from
        // refreshAssistantPane() while the session reports a hovering drop.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hide();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const auto& d = theme().desktop;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillRect(rect(), QColor(255, 255, 255, 215));
        QPen pen(d.softAccent, 2, Qt::DashLine);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(16, 16, -16, -16), 16, 16);
        QFont f = font();
        f.setPixelSize(16);
        f.setWeight(QFont::DemiBold);
        p.setFont(f);
        p.setPen(d.ink);
        p.drawText(rect(), Qt::AlignCenter, u"松开添加附件"_s);
    }
};

/// The hero picture of the empty conversation, scaled to its height.
class HeroImage final : public QWidget {
public:
    explicit HeroImage(QWidget* parent)
        : QWidget(parent)
    {
        setObjectName(u"desktop-new-conversation-hero-image"_s);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        paintAssistantHeroPicture(p, assistantHeroBox(QRectF(rect())), theme().assistant);
    }
};

/// Lays out the chips centred and wrapped, 8 px apart.
class ChipFlow final : public QWidget {
public:
    explicit ChipFlow(QWidget* parent)
        : QWidget(parent)
    {
        setObjectName(u"desktop-new-conversation-quick-prompts"_s);
    }
    int heightForWidth(int width) const override { return place(width, false); }
    bool hasHeightForWidth() const override { return true; }
    // Fills rows from left to right and returns the height they need; with apply false it measures
    // without moving anything. For a width of 300 and chips of 120, 100 and 90, the third would
    // end at 236 + 90 = 326 and starts a second row. The first row is 228 wide and begins at 36,
    // the second is 90 wide and begins at 105, and the height is 40 + 8 + 40 = 88. No chips give
    // 0.
    int place(int width, bool apply) const
    {
        const auto chips = findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        // Starts with one empty row so that rows.last() is valid for the first chip.
        QList<QList<QWidget*>> rows(1);
        int x = 0;
        for (QWidget* chip : chips) {
            // A chip wider than the whole flow is cut to its width and elides its label. The same
            // limit is applied again below, where the row is centred and placed.
            const int w = std::min(chip->sizeHint().width(), width);
            if (x > 0 && x + w > width) {
                rows.append(QList<QWidget*>());
                x = 0;
            }
            rows.last().append(chip);
            x += w + 8;
        }
        int y = 0;
        for (const auto& row : rows) {
            if (row.isEmpty())
                continue;
            // Starts at -8 because the loop adds a gap after each chip, including the last one.
            int total = -8;
            for (QWidget* chip : row)
                total += std::min(chip->sizeHint().width(), width) + 8;
            int left = std::max(0, (width - total) / 2);
            for (QWidget* chip : row) {
                const int w = std::min(chip->sizeHint().width(), width);
                if (apply)
                    chip->setGeometry(left, y, w, 40);
                left += w + 8;
            }
            y += 40 + 8;
        }
        return std::max(0, y - 8);
    }

protected:
    void resizeEvent(QResizeEvent*) override { place(width(), true); }
    bool event(QEvent* event) override
    {
        // A chip that measures anew (a font change) is placed anew.
        if (event->type() == QEvent::LayoutRequest)
            place(width(), true);
        return QWidget::event(event);
    }
};

// Without a widget to show it on, or without text, the notice is dropped silently.
void showNotice(QWidget* context, const QString& text)
{
    if (!context || text.isEmpty())
        return;
    SnackBarSpec spec;
    spec.text = text;
    spec.durationMs = kNoticeMs;
    SnackBarHost::show(context, spec);
}

QWidget* paneDivider(QWidget* parent)
{
    auto* line = new QWidget(parent);
    line->setFixedHeight(1);
    line->setStyleSheet(u"background: %1;"_s.arg(theme().desktop.hairline.name(QColor::HexArgb)));
    return line;
}

} // namespace

DesktopAssistantPanel::DesktopAssistantPanel(DesktopAssistantPanelInputs inputs, QObject* parent)
    : DesktopAssistantArea(parent)
    , m_in(std::move(inputs))
{
    // A copy is completed with the panel's own defaults and handed to the session; m_in.ports
    // keeps what the host gave. A port the host has filled is left alone.
    auto ports = m_in.ports;
    // Looks up the pane at each call, since no pane exists yet at this point and a change of shell
    // replaces it.
    const auto context = [this]() -> QWidget* { return m_pane ? m_pane.data() : nullptr; };
    if (!ports.notice)
        ports.notice = [context](const QString& text) { showNotice(context(), text); };
    if (!ports.focusComposer)
        ports.focusComposer = [this] {
            if (!m_composer)
                return;
            // Focus is given after the next frame rather than inside the change that asked for it.
            // The composer may have been deleted by then, so it is checked once more.
            addPostFrameCallback(m_composer, [composer = m_composer] {
                if (composer)
                    composer->field()->setFocus(Qt::OtherFocusReason);
            });
        };
    if (!ports.savedNotice)
        ports.savedNotice = [this, context](const QString& path) {
            QWidget* host = context();
            if (!host)
                return;
            SnackBarSpec spec;
            spec.text = u"文件已保存"_s;
            spec.showCloseIcon = true;
            const ImFileActions* actions = m_in.ports.fileActions;
            // The action keeps the plain pointer and a copy of the path, so the file actions have
            // to outlive a snack bar that is still on screen.
            if (actions)
                spec.action = SnackBarAction { u"在文件夹中显示"_s, [actions, path] { spawn(actions->revealImFile(path)); } };
            SnackBarHost::show(host, spec);
        };
    if (!ports.chooseShareRoom)
        ports.chooseShareRoom = [context](DesktopReportShareRequest request) -> Task<std::optional<QString>> {
            QWidget* host = context();
            if (!host)
                co_return std::nullopt;
            ReportShareDialog::Inputs in;
            in.title = request.title;
            in.versionNo = request.versionNo;
            in.dataAsOf = request.dataAsOf;
            in.targets = request.targets;
            auto showing = showReportShareDialog(host, std::move(in));
            co_return co_await std::move(showing);
        };
    m_session = std::make_unique<DesktopAssistantSession>(m_in.controller, std::move(ports));
    if (m_in.controller)
        m_seenConversation = m_in.controller->currentConversationId();
    // Connected after m_seenConversation is set, so the first change is compared with the
    // conversation the controller started with.
    connect(m_session.get(), &ChangeNotifier::changed, this, &DesktopAssistantPanel::onSessionChanged);
}

DesktopAssistantPanel::~DesktopAssistantPanel()
{
    // The frame belongs to the shell and can signal during the teardown, so it is cut off before
    // the views go. The views hold pointers obtained from the session; deleting them in this body
    // means they go while m_session still exists, as members are destroyed afterwards.
    QObject::disconnect(m_frameConnection);
    m_session->dispose();
    // The views are the shell's children; take away what this area put there.
    for (QWidget* w : std::initializer_list<QWidget*> { m_sidebar, m_pane, m_analysis, m_reportsBox, m_preview })
        delete w;
}

// Takes new inputs but keeps the controller, because the session was built around it. Of the
// ports, the report gateway and the share targets are passed on to the running session, and they
// are copied out first because the inputs are moved from.
void DesktopAssistantPanel::setInputs(DesktopAssistantPanelInputs inputs)
{
    const auto gateway = inputs.ports.reportGateway;
    const auto targets = inputs.ports.forwardTargets;
    inputs.controller = m_in.controller;
    m_in = std::move(inputs);
    m_session->setReportGateway(gateway);
    m_session->setForwardTargets(targets);
    // The key covers a prompt's id and question but not its other fields. A cleared key matches no
    // computed one, as those start with "e" or "d", so the chips are built again from the new
    // prompts.
    m_chipsKey.clear();
    refresh();
}

QString DesktopAssistantPanel::currentConversationId() const
{
    return m_in.controller ? m_in.controller->currentConversationId() : QString();
}

int DesktopAssistantPanel::archivedCount() const
{
    return m_in.controller ? int(m_in.controller->archivedConversations().size()) : 0;
}

bool DesktopAssistantPanel::acceptsAttachments() const { return m_session->attachmentsEnabled(); }

void DesktopAssistantPanel::startNewConversation()
{
    rememberScroll();
    m_session->startNewConversation(true);
}

bool DesktopAssistantPanel::reportsWorkspaceAvailable() const { return m_session->reportsWorkspaceAvailable(); }

std::optional<ReportSharedStatus> DesktopAssistantPanel::sharedReportStatus(const QString& shareId) const
{
    if (!m_session->reportsWorkspaceAvailable() || !m_session->reportCanvas())
        return std::nullopt;
    return m_session->reportCanvas()->sharedStatusOf(shareId);
}

// Folds two facts into one number: the canvas's revision doubled, plus one when the workspace is
// available. Revision 3 gives 6 without the workspace and 7 with it, so a change of either one
// changes the result.
quint64 DesktopAssistantPanel::reportCardRevision() const
{
    const ReportCanvasController* canvas = m_session->reportCanvas();
    const quint64 shares = canvas ? canvas->sharedStatusRevision() : 0;
    return shares * 2 + (m_session->reportsWorkspaceAvailable() ? 1 : 0);
}

DesktopAssistantPanel::ShellFacts DesktopAssistantPanel::shellFacts() const
{
    return { currentConversationId(), archivedCount(), acceptsAttachments(), reportsWorkspaceAvailable(),
        reportCardRevision() };
}

void DesktopAssistantPanel::openSharedReport(const ReportRoomRefV1& reference)
{
    // A value here also proves that the canvas exists, since sharedReportStatus() returns none
    // without it; the next line relies on that.
    if (sharedReportStatus(reference.shareId))
        spawn(m_session->reportCanvas()->openShared(reference));
}

std::optional<int> DesktopAssistantPanel::rememberedOffset(const QString& conversationId) const
{
    // Tells a conversation never left before from one left at offset 0, which value() alone would
    // not.
    if (!m_offsets.contains(conversationId))
        return std::nullopt;
    return m_offsets.value(conversationId);
}

DesktopAssistantSidebar* DesktopAssistantPanel::sidebar() const { return m_sidebar; }

DesktopAssistantComposer* DesktopAssistantPanel::composer() const { return m_composer; }

AssistantConversationView* DesktopAssistantPanel::conversationView() const { return m_conversation; }

ReportsWorkspacePane* DesktopAssistantPanel::reportsPane() const
{
    return m_reports;
}

QWidget* DesktopAssistantPanel::centeredView() const
{
    return m_body && m_body->currentWidget() == m_centered ? m_centered.data() : nullptr;
}

// Moves the panel to another shell, or detaches it when given null. The old frame is disconnected
// and the old views deleted before m_shell changes; then the session gets the new frame, and
// build() runs with m_shell set, as it takes its slots from there. The final refresh() fills the
// new widgets. Passing the present shell again changes nothing.
void DesktopAssistantPanel::attachShell(DesktopAssistantShell* shell)
{
    if (shell == m_shell)
        return;
    QObject::disconnect(m_frameConnection);
    for (QWidget* w : std::initializer_list<QWidget*> { m_sidebar, m_pane, m_analysis, m_reportsBox, m_preview })
        delete w;
    m_shell = shell;
    m_session->attachFrame(shell ? &shell->frame() : nullptr);
    if (!shell)
        return;
    build();
    m_session->setLeaseContext(m_pane);
    // The session learns of the new mode first, so that refresh() draws from state that already
    // fits the frame.
    m_frameConnection = connect(&shell->frame(), &ChangeNotifier::changed, this, [this] {
        m_session->syncReportForeground();
        refresh();
    });
    // Runs once in the panel's life, not once per shell: a later attach must not open another new
    // conversation.
    if (!m_startupDone) {
        m_startupDone = true;
        spawn(m_session->openNewConversationAfterInitialization());
    }
    refresh();
}

// Makes a pane that takes drops and is watched by eventFilter(), where the drag events are
// handled. The slot must already have a layout. The pane gets a QVBoxLayout, and build() casts to
// exactly that type.
QWidget* DesktopAssistantPanel::dropPane(QWidget* slot, const QString& key)
{
    auto* pane = new QWidget(slot);
    pane->setObjectName(key);
    pane->setAcceptDrops(true);
    pane->installEventFilter(this);
    slot->layout()->addWidget(pane);
    auto* column = new QVBoxLayout(pane);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    return pane;
}

// Takes over the title label, which may come without a parent, and returns the toggle through
// toggleOut, which must not be null. The caller keeps the toggle because refreshHeaders() shows it
// just while the sidebar is collapsed.
QWidget* DesktopAssistantPanel::paneHeader(QWidget* parent, QLabel* title, QWidget** toggleOut)
{
    auto* header = new QWidget(parent);
    // The sidebar toggles share one key; the header's tells this one apart.
    header->setObjectName(parent->objectName() + u"-header"_s);
    header->setFixedHeight(48);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(12, 0, 16, 0);
    row->setSpacing(12);
    auto* toggle = new DesktopSidebarToggleButton([this] {
        if (m_shell)
            m_shell->frame().toggleSidebar();
    },
        header);
    row->addWidget(toggle);
    title->setParent(header);
    row->addWidget(title, 1);
    *toggleOut = toggle;
    return header;
}

// Creates the widgets for the present shell, mostly empty, and leaves their state to refresh().
// Each top-level view is put into its shell slot's layout, and their children go with them when
// attachShell() or the destructor deletes those views.
void DesktopAssistantPanel::build()
{
    const auto& d = theme().desktop;
    AssistantController* controller = m_in.controller;

    // The sidebar.
    m_sidebar = new DesktopAssistantSidebar(m_shell->assistantSidebarSlot());
    m_shell->assistantSidebarSlot()->layout()->addWidget(m_sidebar);

    // The assistant pane: header, body and the drop veil.
    m_pane = dropPane(m_shell->assistantPaneSlot(), u"desktop-assistant-content"_s);
    auto* column = static_cast<QVBoxLayout*>(m_pane->layout());
    m_title = new QLabel;
    m_title->setObjectName(u"desktop-assistant-header-title"_s);
    m_title->setStyleSheet(u"font-size: 15px; font-weight: 600; color: %1;"_s.arg(d.ink.name()));
    QWidget* toggle = nullptr;
    column->addWidget(paneHeader(m_pane, m_title, &toggle));
    m_paneToggle = toggle;
    QWidget* headerDivider = paneDivider(m_pane);
    headerDivider->setObjectName(u"desktop-assistant-header-divider"_s);
    column->addWidget(headerDivider);
    m_body = new QStackedWidget(m_pane);
    column->addWidget(m_body, 1);

    m_centered = new QWidget(m_body);
    m_centered->setObjectName(u"desktop-new-conversation-hero"_s);
    // The centred view has no layout of its own. Its resize and layout requests reach
    // layoutCentered() through this filter, and without it the children would keep old positions.
    m_centered->installEventFilter(this);
    m_heroImage = new HeroImage(m_centered);
    auto* heroTitle = new QLabel(u"鹈鹕AI"_s, m_centered);
    heroTitle->setAlignment(Qt::AlignCenter);
    heroTitle->setStyleSheet(u"font-size: 26px; font-weight: 700; color: %1;"_s.arg(d.ink.name()));
    m_heroTitle = heroTitle;
    auto* subtitle = new QLabel(m_in.subtitle, m_centered);
    subtitle->setObjectName(u"desktop-new-conversation-subtitle"_s);
    subtitle->setAlignment(Qt::AlignCenter);
    subtitle->setStyleSheet(u"font-size: 14px; color: %1;"_s.arg(d.secondaryInk.name()));
    m_heroSubtitle = subtitle;
    m_chips = new ChipFlow(m_centered);
    m_body->addWidget(m_centered);

    m_conversationBox = new QWidget(m_body);
    auto* conv = new QVBoxLayout(m_conversationBox);
    conv->setContentsMargins(0, 0, 0, 18);
    conv->setSpacing(14);
    AssistantConversationViewInputs options;
    options.showSuggestions = false;
    options.userBubbleColor = QColor::fromRgba(kDesktopUserBubble);
    options.bottomFadeColor = QColor::fromRgba(kDesktopBottomFade);
    if (m_in.openWorkbenchLink) {
        options.openWorkbenchLink = [this](const QString& link) {
            // Checked again on the click, because setInputs() may have replaced the inputs since
            // the view was built.
            if (m_in.openWorkbenchLink)
                m_in.openWorkbenchLink(m_conversation, link);
        };
    }
    options.cards.docFileCard = [this](QWidget* parent, const AssistantDocFileV1& doc) { return docCard(parent, doc); };
    options.cards.artifactCard = [this](QWidget* parent, const ArtifactDescriptorV1& a) { return makeArtifactCard(parent, a); };
    options.cards.reportCard = [this](QWidget* parent, const ReportRefV1& r) { return makeReportCard(parent, r); };
    // One selection over the conversation's texts; rows are made as they scroll in, so reading
    // order is by place.
    auto* selection = new SelectionArea(m_conversationBox);
    selection->setObjectName(u"desktop-assistant-selection-area"_s);
    selection->setOrderByPosition(true);
    auto* selectionColumn = new QVBoxLayout(selection);
    selectionColumn->setContentsMargins(0, 0, 0, 0);
    m_conversation = new AssistantConversationView(controller, options, selection);
    m_conversation->scrollBar()->setObjectName(u"desktop-assistant-scrollbar"_s);
    selectionColumn->addWidget(m_conversation);
    conv->addWidget(selection, 1);
    // Stays empty until refreshAssistantPane() moves the composer here for a conversation with
    // messages.
    m_composerRow = new QHBoxLayout;
    m_composerRow->setContentsMargins(40, 0, 40, 0);
    conv->addLayout(m_composerRow);
    m_body->addWidget(m_conversationBox);

    // There is one composer for both views, so a started text survives the switch. It begins in
    // the centred view and is moved when needed.
    m_composer = new DesktopAssistantComposer(m_centered);
    // The veil lies in no layout, since it has to cover the whole pane; eventFilter() gives it the
    // pane's size on each resize.
    m_overlay = new DropOverlay(m_pane);

    // The analysis pane.
    m_analysis = dropPane(m_shell->analysisPaneSlot(), u"desktop-analysis-content"_s);
    auto* acol = static_cast<QVBoxLayout*>(m_analysis->layout());
    auto* atitle = new QLabel(u"AI分析"_s);
    atitle->setObjectName(u"desktop-analysis-header-title"_s);
    atitle->setStyleSheet(u"font-size: 15px; font-weight: 600; color: %1;"_s.arg(d.ink.name()));
    QWidget* atoggle = nullptr;
    acol->addWidget(paneHeader(m_analysis, atitle, &atoggle));
    m_analysisToggle = atoggle;
    acol->addWidget(paneDivider(m_analysis));
    auto* scroll = new QScrollArea(m_analysis);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* catalogBox = new QWidget;
    auto* cbox = new QHBoxLayout(catalogBox);
    cbox->setContentsMargins(40, 32, 40, 32);
    // The enabled state given here is that of the moment of building; refresh() updates it as the
    // controller's state changes.
    m_catalog = new AssistantAnalysisCatalog(m_in.prompts, controller && !controller->sendingDisabled(),
        [this](const AssistantPrompt& prompt) {
            rememberScroll();
            spawn(m_session->startAuthorizedAnalysisPrompt(prompt));
        },
        catalogBox);
    m_catalog->setObjectName(u"desktop-analysis-catalog"_s);
    m_catalog->setMaximumWidth(1040);
    cbox->addWidget(m_catalog);
    scroll->setWidget(catalogBox);
    acol->addWidget(scroll, 1);
    // Painted rather than styled: a style sheet's radius above half the height is dropped.
    ButtonStyle dark;
    dark.ground = StateColor { QColor(0x111111), QColor(0x2B2B2B), std::nullopt };
    dark.foreground = StateColor { Qt::white, std::nullopt, std::nullopt };
    dark.pressOverlay = QColor(255, 255, 255, 30);
    dark.minimumSize = QSizeF(0, 36);
    dark.radius = 17;
    // Floats above the scroll area outside the layout, hence the adjustSize() and raise().
    // eventFilter() finds it by its object name to place it, so the name must be the same there.
    auto* customize = new StyledButton(dark, u"定制分析"_s, m_analysis);
    customize->setIcon(lineIcon(paintTuneIcon));
    customize->setObjectName(u"desktop-analysis-customize"_s);
    customize->setCursor(Qt::PointingHandCursor);
    customize->adjustSize();
    customize->raise();

    // The reports workspace.
    m_reportsBox = new QWidget(m_shell->reportsPaneSlot());
    m_reportsBox->setObjectName(u"desktop-reports-box"_s);
    auto* rcol = new QVBoxLayout(m_reportsBox);
    rcol->setContentsMargins(0, 0, 0, 0);
    m_shell->reportsPaneSlot()->layout()->addWidget(m_reportsBox);

    // The right-hand column.
    m_preview = new QStackedWidget(m_shell->assistantPreviewSlot());
    m_shell->assistantPreviewSlot()->layout()->addWidget(m_preview);
}

// Handles drags over the two drop panes, keeps hand-placed children in position and starts the
// centred layout. Drag events are consumed by returning true, while resize and layout events go on
// to the base class so that the widgets still handle them.
bool DesktopAssistantPanel::eventFilter(QObject* watched, QEvent* event)
{
    const bool dropTarget = watched == m_pane || watched == m_analysis;
    if (dropTarget) {
        switch (event->type()) {
        case QEvent::DragEnter: {
            auto* e = static_cast<QDragEnterEvent*>(event);
            // Taken when attachments are allowed and the drag carries URLs. The hover flag goes to
            // the session, whose change brings up the veil through refresh().
            if (acceptsAttachments() && e->mimeData()->hasUrls()) {
                e->acceptProposedAction();
                m_session->setDropHover(true);
            } else {
                e->ignore();
            }
            return true;
        }
        case QEvent::DragMove:
            // Needs no second check, as Qt sends moves to a widget only after it accepted the
            // enter.
            static_cast<QDragMoveEvent*>(event)->acceptProposedAction();
            return true;
        case QEvent::DragLeave:
            m_session->setDropHover(false);
            return true;
        case QEvent::Drop: {
            auto* e = static_cast<QDropEvent*>(event);
            // The event and its data end with this call, so the paths are copied before the
            // asynchronous handling starts. A URL that is not a local file is passed along with an
            // empty path and a false flag rather than being dropped here.
            QList<DesktopDroppedItem> items;
            for (const QUrl& url : e->mimeData()->urls())
                items.append({ url.isLocalFile() ? url.toLocalFile() : QString(), QString(), std::nullopt, url.isLocalFile() });
            e->acceptProposedAction();
            spawn(m_session->handleDrop(items));
            return true;
        }
        case QEvent::Resize:
            if (m_overlay && watched == m_pane)
                m_overlay->setGeometry(m_pane->rect());
            // Keeps the button 48 px from the right edge and 48 px down, level with the end of the
            // header. In a pane 900 px wide, a button of 120 px lands at x = 900 - 48 - 120 = 732.
            if (watched == m_analysis)
                if (auto* b
                    = m_analysis->findChild<QAbstractButton*>(u"desktop-analysis-customize"_s))
                    b->move(m_analysis->width() - 48 - b->width(), 48);
            break;
        default:
            break;
        }
    }
    // A composer growing with its lines asks the centred view for a new layout.
    if (watched == m_centered && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest))
        layoutCentered();
    return DesktopAssistantArea::eventFilter(watched, event);
}

// Does its work in a fixed order: note the offset of the conversation left, begin restoring the
// one entered, redraw, then tell the shell. After refresh() the scroll bar may already belong to
// the new conversation's rows, and the old offset would be lost.
void DesktopAssistantPanel::onSessionChanged()
{
    AssistantController* c = m_in.controller;
    if (c && c->currentConversationId() != m_seenConversation) {
        // The view still shows the conversation left: note where it was.
        if (m_conversation && m_conversation->scrollBar())
            m_offsets.insert(m_seenConversation, m_conversation->scrollBar()->value());
        m_seenConversation = c->currentConversationId();
        const QString id = m_seenConversation;
        // A conversation without a noted offset is left wherever the view itself puts it.
        if (m_offsets.contains(id) && m_conversation)
            restoreOffset(m_conversation, id, m_offsets.value(id), 4);
    }
    refresh();
    // Capabilities that come after the shell started must reach its frame, or it keeps refusing
    // the reports mode the sidebar already offers.
    if (ShellFacts now = shellFacts(); !(now == m_shellFacts)) {
        m_shellFacts = std::move(now);
        notifyChanged();
    }
}

void DesktopAssistantPanel::restoreOffset(QPointer<AssistantConversationView> view, QString id, int offset, int frames)
{
    // The list lays its rows out over several frames and moves its range as it does: hold the
    // offset through those changes until the reader scrolls, an answer runs or the conversation
    // changes.
    QObject::disconnect(m_restoreConnection);
    QObject::disconnect(m_restoreStop);
    if (!view || !view->scrollBar())
        return;
    QScrollBar* bar = view->scrollBar();
    // Puts the bar back to the offset, or releases the hold once another conversation is current
    // or an answer runs. The plain bar pointer is used while the bar exists: one caller is the
    // bar's own signal, and the other checks the view first.
    const auto apply = [this, bar, id, offset] {
        if (currentConversationId() != id || (m_in.controller && m_in.controller->isSending())) {
            QObject::disconnect(m_restoreConnection);
            QObject::disconnect(m_restoreStop);
            return;
        }
        bar->setValue(offset);
    };
    m_restoreConnection = connect(bar, &QScrollBar::rangeChanged, this, apply);
    // actionTriggered comes from the reader's scrolling and not from setValue(), so the restoring
    // above does not end its own hold.
    m_restoreStop = connect(bar, &QScrollBar::actionTriggered, this, [this] {
        QObject::disconnect(m_restoreConnection);
        QObject::disconnect(m_restoreStop);
    });
    reapplyOffset(view, apply, frames);
}

// Repeats apply() once per frame by scheduling itself with one frame less. Starting at 4 it
// applies in four successive frames, and the fifth callback finds 0 and stops. The guarded
// pointers end the chain early when the panel or the view is gone.
void DesktopAssistantPanel::reapplyOffset(QPointer<AssistantConversationView> view, std::function<void()> apply, int frames)
{
    // The view's own follow steps run in the frames after a change: apply again after them.
    addPostFrameCallback(view, [this, alive = QPointer<DesktopAssistantPanel>(this), view, apply, frames] {
        if (!alive || !view || frames <= 0)
            return;
        apply();
        reapplyOffset(view, apply, frames - 1);
    });
}

// Notes the offset under m_seenConversation, the one the view is showing, and not under the
// controller's current id, which may already have moved on. While the empty view is in front there
// is no reading position to keep, so nothing is stored.
void DesktopAssistantPanel::rememberScroll()
{
    if (m_conversation && m_conversation->scrollBar() && m_body && m_body->currentWidget() == m_conversationBox)
        m_offsets.insert(m_seenConversation, m_conversation->scrollBar()->value());
}

void DesktopAssistantPanel::selectConversation(const QString& id)
{
    if (!m_in.controller)
        return;
    // Has to come before the controller switches, while the scroll bar still stands for the
    // conversation being left. After the switch the frame goes to the assistant mode, because the
    // call may come from the reports pane.
    rememberScroll();
    m_in.controller->selectConversation(id);
    if (m_shell)
        m_shell->frame().selectMode(DesktopWorkspaceMode::Assistant, true);
}

// Writes the whole present state into the widgets. It runs after each change of the session or the
// frame, after new inputs and at the end of an attach, so it must be repeatable: existing widgets
// are reused and nothing may pile up. Without a shell or a sidebar there is nothing to write to
// and it returns.
void DesktopAssistantPanel::refresh()
{
    if (!m_shell || !m_sidebar)
        return;
    auto& frame = m_shell->frame();
    AssistantController* c = m_in.controller;

    DesktopSidebarSpec side;
    side.controller = c;
    side.mode = frame.mode();
    side.analysisAvailable = m_in.analysisEnabled;
    side.reportsAvailable = m_session->reportsWorkspaceAvailable();
    side.currentConversationId = currentConversationId();
    side.topInset = targetPlatformOf(m_sidebar) == TargetPlatform::MacOS ? 28 : 0;
    side.onNewConversation = [this] { startNewConversation(); };
    side.onSelectConversation = [this](const QString& id) { selectConversation(id); };
    // The callbacks check m_shell when they run, as the panel can be detached after the spec was
    // handed out.
    side.onSelectMode = [this](DesktopWorkspaceMode mode) {
        if (m_shell)
            m_shell->frame().selectMode(mode, true);
    };
    side.onToggleSidebar = [this] {
        if (m_shell)
            m_shell->frame().toggleSidebar();
    };
    m_sidebar->setSpec(std::move(side));

    refreshHeaders();
    refreshAssistantPane();
    refreshPreview();

    if (m_catalog) {
        const bool enabled = c && !c->sendingDisabled();
        if (m_catalog->isEnabled() != enabled)
            m_catalog->setEnabled(enabled);
    }
    if (m_reportsBox) {
        ReportsWorkspacePaneInputs params;
        params.gateway = m_session->ports().reportGateway;
        params.canvas = m_session->reportCanvas();
        params.active = frame.mode() == DesktopWorkspaceMode::Reports;
        params.background = theme().desktop.paneGround;
        params.dividerColor = theme().desktop.hairline;
        params.canCreateAdjust = m_session->reportCapabilities().createAdjust;
        // Unlike the toggles in the other headers, which are shown and hidden, this one exists
        // just while the sidebar is collapsed, and it is handed to the reports pane as its leading
        // widget.
        if (frame.sidebarCollapsed() && !m_reportsToggle) {
            auto* toggle = new DesktopSidebarToggleButton([this] {
                if (m_shell)
                    m_shell->frame().toggleSidebar();
            },
                m_reportsBox);
            m_reportsToggle = toggle;
        } else if (!frame.sidebarCollapsed() && m_reportsToggle) {
            // Its own click may be what expanded the sidebar: it goes once that has returned.
            m_reportsToggle->hide();
            m_reportsToggle->deleteLater();
            m_reportsToggle = nullptr;
        }
        params.leading = m_reportsToggle;
        // The canvas appears in the assistant's preview column, so the frame changes to that mode
        // before the report is opened.
        params.onOpenReport = [this](const ReportSummary& s) {
            if (m_shell)
                m_shell->frame().selectMode(DesktopWorkspaceMode::Assistant, true);
            spawn(m_session->reportCanvas()->openReport(s.reportId, currentConversationId(), s.title));
        };
        params.onContinueReport = [this](const ReportSummary& s) {
            if (!s.sourceConversationId || s.sourceConversationId->isEmpty())
                return;
            // The conversation is selected first, because currentConversationId() below is read
            // afterwards and should name the conversation the report came from. A report without a
            // source conversation is not continued at all.
            selectConversation(*s.sourceConversationId);
            spawn(m_session->reportCanvas()->openReport(s.reportId, currentConversationId(), s.title));
        };
        params.onNewReport = [this] { startNewConversation(); };
        if (m_session->reportShareEnabled())
            params.onShareReport = [this](ReportDetail detail) -> Task<bool> {
                // A report without a current version is shared with an empty data date and version
                // number 0.
                const QString dataAsOf = detail.currentVersion ? detail.currentVersion->dataAsOf.value_or(QString()) : QString();
                const qint64 version = detail.currentVersion ? detail.currentVersion->versionNo : 0;
                auto sharing = m_session->shareReport(dataAsOf, detail.reportId, detail.title, version);
                co_return co_await std::move(sharing);
            };
        params.shareDisabledReason = m_session->reportShareDisabledReason();
        // Creates the pane the first time a gateway is there and afterwards passes new parameters
        // to the same pane, also if the gateway has gone again. Until the first gateway the box
        // stays empty.
        if (!m_reports && params.gateway) {
            m_reports = new ReportsWorkspacePane(std::move(params), m_reportsBox);
            m_reportsBox->layout()->addWidget(m_reports);
        } else if (m_reports) {
            m_reports->setParams(std::move(params));
        }
    }
}

void DesktopAssistantPanel::refreshHeaders()
{
    const bool collapsed = m_shell->frame().sidebarCollapsed();
    if (m_paneToggle)
        m_paneToggle->setVisible(collapsed);
    if (m_analysisToggle)
        m_analysisToggle->setVisible(collapsed);
    if (m_title && m_in.controller) {
        const QString title = m_in.controller->currentConversation().title;
        m_title->setToolTip(title);
        // The title is shortened to the label's width but to no less than 80 px, which covers a
        // label that has not been laid out yet. The tool tip keeps the whole title.
        m_title->setText(m_title->fontMetrics().elidedText(title, Qt::ElideRight, std::max(80, m_title->width())));
    }
}

void DesktopAssistantPanel::refreshAssistantPane()
{
    AssistantController* c = m_in.controller;
    if (!m_body || !m_composer)
        return;
    // The centred view needs a controller, no loading skeleton and no messages. Without a
    // controller or during loading the conversation view is shown instead, so a stored
    // conversation does not first flash up as an empty one.
    const bool empty = c && !c->showHistorySkeleton() && c->currentConversation().messages.isEmpty();
    QWidget* host = empty ? m_centered.data() : m_conversationBox.data();
    if (m_body->currentWidget() != host)
        m_body->setCurrentWidget(host);
    // Moves the composer when it sits in the other view. For the centred view it is taken out of
    // the row first, or the layout would still count it; in the other direction addWidget() sets
    // the new parent itself. A changed parent hides a widget, hence the show().
    if (m_composer->parentWidget() != host) {
        if (empty) {
            m_composerRow->removeWidget(m_composer);
            m_composer->setParent(host);
        } else {
            m_composerRow->addWidget(m_composer);
        }
        m_composer->show();
    }
    DesktopAssistantComposerSpec spec;
    spec.controller = c;
    spec.canSend = m_session->canSend();
    spec.attachmentsEnabled = m_session->attachmentsEnabled();
    // Leaves the field at least 112 - 50 = 62 px in the centred view and 88 - 50 = 38 px under a
    // conversation.
    spec.minHeight = empty ? 112 : 88;
    spec.onRemoveDraft = [this](const AssistantImageDraft& draft) {
        if (m_in.controller)
            m_in.controller->removeImageDraft(draft.id);
    };
    spec.onPreviewDraft = [this](const AssistantImageDraft& draft) {
        // Opens a preview just for images with a local path. File drafts and images without a path
        // do nothing when tapped.
        if (draft.isFile || draft.file.path.isEmpty() || !m_composer)
            return;
        // The path and a guarded composer are handed over as parameters, since the draft may be
        // removed and the composer deleted while the preview is open. When it closes, typing can
        // go on at once.
        spawn([](QPointer<DesktopAssistantComposer> composer, QString path) -> Task<> {
            auto showing = showImagePreviewFile(composer.data(), path);
            co_await std::move(showing);
            if (composer)
                composer->field()->setFocus(Qt::OtherFocusReason);
        }(m_composer, draft.file.path));
    };
    spec.onPaste = [this]() -> Task<bool> { co_return co_await m_session->handlePasteIntent(); };
    spec.onPickAttachments = [this] { spawn(m_session->pickAttachments()); };
    spec.onSend = [this] { spawn(m_session->sendDraft()); };
    spec.onChanged = [this](const QString& text) { m_session->setComposerText(text); };
    m_composer->setText(m_session->composerText());
    m_composer->setSpec(std::move(spec));
    if (m_overlay) {
        m_overlay->setVisible(m_session->dropHover());
        m_overlay->raise();
    }
    if (empty) {
        // The chips have to be current before the layout, because layoutCentered() measures them
        // and checks whether they are visible.
        refreshChips();
        layoutCentered();
    }
}

// Shows at most the first 10 prompts, and none when the quick start is switched off. The key holds
// the enabled state and each prompt's id and question, so the frequent refreshes leave the chips
// alone until one of these changes; otherwise hover and focus would be lost each time.
void DesktopAssistantPanel::refreshChips()
{
    AssistantController* c = m_in.controller;
    const bool enabled = c && !c->sendingDisabled();
    const auto prompts = m_in.quickStartEnabled ? m_in.prompts.mid(0, 10) : QList<AssistantPrompt> {};
    QString key = enabled ? u"e"_s : u"d"_s;
    for (const auto& p : prompts)
        key += u"|"_s + p.id + p.question;
    if (key == m_chipsKey)
        return;
    m_chipsKey = key;
    // Works as long as the flow has no direct children other than chips; anything else put into it
    // would be deleted here and laid out as a chip by place().
    qDeleteAll(m_chips->findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
    for (const auto& prompt : prompts) {
        auto* chip = new DesktopQuickStartChip(desktopQuickStartQuestion(prompt), enabled,
            [this, prompt] { m_session->sendQuickStart(prompt); }, m_chips);
        chip->setObjectName(desktopNewConversationQuickPromptKey(prompt.id));
        // A child added to a parent that is already visible stays hidden until it is shown.
        chip->show();
    }
    m_chips->setVisible(!prompts.isEmpty());
}

// Places the centred view from the composer outwards: title block and picture above, chips below.
// For 1000 x 800 without drafts the composer is 880 wide at x = 60, with its bottom at 400 + 57 =
// 457 and its top at 345. The subtitle ends 80 px higher at 265, and the chips start at 473. It
// returns at once while the composer sits under a conversation, where a layout places it.
void DesktopAssistantPanel::layoutCentered()
{
    if (!m_centered || !m_composer || m_composer->parentWidget() != m_centered)
        return;
    const int w = m_centered->width();
    const int h = m_centered->height();
    const int contentWidth = std::min(w, 1120);
    const int left = (w - contentWidth) / 2;
    const int composerWidth = std::max(0, std::min(880, contentWidth - 80));
    const int composerLeft = left + (contentWidth - composerWidth) / 2;
    // Height of the draft strip plus the 14 px top margin the composer gives it. Half of it enters
    // the bottom edge below, so a strip lets the composer grow both up and down around the middle.
    qreal strip = 0;
    if (m_in.controller) {
        auto drafts = m_in.controller->currentImageDrafts();
        drafts += m_in.controller->currentFileDrafts();
        if (!drafts.isEmpty())
            strip = assistantImageStripHeight(drafts, *textScalerOf(m_centered)) + 14;
    }
    const qreal a = (strip + 114) / 2;
    // The bottom edge is fixed by the pane's height and the strip, not by the text. A field that
    // grows with its lines therefore pushes the top and the titles upwards while the chips stay
    // where they are.
    const int composerBottom = int(h / 2.0 + a);
    const int composerHeight = std::max(112, m_composer->sizeHint().height());
    const int composerTop = composerBottom - composerHeight;
    m_composer->setGeometry(composerLeft, composerTop, composerWidth, composerHeight);

    const int subtitleH = m_heroSubtitle->sizeHint().height();
    const int titleH = m_heroTitle->sizeHint().height();
    int bottom = composerTop - 80;
    m_heroSubtitle->setGeometry(left, bottom - subtitleH, contentWidth, subtitleH);
    bottom -= subtitleH + 6;
    m_heroTitle->setGeometry(left, bottom - titleH, contentWidth, titleH);
    bottom -= titleH;
    // A composer or a title taller than the sizes counted here must not push the picture past
    // the pane's top: it takes what is left above the title, within the sizes counted.
    const int heroH = std::min(std::clamp(int(h - (h / 2.0 + a + 80) - 91), 0, 140), std::max(0, bottom - 16));
    m_heroImage->setVisible(heroH >= 48);
    if (heroH >= 48)
        m_heroImage->setGeometry(left, bottom - 16 - heroH, contentWidth, heroH);
    if (m_chips->isVisible()) {
        const int chipsWidth = composerWidth;
        const int chipsH = static_cast<ChipFlow*>(m_chips.data())->place(chipsWidth, false);
        m_chips->setGeometry(composerLeft, composerBottom + 16, chipsWidth, chipsH);
        // Placed explicitly because setGeometry() with an unchanged size sends no resize event,
        // and chips that were just built would then stay unplaced.
        static_cast<ChipFlow*>(m_chips.data())->place(chipsWidth, true);
    }
}

// Brings the pane the frame asks for to the front, creating it on first use. The spreadsheet and
// report panes are kept for later, while the artifact pane belongs to one artifact id and is
// replaced when another is selected. For other values of the frame's pane the stack keeps its
// current page.
void DesktopAssistantPanel::refreshPreview()
{
    if (!m_preview)
        return;
    const auto pane = m_shell->frame().preview().pane();
    if (pane == DesktopPreviewPane::AssistantArtifact) {
        const auto& selected = m_session->artifactPreview()->selected();
        if (selected && (!m_artifactPane || m_artifactPaneId != selected->artifactId())) {
            delete m_artifactPane;
            m_artifactPaneId = selected->artifactId();
            // A copy, so that the download button keeps acting on the artifact this pane shows
            // even after the selection has moved on.
            const auto descriptor = *selected;
            m_artifactPane = new DesktopArtifactPreviewPane(m_session->artifactPreview(), descriptor,
                [this] { closeFilePreview(); }, [this, descriptor] { spawn(m_session->downloadArtifact(descriptor)); }, m_preview);
            m_preview->addWidget(m_artifactPane);
        }
        if (m_artifactPane)
            m_preview->setCurrentWidget(m_artifactPane);
    } else if (pane == DesktopPreviewPane::AssistantSpreadsheet) {
        if (!m_sheetPane) {
            m_sheetPane = new DesktopSpreadsheetPreviewPane(
                m_session->spreadsheetPreview(), [this] { closeFilePreview(); },
                [this] {
                    // Reads the document at the click, because this pane is kept and may show
                    // another document by then.
                    if (const auto& doc = m_session->spreadsheetPreview()->document())
                        spawn(m_session->onDocFileTap(*doc));
                },
                [this] {
                    if (const auto& doc = m_session->spreadsheetPreview()->document())
                        spawn(m_session->onDocFileTap(*doc));
                },
                m_preview);
            m_preview->addWidget(m_sheetPane);
        }
        m_preview->setCurrentWidget(m_sheetPane);
    } else if (pane == DesktopPreviewPane::ReportCanvas) {
        ReportCanvasPaneInputs params;
        params.onClose = [this] { m_session->closeReportCanvas(); };
        if (m_session->reportShareEnabled())
            params.onShare = [this] { spawn(m_session->shareCurrentCanvasReport()); };
        params.shareDisabledReason = m_session->reportShareDisabledReason();
        params.generatingChanges = m_in.controller;
        if (!m_canvasPane) {
            m_canvasPane = new ReportCanvasPane(m_session->reportCanvas(), std::move(params), m_preview);
            m_preview->addWidget(m_canvasPane);
        } else {
            m_canvasPane->setParams(std::move(params));
        }
        m_preview->setCurrentWidget(m_canvasPane);
    }
    // Leaving the artifact view deletes its pane and clears the id, so the next opening builds a
    // fresh one even for the same artifact.
    if (pane != DesktopPreviewPane::AssistantArtifact && m_artifactPane) {
        delete m_artifactPane;
        m_artifactPaneId.clear();
    }
}

void DesktopAssistantPanel::onPaneClosed(DesktopPreviewPane left) { m_session->onPaneClosed(left); }

void DesktopAssistantPanel::closeFilePreview() { m_session->closeAssistantFilePanes(); }

// Goes to the assistant mode used last and opens a collapsed sidebar, since the archived list is
// shown there. The list itself is opened from the event loop, once the present call and its
// refreshes have returned, and the sidebar is checked again at that time. With the panel as
// context, the queued call is dropped if the panel is destroyed first.
void DesktopAssistantPanel::showArchivedFromRail()
{
    if (!m_shell)
        return;
    auto& frame = m_shell->frame();
    frame.selectMode(frame.lastAssistantMode(), true);
    if (frame.sidebarCollapsed())
        frame.toggleSidebar();
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_sidebar)
                spawn(m_sidebar->showArchived());
        },
        Qt::QueuedConnection);
}

QWidget* DesktopAssistantPanel::docCard(QWidget* parent, const AssistantDocFileV1& doc)
{
    auto* downloads = m_session->docDownloads();
    // Shared by the two functions below: one rebuilds the card from it, the other updates it. The
    // session signals for all sorts of changes, and this comparison keeps a card from being
    // rebuilt for a download that is not its own.
    auto last = std::make_shared<AssistantDocDownloadSnapshot>(downloads->snapshotOf(doc, currentConversationId()));
    return new LiveCard(
        m_session.get(),
        [this, doc, last](QWidget* host) -> QWidget* {
            // Stays empty for documents that can't be previewed as a spreadsheet, so the card is
            // given no preview action.
            std::function<void()> preview;
            if (canPreviewAssistantSpreadsheet(doc))
                preview = [this, doc] { m_session->openSpreadsheet(doc); };
            return new AssistantDocFileCard(doc, *last, [this, doc] { spawn(m_session->onDocFileTap(doc)); }, preview, host);
        },
        [this, doc, last] {
            const auto now = m_session->docDownloads()->snapshotOf(doc, currentConversationId());
            if (now == *last)
                return false;
            *last = now;
            return true;
        },
        parent);
}

QWidget* DesktopAssistantPanel::makeArtifactCard(QWidget* parent, const ArtifactDescriptorV1& descriptor)
{
    using State = std::tuple<std::optional<ArtifactPreviewSnapshot>, ArtifactDownloadSnapshot, bool>;
    // Gathers what the card depends on: the preview snapshot if this very artifact is the selected
    // one, its download snapshot, and whether managed artifacts may be presented. Selecting
    // another artifact empties the first part and so makes this card stale as well.
    const auto state = [this, id = descriptor.artifactId()]() -> State {
        auto* preview = m_session->artifactPreview();
        std::optional<ArtifactPreviewSnapshot> shown;
        if (preview->selected() && preview->selected()->artifactId() == id)
            shown = preview->selectedPreviewSnapshot();
        return { shown, preview->downloadSnapshotOf(id), m_in.controller && m_in.controller->canPresentManagedArtifacts() };
    };
    auto last = std::make_shared<State>(state());
    return new LiveCard(
        m_session.get(),
        [this, descriptor, last](QWidget* host) -> QWidget* {
            const bool present = std::get<2>(*last);
            std::function<void()> preview;
            std::function<void()> download;
            // An action is passed on when the controller can present managed artifacts and the
            // descriptor allows that action. Otherwise the function stays empty, and the card gets
            // neither button's work.
            if (present && descriptor.canPreview())
                preview = [this, descriptor] { m_session->openArtifact(descriptor); };
            if (present && descriptor.canDownload())
                download = [this, descriptor] { spawn(m_session->downloadArtifact(descriptor)); };
            return new ArtifactFileCard(descriptor, std::get<0>(*last), std::get<1>(*last), preview, download,
                artifactFileCardKey(descriptor.artifactId()), host);
        },
        [state, last] {
            const auto now = state();
            if (now == *last)
                return false;
            *last = now;
            return true;
        },
        parent);
}

QWidget* DesktopAssistantPanel::makeReportCard(QWidget* parent, const ReportRefV1& reference)
{
    using State = std::tuple<bool, bool, bool, std::optional<QString>>;
    // Gathers the four facts that decide the card's look. The report counts as showing when the
    // preview column holds the canvas, the canvas is not on a shared report and it shows this
    // report's id.
    const auto state = [this, reference]() -> State {
        auto* canvas = m_session->reportCanvas();
        const bool showing = m_shell && m_shell->frame().preview().pane() == DesktopPreviewPane::ReportCanvas
            && !canvas->state().isShared() && canvas->isShowingReport(reference.reportId);
        return { m_session->reportsWorkspaceAvailable(), showing, m_session->reportShareEnabled(),
            m_session->reportShareDisabledReason() };
    };
    auto last = std::make_shared<State>(state());
    return new LiveCard(
        m_session.get(),
        [this, reference, last](QWidget* host) -> QWidget* {
            const auto& [available, showing, share, reason] = *last;
            // Without the reports workspace the card falls back to a reduced form with no open or
            // share action. As availability is part of the state, the full card replaces it once
            // the workspace becomes available.
            if (!available)
                return new AssistantReportDegradedCard(reference, host);
            std::function<void()> onShare;
            if (share)
                onShare = [this, reference] {
                    // The session and the reference go in as parameters because the temporary
                    // lambda, and any captures with it, would be gone while the sharing is still
                    // awaited.
                    spawn([](DesktopAssistantSession* s, ReportRefV1 r) -> Task<> {
                        auto sharing = s->shareReport(r.dataAsOf, r.reportId, r.title, r.versionNo);
                        co_await std::move(sharing);
                    }(m_session.get(), reference));
                };
            return new AssistantReportCard(reference, showing,
                [this, reference] {
                    spawn(m_session->reportCanvas()->openReport(reference.reportId, currentConversationId(), reference.title));
                },
                onShare, share ? std::nullopt : reason, host);
        },
        [state, last] {
            const auto now = state();
            if (now == *last)
                return false;
            *last = now;
            return true;
        },
        parent);
}

} // namespace pelican
