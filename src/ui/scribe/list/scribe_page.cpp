/*
 * Builds the meeting list screen and runs the actions started from it. The view flows one way: the
 * list model signals a change, rebuild() describes the wanted rows as keyed items, compares them
 * with the rows on show and passes the difference to the virtual list, which makes the widgets
 * through the items' closures. m_items and m_keys describe the same rows in the same order and are
 * replaced together. Taps start coroutines that open another page or ask a question first; code
 * that touches the page after such a wait checks that it still exists.
 */
#include "ui/scribe/list/scribe_page.h"

#include "core/clock.h"
#include "core/list_change_model.h"
#include "core/list_change_set.h"
#include "core/spawn.h"
#include "media/file_cache/im_file_actions.h"
#include "scribe/scribe_list_format.h"
#include "scribe/scribe_list_model.h"
#include "scribe/scribe_recorder.h"
#include "scribe/scribe_runtime.h"
#include "ui/kit/controls/busy_spinner.h"
#include "ui/kit/lists/virtual_widget_list.h"
#include "ui/kit/navigation/navigator.h"
#include "ui/kit/overlays/snack_bar_host.h"
#include "ui/kit/paint/paint_context.h"
#include "ui/kit/scopes/mobile_typography_scope.h"
#include "ui/kit/style/theme.h"
#include "ui/platform/qt_im_file_actions_platform.h"
#include "ui/scribe/booking/scribe_meeting_form_page.h"
#include "ui/scribe/common/scribe_palette.h"
#include "ui/scribe/common/scribe_touch.h"
#include "ui/scribe/detail/scribe_detail_page.h"
#include "ui/scribe/list/scribe_list_card.h"
#include "ui/scribe/list/scribe_list_style.h"
#include "ui/scribe/list/scribe_recording_pill.h"
#include "ui/scribe/recording/scribe_audio.h"
#include "ui/scribe/recording/scribe_recording_panel.h"
#include "ui/workbench/workbench_page_header.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QSet>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace pelican {

namespace {

// How long the left button must stay down on a queued recording before its audio opens; a release
// at 300 ms does nothing.
constexpr qint64 kLongPressMs = 500;

// Makes a label without a parent, so the caller has to put it into a layout or a page. `color` is
// pasted into a style sheet and must be valid there, such as "#1D2125".
QLabel* pageText(const QString& text, qreal size, int weight, const QString& color)
{
    auto* label = new QLabel(text);
    label->setFont(theme().font(size, weight));
    label->setStyleSheet(u"color:"_s + color);
    return label;
}

/// A compact or large action button: an icon and a label on a rounded ground.
DetailTouch* actionButton(const QString& icon, const QString& label, bool filled, bool large, std::function<void()> onTap)
{
    auto* face = new QWidget;
    // The name lets the style rule below match this widget alone; a rule without the selector
    // would also give the icon and the caption a ground and a border.
    face->setObjectName(u"scribeAction"_s);
    face->setAttribute(Qt::WA_StyledBackground);
    // For the large button the radius is half the height (24 of 48), which gives fully round ends;
    // the compact one, 34 high, only has rounded corners.
    const int radius = large ? 24 : 10;
    face->setStyleSheet(filled ? u"#scribeAction{background:#FF5E4D;border-radius:%1px}"_s.arg(radius)
                               : u"#scribeAction{background:white;border:1px solid #E6E7EA;border-radius:%1px}"_s.arg(radius));
    face->setFixedHeight(large ? 48 : 34);
    auto* row = new QHBoxLayout(face);
    row->setContentsMargins(large ? 18 : 12, 0, large ? 18 : 12, 0);
    row->setSpacing(6);
    const QColor ink = filled ? QColor(Qt::white) : ScribePalette::darkText();
    row->addWidget(scIcon(icon, filled ? QColor(Qt::white) : ScribePalette::accent(), large ? 20 : 16));
    auto* caption = pageText(label, large ? 15 : 13, 600, ink.name());
    // The caption lets the mouse through, so a press on the text lands on the widgets below it and
    // still counts as a tap on the button.
    caption->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(caption);
    return new DetailTouch(face, std::move(onTap), label);
}

/// The queued-recording card frame: a long press (or the context menu) opens its audio.
class ScribePendingFrame final : public QWidget {
public:
    // An empty `onHold` makes the frame inert: neither a press nor the context menu does anything.
    // pendingCard() uses this while a draft uploads.
    ScribePendingFrame(QWidget* child, std::function<void()> onHold)
        : m_onHold(std::move(onHold))
    {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(child);
    }

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton && m_onHold)
            m_hold.start(kLongPressMs, [this] { m_onHold(); });
        // Accepting the press makes this frame the receiver of the matching release, which is what
        // cancels the running hold timer.
        event->accept();
    }
    void mouseReleaseEvent(QMouseEvent*) override { m_hold.cancel(); }
    void contextMenuEvent(QContextMenuEvent* event) override
    {
        if (m_onHold)
            m_onHold();
        event->accept();
    }

