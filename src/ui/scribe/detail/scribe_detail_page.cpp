/*
 * Shows one meeting record from the time it awaits a recording until its minutes are ready. Each
 * model change runs refresh(), which picks a single view name from the model's state and then
 * brings the header and body up to date. Both are redrawn only when a stored signature of what
 * they show differs, so frequent reloads leave widgets, scroll offset and selection alone. The
 * finished view is patched in place, and it borrows the page's one scroll area, which must be
 * taken back before that view is deleted. Sharing, editing and asking are coroutines.
 */
#include "ui/scribe/detail/scribe_detail_page.h"

#include "core/spawn.h"
#include "scribe/scribe_client.h"
#include "scribe/scribe_detail_model.h"
#include "scribe/scribe_list_model.h"
#include "scribe/scribe_runtime.h"
#include "ui/kit/controls/busy_spinner.h"
#include "ui/kit/navigation/clock_animation.h"
#include "ui/kit/navigation/navigator.h"
#include "ui/kit/overlays/snack_bar_host.h"
#include "ui/kit/paint/paint_context.h"
#include "ui/kit/scopes/mobile_typography_scope.h"
#include "ui/kit/style/theme.h"
#include "ui/scribe/booking/scribe_meeting_form_page.h"
#include "ui/scribe/booking/scribe_people_picker.h"
#include "ui/scribe/common/scribe_glyphs.h"
#include "ui/scribe/common/scribe_palette.h"
#include "ui/scribe/common/scribe_touch.h"
#include "ui/scribe/detail/detail_minutes_document.h"
#include "ui/scribe/detail/detail_minutes_panel.h"
#include "ui/scribe/detail/detail_transcript.h"
#include "ui/scribe/detail/scribe_items.h"
#include "ui/scribe/qa/scribe_qa_page.h"
#include "ui/scribe/recording/scribe_audio.h"
#include "ui/scribe/recording/scribe_recording_panel.h"
#include "ui/workbench/workbench_page_header.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace pelican {

namespace {

// These three place the ask entry by hand and also set the bottom margin of the finished content:
// 54 + 28 + 24 = 106 pixels, so the last line can scroll to 24 pixels above the entry. Change them
// together with placeOverlays() in mind.
constexpr int kAskHeight = 54;
constexpr int kAskSide = 16;
constexpr int kAskBottom = 28;

// The colour goes through name(), which gives "#rrggbb" and so drops any alpha. The style has no
// selector, and a caller that calls setStyleSheet() again replaces the colour too, which is why
// the chips repeat it in their own sheets.
QLabel* detailText(const QString& text, qreal size, int weight, const QColor& color, bool wrap = false)
{
    auto* label = new QLabel(text);
    label->setFont(theme().font(size, weight));
    label->setStyleSheet(u"color:"_s + color.name());
    label->setWordWrap(wrap);
    return label;
}

// The object name doubles as the style selector, so the white background and round corners apply
// to the card and are not inherited by the labels inside it. WA_StyledBackground is needed because
// a plain QWidget otherwise ignores a background from a style sheet.
QWidget* whiteCard(const QString& name)
{
    auto* card = new QWidget;
    card->setObjectName(name);
    card->setAttribute(Qt::WA_StyledBackground);
    card->setStyleSheet(u"#%1{background:white;border-radius:16px}"_s.arg(name));
    return card;
}

QWidget* centred(QWidget* child)
{
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->addStretch(1);
    column->addWidget(child, 0, Qt::AlignCenter);
    column->addStretch(1);
    return box;
}

QString hhmm(const QDateTime& at) { return at.toString(u"HH:mm"_s); }

/// The detail of `model`, an empty record before the first answer.
const ScribeMeetingRecord& detailOf(const ScribeDetailModel& model)
{
    // Static so that the returned reference stays valid after the call. Views that may be drawn
    // without an answer go through this function; buildWaiting() and buildHeading() dereference
    // the model's detail directly and need one to exist.
    static const ScribeMeetingRecord kNone;
    return model.detail() ? *model.detail() : kNone;
}

/// The fields of a meeting that the waiting, processing and failed views draw.
ScribeMeetingRecord drawnBeforeMinutes(const ScribeMeetingRecord& detail, bool editor)
{
    // Works as a comparison key: fields left out here keep their defaults, so a new transcript or
    // summary does not rebuild these views. A field newly drawn by buildWaiting() or
    // buildProcessing() has to be copied here as well, or the screen keeps its old value.
    ScribeMeetingRecord drawn;
    drawn.title = detail.title;
    drawn.location = detail.location;
    drawn.meetingTime = detail.meetingTime;
    drawn.meetingEndTime = detail.meetingEndTime;
    drawn.participants = detail.participants;
    drawn.participantCount = detail.participantCount;
    drawn.hasParticipantCount = detail.hasParticipantCount;
    drawn.error = detail.error;
    // Taken from the model's answer and not from the record, because the waiting view chooses its
    // layout by that same answer. A change of edit rights alone therefore rebuilds the view.
    drawn.canEdit = editor;
    return drawn;
}

/// The meeting card's time row: "M月D日 HH:MM" and " – HH:MM"; an unparsable start unchanged.
QString meetingTimeText(const ScribeMeetingRecord& detail)
{
    const QString& start = detail.meetingTime;
    if (start.isEmpty())
        return {};
    const std::optional<QDateTime> from = scribeParseMeetingTime(start);
    if (!from)
        return start;
    // Month and day are not padded while the clock is: 7 March, 09:05 to 10:30, gives "3月7日 09:05
    // – 10:30". An end that does not parse just drops the second half.
    QString text = u"%1月%2日 "_s.arg(from->date().month()).arg(from->date().day()) + hhmm(*from);
    if (const auto to = scribeParseMeetingTime(detail.meetingEndTime))
        text += u" – "_s + hhmm(*to);
    return text;
}

/// The meeting card: badge and status line, title, time, place and the participants, whose
/// list opens and closes.
class ScribeMeetingInfo final : public QWidget {
public:
    // True when the card would hold nothing but its badge and status line. The participant count
    // is not consulted, since the people row is drawn only from a non-empty list; a record with
    // just a count gives no card.
    static bool isEmpty(const ScribeMeetingRecord& detail)
    {
        return detail.title.isEmpty() && detail.location.isEmpty() && meetingTimeText(detail).isEmpty()
            && detail.participants.isEmpty();
    }