private:
    std::function<void()> m_onHold;
    Timer m_hold;
};

/// The save dialog as the export sees it: a cancelled dialog is no failure to report.
class ScribeSaveDialog final : public ImFileActionsPlatform {
public:
    // Forwards to the real platform and only notes how the dialog ended. localAudio() makes a new
    // one for each export, so the flag speaks for that export alone.
    explicit ScribeSaveDialog(std::shared_ptr<ImFileActionsPlatform> inner)
        : m_inner(std::move(inner))
    {
    }
    Task<std::optional<QString>> pickSaveDestination(
        std::optional<QString> startFolder, QString suggestedName, QString typeLabel, QString extension) override
    {
        auto picking = m_inner->pickSaveDestination(
            std::move(startFolder), std::move(suggestedName), std::move(typeLabel), std::move(extension));
        std::optional<QString> picked = co_await std::move(picking);
        // No value and an empty path both count as cancelled. The answer itself is passed on
        // unchanged, so the export behaves as it would with the inner dialog.
        cancelled = !picked || picked->isEmpty();
        co_return picked;
    }
    bool launch(const QUrl& url) override { return m_inner->launch(url); }

    // Meaningful once the save has finished; it stays false when no dialog was answered, so a
    // failure before that point is still reported.
    bool cancelled = false;

private:
    std::shared_ptr<ImFileActionsPlatform> m_inner;
};

// Condenses what pendingCard() shows of a draft into one string, so that rebuild() replaces the
// card when any of it changes. A field newly shown on the card has to be added here too, or the
// card goes stale.
QString draftSignature(const ScribeDraft& draft)
{
    // A missing message becomes a control character, since the card treats "no message" and "empty
    // message" differently. Progress is rounded to whole percent as on the card: 0.421 and 0.424
    // both give 42 and cause no new card.
    return u"%1|%2|%3|%4|%5"_s.arg(draft.title, draft.message.value_or(u"\x1f"_s))
        .arg(draft.uploading)
        .arg(std::lround(draft.progress * 100))
        .arg(draft.durationSec);
}

} // namespace

ScribePage::ScribePage(Inputs inputs, QWidget* parent)
    : QWidget(parent)
    , m_in(std::move(inputs))
{
    // A fresh list page takes over from the floating pill.
    removeScribeFloatingPill();
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, scribeCanvas(m_in.desktop, ScribePalette::recordingPage()));
    setPalette(pal);
    // Lets the page itself take the keyboard focus, which it needs for F5 to reach
    // keyPressEvent().
    setFocusPolicy(Qt::StrongFocus);
    m_model = new ScribeListModel(m_in.session, m_in.isCurrent, m_in.reopenRecording, this);

    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_headerHost = new QWidget;
    auto* headerColumn = new QVBoxLayout(m_headerHost);
    headerColumn->setContentsMargins(m_in.desktop ? 24 : 16, 12, m_in.desktop ? 24 : 16, 8);
    headerColumn->setSpacing(10);
    column->addWidget(m_headerHost);
    // The search field is made once here and not in buildHeader(), so the typed text outlives
    // every header change; rebuild() is what places it in the layout.
    m_search = new QLineEdit;
    m_search->setObjectName(u"scribe-search"_s);
    m_search->setPlaceholderText(u"搜索标题"_s);
    m_search->setClearButtonEnabled(true);
    m_search->setFont(theme().font(14));
    m_search->setMinimumHeight(36);
    m_search->setStyleSheet(u"QLineEdit{background:white;border:1px solid #E6E7EA;border-radius:10px;padding:0 10px}"_s);
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString& text) { m_model->setQuery(text); });

    m_body = new QStackedWidget;
    m_list = new VirtualWidgetList(VirtualWidgetList::Origin::Top);
    m_list->setObjectName(u"scribe-list"_s);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->viewport()->setAutoFillBackground(false);
    m_list->setPadding(4, 120, m_in.desktop ? 24 : 16, m_in.desktop ? 24 : 16);
    m_list->setEstimatedHeight(96);
    // The count is read live from m_items, and the model carries no data of its own because the
    // widgets come from the items' closures.
    m_listModel = new ListChangeModel([this] { return int(m_items.size()); },
        [](int, int) { return QVariant(); }, this);
    // Both callbacks index into m_items, so that list must already hold the new rows when the view
    // is told of a change. The second gives the gap above an item: section, row, row, section get
    // 0, 10, 10 and 14.
    m_list->setModel(m_listModel, [this](int item) { return m_items[item].build(); },
        [this](int item) { return item == 0 ? 0 : (m_items[item].key.startsWith(u"section:") ? 14 : 10); });
    connect(m_list, &VirtualWidgetList::scrolled, this,
        [this](qreal offset) { m_model->scrolled(m_list->maxExtent() - offset); });
    m_body->addWidget(m_list);
    m_switched = pageText(u"账号已切换，请返回工作台重新打开"_s, 14, 400, u"#9AA0A6"_s);
    m_switched->setAlignment(Qt::AlignCenter);
    m_body->addWidget(m_switched);

    auto* stage = new QWidget;
    auto* grid = new QGridLayout(stage);
    grid->setContentsMargins(0, 0, 0, 0);
    // The body and the corner share one grid cell, so they overlap. The corner is added later and
    // therefore lies on top; its alignment keeps it to its own size at the bottom right, leaving
    // the rest of the list open to the mouse.
    grid->addWidget(m_body, 0, 0);
    auto* corner = new QWidget;
    corner->setAttribute(Qt::WA_TranslucentBackground);
    auto* cornerColumn = new QVBoxLayout(corner);
    cornerColumn->setContentsMargins(0, 0, m_in.desktop ? 24 : 16, 24);
    cornerColumn->setSpacing(12);
    m_pillHost = new QWidget;
    auto* pillColumn = new QVBoxLayout(m_pillHost);
    pillColumn->setContentsMargins(0, 0, 0, 0);
    cornerColumn->addWidget(m_pillHost, 0, Qt::AlignRight);
    // Only the mobile layout has floating buttons; on desktop buildHeader() offers the same two
    // actions. m_floating and its buttons stay null there, which is why the other methods test for
    // it.
    if (!m_in.desktop) {
        m_floating = new QWidget;
        auto* floatColumn = new QVBoxLayout(m_floating);
        floatColumn->setContentsMargins(0, 0, 0, 0);
        floatColumn->setSpacing(10);
        m_floatCreate = actionButton(u"plus"_s, u"预约会议"_s, false, true, [this] { spawn(create()); });
        m_floatRecord = actionButton(u"mic"_s, u"开始笔录"_s, true, true, [this] { spawn(record()); });
        floatColumn->addWidget(m_floatCreate, 0, Qt::AlignRight);
        floatColumn->addWidget(m_floatRecord, 0, Qt::AlignRight);
        cornerColumn->addWidget(m_floating, 0, Qt::AlignRight);
    }
    grid->addWidget(corner, 0, 0, Qt::AlignRight | Qt::AlignBottom);
    column->addWidget(stage, 1);

    auto* content = new QWidget;
    content->setLayout(column);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(undoMobileTextScale(scribeDesktopColumn(content, m_in.desktop)));

    // The first callback says whether the page may simply leave: yes without a runtime, or with no
    // draft and an idle recorder. Once minimize() has handed over, m_minimized has to answer yes,
    // since the recording is still running at that moment.
    new RoutePopGuard(
        [this] {
            const auto& runtime = m_model->runtime();
            return m_minimized || !runtime || (!runtime->recorder().draft() && !runtime->recorder().isBusy());
        },
        [this] { minimize(); }, this);
    connect(m_model, &ScribeListModel::changed, this, &ScribePage::rebuild);
    connect(m_model, &ScribeListModel::recordingReopened, this, [this] { spawn(record()); });
    connect(qApp, &QGuiApplication::applicationStateChanged, this,
        [this](Qt::ApplicationState state) { m_model->setResumed(state == Qt::ApplicationActive); });
    // Runs before the model starts so that the header, search field and list are in place at once.
    // The stored header signature is empty while a computed one contains at least "|", so this
    // first call does build the header.
    rebuild();
    m_model->start();
}

// The model is a child of the page and would be deleted only by the base class destructor, after
// the page's own members are gone. Disposing it here happens while they still exist.
ScribePage::~ScribePage() { m_model->dispose(); }