    ScribeMeetingInfo(const ScribeMeetingRecord& detail, const QString& badge, const QString& status)
    {
        setObjectName(u"scribeMeetingInfo"_s);
        setAttribute(Qt::WA_StyledBackground);
        setStyleSheet(u"#scribeMeetingInfo{background:white;border-radius:16px}"_s);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(18, 16, 18, 16);
        column->setSpacing(10);
        auto* top = new QHBoxLayout;
        top->setSpacing(8);
        auto* chip = detailText(badge, 11, 600, ScribePalette::accent());
        chip->setObjectName(u"scribeMeetingBadge"_s);
        chip->setStyleSheet(u"#scribeMeetingBadge{color:#FF5E4D;background:#FFF1EE;border-radius:6px;padding:2px 7px}"_s);
        top->addWidget(chip);
        top->addWidget(detailText(status, 12, 400, ScribePalette::mutedText()), 1);
        column->addLayout(top);
        const QString& title = detail.title;
        if (!title.isEmpty())
            column->addWidget(detailText(title, 18, 600, ScribePalette::darkText(), true));
        // Adds one line with a glyph on the left, aligned to the top so that it stays beside the
        // first line when the content wraps or is tall. It captures the column by value and is
        // used only inside the constructor.
        const auto row = [column](const QString& glyph, QWidget* content) {
            auto* line = new QHBoxLayout;
            line->setSpacing(8);
            line->addWidget(new DetailGlyph(glyph, 16, ScribePalette::mutedText()), 0, Qt::AlignTop);
            line->addWidget(content, 1);
            column->addLayout(line);
        };
        if (const QString time = meetingTimeText(detail); !time.isEmpty())
            row(u"clock"_s, detailText(time, 13, 400, ScribePalette::bodyText()));
        if (const QString& place = detail.location; !place.isEmpty())
            row(u"pin"_s, detailText(place, 13, 400, ScribePalette::bodyText(), true));
        if (!detail.participants.isEmpty()) {
            // The count sent with the record wins over the length of the list, which may be
            // shorter: a count of 12 with 5 listed people reads "12 人参会" and opens to 5 names.
            // Without a count the list length is shown.
            const qint64 count = detail.hasParticipantCount ? detail.participantCount : qint64(detail.participants.size());
            auto* toggleRow = new QWidget;
            auto* toggleLine = new QHBoxLayout(toggleRow);
            toggleLine->setContentsMargins(0, 0, 0, 0);
            toggleLine->addWidget(detailText(QString::number(count) + u" 人参会"_s, 13, 400, ScribePalette::bodyText()));
            m_toggle = detailText(u"查看"_s, 13, 500, ScribePalette::accent());
            toggleLine->addWidget(m_toggle);
            toggleLine->addStretch(1);
            auto* tap = new DetailTouch(toggleRow, [this] { toggle(); }, u"参会人"_s);
            tap->setObjectName(u"scribe-detail-people"_s);
            row(u"people"_s, tap);
            m_people = new QWidget;
            auto* chips = new QVBoxLayout(m_people);
            // The left margin of 24 equals the 16 pixel glyph plus the 8 pixel spacing of the rows
            // above, which lines the names up with the row text.
            chips->setContentsMargins(24, 0, 0, 0);
            chips->setSpacing(4);
            for (const ScribeMeetingPerson& person : detail.participants) {
                QString name = person.name;
                if (name.isEmpty())
                    name = u"员工"_s + person.staffIdText;
                const QString& dep = person.depName;
                chips->addWidget(detailText(dep.isEmpty() ? name : name + u"  "_s + dep, 12, 400, ScribePalette::bodyText()));
            }
            // Hidden explicitly, so showing the card does not reveal the list with the other
            // children. toggle() relies on this as the closed starting state.
            m_people->hide();
            column->addWidget(m_people);
        }
    }

private:
    void toggle()
    {
        // isHidden() reads the widget's own flag, whereas isVisible() would also be false whenever
        // a parent is not shown. Both pointers are set here because the only tap that calls this
        // is created in the same branch as they are.
        const bool open = m_people->isHidden();
        m_people->setVisible(open);
        m_toggle->setText(open ? u"收起"_s : u"查看"_s);
    }

    // Both stay null when the record lists no participants.
    QLabel* m_toggle = nullptr;
    QWidget* m_people = nullptr;
};

QWidget* meetingInfo(const ScribeMeetingRecord& detail, const QString& badge, const QString& status)
{
    // Null means there is nothing worth a card, so callers must test the result before adding it
    // to a layout.
    if (ScribeMeetingInfo::isEmpty(detail))
        return nullptr;
    return new ScribeMeetingInfo(detail, badge, status);
}

/// A round or pill tap with a glyph and a label beside it.
DetailTouch* glyphAction(const QString& glyph, const QString& label, const QString& key, std::function<void()> onTap, bool enabled = true)
{
    auto* face = new QWidget;
    auto* row = new QHBoxLayout(face);
    row->setContentsMargins(8, 4, 8, 4);
    row->setSpacing(4);
    const QColor ink = enabled ? ScribePalette::darkText() : ScribePalette::lightGrey();
    row->addWidget(new DetailGlyph(glyph, 18, ink));
    row->addWidget(detailText(label, 13, 500, ink));
    // A disabled action gets an empty function as well as grey ink, so the look and the behaviour
    // cannot drift apart. The header uses this for the share action while a share is running.
    auto* tap = new DetailTouch(face, enabled ? std::move(onTap) : std::function<void()>(), label);
    tap->setObjectName(key);
    return tap;
}

} // namespace

// Lists the tabs that have something behind them; the minutes tab is there in every case. The
// numbers 0, 1 and 2 are lasting identities, not positions: with no transcript the list may be 0
// and 2, so code that steps through tabs has to look up the index first.
QList<ScribeDetailPage::Tab> scribeDetailTabs(
    const DetailMinutesDocument& document, const ScribeMeetingRecord& detail, qsizetype itemCount)
{
    QList<ScribeDetailPage::Tab> tabs { { 0, u"AI 纪要"_s } };
    if (!document.transcript().isEmpty() || !detail.transcript.isEmpty()
        || document.selectFirst(u"#p-full"_s) >= 0)
        tabs.append({ 1, u"全文"_s });
    if (itemCount > 0) {
        tabs.append({ 2, u"事项 "_s + QString::number(itemCount) });
    } else if (document.selectFirst(u"#p-todo"_s) >= 0) {
        const int n = document.todoCount();
        tabs.append({ 2, n < 1 ? u"待办"_s : u"待办 "_s + QString::number(n) });
    }
    return tabs;
}