DetailTouch* ScribePage::recordButton() const
{
    if (m_in.desktop)
        return m_headerRecord;
    // isHidden() asks for the explicit hidden flag set by rebuild(), so the answer is right even
    // while the whole page is not on screen, where isVisible() would say no.
    return m_floating && !m_floating->isHidden() ? m_floatRecord : nullptr;
}

QWidget* ScribePage::itemWidget(const QString& key) const
{
    // A position in m_keys is also the position in the list, because rebuild() fills both from the
    // same items.
    const qsizetype index = m_keys.indexOf(key);
    return index < 0 ? nullptr : m_list->itemWidget(int(index));
}

QWidget* ScribePage::buildHeader()
{
    const bool actions = m_model->isReady() && m_model->isCurrent();
    const QString subtitle = m_model->subtitle();
    // The previous buttons are already queued for deletion when rebuild() calls this. Clearing the
    // pointers first keeps recordButton() from returning one of them when the actions are not
    // offered now.
    m_headerCreate = nullptr;
    m_headerRecord = nullptr;
    if (m_in.desktop) {
        WorkbenchPageHeader::Spec spec;
        spec.title = u"奥贝笔录"_s;
        spec.subtitle = subtitle;
        spec.onBack = [this] { back(); };
        if (actions) {
            m_headerCreate = actionButton(u"plus"_s, u"预约会议"_s, false, false, [this] { spawn(create()); });
            m_headerRecord = actionButton(u"mic"_s, u"开始笔录"_s, true, false, [this] { spawn(record()); });
            spec.actions = { m_headerCreate, m_headerRecord };
        }
        spec.titleColor = ScribePalette::darkText();
        m_header = new WorkbenchPageHeader(std::move(spec));
        m_subtitle = m_header->subtitleLabel();
        return m_header;
    }
    m_header = nullptr;
    auto* bar = new QWidget;
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    auto* backFace = new QWidget;
    auto* backRow = new QHBoxLayout(backFace);
    backRow->setContentsMargins(0, 0, 0, 0);
    backRow->setSpacing(2);
    backRow->addWidget(scIcon(u"back"_s, ScribePalette::darkText(), 20));
    backRow->addWidget(pageText(u"返回"_s, 14, 500, u"#1D2125"_s));
    row->addWidget(new DetailTouch(backFace, [this] { back(); }, u"返回"_s));
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(pageText(u"奥贝笔录"_s, 20, 600, u"#1D2125"_s));
    m_subtitle = pageText(subtitle, 13, 400, u"#85888C"_s);
    titles->addWidget(m_subtitle);
    row->addLayout(titles, 1);
    auto* dots = new QWidget;
    dots->setObjectName(u"scribeDots"_s);
    dots->setAttribute(Qt::WA_StyledBackground);
    dots->setStyleSheet(u"#scribeDots{background:white;border-radius:12px}"_s);
    dots->setFixedSize(40, 40);
    auto* dotsRow = new QHBoxLayout(dots);
    dotsRow->setContentsMargins(0, 0, 0, 0);
    dotsRow->addWidget(scIcon(u"dots"_s, ScribePalette::darkText(), 20), 0, Qt::AlignCenter);
    row->addWidget(dots);
    return bar;
}