ScribeDetailPage::ScribeDetailPage(ScribeClient& client, ScribeStaffDirectory& directory,
    const ScribeEnvironment& environment, Inputs inputs, QWidget* parent)
    : QWidget(parent)
    , m_client(client)
    , m_directory(directory)
    , m_environment(environment)
    , m_in(std::move(inputs))
    , m_document(std::make_shared<DetailMinutesDocument>())
    , m_audio(std::make_unique<ScribeAudioController>())
{
    setObjectName(u"scribe-detail"_s);
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, scribeCanvas(m_in.desktop, ScribePalette::recordingPage()));
    setPalette(pal);
    // Parented to the page, so Qt deletes it along with the page's other children; the destructor
    // only calls dispose() on it beforehand.
    m_model = new ScribeDetailModel(m_client, m_in.recordId, m_in.runtime, this);
    auto* content = new QWidget;
    m_column = new QVBoxLayout(content);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    m_headerHost = new QWidget;
    auto* headerLayout = new QVBoxLayout(m_headerHost);
    headerLayout->setContentsMargins(0, 0, 0, 0);
    m_column->addWidget(m_headerHost);
    m_bodyHost = new QWidget;
    auto* bodyLayout = new QVBoxLayout(m_bodyHost);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    m_column->addWidget(m_bodyHost, 1);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(undoMobileTextScale(content));
    // One scroll area for the page's life; the finished view borrows it.
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->hide();
    // The hosts and the scroll area exist before these connections, because refresh() uses all of
    // them. The model is connected before start() so that a change signalled during the start is
    // not missed, and the direct refresh() afterwards draws the first state even if nothing was
    // signalled.
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, &ScribeDetailPage::onScrolled);
    connect(m_model, &ScribeDetailModel::changed, this, &ScribeDetailPage::refresh);
    m_model->start();
    refresh();
}

ScribeDetailPage::~ScribeDetailPage() { m_model->dispose(); }

// Runs on every model change and derives everything again in a fixed order: document, view name,
// tabs, title, header, body. The tabs and title read the parsed document, and both rebuild steps
// read the view name, so the order matters.
void ScribeDetailPage::refresh()
{
    // The revision check limits the text comparison to actual new answers; other changes, such as
    // a share starting, skip it. The generation number rises only when the document object is
    // replaced, and it stands for the document in headingSignature() and contentKey().
    if (m_model->detail() && m_model->detailRevision() != m_documentRevision) {
        m_documentRevision = m_model->detailRevision();
        // A reload of the same minutes keeps the parsed document (and the views drawn from
        // it, with their selection) unless ticks were set: a reload clears those.
        const QString& html = detailOf(*m_model).summaryHtml;
        if (html != m_documentHtml || m_document->hasChecks()) {
            m_document = std::make_shared<DetailMinutesDocument>(html);
            m_documentHtml = html;
            ++m_documentGeneration;
        }
    } else if (!m_model->detail() && (!m_documentHtml.isEmpty() || m_documentGeneration == 0)) {
        m_document = std::make_shared<DetailMinutesDocument>();
        m_documentHtml.clear();
        ++m_documentGeneration;
    }
    // The first match wins, so the order is the rule. An inactive client hides everything else;
    // loading shows only while there is no detail, so a reload keeps the current view; an error
    // replaces even finished minutes. What matches nothing counts as processing, which can
    // therefore be drawn without a detail.
    if (!m_model->isClientActive())
        m_view = u"switched"_s;
    else if (!m_model->detail() && m_model->isLoading())
        m_view = u"loading"_s;
    else if (m_model->error())
        m_view = u"error"_s;
    else if (m_model->isDone())
        m_view = u"done"_s;
    else if (m_model->isWaiting())
        m_view = u"waiting"_s;
    else if (m_model->status() == 3)
        m_view = u"failed"_s;
    else
        m_view = u"processing"_s;
    // Tabs exist only in the finished view. Clearing them elsewhere also turns off the arrow keys,
    // since keyPressEvent() tests the list for being empty.
    if (m_view == u"done") {
        m_tabs = scribeDetailTabs(*m_document, *m_model->detail(), m_model->items().size());
    } else {
        m_tabs.clear();
    }
    if (m_view == u"waiting") {
        m_title = u"会议详情"_s;
    } else {
        // The title comes from the parsed document first, then the record, then a fixed text. The
        // waiting view skips this because it has no minutes to name and shows the meeting title in
        // its card.
        m_title = m_document->title();
        if (m_title.isEmpty())
            m_title = detailOf(*m_model).title;
        if (m_title.isEmpty())
            m_title = u"会议纪要"_s;
    }
    rebuildHeader();
    rebuildBody();
}

void ScribeDetailPage::rebuildHeader()
{
    const bool share = m_model->canShare();
    const bool edit = m_view == u"waiting" && m_model->canEdit();
    // Must hold everything the header draws that can change. The sharing flag is part of it so
    // that the share action turns grey when a share begins and recovers when it ends. The desktop
    // flag is left out because it comes from the page's inputs.
    const QString signature = u"%1|%2|%3|%4"_s.arg(m_title).arg(share).arg(m_model->isSharing()).arg(edit);
    if (signature == m_headerSignature)
        return;
    m_headerSignature = signature;
    // takeAt() passes the layout item to this code, hence the delete, while the widget inside is a
    // separate object. deleteLater() keeps that widget alive until control is back in the event
    // loop.
    while (QLayoutItem* item = m_headerHost->layout()->takeAt(0)) {
        if (item->widget())
            item->widget()->deleteLater();
        delete item;
    }
    QList<QWidget*> actions;
    if (share)
        actions.append(glyphAction(u"share"_s, u"分享"_s, u"scribe-detail-share"_s, [this] { spawn(this->share()); }, !m_model->isSharing()));
    if (edit)
        actions.append(glyphAction(u"edit"_s, u"编辑会议"_s, u"scribe-detail-edit"_s, [this] { spawn(this->edit()); }));
    // The desktop header takes over the action widgets through its spec and returns early; the
    // narrow bar below adds the same widgets to its own row. Exactly one of the two branches may
    // place them.
    if (m_in.desktop) {
        WorkbenchPageHeader::Spec spec;
        spec.title = m_title;
        spec.onBack = [this] { closePage(); };
        spec.actions = actions;
        spec.titleColor = ScribePalette::darkText();
        auto* header = new WorkbenchPageHeader(std::move(spec));
        header->setContentsMargins(24, 10, 24, 0);
        m_headerHost->layout()->addWidget(scribeDesktopColumn(header, true));
        return;
    }
    auto* bar = new QWidget;
    bar->setFixedHeight(48);
    bar->setAutoFillBackground(true);
    QPalette pal = bar->palette();
    pal.setColor(QPalette::Window, Qt::white);
    bar->setPalette(pal);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 0, 8, 0);
    row->addWidget(new DetailTouch(new DetailGlyph(u"back"_s, 22, ScribePalette::darkText()), [this] { closePage(); }, u"返回"_s));
    auto* title = detailText(m_title, 17, 600, ScribePalette::darkText());
    // With an ignored width hint a long title is cut to the space left over and cannot push the
    // bar wider than the page or the actions off its edge.
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(title, 1);
    for (QWidget* action : actions)
        row->addWidget(action);
    m_headerHost->layout()->addWidget(bar);
}

QWidget* ScribeDetailPage::refreshButton()
{
    auto* face = new QWidget;
    face->setObjectName(u"scribeRefresh"_s);
    face->setAttribute(Qt::WA_StyledBackground);
    face->setStyleSheet(u"#scribeRefresh{background:white;border:1px solid #E2E0DD;border-radius:17px}"_s);
    auto* row = new QHBoxLayout(face);
    row->setContentsMargins(14, 6, 14, 6);
    row->setSpacing(6);
    row->addWidget(new DetailGlyph(u"refresh"_s, 16, ScribePalette::darkText()));
    row->addWidget(detailText(u"刷新"_s, 13, 500, ScribePalette::darkText()));
    // The result of the load is not used here; the new state comes back through the model's
    // changed signal and refresh().
    auto* tap = new DetailTouch(face, [this] { spawn(m_model->load()); }, u"刷新"_s);
    tap->setObjectName(u"scribe-detail-refresh"_s);
    return tap;
}

void ScribeDetailPage::rebuildBody()
{
    // Once the finished view stands it is never rebuilt by a reload, only patched, which keeps the
    // scroll offset, playback controls and text selection. m_finished is null before the first
    // build and after releaseScroll(), so coming back from another view builds it anew.
    if (m_view == u"done" && m_finished) {
        updateFinished();
        return;
    }
    // Every poll loads the detail anew: the views before the minutes are rebuilt only when
    // what they draw changed.
    const bool beforeMinutes = m_view == u"waiting" || m_view == u"processing" || m_view == u"failed";
    QString signature = m_view;
    // The loading, switched, error and first finished views follow the revision number. The three
    // earlier views leave it out, as it would differ after each poll, and compare the reduced
    // record instead. The view name is in the signature in both cases, so a change of view gets
    // through.
    if (!beforeMinutes)
        signature += u'|' + QString::number(m_model->detailRevision());
    if (m_view == u"error")
        signature += u'|' + *m_model->error();
    std::optional<ScribeMeetingRecord> record;
    if (beforeMinutes)
        record = drawnBeforeMinutes(detailOf(*m_model), m_model->canEdit());
    if (signature == m_bodySignature && record == m_bodyRecord)
        return;
    m_bodySignature = signature;
    m_bodyRecord = std::move(record);
    // Has to come before the old body is deleted: the shared scroll area is a child of the
    // finished frame at this point and would be destroyed with it.
    releaseScroll();
    if (m_body) {
        // Deleted later: the recording panel may be the one calling back into this page.
        m_body->hide();
        m_body->deleteLater();
    }
    // These point into the body just scheduled for deletion. placeOverlays(), setCompact() and
    // selectTab() use null here as the sign that no finished view is showing, so a new pointer
    // into the body must be reset here too.
    m_tabBar = nullptr;
    m_pinnedTabs = nullptr;
    m_tabContentHost = nullptr;
    m_askBar = nullptr;
    m_askButton = nullptr;
    m_panel = nullptr;
    m_heading = nullptr;
    m_tabContent = nullptr;
    QWidget* view = nullptr;
    if (m_view == u"switched") {
        auto* text = detailText(ScribeDetailModel::kSwitched, 14, 400, ScribePalette::mutedText());
        view = centred(text);
    } else if (m_view == u"loading") {
        view = centred(new BusySpinner(ScribePalette::accent(), 28));
    } else if (m_view == u"error") {
        auto* box = new QWidget;
        auto* column = new QVBoxLayout(box);
        column->setSpacing(12);
        auto* text = detailText(u"加载失败："_s + *m_model->error(), 14, 400, ScribePalette::bodyText(), true);
        text->setAlignment(Qt::AlignCenter);
        column->addWidget(text);
        column->addWidget(refreshButton(), 0, Qt::AlignHCenter);
        view = centred(box);
    } else if (m_view == u"done") {
        view = buildFinished();
    } else if (m_view == u"waiting") {
        view = buildWaiting();
    } else {
        view = buildProcessing();
    }
    const bool surface = m_view == u"done";
    m_body = scribeDesktopColumn(view, m_in.desktop, surface ? std::optional<QColor>(Qt::white) : std::nullopt);
    m_bodyHost->layout()->addWidget(m_body);
    // The builders leave the overlays unplaced because their frame has no final size yet. In views
    // without an ask entry this call returns at once.
    placeOverlays();
}