// Describes the rows from top to bottom without making a widget. The list may call a `build`
// closure much later, so the closures hold their own copies of texts, rows and draft pointers and
// no references into the model.
QList<ScribePage::Item> ScribePage::items()
{
    QList<Item> out;
    if (const std::optional<QString>& error = m_model->error()) {
        // The message doubles as the signature, so a different error replaces the box while the
        // same one leaves it alone.
        out.append({ u"error"_s, *error, {}, [this, text = *error] {
                        auto* box = new QWidget;
                        auto* boxColumn = new QVBoxLayout(box);
                        boxColumn->setContentsMargins(0, 24, 0, 24);
                        boxColumn->setSpacing(10);
                        auto* label = pageText(text, 14, 400, u"#E0432F"_s);
                        label->setAlignment(Qt::AlignCenter);
                        label->setWordWrap(true);
                        boxColumn->addWidget(label);
                        auto* retry = actionButton(u"refresh"_s, u"重试"_s, false, false, [this] { spawn(m_model->reload()); });
                        retry->setObjectName(u"scribe-retry"_s);
                        boxColumn->addWidget(retry, 0, Qt::AlignHCenter);
                        return box;
                    } });
    }
    const QList<ScribeDraftPtr> drafts = m_model->pendingDrafts();
    if (!drafts.isEmpty()) {
        out.append({ u"pending-head"_s, {}, {}, [] { return pageText(u"待上传 / 上传中"_s, 13, 600, u"#85888C"_s); } });
        for (const ScribeDraftPtr& draft : drafts)
            out.append({ u"draft:"_s + draft->key, draftSignature(*draft), {}, [this, draft] { return pendingCard(draft); } });
    }
    QSet<QString> seen;
    for (const ScribeListModel::Section& section : m_model->sections()) {
        if (section.heading) {
            out.append({ u"section:"_s + section.label, {}, {}, [label = section.label] {
                            return pageText(label, 13, 600, u"#85888C"_s);
                        } });
        }
        for (const ScribeMeetingRecord& row : section.rows) {
            // Keys must be unique, because rebuild() and itemWidget() look items up by key.
            // Repeated ids get a suffix: three rows with id 7 become "row:7", "row:7+" and
            // "row:7++".
            QString key = u"row:"_s + row.idText;
            while (seen.contains(key))
                key += u'+';
            seen.insert(key);
            QString signature;
            // For this status the card depends on the clock as well as on the record, so the
            // current percentage goes into the signature. Other rows leave it empty and rely on
            // the comparison of the record itself.
            if (row.processStatus == 2)
                signature = QString::number(scribeProgressPercent(row, clock().nowMicros()));
            out.append({ key, signature, row, [this, row] {
                            ScribeListCard::Actions actions;
                            actions.onOpen = [this, row] { spawn(openDetail(row)); };
                            // Opens the same detail page as a plain tap, but with an action name
                            // passed along.
                            actions.onPick = [this, row] { spawn(openDetail(row, u"pick"_s)); };
                            actions.onDelete = [this, row] { spawn(deleteRow(row)); };
                            return new ScribeListCard(row, std::move(actions));
                        } });
        }
    }
    if (m_model->showsEmptyHint()) {
        out.append({ u"empty"_s, {}, {}, [] {
                        auto* hint = pageText(u"暂无录音，点右下角「开始笔录」"_s, 14, 400, u"#9AA0A6"_s);
                        hint->setAlignment(Qt::AlignCenter);
                        hint->setContentsMargins(0, 48, 0, 48);
                        return hint;
                    } });
    }
    if (m_model->showsSpinner()) {
        out.append({ u"spinner"_s, {}, {}, [] {
                        auto* box = new QWidget;
                        auto* boxRow = new QHBoxLayout(box);
                        boxRow->setContentsMargins(0, 12, 0, 12);
                        boxRow->addWidget(new BusySpinner(ScribePalette::accent(), 20), 0, Qt::AlignCenter);
                        return box;
                    } });
    }
    return out;
}

// Brings the whole page in line with the model and may be called at any time. The header and the
// pill are touched only when their state flips or their text changes, and the list receives just
// the differences.
void ScribePage::rebuild()
{
    // The header follows the subtitle and whether the actions are offered.
    const QString headerSignature = m_model->subtitle() + u'|' + QString::number(m_model->isReady() && m_model->isCurrent());
    if (headerSignature != m_headerSignature) {
        m_headerSignature = headerSignature;
        // takeAt() hands over the layout item, which is deleted here; that does not delete the
        // widget. The search field is spared and added again below the new header. The others go
        // through deleteLater(), so a handler still running in one of them keeps its object until
        // control returns to the event loop.
        while (QLayoutItem* item = m_headerHost->layout()->takeAt(0)) {
            if (QWidget* widget = item->widget(); widget && widget != m_search)
                widget->deleteLater();
            delete item;
        }
        m_headerHost->layout()->addWidget(buildHeader());
        m_headerHost->layout()->addWidget(m_search);
    }

    const bool current = m_model->isCurrent();
    m_body->setCurrentWidget(current ? static_cast<QWidget*>(m_list) : m_switched);
    if (m_floating)
        m_floating->setVisible(current && m_model->isReady());

    // The live pill while a recording runs.
    const auto& runtime = m_model->runtime();
    const bool recording = current && runtime && runtime->recorder().draft();
    // The pill is made when a recording appears and removed when it ends or the account changes;
    // rebuilds in between keep the same widget.
    if (recording && !m_pill) {
        m_pill = recordingPill(runtime, [this] { spawn(record()); });
        m_pill->setFixedWidth(ScribeFloatingPill::kWidth);
        m_pillHost->layout()->addWidget(m_pill);
    } else if (!recording && m_pill) {
        m_pill->deleteLater();
        m_pill = nullptr;
    }

    QList<Item> next = items();
    QStringList keys;
    QHash<QString, qsizetype> fresh;
    for (qsizetype i = 0; i < next.size(); ++i) {
        keys.append(next[i].key);
        fresh.insert(next[i].key, i);
    }
    QHash<QString, qsizetype> shown;
    for (qsizetype i = 0; i < m_items.size(); ++i)
        shown.insert(m_items[i].key, i);
    // Decides for a key whether its widget must be made again. The lookups expect a key found in
    // both lists: value() returns 0 for an unknown one, which would compare the first item
    // instead.
    const ListChangeSet changes = ListChangeSet::diff(m_keys, keys, [&](const QString& key) {
        const Item& was = m_items[shown.value(key)];
        const Item& now = next[fresh.value(key)];
        return was.signature != now.signature || was.row != now.row;
    });
    // The new items must be stored before apply(): the list model reads its count, and the view
    // its widgets and gaps, from m_items while the change is announced.
    m_items = std::move(next);
    m_keys = std::move(keys);
    m_listModel->apply(changes);
}