// Three layouts: an editor with a runtime records or uploads right here, an editor without one
// gets two buttons that hand the choice back to the previous page, and other people see a note to
// wait. Needs a loaded detail.
QWidget* ScribeDetailPage::buildWaiting()
{
    const ScribeMeetingRecord& detail = *m_model->detail();
    const bool editor = m_model->canEdit();
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 24);
    column->setSpacing(14);
    if (QWidget* info = meetingInfo(detail, u"待录音"_s, editor ? u"尚未开始录音 · 可编辑"_s : u"等待发起人上传录音"_s))
        column->addWidget(info);
    const QString heading = u"这场会议还没有录音"_s;
    const QString hint = u"现场开录或上传已有音频，转写完成后纪要会自动落在这场会议里"_s;
    if (editor && m_in.runtime) {
        ScribeRecordingPanelInputs options;
        options.meetingId = m_in.recordId;
        options.title = detailOf(*m_model).title;
        options.heading = heading;
        options.hint = hint;
        options.inMeeting = true;
        // Opens the picker by itself only when the page was entered with the "pick" action and
        // nothing has been queued yet. The flag lives on the page and not in the panel, so a
        // rebuilt panel does not ask again after a recording was queued.
        options.autoPick = m_in.action == u"pick" && !m_autoPicked;
        options.picker = m_in.picker;
        // The panel's callbacks go through a guarded pointer, so one that arrives after the page
        // is destroyed does nothing.
        const QPointer<ScribeDetailPage> self(this);
        // Sets the flag before markQueued(), because that call may change the model's state and
        // rebuild this view, and the flag is read while rebuilding.
        options.onQueued = [self] {
            if (!self)
                return;
            self->m_autoPicked = true;
            self->m_model->markQueued();
        };
        options.onUploaded = [self] {
            if (self)
                spawn(self->m_model->load());
        };
        m_panel = new ScribeRecordingPanel(m_in.runtime, std::move(options));
        column->addWidget(m_panel);
    } else if (editor) {
        auto* card = whiteCard(u"scribeNoRuntime"_s);
        auto* cardColumn = new QVBoxLayout(card);
        cardColumn->setContentsMargins(20, 24, 20, 20);
        cardColumn->setSpacing(12);
        cardColumn->addWidget(new DetailPulse(u"mic"_s, 62, 30), 0, Qt::AlignHCenter);
        auto* title = detailText(heading, 16, 600, ScribePalette::darkText());
        title->setAlignment(Qt::AlignCenter);
        cardColumn->addWidget(title);
        auto* note = detailText(hint, 13, 400, ScribePalette::mutedText(), true);
        note->setAlignment(Qt::AlignCenter);
        cardColumn->addWidget(note);
        const QString meetingTitle = detailOf(*m_model).title;
        const auto button = [this, meetingTitle](const QString& label, const QString& action, bool filled) {
            auto* caption = detailText(label, 15, 600, filled ? QColor(Qt::white) : ScribePalette::accent());
            caption->setAlignment(Qt::AlignCenter);
            caption->setFixedHeight(50);
            caption->setObjectName(u"scribeWaitButton"_s);
            caption->setStyleSheet(caption->styleSheet()
                + (filled ? u";background:#FF5E4D;border-radius:12px"_s : u";background:white;border:1px solid #FF5E4D;border-radius:12px"_s));
            // Closes the page with a small map as its result: "record" or "import" under "action",
            // and the meeting title. The title is captured by value, so the tap does not depend on
            // the model's record at that moment.
            auto* tap = new DetailTouch(caption, [this, action, meetingTitle] {
                closePage(QVariant(QVariantMap { { u"action"_s, action }, { u"title"_s, meetingTitle } }));
            }, label);
            tap->setObjectName(u"scribe-detail-"_s + action);
            return tap;
        };
        cardColumn->addWidget(button(u"开始录音"_s, u"record"_s, true));
        cardColumn->addWidget(button(u"上传已有录音"_s, u"import"_s, false));
        column->addWidget(card);
    } else {
        auto* note = detailText(u"等待发起人上传录音，完成后可在这里查看纪要。"_s, 14, 400, ScribePalette::mutedText(), true);
        note->setAlignment(Qt::AlignCenter);
        column->addWidget(note);
    }
    column->addStretch(1);
    scroll->setWidget(content);
    return scroll;
}

// Serves both the processing and the failed view. It reads the record through detailOf() since
// processing is also the fallback state and may come without a detail; the card is then left out
// and only the progress part appears.
QWidget* ScribeDetailPage::buildProcessing()
{
    const ScribeMeetingRecord& detail = detailOf(*m_model);
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 24);
    column->setSpacing(14);
    if (m_view == u"failed") {
        if (QWidget* info = meetingInfo(detail, u"生成失败"_s, u"转写或纪要生成失败"_s))
            column->addWidget(info);
        QString text = u"纪要生成失败"_s;
        // The reason is optional: with one the text reads "纪要生成失败：" followed by it, without one
        // the colon is left out as well.
        if (const QString reason = detailOf(*m_model).error; !reason.isEmpty())
            text += u"："_s + reason;
        auto* label = detailText(text, 14, 500, ScribePalette::strongRed(), true);
        label->setAlignment(Qt::AlignCenter);
        column->addSpacing(24);
        column->addWidget(label);
    } else {
        if (QWidget* info = meetingInfo(detail, u"转写中"_s, u"录音已上传 · 转写生成中"_s))
            column->addWidget(info);
        column->addSpacing(16);
        column->addWidget(new DetailPulse(u"mic"_s, 68, 30), 0, Qt::AlignHCenter);
        auto* title = detailText(u"纪要生成中…"_s, 16, 600, ScribePalette::darkText());
        title->setAlignment(Qt::AlignCenter);
        column->addWidget(title);
        auto* note = detailText(u"AI 正在转写并整理这段录音\n请稍后下拉刷新，或返回列表稍后查看"_s, 13, 400, ScribePalette::mutedText());
        note->setAlignment(Qt::AlignCenter);
        column->addWidget(note);
        column->addWidget(refreshButton(), 0, Qt::AlignHCenter);
    }
    column->addStretch(1);
    scroll->setWidget(content);
    return scroll;
}

QWidget* ScribeDetailPage::buildTabBar()
{
    auto* bar = new QWidget;
    bar->setAutoFillBackground(true);
    QPalette pal = bar->palette();
    pal.setColor(QPalette::Window, Qt::white);
    bar->setPalette(pal);
    auto* column = new QVBoxLayout(bar);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Needs the layout made just above, because fillTabBar() works on whatever layout the bar has.
    // The finished view holds two bars from this function, one in the content and one pinned, and
    // both must be refilled together.
    fillTabBar(bar);
    return bar;
}

void ScribeDetailPage::fillTabBar(QWidget* bar)
{
    QLayout* column = bar->layout();
    while (QLayoutItem* item = column->takeAt(0)) {
        // Later: the tap being handled may be one of them; out of the bar at once, so that
        // lookups by name find the fresh tabs.
        if (QWidget* old = item->widget()) {
            old->hide();
            old->setParent(nullptr);
            old->deleteLater();
        }
        delete item;
    }
    auto* tabs = new QWidget;
    auto* row = new QHBoxLayout(tabs);
    row->setContentsMargins(16, 0, 16, 0);
    row->setSpacing(20);
    for (const Tab& tab : std::as_const(m_tabs)) {
        const bool selected = tab.value == m_tab;
        auto* face = new QWidget;
        face->setFixedHeight(45);
        auto* faceColumn = new QVBoxLayout(face);
        faceColumn->setContentsMargins(0, 0, 0, 0);
        faceColumn->setSpacing(0);
        faceColumn->addStretch(1);
        faceColumn->addWidget(detailText(tab.label, 15, selected ? 700 : 400,
            selected ? ScribePalette::darkText() : ScribePalette::mutedText()), 0, Qt::AlignHCenter);
        faceColumn->addStretch(1);
        // Each tab gets an underline of the same height, transparent when not selected, so the
        // labels do not move when the selection does.
        auto* underline = new QWidget;
        underline->setFixedHeight(3);
        underline->setStyleSheet(selected ? u"background:#FF5E4D;border-radius:1px"_s : u"background:transparent"_s);
        faceColumn->addWidget(underline);
        auto* tap = new DetailTouch(face, [this, value = tab.value] { selectTab(value); }, tab.label);
        tap->setObjectName(u"scribe-detail-tab-"_s + QString::number(tab.value));
        // The property marks this tap as a tab and carries its value; relabelTabs() reads it back
        // to learn which tabs the bar shows.
        tap->setProperty("tabValue", tab.value);
        row->addWidget(tap);
    }
    row->addStretch(1);
    column->addWidget(tabs);
    auto* hairline = new QWidget;
    hairline->setFixedHeight(1);
    hairline->setStyleSheet(u"background:#ECEDEF"_s);
    column->addWidget(hairline);
}

QWidget* ScribeDetailPage::buildTabContent()
{
    // Stored at the moment of building so that updateFinished() can later tell whether the shown
    // content is stale. Building content without storing the key would make the next reload
    // replace it or wrongly keep it.
    m_contentKey = contentKey();
    if (m_contentKey.kind == 1)
        return new DetailTranscript(m_contentKey.text, m_audio.get());
    if (m_contentKey.kind == 2)
        return new ScribeItems(m_model->items());
    // Reached by the minutes tab and also by tab 2 when the model has no items; the flag tells the
    // panel which of the two it is for.
    return new DetailMinutesPanel(m_document, m_tab == 2);
}

// Describes only what the selected tab draws. While the transcript is open, a reload that changes
// the items leaves the transcript widget alone; the minutes are represented by the document
// generation, which stays the same when the same text is loaded again.
ScribeDetailPage::ContentKey ScribeDetailPage::contentKey() const
{
    ContentKey key;
    key.tab = m_tab;
    if (m_tab == 1) {
        key.kind = 1;
        // Transcript sources in order of preference: the record, the parsed document, then a fixed
        // notice. The resolved text itself is the key, so a change of source with identical text
        // does not redraw.
        key.text = detailOf(*m_model).transcript;
        if (key.text.isEmpty())
            key.text = m_document->transcript();
        if (key.text.isEmpty())
            key.text = u"这份历史纪要未包含逐字稿"_s;
    } else if (m_tab == 2 && !m_model->items().isEmpty()) {
        key.kind = 2;
        key.items = m_model->items();
    } else {
        key.document = m_documentGeneration;
    }
    return key;
}

QString ScribeDetailPage::headingSignature() const
{
    const ScribeMeetingRecord& detail = detailOf(*m_model);
    // Covers what buildHeading() reads: the generation stands for the document's title and
    // waveform, the rest comes from the record. The heading contains the audio player, so leaving
    // something out shows stale data, while adding unrelated fields would recreate the player on
    // reloads.
    return QString::number(m_documentGeneration) + u'|' + detail.title + u'|' + m_document->metas(detail).join(u'\n')
        + u'|' + detail.docId + u'|' + QString::number(detail.audioDuration);
}

QWidget* ScribeDetailPage::buildHeading()
{
    m_headingSignature = headingSignature();
    const ScribeMeetingRecord& detail = *m_model->detail();
    auto* block = new QWidget;
    auto* blockColumn = new QVBoxLayout(block);
    blockColumn->setContentsMargins(0, 0, 0, 0);
    blockColumn->setSpacing(12);
    auto* heading = new QWidget;
    auto* headingColumn = new QVBoxLayout(heading);
    headingColumn->setContentsMargins(16, 0, 16, 0);
    headingColumn->setSpacing(8);
    QString title = m_document->title();
    if (title.isEmpty())
        title = detail.title;
    headingColumn->addWidget(detailText(title, 20, 700, ScribePalette::darkText(), true));
    const QStringList metas = m_document->metas(detail);
    if (!metas.isEmpty()) {
        auto* chips = new QHBoxLayout;
        chips->setSpacing(6);
        for (const QString& meta : metas) {
            auto* chip = detailText(meta, 12, 400, ScribePalette::bodyText());
            chip->setObjectName(u"scribeMetaChip"_s);
            chip->setStyleSheet(u"#scribeMetaChip{color:#4A4F54;background:#F4F5F7;border-radius:6px;padding:2px 8px}"_s);
            chips->addWidget(chip);
        }
        chips->addStretch(1);
        headingColumn->addLayout(chips);
    }
    blockColumn->addWidget(heading);
    // Without a document id there is no address to play from, so the player is left out. It shares
    // one audio controller with the transcript tab, owned by the page, so a rebuilt heading keeps
    // using the same controller.
    if (const QString docId = detail.docId; !docId.isEmpty()) {
        auto* audio = new ScribeAudio(m_environment.audioUrl(docId).toString(),
            detail.audioDuration, m_audio.get(), m_document->waveform(), m_in.desktop);
        auto* audioBox = new QWidget;
        auto* audioRow = new QHBoxLayout(audioBox);
        audioRow->setContentsMargins(16, 0, 16, 0);
        audioRow->addWidget(audio);
        blockColumn->addWidget(audioBox);
    }
    return block;
}

QWidget* ScribeDetailPage::buildFinished()
{
    // The remembered tab may be missing from the new list, for instance when the transcript is
    // gone. Falling back to 0 is always possible because scribeDetailTabs() puts that tab in every
    // list.
    if (std::none_of(m_tabs.cbegin(), m_tabs.cend(), [this](const Tab& t) { return t.value == m_tab; }))
        m_tab = 0;
    auto* frame = new QWidget;
    auto* frameLayout = new QVBoxLayout(frame);
    frameLayout->setContentsMargins(0, 0, 0, 0);
    // Reparenting hides a widget in Qt, hence the show() once it is in the layout.
    m_scroll->setParent(frame);
    frameLayout->addWidget(m_scroll);
    m_scroll->show();
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 16, 0, kAskHeight + kAskBottom + 24);
    column->setSpacing(12);
    m_finishedColumn = column;
    m_heading = buildHeading();
    column->addWidget(m_heading);
    m_tabBar = buildTabBar();
    column->addWidget(m_tabBar);
    m_tabContentHost = new QWidget;
    auto* tabColumn = new QVBoxLayout(m_tabContentHost);
    tabColumn->setContentsMargins(16, 4, 16, 0);
    m_tabContent = buildTabContent();
    tabColumn->addWidget(m_tabContent);
    column->addWidget(m_tabContentHost);
    column->addStretch(1);
    m_scroll->setWidget(content);

    // The tab bar stays at the top once the content scrolls past it.
    m_pinnedTabs = buildTabBar();
    m_pinnedTabs->setParent(frame);
    m_pinnedTabs->hide();

    auto* bar = new QWidget(frame);
    bar->setObjectName(u"scribeAskBar"_s);
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setStyleSheet(u"#scribeAskBar{background:white;border:1px solid #ECEDEF;border-radius:27px}"_s);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(18, 0, 8, 0);
    barRow->setSpacing(10);
    barRow->addWidget(new DetailGlyph(u"spark"_s, 20, ScribePalette::accent()));
    barRow->addWidget(detailText(u"问问这场会议…"_s, 14, 400, ScribePalette::mutedText()), 1);
    barRow->addWidget(new ScribeRoundFace(38, ScribePalette::accent(), u"plane"_s));
    auto* barTap = new DetailTouch(bar, [this] { spawn(ask()); }, u"问问这场会议"_s, frame);
    barTap->setObjectName(u"scribe-detail-ask"_s);
    m_askBar = barTap;
    auto* round = new ScribeRoundFace(kAskHeight, ScribePalette::accent(), u"spark"_s, Qt::white, 0.42);
    auto* roundTap = new DetailTouch(round, [this] { spawn(ask()); }, u"AI 问答"_s, frame);
    roundTap->setObjectName(u"scribe-detail-ask-compact"_s);
    m_askButton = roundTap;
    m_askButton->hide();
    // The entry and the pinned tabs are placed by hand over the scroll area.
    frame->installEventFilter(this);
    // Matches what was just built, with the wide bar showing and the round button hidden. The
    // offset is read from the scroll bar so that the first scroll step is measured from the real
    // position.
    m_compact = false;
    m_lastOffset = m_scroll->verticalScrollBar()->value();
    m_finished = frame;
    return frame;
}