// Uploading wins over failed, so a draft that is being sent again shows its progress even if the
// message of the last attempt is still set. A draft with neither is waiting.
QWidget* ScribePage::pendingCard(const ScribeDraftPtr& draft)
{
    const bool failed = draft->message.has_value();
    const bool uploading = draft->uploading;
    QString badge = u"待上传"_s;
    QString line = u"已存本地，等待上传"_s;
    if (uploading) {
        badge = u"上传中"_s;
        line = u"正在上传 "_s + QString::number(std::lround(draft->progress * 100)) + u"%…"_s;
    } else if (failed) {
        badge = u"上传失败"_s;
        line = u"上传失败，已存本地："_s + *draft->message;
    }
    const bool warning = uploading || failed;
    const QColor ink = warning ? ScribePalette::strongRed() : ScribePalette::mutedText();
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto* top = new QHBoxLayout;
    top->setSpacing(12);
    top->addWidget(scribeListIcon(false), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    auto* first = new QHBoxLayout;
    auto* title = pageText(draft->title, 15, 600, u"#1D2125"_s);
    // With an ignored width hint a long title cannot widen the card; it takes whatever space the
    // badge leaves and is cut off there.
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    first->addWidget(title, 1);
    auto* badgeLabel = scribeBadge(badge, ink, warning ? QColor::fromRgb(0xFFF1EE) : QColor::fromRgb(0xF1F2F4));
    first->addWidget(badgeLabel);
    texts->addLayout(first);
    auto* lineLabel = pageText(line, 12, 400, ink.name());
    lineLabel->setObjectName(u"scribe-pending-line"_s);
    lineLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    texts->addWidget(lineLabel);
    if (draft->durationSec > 0)
        texts->addWidget(pageText(u"时长 "_s + scDuration(draft->durationSec), 12, 400, u"#9AA0A6"_s));
    top->addLayout(texts, 1);
    column->addLayout(top);
    // Retry and delete appear only after a failure and vanish as soon as the draft uploads again.
    // A waiting draft has no buttons, only the long press.
    if (failed && !uploading) {
        auto* buttons = new QHBoxLayout;
        buttons->addStretch(1);
        auto* retry = actionButton(u"upload"_s, u"重试"_s, true, false, [this, draft] { spawn(send(draft)); });
        retry->setObjectName(u"scribe-pending-retry"_s);
        auto* drop = actionButton(u"close"_s, u"删除"_s, false, false, [this, draft] { spawn(discard(draft)); });
        drop->setObjectName(u"scribe-pending-delete"_s);
        buttons->addWidget(retry);
        buttons->addWidget(drop);
        column->addLayout(buttons);
    }
    const QColor stripe = uploading ? ScribePalette::accent() : failed ? ScribePalette::strongRed() : QColor::fromRgb(0xC8CDD2);
    auto* surface = new ScribeCardSurface(stripe, body, warning);
    std::function<void()> hold;
    // While the upload runs `hold` stays empty, which turns the long press and the context menu
    // off.
    if (!uploading)
        hold = [this, draft] { spawn(localAudio(draft)); };
    auto* frame = new ScribePendingFrame(surface, std::move(hold));
    frame->setObjectName(u"scribe-pending-"_s + draft->key);
    return frame;
}

void ScribePage::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_F5) {
        // Returning without the base class leaves the event accepted, so F5 does not travel on to
        // the parent widget.
        spawn(m_model->reload());
        return;
    }
    QWidget::keyPressEvent(event);
}