void ScribeDetailPage::releaseScroll()
{
    if (!m_finished)
        return;
    // takeWidget() hands the content back to the caller, so it is deleted here. The scroll area
    // then returns to the page as a hidden child, ready for the next buildFinished(). Clearing
    // m_finished makes a second call harmless.
    if (QWidget* content = m_scroll->takeWidget()) {
        content->hide();
        content->deleteLater();
    }
    m_scroll->hide();
    m_scroll->setParent(this);
    m_finished = nullptr;
    m_finishedColumn = nullptr;
}

void ScribeDetailPage::updateFinished()
{
    // Nothing here moves the offset: only a tap on a tab does.
    if (std::none_of(m_tabs.cbegin(), m_tabs.cend(), [this](const Tab& t) { return t.value == m_tab; }))
        m_tab = 0;
    // Replaces only the heading and keeps its slot in the column, so the tab bar and content below
    // it are not rebuilt.
    if (headingSignature() != m_headingSignature) {
        QWidget* old = m_heading;
        m_heading = buildHeading();
        m_finishedColumn->replaceWidget(old, m_heading);
        old->hide();
        old->deleteLater();
    }
    relabelTabs(m_tabBar);
    relabelTabs(m_pinnedTabs);
    if (contentKey() != m_contentKey)
        replaceTabContent();
    placeOverlays();
}

// Changes label texts in place when the bar already shows the right tabs, so going from "事项 3" to
// "事项 4" keeps the tap widgets and the keyboard focus. A tab that was added or removed causes a
// full refill.
void ScribeDetailPage::relabelTabs(QWidget* bar)
{
    QList<Tab> shown;
    for (const DetailTouch* tap : bar->findChildren<DetailTouch*>(Qt::FindChildrenRecursively)) {
        if (const auto value = tap->property("tabValue"); value.isValid())
            shown.append({ value.toInt(), tap->findChild<QLabel*>()->text() });
    }
    // The selection is not compared, and need not be: m_tab changes during an update only when its
    // tab vanished, and then the values differ and the refill draws the new selection.
    bool sameValues = shown.size() == m_tabs.size();
    for (qsizetype i = 0; sameValues && i < shown.size(); ++i)
        sameValues = shown[i].value == m_tabs[i].value;
    if (!sameValues) {
        fillTabBar(bar);
        return;
    }
    for (const Tab& tab : std::as_const(m_tabs)) {
        auto* tap = bar->findChild<DetailTouch*>(u"scribe-detail-tab-"_s + QString::number(tab.value));
        QLabel* label = tap->findChild<QLabel*>();
        if (label->text() != tab.label) {
            label->setText(tab.label);
            tap->setAccessibleName(tab.label);
        }
    }
}

void ScribeDetailPage::replaceTabContent()
{
    QLayout* tabColumn = m_tabContentHost->layout();
    while (QLayoutItem* item = tabColumn->takeAt(0)) {
        if (item->widget()) {
            item->widget()->hide();
            item->widget()->deleteLater();
        }
        delete item;
    }
    // buildTabContent() also stores the new key, so the following update finds the content
    // current.
    m_tabContent = buildTabContent();
    tabColumn->addWidget(m_tabContent);
}

void ScribeDetailPage::placeOverlays()
{
    if (!m_scroll || !m_askBar)
        return;
    QWidget* frame = m_scroll->parentWidget();
    const QRect area = frame->rect();
    // In a frame 390 wide and 700 high the bar gets x 16, y 700 - 28 - 54 = 618 and width 390 - 32
    // = 358; the round button sits at the right end of the same strip, at x 390 - 16 - 54 = 320.
    m_askBar->setGeometry(kAskSide, area.height() - kAskBottom - kAskHeight, area.width() - 2 * kAskSide, kAskHeight);
    m_askButton->setGeometry(area.width() - kAskSide - kAskHeight, area.height() - kAskBottom - kAskHeight, kAskHeight, kAskHeight);
    m_askBar->raise();
    m_askButton->raise();
    if (m_pinnedTabs) {
        // Takes the viewport's width and not the frame's, which leaves a vertical scroll bar
        // uncovered. The in-content bar is a direct child of the scrolled content, so its y() can
        // be compared with the scroll offset: the pinned copy appears once the original has
        // started to leave the top.
        m_pinnedTabs->setGeometry(0, 0, m_scroll->viewport()->width(), m_tabBar->sizeHint().height());
        m_pinnedTabs->setVisible(m_scroll->verticalScrollBar()->value() > m_tabBar->y());
        m_pinnedTabs->raise();
    }
}

bool ScribeDetailPage::eventFilter(QObject* watched, QEvent* event)
{
    // The overlays are in no layout, so they follow the frame's size only through this filter. The
    // event is passed on, so the frame still handles its own resize.
    if (event->type() == QEvent::Resize && m_scroll && watched == m_scroll->parentWidget())
        placeOverlays();
    return QWidget::eventFilter(watched, event);
}

void ScribeDetailPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeOverlays();
}

void ScribeDetailPage::selectTab(int value)
{
    if (!m_tabContentHost)
        return;
    // The value is stored first because the bars and the content are both built from it. The null
    // test above makes the call do nothing outside the finished view.
    m_tab = value;
    fillTabBar(m_tabBar);
    fillTabBar(m_pinnedTabs);
    replaceTabContent();
    m_scroll->verticalScrollBar()->setValue(0);
    placeOverlays();
    // Refilling the bar removed the tap that may have had the focus, so it is given to the new
    // one. The lookup by name finds the fresh tap because fillTabBar() takes the old ones out of
    // the bar immediately.
    if (QWidget* selected = m_tabBar->findChild<QWidget*>(u"scribe-detail-tab-"_s + QString::number(value)))
        selected->setFocus();
}