void ScribePage::back()
{
    // Uses maybePop(), unlike minimize(), so that the guard set in the constructor has its say and
    // a running recording is minimized.
    if (Navigator* navigator = Navigator::of(this))
        navigator->maybePop();
}

// Without a runtime or a navigator nothing happens and the page stays. Otherwise the order
// matters: the pill is shown first, then the flag is set that lets the page go, and only then is
// the page removed.
void ScribePage::minimize()
{
    const std::shared_ptr<ScribeRuntime> runtime = m_model->runtime();
    Navigator* navigator = Navigator::of(this);
    if (!runtime || !navigator)
        return;
    // Carries the inputs for opening a list page again from the pill, since this page and its own
    // inputs are about to go.
    ScribeFloatingPillReturn back { m_in.session, m_in.isCurrent, m_in.desktop, m_in.browseRecentPeople, m_in.picker };
    showScribeFloatingPill(new ScribeFloatingPill(runtime, navigator, std::move(back)), navigator);
    runtime->onClosed = [] { removeScribeFloatingPill(); };
    m_minimized = true;
    // The removal waits for the next turn of the event loop, because this method is called from
    // the pop guard, while leaving is still being decided. The queued call is dropped if the page
    // dies first, and the guarded pointer covers a navigator that is gone.
    QMetaObject::invokeMethod(this, [this, navigator = QPointer<Navigator>(navigator)] {
        if (navigator)
            navigator->popPage(this);
    }, Qt::QueuedConnection);
}

Task<> ScribePage::record()
{
    const LifeToken life = m_life.token();
    // This local copy keeps the runtime alive while the coroutine waits, even if the page and its
    // model are destroyed meanwhile.
    const std::shared_ptr<ScribeRuntime> runtime = m_model->runtime();
    Navigator* navigator = Navigator::of(this);
    if (!runtime || !navigator)
        co_return;
    auto pushing = navigator->push(new ScribeRecordingPage(runtime, m_in.desktop, m_in.picker), { u"scribe-recording"_s });
    // Resumes when the recording page has closed. The list is then refreshed, but only if this
    // page still exists, as m_model must not be touched otherwise.
    co_await std::move(pushing);
    if (life)
        co_await m_model->refresh();
}

Task<> ScribePage::create()
{
    const LifeToken life = m_life.token();
    const std::shared_ptr<ScribeRuntime> runtime = m_model->runtime();
    Navigator* navigator = Navigator::of(this);
    if (!runtime || !navigator)
        co_return;
    ScribeMeetingForm::Inputs in;
    in.browseRecentPeople = m_in.browseRecentPeople;
    in.desktop = m_in.desktop;
    auto pushing = navigator->pushFor<qint64>(
        new ScribeMeetingForm(runtime->client(), runtime->directory(), std::move(in)), { u"scribe-meeting-form"_s });
    const std::optional<qint64> id = co_await std::move(pushing);
    // No id means the form was closed without a booking, so there is nothing to refresh or open.
    if (!id || !life)
        co_return;
    co_await m_model->refresh();
    // The refresh is a second wait, so the earlier check no longer counts and the page is tested
    // again before openDetail() uses it.
    if (!life)
        co_return;
    co_await openDetail(ScribeMeetingRecord::withId(*id));
}

// Only the id of `row` is used, which is why create() can pass a record made from an id alone. The
// arguments are taken by value so that they last through the waits.
Task<> ScribePage::openDetail(ScribeMeetingRecord row, std::optional<QString> action)
{
    const LifeToken life = m_life.token();
    const std::shared_ptr<ScribeRuntime> runtime = m_model->runtime();
    Navigator* navigator = Navigator::of(this);
    if (!runtime || !navigator)
        co_return;
    ScribeDetailPage::Inputs in;
    in.recordId = row.id;
    in.runtime = runtime;
    in.action = std::move(action);
    in.browseRecentPeople = m_in.browseRecentPeople;
    in.desktop = m_in.desktop;
    in.picker = m_in.picker;
    auto* page = new ScribeDetailPage(runtime->client(), runtime->directory(), runtime->environment(), std::move(in));
    auto pushing = navigator->push(page, { u"scribe-detail"_s });
    co_await std::move(pushing);
    if (life)
        co_await m_model->refresh();
}