void ScribeDetailPage::onScrolled(int offset)
{
    const int previous = m_lastOffset;
    m_lastOffset = offset;
    // Within 12 pixels of the top the wide bar shows whatever the direction. Elsewhere a single
    // step must exceed 4 pixels: 100 to 106 shrinks the entry, 106 to 103 changes nothing, 103 to
    // 90 widens it. Steps are measured from the previous offset and are not added up.
    if (offset < 12)
        setCompact(false);
    else if (offset - previous > 4)
        setCompact(true);
    else if (previous - offset > 4)
        setCompact(false);
    placeOverlays();
}

void ScribeDetailPage::setCompact(bool compact)
{
    // Scrolling calls this for many steps in the same direction; without this test each one would
    // start the fade again.
    if (compact == m_compact || !m_askBar)
        return;
    m_compact = compact;
    QWidget* showing = compact ? m_askButton : m_askBar;
    QWidget* hiding = compact ? m_askBar : m_askButton;
    hiding->hide();
    showing->show();
    auto* effect = new QGraphicsOpacityEffect(showing);
    showing->setGraphicsEffect(effect);
    auto animation = std::make_shared<ClockAnimation>();
    const QPointer<QWidget> target(showing);
    animation->start(200, easeOutCurve(), [effect, target](qreal t) {
        if (target)
            effect->setOpacity(t);
    }, [animation, target] {
        // The animation lives until its last frame.
        if (target)
            target->setGraphicsEffect(nullptr);
    });
}

void ScribeDetailPage::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_F5) {
        spawn(m_model->load());
        return;
    }
    // Steps by position, not by value: with tabs 0 and 2, Right from 0 goes to index 1 and so
    // selects 2. At either end the clamp keeps the index, and the same tab is selected again,
    // which also scrolls it back to the top.
    if (!m_tabs.isEmpty() && (event->key() == Qt::Key_Left || event->key() == Qt::Key_Right)) {
        qsizetype at = 0;
        for (qsizetype i = 0; i < m_tabs.size(); ++i) {
            if (m_tabs[i].value == m_tab)
                at = i;
        }
        at = std::clamp<qsizetype>(at + (event->key() == Qt::Key_Right ? 1 : -1), 0, m_tabs.size() - 1);
        selectTab(m_tabs[at].value);
        return;
    }
    QWidget::keyPressEvent(event);
}

Task<> ScribeDetailPage::share()
{
    // Claims the share, and a refused claim ends the call, so two shares do not overlap. From here
    // on the claim must be given back with endShare() on the ways out while the page lives;
    // otherwise the share action stays disabled.
    if (!m_model->beginShare())
        co_return;
    // The page can be destroyed while the coroutine is suspended. The token tells whether it still
    // exists and is tested after the awaits before members are touched.
    const LifeToken life = m_life.token();
    std::optional<QList<ScribeParticipant>> chosen;
    // An injected picker, when given, replaces the built-in dialog; both yield an optional list,
    // so the rest of the function does not care which one ran.
    if (m_in.pickShare) {
        chosen = co_await m_in.pickShare();
    } else {
        ScribePeoplePickerOptions options;
        options.title = u"选择分享对象"_s;
        options.maxSelection = 100;
        options.allowEmptySubmit = false;
        options.desktop = m_in.desktop;
        options.browseRecentPeople = m_in.browseRecentPeople;
        chosen = co_await showScribePeoplePicker(this, m_directory, std::move(options));
    }
    if (!life)
        co_return;
    // Cancelling and choosing nobody are treated alike: the claim is released and nothing is sent.
    if (!chosen || chosen->isEmpty()) {
        m_model->endShare();
        co_return;
    }
    QList<qint64> ids;
    for (const ScribeParticipant& person : std::as_const(*chosen))
        ids.append(person.staffId);
    try {
        co_await m_model->share(std::move(ids));
        if (life)
            notice(u"已分享"_s);
    } catch (const std::exception& error) {
        // The failure is reported only while the client is still active; otherwise the page shows
        // its switched view and a retry hint would not fit.
        if (life && m_client.isActive())
            notice(scribeFailureText(error, u"分享未确认，请重试"_s));
    }
    if (life)
        m_model->endShare();
}

Task<> ScribeDetailPage::edit()
{
    if (!m_model->canEdit() || !m_client.isActive() || !m_model->detail())
        co_return;
    Navigator* navigator = Navigator::of(this);
    if (!navigator)
        co_return;
    const LifeToken life = m_life.token();
    ScribeMeetingForm::Inputs in;
    in.record = *m_model->detail();
    in.browseRecentPeople = m_in.browseRecentPeople;
    in.desktop = m_in.desktop;
    auto pushing = navigator->push(new ScribeMeetingForm(m_client, m_directory, std::move(in)), { u"scribe-meeting-form"_s });
    co_await std::move(pushing);
    // Reloads after the form closes, whatever its outcome, because the result of the push is not
    // examined. The new record then reaches the screen through the changed signal.
    if (life)
        co_await m_model->load();
}

Task<> ScribeDetailPage::ask()
{
    Navigator* navigator = Navigator::of(this);
    if (!navigator || !m_model->detail())
        co_return;
    ScribeQaPage::Inputs in;
    in.recordId = m_in.recordId;
    in.title = detailOf(*m_model).title;
    in.audioDurationSeconds = m_model->detail()->audioDuration;
    if (const QString docId = detailOf(*m_model).docId; !docId.isEmpty())
        in.audioUrl = m_environment.audioUrl(docId).toString();
    in.desktop = m_in.desktop;
    // Nothing of this page is used after the wait, so no life token is needed. Adding code below
    // this line that touches members would need one, as in share().
    co_await navigator->push(new ScribeQaPage(m_client, std::move(in)), { u"scribe-qa"_s });
}

void ScribeDetailPage::closePage(std::optional<QVariant> result)
{
    // Set on the first call and not cleared in this function, so a second tap on back or on a
    // waiting button cannot close another page. The signal goes out even when no navigator is
    // found, which leaves the closing to whoever listens.
    if (m_closing)
        return;
    m_closing = true;
    Q_EMIT closeRequested();
    if (Navigator* navigator = Navigator::of(this)) {
        // Asks for this very page to be removed first, and pops the top page only if that is
        // declined. The result goes along either way.
        if (!navigator->popPage(this, result))
            navigator->pop(result);
    }
}

void ScribeDetailPage::notice(const QString& text)
{
    SnackBarSpec spec;
    spec.text = text;
    spec.durationMs = 4000;
    SnackBarHost::show(this, spec);
}

} // namespace pelican