Task<> ScribePage::deleteRow(ScribeMeetingRecord row)
{
    const LifeToken life = m_life.token();
    QString title = row.title;
    if (title.isEmpty())
        title = u"未命名会议"_s;
    auto asking = scConfirmDelete(this, u"这条还没录制的会议将被删除，且不可恢复"_s, m_in.desktop, u"删除「"_s + title + u"」"_s);
    const bool confirmed = co_await std::move(asking);
    if (!confirmed || !life)
        co_return;
    try {
        co_await m_model->deleteRow(std::move(row));
    } catch (const std::exception& error) {
        // The call may fail after the page is gone. Showing the notice needs the page, so the
        // error is then dropped silently.
        if (life)
            noticeFailure(error);
    }
}

// Needs no confirmation, unlike discard(), because nothing is lost: a failure ends in a notice and
// is not thrown on to the caller.
Task<> ScribePage::send(ScribeDraftPtr draft)
{
    const LifeToken life = m_life.token();
    try {
        co_await m_model->send(std::move(draft));
    } catch (const std::exception& error) {
        if (life)
            noticeFailure(error);
    }
}

Task<> ScribePage::discard(ScribeDraftPtr draft)
{
    const LifeToken life = m_life.token();
    auto asking = scConfirmDelete(this, u"确定放弃这段还没上传成功的录音吗？删除后不可恢复。"_s, m_in.desktop, u"删除待上传录音"_s);
    const bool confirmed = co_await std::move(asking);
    // Stops on a refusal as well as when the page vanished while the question was open; the
    // recording is kept in both cases.
    if (!confirmed || !life)
        co_return;
    try {
        co_await m_model->discard(std::move(draft));
    } catch (const std::exception& error) {
        if (life)
            noticeFailure(error);
    }
}

// Shows a layer with a player for the local file and an export button, and finishes when the layer
// closes. An export started from it runs as its own task and is not waited for.
Task<> ScribePage::localAudio(ScribeDraftPtr draft)
{
    const LifeToken life = m_life.token();
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(20, 20, 20, 16);
    column->setSpacing(14);
    auto* title = pageText(draft->title, 16, 600, u"#1D2125"_s);
    title->setWordWrap(true);
    column->addWidget(title);
    column->addWidget(new ScribeAudio(draft->path, draft->durationSec, nullptr, {}, false));
    const std::shared_ptr<ImFileActionsPlatform> platform
        = m_in.saveDialog ? m_in.saveDialog : std::make_shared<QtImFileActionsPlatform>(this);
    auto* exportText = pageText(u"导出本地录音"_s, 14, 600, u"#FF5E4D"_s);
    exportText->setAlignment(Qt::AlignCenter);
    exportText->setMinimumHeight(40);
    auto* exportButton = new DetailTouch(exportText, {}, u"导出本地录音"_s);
    exportButton->setObjectName(u"scribe-export"_s);
    exportButton->setOnTap([this, draft, platform] {
        // The lambda captures nothing and takes everything as arguments, because a coroutine
        // copies its parameters into its frame, while captures would die with the temporary lambda
        // at the first suspension. The page is held by a guarded pointer, as the export can
        // outlast it.
        spawn([](QPointer<ScribePage> page, ScribeDraftPtr draft, std::shared_ptr<ImFileActionsPlatform> platform) -> Task<> {
            const auto dialog = std::make_shared<ScribeSaveDialog>(platform);
            const ImFileActions actions(dialog, nullptr);
            auto saving = actions.saveImFile(draft->path, ScribeQueue::contentTypeFor(draft->path), draft->title);
            const bool saved = co_await std::move(saving);
            // Speaks up only for a real failure: not when the user cancelled the dialog, and not
            // when the page that would show the notice is gone.
            if (!saved && !dialog->cancelled && page)
                page->notice(u"录音导出未完成，请重试"_s);
        }(QPointer<ScribePage>(this), draft, platform));
    });
    column->addWidget(exportButton);
    ScribeChoiceLayerOptions options;
    options.maxWidth = 480;
    options.maxHeight = 360;
    auto showing = showScribeChoiceLayer(this, m_in.desktop, content, options);
    co_await std::move(showing);
    (void)life;
}

void ScribePage::notice(const QString& text)
{
    SnackBarSpec spec;
    spec.text = text;
    SnackBarHost::show(this, spec);
}

void ScribePage::noticeFailure(const std::exception& error) { notice(scribeFailureText(error, ScribeListModel::kFallback)); }

} // namespace pelican
