/*
 * Builds the people picker as one widget tree for a narrow single column and a wide two-pane
 * layout, and mirrors a page model onto it. User actions go to the model, and its change signal
 * runs a full refresh of rows, chips, banner and buttons. List rows are plain records whose kind
 * decides height, hit areas, painting and click handling, so the functions for these must agree.
 * When the model finishes, its result travels as a variant through the closing route to the
 * coroutines at the end, which turn it back into a typed answer.
 */
#include "ui/pickers/person_picker_page.h"

#include "core/spawn.h"
#include "core/text.h"
#include "ui/im/avatar_layout.h"
#include "ui/im/painted_photos.h"
#include "ui/kit/controls/styled_button.h"
#include "ui/kit/lists/painted_list_view.h"
#include "ui/kit/paint/icons.h"
#include "ui/kit/style/theme.h"
#include "ui/pickers/person_picker_chips.h"
#include "ui/pickers/picker_parts.h"

#include <QCheckBox>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QSet>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

using Row = PersonPickerRow;

// Makes the one-line rows for loading, empty and error states. An empty text is meaningful:
// paintRow then centres a large spinner instead of drawing icon and text, and rowHeight gives such
// a row 72 instead of 56 when it is busy.
PersonPickerRow stateRow(QString key, QString text, Row::Icon icon, bool busy = false)
{
    Row row;
    row.kind = Row::Kind::State;
    row.key = std::move(key);
    row.title = std::move(text);
    row.icon = icon;
    row.busy = busy;
    return row;
}

PersonPickerRow sectionRow(QString key, QString text)
{
    Row row;
    row.kind = Row::Kind::Section;
    row.key = std::move(key);
    row.title = std::move(text);
    return row;
}

// The line is created without a parent, so the caller has to put it into a layout, which then
// gives it an owner.
QWidget* hairline(bool vertical)
{
    auto* line = new QWidget;
    if (vertical)
        line->setFixedWidth(1);
    else
        line->setFixedHeight(1);
    line->setStyleSheet(u"background: %1;"_s.arg(pickerTokens().hairline.name(QColor::HexArgb)));
    return line;
}

void paintStateIcon(QPainter& p, const QRectF& box, Row::Icon icon, const QColor& color)
{
    // People and Folder share one glyph, and Robot is drawn without the passed colour. Listing the
    // enumerators without a default lets the compiler warn when an icon is added and not handled
    // here.
    switch (icon) {
    case Row::Icon::CloudOff:
        paintWifiOffIcon(p, box, color);
        break;
    case Row::Icon::Lock:
        paintPickerLock(p, box, color);
        break;
    case Row::Icon::People:
    case Row::Icon::Folder:
        paintGroupIcon(p, box, color);
        break;
    case Row::Icon::Error:
        paintErrorIcon(p, box, color);
        break;
    case Row::Icon::Robot:
        paintPickerRobotIcon(p, box);
        break;
    // The magnifier is built from fractions of the box width. In a box of 20 the circle spans 3 to
    // 13 and the handle runs from 11.6 to 17.6. Saving and restoring the painter keeps the
    // round-capped pen away from whatever is drawn next.
    case Row::Icon::Search: {
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap));
        const qreal s = box.width();
        p.drawEllipse(QRectF(box.left() + s * 0.15, box.top() + s * 0.15, s * 0.5, s * 0.5));
        p.drawLine(QPointF(box.left() + s * 0.58, box.top() + s * 0.58), QPointF(box.right() - s * 0.12, box.bottom() - s * 0.12));
        p.restore();
        break;
    }
    case Row::Icon::None:
        break;
    }
}

QString qs(bool b) { return b ? u"1"_s : u"0"_s; }

/// A back or close action: the glyph, its label as tooltip and accessible name.
StyledButton* headerAction(const QString& key, const QString& glyph, const QString& label)
{
    auto* button = makePickerTextButton(key, glyph);
    button->setToolTip(label);
    button->setAccessibleName(label);
    return button;
}

} // namespace

// The prefixes keep rows of different kinds apart in the one list: a person and a department with
// the same id still get different keys. The same strings serve as object names where a key is
// handed to a button, so they have to stay stable.
QString pickerPersonKey(const QString& principal) { return u"picker-person:"_s + principal; }
QString pickerPersonCheckKey(const QString& principal) { return u"picker-person-check:"_s + principal; }
QString pickerSelectedPersonKey(const QString& principal) { return u"picker-selected-person:"_s + principal; }
QString pickerDepartmentKey(const QString& id) { return u"picker-department:"_s + id; }
QString pickerDepartmentOpenKey(const QString& id) { return u"picker-department-open:"_s + id; }
QString pickerDepartmentSelectKey(const QString& id) { return u"picker-department-select:"_s + id; }
QString pickerDepartmentBreadcrumbKey(int depth) { return u"picker-department-breadcrumb:"_s + QString::number(depth); }
QString pickerSelectedDepartmentKey(const QString& id) { return u"picker-selected-department:"_s + id; }

// Joins a row's fields into one string, so that rebuild can see which rows kept their key but
// changed their content. The separator is a control character, which keeps "ab" + "c" apart from
// "a" + "bc". The retry callback cannot be compared, so retryKey stands in for it. A newly painted
// field belongs in this list too, or the list widget is not told that the row changed.
QString PersonPickerRow::signature() const
{
    return QStringList { QString::number(int(kind)), title, subtitle, person.principal, person.displayName(),
        person.subtitle, department.departmentId, department.path.join(u'/'), qs(picked), qs(disabled),
        qs(checkable), qs(busy), QString::number(int(icon)), status, failure.value_or(QString()), retryKey }
        .join(QChar(0x1F));
}

PersonPickerPage::PersonPickerPage(
    PersonPickerPageModel::Inputs inputs, QWidget* parent, std::shared_ptr<const SharedAgentPickerFactory> agents)
    : PickerDialogFrame(parent)
    , m_model(std::make_unique<PersonPickerPageModel>(std::move(inputs)))
    , m_agentFactory(agents ? std::move(agents) : defaultSharedAgentPickerFactory())
{
    setObjectName(m_model->isOrganizationList() ? u"organization-list-white-background"_s : u"person-picker"_s);
    setFocusPolicy(Qt::StrongFocus);
    buildFrame();
    // The order matters here. rebuild touches the widgets, so buildFrame has to come first; the
    // connections are made before start so that a signal sent during it is not lost; and the
    // explicit rebuild after start fills the page even if start reported no change.
    connect(m_model.get(), &ChangeNotifier::changed, this, [this] { rebuild(); });
    connect(m_model.get(), &PersonPickerPageModel::finished, this, [this] {
        const auto& result = m_model->result();
        if (!result)
            return;
        // The result holds one of three types, and the variant keeps that type, because the show
        // functions at the end test it before reading. The last branch uses std::get without a
        // check, so a fourth alternative in the result would throw here until it gets a branch of
        // its own.
        QVariant value;
        if (const auto* room = std::get_if<QString>(&*result))
            value = *room;
        else if (const auto* added = std::get_if<bool>(&*result))
            value = *added;
        else
            value = QVariant::fromValue(std::get<QList<ImPersonOption>>(*result));
        closePickerRoute(this, value);
    });
    m_model->start();
    rebuild();
}

PersonPickerPage::~PersonPickerPage() = default;

void PersonPickerPage::showEvent(QShowEvent* event)
{
    PickerDialogFrame::showEvent(event);
    // A widget receives a show event each time it becomes visible again; the flag makes the
    // directory load start once per page.
    if (m_started)
        return;
    // After the first frame: the top departments are there when the department view opens.
    m_started = true;
    // The queued call runs when control is back in the event loop. Because the page is its context
    // object, Qt drops the call if the page is destroyed before that.
    QMetaObject::invokeMethod(this, [this] { m_model->startDirectory(); }, Qt::QueuedConnection);
}

// Creates the lasting widgets of both layouts in one go, whatever the current width. applyLayout
// later moves the finishing controls and rebuild shows, hides and fills the rest. The model must
// exist already, since its mode chooses the submit button and several texts.
void PersonPickerPage::buildFrame()
{
    const auto& t = pickerTokens();
    const auto mode = m_model->mode();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Header: back, title, close.
    m_header = new QWidget;
    auto* head = new QHBoxLayout(m_header);
    head->setContentsMargins(8, 6, 8, 6);
    m_back = headerAction(u"picker-back"_s, u"‹"_s, u"返回"_s);
    m_close = headerAction(u"picker-close"_s, u"✕"_s, u"关闭"_s);
    m_title = makePickerLabel(QString(), 16, t.ink, 700);
    head->addWidget(m_back);
    head->addWidget(m_title, 1);
    head->addWidget(m_close);
    column->addWidget(m_header);
    auto* headerRule = hairline(false);
    // rebuild looks this line up by its object name and uses the result without a null test, so
    // the name must stay the same in both places.
    headerRule->setObjectName(u"picker-header-rule"_s);
    column->addWidget(headerRule);
    connect(m_back, &QAbstractButton::clicked, this, [this] { back(); });
    connect(m_close, &QAbstractButton::clicked, this, [this] { leave(); });

    auto* bodyBox = new QWidget;
    bodyBox->setObjectName(u"picker-desktop-group-layout"_s);
    auto* body = new QHBoxLayout(bodyBox);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    column->addWidget(bodyBox, 1);

    // Left pane (the whole column when narrow).
    m_left = new QWidget;
    auto* left = new QVBoxLayout(m_left);
    left->setContentsMargins(0, 0, 0, 0);
    left->setSpacing(0);
    // The stretch factors 46 and 54 share out the width between the two panes: at 1001, with the
    // divider taking 1, they get 460 and 540 as long as no minimum size interferes. In the narrow
    // layout the right pane is hidden and this one takes the full width.
    body->addWidget(m_left, 46);

    m_search = makePickerSearchField(u"picker-search-field"_s, u"搜索姓名或手机号"_s);
    m_crumbs = new QWidget;
    m_crumbRow = new QHBoxLayout(m_crumbs);
    m_crumbRow->setContentsMargins(0, 0, 0, 0);
    m_crumbRow->setSpacing(0);
    // A plain QBoxLayout is used because its direction can be switched later: the organisation
    // list puts the breadcrumbs beside the field when the page is broad enough and above it
    // otherwise.
    m_searchHead = new QBoxLayout(QBoxLayout::TopToBottom);
    m_searchHead->setContentsMargins(12, 10, 12, 6);
    m_searchHead->setSpacing(8);
    m_searchHead->addWidget(m_search);
    left->addLayout(m_searchHead);
    // textChanged also fires when the text is set from code. rebuild therefore writes to the field
    // only when its text differs from the model's query, which keeps the two from calling each
    // other in circles.
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString& text) { m_model->setQuery(text); });

    // A second back row, used in the wide layout, where the header spans both panes and hides its
    // own back button. Both buttons run the same back().
    m_wideBackRow = new QWidget;
    auto* backRow = new QHBoxLayout(m_wideBackRow);
    backRow->setContentsMargins(16, 0, 16, 0);
    m_wideBack = headerAction(u"picker-back"_s, u"‹"_s, u"返回"_s);
    m_wideBackTitle = makePickerLabel(QString(), 17, t.ink, 700);
    backRow->addWidget(m_wideBack);
    backRow->addWidget(m_wideBackTitle, 1);
    left->addWidget(m_wideBackRow);
    connect(m_wideBack, &QAbstractButton::clicked, this, [this] { back(); });

    auto* crumbBox = new QHBoxLayout;
    crumbBox->setContentsMargins(12, 0, 12, 0);
    // This is where the breadcrumbs start out. For the organisation list rebuild moves them from
    // here into the search head, which leaves this box empty.
    crumbBox->addWidget(m_crumbs, 1);
    left->addLayout(crumbBox);

    m_error = makePickerLabel(QString(), 12, t.danger);
    m_error->setObjectName(u"picker-error-line"_s);
    m_error->setWordWrap(true);
    m_error->setContentsMargins(16, 4, 16, 4);
    left->addWidget(m_error);

    m_list = new PaintedListView;
    m_list->setObjectName(u"picker-list"_s);
    // The three callbacks paint a row, give its height and give its label. They read m_rows by
    // index at the time of the call, so m_rows must already hold the new rows when the list gets
    // its new keys. An index outside the rows yields nothing, a height of 0 or an empty label.
    m_list->setPainter(
        [this](QPainter& p, const PaintContext& ctx, const QRectF& box, int row) {
            if (row >= 0 && row < m_rows.size())
                paintRow(p, ctx, box, m_rows[row]);
        },
        [this](int row, int) { return row >= 0 && row < m_rows.size() ? rowHeight(m_rows[row]) : 0; },
        [this](int row) {
            if (row < 0 || row >= m_rows.size())
                return QString();
            const auto& r = m_rows[row];
            if (r.kind == Row::Kind::Person) {
                QString label = r.person.displayName();
                // Being picked wins over a status text, so the label carries one of the two and
                // not both. Person rows need this because their pick is not reported through the
                // checked state set further down.
                if (r.picked)
                    label += u"，已选择"_s;
                else if (!r.status.isEmpty())
                    label += u"，"_s + r.status;
                return label;
            }
            return r.accessibleLabel.isEmpty() ? r.title : r.accessibleLabel;
        });
    m_photos = new PaintedPhotos(m_list->viewport());
    // No value means that the row has no check state at all, which differs from unchecked.
    // Department and select-all rows can be checkable; personRow leaves that flag alone.
    m_list->setCheckedState([this](int row) -> std::optional<bool> {
        if (row < 0 || row >= m_rows.size() || !m_rows[row].checkable)
            return std::nullopt;
        return m_rows[row].picked;
    });
    left->addWidget(m_list, 1);
    connect(m_list, &PaintedListView::rowClicked, this, &PersonPickerPage::onRowClicked);

    m_drillHint = makePickerLabel(u"勾选选择成员，点击「下级」查看部门"_s, 12, t.grey);
    m_drillHint->setContentsMargins(24, 6, 24, 10);
    left->addWidget(m_drillHint);

    // The banner under the list.
    m_banner = new QWidget;
    auto* bannerFrame = new QHBoxLayout(m_banner);
    bannerFrame->setContentsMargins(12, 6, 12, 2);
    // The outer widget carries the margins and the visibility, the inner card the coloured ground.
    // rebuildBanner gives the card a new object name for each kind of message and styles it by
    // that name.
    m_bannerCard = new QWidget;
    bannerFrame->addWidget(m_bannerCard);
    auto* banner = new QHBoxLayout(m_bannerCard);
    banner->setContentsMargins(12, 4, 8, 4);
    m_bannerText = makePickerLabel(QString(), 12, t.grey);
    m_bannerText->setWordWrap(true);
    m_bannerAction = makePickerTextButton(u"picker-directory-retry"_s, u"重试"_s, nullptr, t.accent);
    banner->addWidget(m_bannerText, 1);
    banner->addWidget(m_bannerAction);
    m_bannerCard->setMinimumHeight(44);

    // The strip of selected people (single column).
    m_strip = new QWidget;
    auto* strip = new QVBoxLayout(m_strip);
    strip->setContentsMargins(12, 4, 12, 4);
    m_stripChips = new PersonPickerChipWrap(false);
    m_stripChips->setObjectName(u"picker-selected-strip"_s);
    auto* stripScroll = new QScrollArea;
    stripScroll->setWidget(m_stripChips);
    // The strip keeps its own width, so that many chips scroll sideways instead of being squeezed.
    // In exchange rebuild has to resize it by hand after each change of the chips.
    stripScroll->setWidgetResizable(false);
    stripScroll->setFrameShape(QFrame::NoFrame);
    stripScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    stripScroll->setFixedHeight(int(PersonPickerChipWrap::kHeight) + 8);
    stripScroll->setStyleSheet(
        u"QScrollArea { background: transparent; } QScrollArea > QWidget > QWidget { background: transparent; }"_s);
    stripScroll->viewport()->setAutoFillBackground(false);
    m_stripEmpty = makePickerLabel(
        mode == PersonPickerMode::Pick ? u"尚未选择"_s : u"尚未选择成员"_s, 12, t.grey);
    m_stripEmpty->setMinimumHeight(44);
    strip->addWidget(stripScroll);
    strip->addWidget(m_stripEmpty);
    left->addWidget(hairline(false));
    left->addWidget(m_banner);
    left->addWidget(m_strip);

    // The finishing bar (single column).
    m_bar = new QWidget;
    auto* bar = new QVBoxLayout(m_bar);
    bar->setContentsMargins(12, 6, 12, 10);
    bar->setSpacing(6);
    m_barFields = new QVBoxLayout;
    m_barFields->setContentsMargins(0, 0, 0, 0);
    bar->addLayout(m_barFields);
    m_barFoot = new QHBoxLayout;
    bar->addLayout(m_barFoot);
    left->addWidget(m_bar);

    // Parented now: a mode without the title or the history choice never puts them in a layout.
    m_titleField = new QLineEdit(this);
    m_titleField->setObjectName(u"picker-group-title"_s);
    m_titleField->setAccessibleName(u"群名称，选填"_s);
    m_titleField->setMinimumHeight(40);
    m_titleField->setStyleSheet(pickerFieldStyle());
    // The filter watches the field for text still being composed by an input method; keyPressEvent
    // passes that state on when Enter is pressed.
    m_titleField->installEventFilter(this);
    connect(m_titleField, &QLineEdit::textChanged, this, [this](const QString& text) { m_model->setGroupTitle(text); });
    m_share = new QCheckBox(u"新成员可查看最近100条聊天记录"_s, this);
    m_share->setObjectName(u"picker-share-recent-history"_s);
    m_share->setMinimumHeight(44);
    // The initial value is set before the signal is connected, so it is not sent back to the model
    // as if the user had made a choice.
    m_share->setChecked(m_model->shareRecentHistory());
    connect(m_share, &QCheckBox::toggled, this, [this](bool on) { m_model->setShareRecentHistory(on); });
    m_count = makePickerLabel(QString(), 12, t.grey);
    m_count->setObjectName(u"picker-count"_s);
    switch (mode) {
    case PersonPickerMode::Group:
    case PersonPickerMode::FromDirect:
        m_submit = makePickerAccentButton(u"picker-create-group"_s, u"创建"_s, QSizeF(88, 44));
        m_submit->setAccessibleName(u"创建群聊"_s);
        connect(m_submit, &QAbstractButton::clicked, this, [this] { m_model->createGroup(); });
        break;
    case PersonPickerMode::ManagementAdd:
        m_submit = makePickerAccentButton(u"picker-management-submit"_s, u"添加"_s, QSizeF(76, 44));
        m_submit->setAccessibleName(u"添加所选成员"_s);
        connect(m_submit, &QAbstractButton::clicked, this, [this] { m_model->addMembers(); });
        break;
    case PersonPickerMode::Pick:
        m_submit = makePickerAccentButton(u"picker-confirm-selection"_s, u"确定"_s, QSizeF(76, 44));
        m_submit->setAccessibleName(u"确定"_s);
        connect(m_submit, &QAbstractButton::clicked, this, [this] { m_model->submitPick(); });
        break;
    // Direct mode gets no finishing button, because tapping a person is the whole action. Code
    // that uses m_submit must therefore test it first.
    case PersonPickerMode::Direct:
        break;
    }

    // The selected pane (wide layout).
    m_divider = hairline(true);
    body->addWidget(m_divider);
    m_pane = new QWidget;
    m_pane->setObjectName(u"picker-desktop-selected-pane"_s);
    auto* pane = new QVBoxLayout(m_pane);
    pane->setContentsMargins(24, 16, 24, 16);
    pane->setSpacing(8);
    auto* paneHead = new QHBoxLayout;
    m_paneTitle = makePickerLabel(QString(), 18, t.ink, 700);
    m_clear = makePickerTextButton(u"picker-clear-selection"_s, u"清空"_s);
    paneHead->addWidget(m_paneTitle, 1);
    paneHead->addWidget(m_clear);
    pane->addLayout(paneHead);
    pane->addWidget(makePickerLabel(u"按实际人数去重统计"_s, 12, t.grey));
    connect(m_clear, &QAbstractButton::clicked, this, [this] { m_model->clearSelection(); });
    auto* chipsBox = new QWidget;
    auto* chips = new QVBoxLayout(chipsBox);
    chips->setContentsMargins(0, 4, 0, 4);
    chips->setSpacing(8);
    m_departmentChips = new PersonPickerChipWrap(true);
    m_departmentChips->setObjectName(u"picker-selected-departments"_s);
    m_realMembers = makePickerLabel(u"实际成员 · 可单独移除"_s, 12, t.grey);
    m_paneChips = new PersonPickerChipWrap(true);
    m_paneChips->setObjectName(u"picker-selected-people"_s);
    m_paneEmpty = makePickerLabel(
        mode == PersonPickerMode::Pick ? u"从左侧选择联系人"_s : u"从左侧选择群成员"_s, 13, t.grey);
    m_paneEmpty->setAlignment(Qt::AlignCenter);
    m_paneEmpty->setMinimumHeight(120);
    chips->addWidget(m_departmentChips);
    chips->addWidget(m_realMembers);
    chips->addWidget(m_paneChips);
    chips->addWidget(m_paneEmpty);
    chips->addStretch(1);
    auto* chipScroll = new QScrollArea;
    chipScroll->setWidget(chipsBox);
    // Here the content follows the width of the viewport, which the wrapping chips need to work
    // out their rows; the height still grows freely and scrolls.
    chipScroll->setWidgetResizable(true);
    chipScroll->setFrameShape(QFrame::NoFrame);
    chipScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    chipScroll->setStyleSheet(u"QScrollArea { background: transparent; } QScrollArea > QWidget > QWidget { background: transparent; }"_s);
    pane->addWidget(chipScroll, 1);
    m_paneStatus = new QVBoxLayout;
    pane->addLayout(m_paneStatus);
    m_paneError = makePickerLabel(QString(), 12, t.danger);
    m_paneError->setWordWrap(true);
    pane->addWidget(m_paneError);
    pane->addWidget(hairline(false));
    m_paneFieldsBox = new QWidget;
    m_paneFields = new QVBoxLayout(m_paneFieldsBox);
    m_paneFields->setContentsMargins(0, 0, 0, 0);
    m_paneFields->setSpacing(6);
    pane->addWidget(m_paneFieldsBox);
    // The heading becomes item 0 and the hint item 1. applyLayout inserts the title field at index
    // 1, which puts it between the two, so adding an item before the hint means adjusting that
    // index.
    if (mode == PersonPickerMode::Group || mode == PersonPickerMode::FromDirect) {
        auto* label = new QHBoxLayout;
        label->addWidget(makePickerLabel(u"群名称"_s, 13, t.ink, 600));
        label->addWidget(makePickerLabel(u"选填"_s, 12, t.grey));
        label->addStretch(1);
        m_paneFields->addLayout(label);
        m_paneFields->addWidget(makePickerLabel(u"留空时，将根据群成员自动生成"_s, 12, t.grey));
    }
    auto* paneFoot = new QHBoxLayout;
    m_joinNote = makePickerLabel(
        mode == PersonPickerMode::Group || mode == PersonPickerMode::FromDirect ? u"你将自动加入群聊"_s : QString(), 12, t.grey);
    m_cancel = makePickerTextButton(u"picker-cancel"_s, u"取消"_s, nullptr, {}, true);
    connect(m_cancel, &QAbstractButton::clicked, this, [this] { leave(); });
    paneFoot->addWidget(m_joinNote, 1);
    paneFoot->addWidget(m_cancel);
    m_paneFoot = paneFoot;
    pane->addLayout(paneFoot);
    body->addWidget(m_pane, 54);

    // The strip and the pane show the same people, so one handler serves the three views and the
    // chip's kind picks the model call. A locked chip does not get this far, because the chip view
    // emits nothing for it. The model's change signal then brings the new chips.
    for (auto* chipsView : { m_stripChips, m_paneChips, m_departmentChips }) {
        connect(chipsView, &PersonPickerChipWrap::removeRequested, this, [this](const PersonPickerChip& chip) {
            if (chip.kind == PersonPickerChip::Kind::Department)
                m_model->removeSelectedDepartment(chip.id);
            else if (chip.kind == PersonPickerChip::Kind::Agent)
                m_model->removeChosenAgent();
            else
                m_model->removePicked(chip.id);
        });
    }
    setTabOrder(m_search, m_list);
}

// Runs when the layout switches, and once before the first layout is known. Adding a widget to
// another layout moves it there with its parent, so the typed title, the checkbox state and the
// connections survive the switch.
void PersonPickerPage::applyLayout()
{
    // The finishing controls move between the bar and the pane.
    const auto mode = m_model->mode();
    const bool group = mode == PersonPickerMode::Group || mode == PersonPickerMode::FromDirect;
    if (group) {
        if (m_wide)
            m_paneFields->insertWidget(1, m_titleField);
        else
            m_barFields->addWidget(m_titleField);
    }
    // Visibility is set after the move, because Qt hides a widget when its parent changes. In a
    // mode without a title the field stays a hidden child of the page.
    m_titleField->setVisible(group);
    if (mode == PersonPickerMode::ManagementAdd) {
        if (m_wide)
            m_paneFields->insertWidget(0, m_share);
        else
            m_barFields->addWidget(m_share);
    }
    m_share->setVisible(mode == PersonPickerMode::ManagementAdd);
    if (m_wide) {
        // In the wide layout the pane's title carries the count. The label is taken out of its
        // layout and parked under the hidden bar, so that it keeps an owner and can be put back
        // later.
        m_barFoot->removeWidget(m_count);
        m_count->setParent(m_bar);
        m_count->hide();
        // The button lands at the end of the row, to the right of the cancel button that
        // buildFrame placed there.
        if (m_submit)
            m_paneFoot->addWidget(m_submit);
    } else {
        m_barFoot->addWidget(m_count, 1);
        m_count->show();
        if (m_submit)
            m_barFoot->addWidget(m_submit);
    }
    m_titleField->setPlaceholderText(m_wide ? u"输入群名称"_s : u"群名称（选填，留空按成员生成）"_s);
    if (m_submit && group)
        m_submit->setText(m_wide ? u"创建群聊"_s : u"创建"_s);
}

void PersonPickerPage::resizeEvent(QResizeEvent* event)
{
    PickerDialogFrame::resizeEvent(event);
    // Dragging the window edge sends many resize events. The full refresh runs only when the width
    // calls for the other layout or no layout has been chosen yet.
    if (m_model->wideLayoutFor(width()) != m_wide || !m_layoutKnown)
        rebuild();
}

// Brings the widgets in line with the model. It runs after each change signal and after a switch
// of layout, so it has to be repeatable and must not send its own writes back as user input;
// fields that report changes are written only when their value differs.
void PersonPickerPage::rebuild()
{
    const auto& m = *m_model;
    const auto mode = m.mode();
    const bool wide = m.wideLayoutFor(width());
    // The layout is settled first, because the steps below and the row builders read m_wide.
    if (wide != m_wide || !m_layoutKnown) {
        m_wide = wide;
        m_layoutKnown = true;
        applyLayout();
    }
    const bool blocked = m.isSubmitting() || m.isSubmissionLocked();
    setPickerSearchLoading(m_search, m.isSearching());
    const bool org = m.isOrganizationList();
    // Both views need more than the model's current view: the drill needs a directory and the
    // agent view needs permission to pick an agent. buildRows applies the same tests, so header,
    // list and rows agree on what is shown.
    const bool drill = m.isDepartmentDrill() && m.directory();
    const bool agentView = m.isAgentView() && m.canPickAgent();
    const bool subView = drill || agentView;
    const bool selection = m.isSelectionMode();

    // Header.
    m_header->setVisible(!org);
    findChild<QWidget*>(u"picker-header-rule"_s)->setVisible(!org && m_wide);
    m_title->setText(m.titleFor(m_wide));
    m_title->setAlignment(m_wide ? Qt::AlignLeft | Qt::AlignVCenter : Qt::AlignCenter);
    m_title->setFont(theme().font(m_wide ? 20 : 16, 700));
    m_header->layout()->setContentsMargins(m_wide ? 24 : 8, 6, m_wide ? 16 : 8, 6);
    const bool desktop = m.inputs().desktop;
    // In the narrow layout one of the two actions shows: on the desktop the close button on the
    // main view and the back button in a sub-view, elsewhere the back button throughout. In the
    // wide layout the back row over the list takes over and the header keeps close, on the desktop
    // only.
    m_back->setVisible(!m_wide && (!desktop || subView));
    m_close->setVisible(desktop && (m_wide || !subView));
    m_back->setEnabled(!blocked);
    m_close->setEnabled(!blocked);
    // The bar keeps an empty place for a hidden action, so the title stays centred.
    for (auto* action : { m_back, m_close }) {
        QSizePolicy policy = action->sizePolicy();
        policy.setRetainSizeWhenHidden(!m_wide);
        action->setSizePolicy(policy);
    }

    // Search head: the organisation list puts the crumbs beside the field when there is room.
    m_search->setPlaceholderText(m.isDepartmentDrill() ? u"搜索姓名、手机号或部门"_s : u"搜索姓名或手机号"_s);
    m_search->setEnabled(!blocked);
    m_search->setVisible(!agentView);
    // The comparison is needed for more than speed: setText moves the cursor to the end, so
    // writing the same text back after each keystroke would disturb editing in the middle of the
    // query.
    if (m_search->text() != m.query())
        m_search->setText(m.query());
    if (org) {
        // Taking the breadcrumbs out and putting them back at index 0 keeps them ahead of the
        // search field however often this runs, and the first time it fetches them from their
        // original box.
        m_searchHead->removeWidget(m_crumbs);
        m_searchHead->insertWidget(0, m_crumbs, 1);
        const bool side = width() >= 620;
        m_searchHead->setDirection(side ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
        m_searchHead->setSpacing(side ? 24 : 8);
        m_search->setFixedWidth(side ? 300 : QWIDGETSIZE_MAX);
        m_searchHead->setContentsMargins(24, 12, 24, 8);
    } else if (agentView) {
        m_searchHead->setContentsMargins(0, 0, 0, 0); // the agent list brings its own field
    } else {
        m_searchHead->setContentsMargins(m_wide ? 24 : 12, 10, m_wide ? 24 : 12, 6);
    }
    m_wideBackRow->setVisible(m_wide && subView);
    m_wideBack->setEnabled(!blocked);
    // The title names the department being viewed, or the organisation as a whole while the path
    // is empty. It keeps its old text when no sub-view is open, as the row is hidden then.
    if (m_wide && agentView)
        m_wideBackTitle->setText(u"选择 Shared Agent"_s);
    else if (m_wide && drill)
        m_wideBackTitle->setText(m.departmentPath().isEmpty() ? u"组织架构"_s : m.departmentPath().last().name);
    m_crumbs->setVisible(drill);
    rebuildCrumbs();
    // The error has two places: this line in the narrow layout, the one in the pane in the wide
    // layout.
    m_error->setVisible(m.error() && !m_wide);
    m_error->setText(m.error().value_or(QString()));

    // The list.
    const QList<Row> previous = m_rows;
    // Signatures of the old rows are taken before m_rows is replaced, and the list gets a test
    // that compares old and new by key. A key that was not there before yields an empty string,
    // which no signature equals because of its separators, so new rows count as changed. For
    // example, picking a person leaves the key alone and turns one "0" into "1", which marks just
    // that row.
    QHash<QString, QString> before;
    for (const auto& r : previous)
        before.insert(r.key, r.signature());
    m_rows = buildRows();
    QStringList keys;
    QHash<QString, QString> after;
    for (const auto& r : m_rows) {
        keys.append(r.key);
        after.insert(r.key, r.signature());
    }
    m_list->setKeys(keys, [&](const QString& key) { return before.value(key) != after.value(key); });
    m_list->setVisible(!agentView);
    m_drillHint->setVisible(m_wide && drill);
    syncAgentPicker(agentView);

    // Banner, strip and bar (single column); the pane (wide).
    rebuildBanner();
    if (agentView && !m_wide)
        m_banner->hide(); // the narrow agent view is the list alone
    const auto people = personChips();
    const bool hasPeople = !people.isEmpty();
    m_strip->setVisible(selection && !m_wide && !agentView);
    m_stripChips->setChips(people);
    // The scroll area does not size the strip itself, so it has to take its new size here, after
    // the chips are set.
    m_stripChips->resize(m_stripChips->sizeHint());
    m_stripChips->setRemovable(!blocked);
    // The strip's parent is the viewport and the parent of that is the scroll area. The whole area
    // is hidden when nobody is chosen, and the label for the empty state takes its place.
    m_stripChips->parentWidget()->parentWidget()->setVisible(hasPeople);
    m_stripEmpty->setVisible(!hasPeople);
    m_bar->setVisible(selection && !m_wide && !agentView);
    m_count->setText(m.countLabel());
    m_divider->setVisible(m_wide);
    m_pane->setVisible(m_wide);
    // The pane is filled only while it shows. Nothing is lost by that, since a switch to the wide
    // layout passes through this function again.
    if (m_wide) {
        // A locked person is not among the selected people and is added by hand: two picks and a
        // locked person make 3. FromDirect and Pick use the model's own label instead of this
        // number.
        qsizetype count = m.selectedPeople().size() + (m.inputs().lockedPerson ? 1 : 0);
        m_paneTitle->setText(mode == PersonPickerMode::FromDirect || mode == PersonPickerMode::Pick
                ? m.countLabel()
                : u"已选 %1 人"_s.arg(count));
        QList<PersonPickerChip> departments;
        for (const auto& d : m.selectedDepartmentChips())
            departments.append({ PersonPickerChip::Kind::Department, pickerSelectedDepartmentKey(d.departmentId), d.name,
                u"含子部门"_s, std::nullopt, d.departmentId, {}, {} });
        m_departmentChips->setChips(departments);
        m_departmentChips->setVisible(!departments.isEmpty());
        m_departmentChips->setRemovable(!blocked);
        // The heading separates the people from the department chips above them, so it is shown
        // only when there are such chips.
        m_realMembers->setVisible(!departments.isEmpty());
        m_paneChips->setChips(people);
        m_paneChips->setVisible(hasPeople);
        m_paneChips->setRemovable(!blocked);
        m_paneEmpty->setVisible(!hasPeople && departments.isEmpty());
        m_clear->setEnabled(m.canClearSelection());
        m_paneError->setVisible(bool(m.error()));
        m_paneError->setText(m.error().value_or(QString()));
        m_cancel->setEnabled(!blocked);
    }
    // Each mode has its own condition for finishing. The last branch stands for Pick, because
    // Direct has no button.
    if (m_submit) {
        bool enabled = false;
        if (mode == PersonPickerMode::Group || mode == PersonPickerMode::FromDirect)
            enabled = m.canCreateGroup();
        else if (mode == PersonPickerMode::ManagementAdd)
            enabled = m.canAddMembers();
        else
            enabled = m.canSubmitPick();
        m_submit->setEnabled(enabled);
        const QString label = mode == PersonPickerMode::ManagementAdd ? u"添加"_s
            : mode == PersonPickerMode::Pick                          ? u"确定"_s
            : m_wide                                                  ? u"创建群聊"_s
                                                                      : u"创建"_s;
        // While a call runs an ellipsis replaces the text; the accessible name set in buildFrame
        // stays, so the button can still be identified.
        m_submit->setText(m.isSubmitting() ? u"…"_s : label);
        m_submit->setProperty("loadingKey", m.isSubmitting() ? u"picker-submit-loading"_s : QString());
    }
    m_titleField->setEnabled(!m.isSubmitting());
    m_share->setEnabled(!blocked);
    if (m_share->isChecked() != m.shareRecentHistory())
        m_share->setChecked(m.shareRecentHistory());
}

void PersonPickerPage::syncAgentPicker(bool on)
{
    auto& m = *m_model;
    const bool blocked = m.isSubmitting() || m.isSubmissionLocked();
    const auto marked = m.chosenAgent() ? std::optional<QString>(m.chosenAgent()->agentId) : std::nullopt;
    // The marked agent is handed over when the list is created, so a different choice needs a new
    // list. With the view still open, the old one goes and the block below builds its successor in
    // the same call. Hiding it at once keeps both from showing until the deletion takes place.
    if (m_agentPicker && (!on || marked != m_agentPickerMarked)) {
        // Later: this may run inside the list's own click.
        m_agentPicker->hide();
        m_agentPicker->deleteLater();
        m_agentPicker = nullptr;
    }
    if (on && !m_agentPicker) {
        SharedAgentPickerSpec spec;
        spec.loader = m.inputs().loadSharedAgents;
        auto* model = m_model.get();
        spec.onSelect = [model](const ImAgent& agent) { model->tapAgent(agent); };
        spec.selectedAgentId = marked;
        spec.enabled = !blocked;
        spec.debounceMs = PersonPickerPageModel::kAgentSearchDebounceMs;
        spec.pageSize = PersonPickerPageModel::kAgentPageSize;
        m_agentPicker = m_agentFactory->create(std::move(spec), m_left);
        m_agentPickerMarked = marked;
        auto* column = static_cast<QVBoxLayout*>(m_left->layout());
        // The list goes directly behind the hidden row list with the same stretch, so it fills
        // that space and stays above the hint, the banner and the strip.
        column->insertWidget(column->indexOf(m_list) + 1, m_agentPicker, 1);
        m_agentPicker->show();
        m_agentPicker->setFocus();
    }
    // An existing list is kept through ordinary refreshes, with its scroll position and search
    // text, and only its enabled state follows the model.
    if (m_agentPicker)
        m_agentPicker->setEnabled(!blocked);
}

void PersonPickerPage::rebuildCrumbs()
{
    const auto& m = *m_model;
    const QStringList labels = m.isDepartmentDrill() ? m.breadcrumbs() : QStringList();
    const bool blocked = m.isSubmitting() || m.isSubmissionLocked();
    // The buttons are made again only when the labels differ, so a refresh for another reason
    // leaves them and their keyboard focus in place.
    if (labels != m_crumbLabels) {
        m_crumbLabels = labels;
        // takeAt hands the item over to the caller but leaves the widget alive, so both need
        // deleting. For the stretch at the end widget() is null, which delete accepts.
        while (auto* item = m_crumbRow->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        const auto& t = pickerTokens();
        const bool plain = m.isOrganizationList() || m_wide;
        for (int depth = 0; depth < labels.size(); ++depth) {
            if (depth > 0)
                m_crumbRow->addWidget(makePickerLabel(u"›"_s, 12, t.grey));
            const bool last = depth == labels.size() - 1;
            // In the plain style the last crumb, where the user is now, is dark and those before
            // it are grey; in the narrow picker they share the accent colour.
            const QColor color = plain ? (last ? t.ink : t.grey) : t.accent;
            auto* crumb = makePickerTextButton(pickerDepartmentBreadcrumbKey(depth), labels[depth], nullptr, color);
            crumb->setAccessibleName(u"返回"_s + labels[depth]);
            // The crumb's position in the list is the depth given to the model, so the first crumb
            // jumps to depth 0. It is captured by value because the loop variable changes.
            connect(crumb, &QAbstractButton::clicked, this, [this, depth] { m_model->jumpToDepartmentDepth(depth); });
            m_crumbRow->addWidget(crumb);
        }
        m_crumbRow->addStretch(1);
    }
    // The enabled state is set outside the label test, since a call can start or end while the
    // path stays the same. The separators are labels, not buttons, and are left alone.
    for (auto* crumb : m_crumbs->findChildren<StyledButton*>())
        crumb->setEnabled(!blocked);
}

// Collects key, text, tone and an optional action from the model first and applies them
// afterwards. An empty key means that there is nothing to say and hides the banner, so a new case
// has to set one.
void PersonPickerPage::rebuildBanner()
{
    const auto& m = *m_model;
    const auto& t = pickerTokens();
    QString key;
    QString text;
    bool warning = false;
    bool busy = false;
    std::function<void()> action;
    if (m.mode() == PersonPickerMode::Pick) {
        if (const auto status = m.pickStatus()) {
            key = u"picker-pick-notice"_s;
            text = *status;
            busy = m.pickDepartmentLoading();
            // A running load is not a warning. After that a notice brings its own tone, and a
            // status without a notice counts as a warning.
            warning = !busy && (m.pickNotice() ? m.pickNoticeDanger() : true);
        }
    } else if (m.isSelectionMode() && m.directory()) {
        const auto* d = m.directory();
        // The number only fills the message; whether a selection is too large has already been
        // decided by the directory, whose phase is read here.
        const int limit = m.mode() == PersonPickerMode::FromDirect ? 49 : 50;
        switch (d->resolvePhase()) {
        case PersonPickerResolvePhase::Scheduled:
        case PersonPickerResolvePhase::Resolving:
            key = u"picker-resolve-loading"_s;
            text = u"正在解析部门成员，现有选择已保留"_s;
            busy = true;
            break;
        case PersonPickerResolvePhase::Failed:
            key = u"picker-resolve-error"_s;
            // Departments without eligible people are a plain answer, not a failure, so the banner
            // keeps its neutral tone and offers no retry. The other errors get both the warning
            // colour and the button.
            if (d->resolveError() && d->resolveError()->code == DirectoryActionErrorCode::EmptySelection) {
                text = u"所选部门暂无可选人员"_s;
            } else {
                text = u"成员解析失败，已保留现有选择"_s;
                warning = true;
                action = [this] { m_model->directory()->retryResolve(); };
            }
            break;
        case PersonPickerResolvePhase::TooLarge: {
            key = u"picker-resolve-too-large"_s;
            warning = true;
            // The total may be absent, hence the two texts. A total of 73 against a limit of 50
            // gives a message naming both numbers; without it only the limit is named.
            const auto total = d->resolveError() ? d->resolveError()->uniqueTotal : std::nullopt;
            text = total ? u"所选部门共 %1 人，超过 %2 人，本次未截断，无法提交"_s.arg(*total).arg(limit)
                         : u"所选部门超过 %1 人，本次未截断，无法提交"_s.arg(limit);
            break;
        }
        default:
            break;
        }
    }
    // The banner sits under the list, or in the pane of the wide layout.
    if (m_wide) {
        // The parent tells where the banner is now, so it is moved only when the layout has
        // changed. On its way back it is inserted before the strip, which restores the order from
        // buildFrame.
        if (m_banner->parentWidget() != m_pane)
            m_paneStatus->addWidget(m_banner);
    } else if (m_banner->parentWidget() != m_left) {
        static_cast<QVBoxLayout*>(m_left->layout())->insertWidget(m_left->layout()->indexOf(m_strip), m_banner);
    }
    m_banner->setVisible(!key.isEmpty());
    m_bannerCard->setObjectName(key);
    m_banner->layout()->setContentsMargins(m_wide ? 0 : 12, 6, m_wide ? 0 : 12, 2);
    m_bannerText->setText(text);
    m_bannerText->setAccessibleName(text);
    // Selecting by object name keeps the ground and the rounded corners on the card itself, away
    // from the text and the button inside. The name must be set to the same key, as is done above.
    m_bannerCard->setStyleSheet(u"#%1 { background: %2; border-radius: 10px; }"_s.arg(
        key, (warning ? t.dangerTint : t.accentTint).name(QColor::HexArgb)));
    QPalette palette = m_bannerText->palette();
    palette.setColor(QPalette::WindowText, warning ? t.danger : t.grey);
    m_bannerText->setPalette(palette);
    m_bannerAction->setVisible(bool(action));
    // This drops the button's earlier connections to the page. Otherwise each refresh would add
    // one more, and a single click would run the retry several times.
    m_bannerAction->disconnect(this);
    if (action)
        connect(m_bannerAction, &QAbstractButton::clicked, this, action);
}

QList<PersonPickerChip> PersonPickerPage::personChips() const
{
    const auto& m = *m_model;
    QList<PersonPickerChip> chips;
    // The locked person comes first, then the picks, then the agent. In the narrow strip the note
    // is part of the label, while the wide chip has it as a second line.
    if (const auto& locked = m.inputs().lockedPerson) {
        chips.append({ PersonPickerChip::Kind::Locked, u"picker-locked-person"_s,
            m_wide ? locked->displayName() : locked->displayName() + u" · 当前会话成员"_s,
            m_wide ? u"当前会话成员 · 已锁定"_s : QString(), locked->avatarUrl, locked->principal, {}, {} });
    }
    for (const auto& person : m.selectedPeople()) {
        const auto failure = m.addFailure(person.principal);
        // The prefix in the subtitle is what the chip view looks for when it chooses the danger
        // colour.
        chips.append({ PersonPickerChip::Kind::Person, pickerSelectedPersonKey(person.principal), person.displayName(),
            failure ? u"未添加："_s + *failure : QString(), person.avatarUrl, person.principal, {}, {} });
    }
    if (const auto& agent = m.chosenAgent()) {
        const QString name = PersonPickerPageModel::agentAsPerson(*agent).displayName();
        // The last field gives the remove tooltip the bare name, as the label may end in " ·
        // Agent" in the narrow strip.
        chips.append({ PersonPickerChip::Kind::Agent, u"picker-selected-agent"_s,
            m_wide ? name : name + u" · Agent"_s, m_wide ? u"Agent · 单选"_s : QString(), agent->avatarUrl,
            agent->agentId, agent->runtimeKind, name });
    }
    return chips;
}

PersonPickerRow PersonPickerPage::personRow(const ImPersonOption& person) const
{
    const auto& m = *m_model;
    Row row;
    row.kind = Row::Kind::Person;
    // The key uses the trimmed principal, so values that differ only in surrounding blanks count
    // as the same row. The model calls get the principal as it stands.
    row.key = pickerPersonKey(unicodeTrim(person.principal));
    row.person = person;
    row.picked = m.isPicked(person.principal);
    // In Direct mode a tap acts at once, so the rows are disabled while a call runs or the
    // submission is locked. In the other modes the model's answer for the person is enough.
    row.disabled = m.isRowDisabled(person.principal)
        || (m.mode() == PersonPickerMode::Direct && (m.isSubmitting() || m.isSubmissionLocked()));
    row.status = m.rowStatus(person.principal);
    row.failure = m.addFailure(person.principal);
    // Browsing the organisation list leaves out the second line; it returns during a search, where
    // it helps to tell the hits apart.
    const bool showSubtitle = !m.isOrganizationList() || !unicodeTrim(m.query()).isEmpty();
    if (showSubtitle)
        row.subtitle = person.subtitle;
    return row;
}

void PersonPickerPage::appendPeople(QList<PersonPickerRow>& rows, const QList<ImPersonOption>& people) const
{
    // Keys have to be unique in the list, because rebuild compares old and new rows by key. The
    // first entry for a person wins and later ones are skipped, which keeps the incoming order.
    QSet<QString> seen;
    for (const auto& person : people) {
        auto row = personRow(person);
        if (seen.contains(row.key))
            continue;
        seen.insert(row.key);
        rows.append(std::move(row));
    }
}

PersonPickerRow PersonPickerPage::departmentRow(const DirectoryDepartment& department) const
{
    const auto& m = *m_model;
    Row row;
    row.kind = Row::Kind::Department;
    row.key = pickerDepartmentKey(department.departmentId);
    row.department = department;
    row.title = department.name;
    row.checkable = !m.isOrganizationList() && m.isDepartmentSelectionMode();
    row.picked = m.isDepartmentChecked(department.departmentId);
    row.disabled = m.isSubmitting() || m.isSubmissionLocked();
    // The label names what a click on the check box would do, so it changes with the picked state.
    if (row.checkable)
        row.accessibleLabel = (row.picked ? u"取消选择部门"_s : u"选择部门"_s) + department.name;
    // A search hit can come from anywhere in the tree, so it shows its full path. The narrow
    // picker shows it while browsing as well.
    if (!unicodeTrim(m.query()).isEmpty() || (!m_wide && !m.isOrganizationList()))
        row.subtitle = department.path.join(u" / "_s);
    return row;
}

PersonPickerRow PersonPickerPage::departmentFailure(bool searching) const
{
    const auto* d = m_model->directory();
    // A failure without details is treated as an unavailable directory, which means that the user
    // can try again.
    const auto code = d->directoryError() ? d->directoryError()->code : DirectoryActionErrorCode::DirectoryUnavailable;
    // Missing rights or a missing department get a lock and no retry.
    if (code == DirectoryActionErrorCode::AuthRequired || code == DirectoryActionErrorCode::DepartmentNotFoundOrForbidden)
        return stateRow(u"picker-directory-forbidden"_s, u"无权限访问该部门目录"_s, Row::Icon::Lock);
    auto row = stateRow(u"picker-directory-error"_s, searching ? u"部门搜索失败"_s : u"部门目录加载失败"_s, Row::Icon::CloudOff);
    // Only an unavailable directory gets a retry callback. With any other code the callback stays
    // empty, rowGeometry then yields no trailing area, and the row has no button.
    if (code == DirectoryActionErrorCode::DirectoryUnavailable) {
        row.retryKey = u"picker-directory-retry"_s;
        auto* model = m_model.get();
        // The retry returns a coroutine task, which is handed to spawn because a click handler
        // cannot await it.
        row.retry = [model] { spawn(model->directory()->retryDepartmentSearch()); };
    }
    return row;
}

void PersonPickerPage::appendDepartmentSearch(QList<PersonPickerRow>& rows) const
{
    const auto& m = *m_model;
    const auto* d = m.directory();
    // Waiting means that a query is there but its search has not started, failed or finished, as
    // happens between typing and the request.
    const bool waiting = !m.isSearching() && !m.searchFailed() && !m.searchDone();
    const bool peopleDone = m.searchDone() && !m.isSearching() && !m.searchFailed();
    const bool noDepartments = d->directoryPhase() == PersonPickerDirectoryPhase::Ready
        && (!d->departmentPage() || d->departmentPage()->departments.isEmpty());
    // One message replaces the two sections only when both halves have finished and neither found
    // anything. If the departments are empty but people are still being searched, both sections
    // stay and report separately.
    if (noDepartments && !waiting && !m.departmentQueryRejected() && peopleDone && m.results().isEmpty()) {
        rows.append(stateRow(u"picker-combined-search-empty"_s, u"没有匹配的部门或员工"_s, Row::Icon::Search));
        return;
    }
    rows.append(sectionRow(u"picker-department-search-section"_s, u"部门"_s));
    // Waiting is tested before the directory's phase, so that departments from an earlier query
    // are not listed under the new one.
    if (waiting) {
        rows.append(stateRow(u"picker-directory-loading"_s, u"正在搜索部门"_s, Row::Icon::None, true));
    } else if (m.departmentQueryRejected()) {
        rows.append(stateRow(u"picker-directory-error"_s, u"部门搜索失败"_s, Row::Icon::Error));
    } else if (d->directoryPhase() == PersonPickerDirectoryPhase::Failed) {
        rows.append(departmentFailure(true));
    } else if (d->directoryPhase() == PersonPickerDirectoryPhase::Loading) {
        rows.append(stateRow(u"picker-directory-loading"_s, u"正在搜索部门"_s, Row::Icon::None, true));
    } else if (!d->departmentPage() || d->departmentPage()->departments.isEmpty()) {
        rows.append(stateRow(u"picker-directory-empty"_s, u"没有匹配的部门"_s, Row::Icon::Folder));
    } else {
        for (const auto& department : d->departmentPage()->departments)
            rows.append(departmentRow(department));
    }
    // The people have a section with states of their own, so a failed department search does not
    // hide people who were found, and the other way round.
    rows.append(sectionRow(u"picker-people-search-section"_s, u"人员（全企业）"_s));
    if (waiting || m.isSearching()) {
        rows.append(stateRow(u"picker-people-search-loading"_s, u"正在搜索员工"_s, Row::Icon::None, true));
    } else if (m.searchFailed()) {
        auto row = stateRow(u"picker-people-search-error"_s, u"人员搜索失败"_s, Row::Icon::CloudOff);
        row.retryKey = u"picker-people-search-retry"_s;
        auto* model = m_model.get();
        row.retry = [model] { model->retrySearch(); };
        rows.append(row);
    } else if (m.results().isEmpty()) {
        rows.append(stateRow(u"picker-people-search-empty"_s, u"没有匹配的员工"_s, Row::Icon::Search));
    } else {
        appendPeople(rows, m.results());
    }
}

void PersonPickerPage::appendDepartmentBody(QList<PersonPickerRow>& rows) const
{
    const auto& m = *m_model;
    const auto* d = m.directory();
    if (!unicodeTrim(m.query()).isEmpty()) {
        appendDepartmentSearch(rows);
        return;
    }
    // Select-all stands for the department being viewed, so there is none at the root. It toggles
    // the same department, and shows the same checked state, as that department's own row one
    // level up.
    if (m.isDepartmentSelectionMode() && !m.departmentPath().isEmpty()) {
        Row all;
        all.kind = Row::Kind::SelectAll;
        all.key = u"picker-select-all"_s;
        all.title = u"全选"_s;
        all.department = m.departmentPath().last();
        all.picked = m.isDepartmentChecked(all.department.departmentId);
        all.disabled = m.isSubmitting() || m.isSubmissionLocked();
        all.checkable = true;
        if (d->departmentPage() && !d->departmentPage()->departments.isEmpty())
            all.subtitle = u"含全部子部门"_s;
        all.accessibleLabel = (all.picked ? u"取消全选"_s : u"全选"_s) + all.department.name + u"，含全部子部门"_s;
        rows.append(all);
    }
    // The count is taken after the select-all row, so that row does not pass for content in the
    // test at the end.
    const qsizetype start = rows.size();
    switch (d->directoryPhase()) {
    // A failure or a running load concerns the sub-departments alone; the members are still
    // appended below with a state of their own.
    case PersonPickerDirectoryPhase::Failed:
        rows.append(departmentFailure(false));
        break;
    case PersonPickerDirectoryPhase::Loading:
        rows.append(stateRow(u"picker-directory-loading"_s, u"正在加载组织通讯录"_s, Row::Icon::None, true));
        break;
    default:
        if (d->departmentPage()) {
            for (const auto& department : d->departmentPage()->departments)
                rows.append(departmentRow(department));
        }
    }
    // Members belong to a department, so the root lists none. The states are tested in order:
    // loading, too many to list, failed, and then the members themselves.
    if (!m.departmentPath().isEmpty()) {
        if (m.departmentMembersLoading()) {
            rows.append(stateRow(u"picker-dept-members-loading"_s, u"正在加载部门成员"_s, Row::Icon::None, true));
        } else if (const auto& n = m.departmentMembersTooLarge()) {
            rows.append(stateRow(u"picker-dept-members-too-large"_s,
                u"该部门直属成员共 %1 人，超过 50 人，暂不支持逐个浏览；请钻入子部门或使用搜索找人"_s.arg(*n), Row::Icon::People));
        } else if (m.departmentMembersFailed()) {
            auto row = stateRow(u"picker-dept-members-error"_s, u"部门成员加载失败"_s, Row::Icon::CloudOff);
            row.retryKey = u"picker-directory-retry"_s;
            auto* model = m_model.get();
            row.retry = [model] { model->retryDepartmentMembers(); };
            rows.append(row);
        } else {
            appendPeople(rows, m.departmentMembers());
        }
    }
    // Nothing was added since the mark, so there are neither sub-departments nor members. Inside a
    // department the list can thus hold the select-all row followed by this message.
    if (rows.size() == start)
        rows.append(stateRow(u"picker-directory-empty"_s, u"当前部门暂无下级部门或成员"_s, Row::Icon::Folder));
}

// Chooses the rows for the current view. The department view and the agent view return early; the
// main view puts the entry rows first and then exactly one of several states or lists of people.
// The order of the tests decides which one wins.
QList<PersonPickerRow> PersonPickerPage::buildRows() const
{
    const auto& m = *m_model;
    QList<Row> rows;
    if (m.isDepartmentDrill() && m.directory()) {
        appendDepartmentBody(rows);
        return rows;
    }
    if (m.isAgentView() && m.canPickAgent())
        return rows; // the Shared Agent list stands in its place
    // A query of nothing but blanks counts as no query, so the recent people stay visible.
    const bool blankQuery = unicodeTrim(m.query()).isEmpty();
    if (m.directory()) {
        Row entry;
        entry.kind = Row::Kind::Entry;
        entry.key = u"picker-mobile-department-entry"_s;
        entry.title = u"按部门选择"_s;
        entry.subtitle = m.isSelectionMode() ? u"从组织架构中选择成员"_s : u"从组织架构中找人发起单聊"_s;
        entry.disabled = m.isSubmitting() || m.isSubmissionLocked();
        rows.append(entry);
    }
    if (m.canPickAgent()) {
        Row entry;
        entry.kind = Row::Kind::Entry;
        entry.key = u"picker-agent-entry"_s;
        // The icon does more than decorate: onRowClicked tells the two entry rows apart by it, and
        // the department entry sets none.
        entry.icon = Row::Icon::Robot;
        entry.title = u"选择 Shared Agent"_s;
        const auto& agent = m.chosenAgent();
        const QString name = agent ? PersonPickerPageModel::agentAsPerson(*agent).displayName() : QString();
        if (m.mode() == PersonPickerMode::Direct)
            entry.subtitle = u"与团队共享 Agent 发起单聊"_s;
        else
            entry.subtitle = agent ? u"已选择 %1，可进入更换"_s.arg(name) : u"可添加 1 个 Agent"_s;
        entry.accessibleLabel = agent ? u"已选择 %1，进入可更换"_s.arg(name) : u"选择 Shared Agent"_s;
        entry.disabled = m.isSubmitting() || m.isSubmissionLocked();
        rows.append(entry);
    }
    const bool browse = bool(m.inputs().browseRecentPeople);
    if (browse && blankQuery && (m.isSelectionMode() || m_wide))
        rows.append(sectionRow(u"picker-recent-section"_s, u"最近联系人"_s));
    const auto mode = m.mode();
    // In these two modes a spinner replaces the people while the call runs. The entry rows above
    // stay but are disabled.
    if (m.isSubmitting() && (mode == PersonPickerMode::Direct || mode == PersonPickerMode::ManagementAdd)) {
        rows.append(stateRow(u"picker-submit-loading"_s, QString(), Row::Icon::None, true));
    } else if (blankQuery && browse) {
        const auto recent = m.recentPeople();
        // People who are already there win over a failure or a reload, so a failed refresh does
        // not empty the list. The remaining tests apply only when there is nobody to show.
        if (!recent.isEmpty()) {
            appendPeople(rows, recent);
        } else if (m.browseFailed()) {
            auto row = stateRow(u"picker-error"_s, u"最近联系人加载失败，请稍后重试"_s, Row::Icon::CloudOff);
            row.retryKey = u"picker-retry"_s;
            auto* model = m_model.get();
            row.retry = [model] { model->retryBrowse(); };
            rows.append(row);
        } else if (!m.browseLoaded() || m.browseLoading()) {
            rows.append(stateRow(u"picker-browse-loading"_s, QString(), Row::Icon::None, true));
        } else {
            rows.append(stateRow(u"picker-empty"_s, u"暂无最近聊天人，可搜索其他员工"_s, Row::Icon::People));
        }
    } else if (!blankQuery && m.searchFailed()) {
        auto row = stateRow(u"picker-error"_s, u"搜索失败，请稍后重试"_s, Row::Icon::CloudOff);
        row.retryKey = u"picker-retry"_s;
        auto* model = m_model.get();
        row.retry = [model] { model->retrySearch(); };
        rows.append(row);
    } else if (blankQuery || !m.searchDone()) {
        rows.append(stateRow(u"picker-empty"_s, u"输入姓名或手机号查找内部员工"_s, Row::Icon::Search));
    } else if (!m.results().isEmpty()) {
        appendPeople(rows, m.results());
    } else {
        rows.append(stateRow(u"picker-empty"_s, u"没有找到匹配的员工"_s, Row::Icon::Search));
    }
    return rows;
}

// Heights depend on the kind of row and the layout, not on the text, which is elided instead of
// wrapped. rowGeometry centres its areas by this value, so a new height moves the hit areas along
// with the painting.
int PersonPickerPage::rowHeight(const PersonPickerRow& row) const
{
    const bool org = m_model->isOrganizationList();
    switch (row.kind) {
    case Row::Kind::Entry:
        return 64;
    case Row::Kind::Section:
        return 32;
    case Row::Kind::Person:
        return org ? 72 : m_wide ? 68 : 58;
    case Row::Kind::Department:
        return org ? 72 : m_wide ? 70 : 62;
    case Row::Kind::SelectAll:
        return 48;
    case Row::Kind::State:
        return row.busy && row.title.isEmpty() ? 72 : 56;
    }
    return 56;
}

// Gives the areas of a row relative to its top left corner. paintRow draws by them and
// onRowClicked tests against them, so what is seen and what reacts stay together. An empty
// rectangle means that the row lacks that area.
PersonPickerRowGeometry PersonPickerPage::rowGeometry(const PersonPickerRow& row, qreal width) const
{
    PersonPickerRowGeometry g;
    const qreal height = rowHeight(row);
    const qreal side = m_model->isOrganizationList() ? 24 : m_wide ? 28 : 14;
    switch (row.kind) {
    case Row::Kind::Person:
        // Direct mode has no check box, since a tap opens the chat straight away. Elsewhere, in a
        // narrow row 58 high, the box lies at x 14 and y 19.
        if (m_model->mode() != PersonPickerMode::Direct)
            g.check = QRectF(side, (height - 20) / 2, 20, 20);
        break;
    case Row::Kind::Department:
        if (row.checkable)
            g.check = QRectF(side - 12, (height - 44) / 2, 44, 44);
        g.trailing = m_model->isOrganizationList() ? QRectF()
            : m_wide ? QRectF(width - side - 64, (height - 44) / 2, 64, 44)
                     : QRectF(width - side - 44, (height - 44) / 2, 44, 44);
        // The middle part, between the check area and the trailing action. In a narrow checkable
        // row 360 wide, the check area ends at 46 and the trailing one starts at 302, which leaves
        // 256.
        g.enter = QRectF(row.checkable ? g.check.right() : side - 4, 2,
            (g.trailing.isEmpty() ? width - side : g.trailing.left()) - (row.checkable ? g.check.right() : side - 4),
            height - 4);
        break;
    case Row::Kind::SelectAll:
        g.check = QRectF(side - 12, (height - 44) / 2, 44, 44);
        break;
    case Row::Kind::State:
        if (row.retry)
            g.trailing = QRectF(width - side - 56, (height - 44) / 2, 56, 44);
        break;
    default:
        break;
    }
    return g;
}

void PersonPickerPage::onRowClicked(int index, QPointF at)
{
    if (index < 0 || index >= m_rows.size())
        return;
    // The row is copied, not referenced: the model calls below can trigger a rebuild that replaces
    // m_rows while the row or its retry callback is still in use.
    const Row row = m_rows[index];
    auto& m = *m_model;
    const bool blocked = m.isSubmitting() || m.isSubmissionLocked();
    // The width has to be the one the row was painted with, because the trailing areas are
    // measured from the right edge.
    const auto g = rowGeometry(row, m_list->viewport()->width());
    switch (row.kind) {
    case Row::Kind::Entry:
        if (blocked)
            break;
        if (row.icon == Row::Icon::Robot)
            m.enterAgentView();
        else
            m.enterDepartmentDrill();
        break;
    case Row::Kind::Person:
        if (!row.disabled)
            m.tapPerson(row.person);
        break;
    case Row::Kind::Department:
        if (blocked)
            break;
        // Only the check area selects; a click anywhere else on the row opens the department,
        // including the trailing arrow. In the organisation list there is no check area, so the
        // whole row opens it.
        if (row.checkable && g.check.contains(at))
            m.toggleDepartmentSelection(row.department);
        else
            m.drillIntoDepartment(row.department);
        break;
    case Row::Kind::SelectAll:
        if (!blocked)
            m.toggleDepartmentSelection(row.department);
        break;
    case Row::Kind::State:
        // Only the retry area reacts, so a click on the message itself does nothing.
        if (row.retry && g.trailing.contains(at))
            row.retry();
        break;
    case Row::Kind::Section:
        break;
    }
}

void PersonPickerPage::paintRow(QPainter& p, const PaintContext& ctx, const QRectF& box, const PersonPickerRow& row) const
{
    const auto& t = pickerTokens();
    const bool org = m_model->isOrganizationList();
    const qreal side = org ? 24 : m_wide ? 28 : 14;
    // After this shift the row's top left corner is the origin, the same coordinates that
    // rowGeometry uses.
    p.translate(box.topLeft());
    const qreal w = box.width();
    const qreal h = box.height();
    const auto g = rowGeometry(row, w);
    p.setRenderHint(QPainter::Antialiasing);
    // Keyboard focus gets the same ground as the pointer, and a disabled row gets none, so that it
    // does not look clickable.
    const auto hoverGround = [&](const QRectF& area) {
        if ((ctx.hovered || ctx.focused) && !row.disabled) {
            p.setPen(Qt::NoPen);
            p.setBrush(t.hover);
            p.drawRoundedRect(area, 10, 10);
        }
    };
    // Centres one or two lines as a block. With a row height of 64 and lines of 20 and 16 the
    // block starts at 14; a blank subtitle takes no height, and the title then moves to the
    // middle.
    const auto twoLines = [&](qreal left, qreal right, const QString& title, const QFont& titleFont, const QColor& ink,
                              const QString& subtitle, const QColor& subInk) {
        const QFont subFont = ctx.font(12);
        const qreal th = QFontMetricsF(titleFont).height();
        const qreal sh = subtitle.trimmed().isEmpty() ? 0 : QFontMetricsF(subFont).height();
        const qreal top = (h - th - sh) / 2;
        drawElided(p, QRectF(left, top, right - left, th), title, titleFont, ink);
        if (sh > 0)
            drawElided(p, QRectF(left, top + th, right - left, sh), subtitle, subFont, subInk);
    };
    switch (row.kind) {
    case Row::Kind::Section:
        drawElided(p, QRectF(side + 2, 0, w - 2 * side, h - 4), row.title, ctx.font(12, 700), t.grey,
            Qt::AlignLeft | Qt::AlignBottom);
        break;
    case Row::Kind::Entry: {
        hoverGround(QRectF(4, 2, w - 8, h - 4));
        if (row.icon == Row::Icon::Robot)
            paintPickerRobotIcon(p, QRectF(side, (h - 40) / 2, 40, 40));
        else
            paintDepartmentIcon(p, QRectF(side, (h - 40) / 2, 40, 40));
        // The text starts 52 after the margin, past the icon of 40 and a gap of 12, and ends 30
        // before the other margin to leave room for the arrow.
        twoLines(side + 52, w - side - 30, row.title, ctx.font(15, 600), t.ink, row.subtitle, t.grey);
        paintPickerChevron(p, QRectF(w - side - 24, (h - 24) / 2, 24, 24), t.grey);
        break;
    }
    case Row::Kind::Person: {
        hoverGround(QRectF(4, 2, w - 8, h - 4));
        qreal x = side;
        if (!g.check.isEmpty()) {
            paintPickerCheck(p, g.check, row.picked, m_wide, !row.disabled);
            x = g.check.right() + (m_wide ? 12 : 10);
        }
        // The painter is saved so that the lower opacity covers the avatar alone and not the name
        // and status drawn after it.
        p.save();
        if (row.disabled)
            p.setOpacity(0.55);
        const QImage* photo = row.person.avatarUrl
            ? m_photos->photo(*row.person.avatarUrl, agentPhotoDecodeSize(40, m_list->devicePixelRatioF()))
            : nullptr;
        paintPickerPersonAvatar(p, ctx, QRectF(x, (h - 40) / 2, 40, 40), row.person.displayName(), row.person.avatarUrl, photo);
        p.restore();
        x += 40 + (org ? 16 : 11);
        qreal right = w - side;
        if (!row.status.isEmpty()) {
            const QFont font = ctx.font(12);
            // The status is measured first and its width taken off the right edge, so that a long
            // name is elided before it reaches the status.
            const qreal sw = QFontMetricsF(font).horizontalAdvance(row.status) + 4;
            drawElided(p, QRectF(right - sw, 0, sw, h), row.status, font, t.grey, Qt::AlignRight | Qt::AlignVCenter);
            right -= sw + 8;
        } else if (m_model->mode() == PersonPickerMode::Direct && !org) {
            paintPickerChevron(p, QRectF(right - 20, (h - 20) / 2, 20, 20), t.grey);
            right -= 28;
        }
        const QFont nameFont = org ? ctx.font(16) : ctx.font(15, 600);
        const QFont subFont = ctx.font(12);
        const qreal nh = QFontMetricsF(nameFont).height();
        const qreal sh = row.subtitle.trimmed().isEmpty() ? 0 : QFontMetricsF(subFont).height();
        const qreal fh = row.failure ? QFontMetricsF(subFont).height() : 0;
        // Up to three lines are stacked: name, subtitle and the reason a person was not added. A
        // missing line counts as 0 in the sum, so the remaining ones stay centred.
        qreal top = (h - nh - sh - fh) / 2;
        drawElided(p, QRectF(x, top, right - x, nh), row.person.displayName(), nameFont, row.disabled ? t.grey : t.ink);
        top += nh;
        if (sh > 0) {
            drawElided(p, QRectF(x, top, right - x, sh), row.subtitle, subFont, t.grey);
            top += sh;
        }
        if (row.failure)
            drawElided(p, QRectF(x, top, right - x, fh), u"未添加："_s + *row.failure, subFont, t.danger);
        break;
    }
    case Row::Kind::Department: {
        // The tint of a picked department is painted before the hover ground, which then lies on
        // top and covers only the part that opens the department.
        if (row.picked) {
            p.setPen(Qt::NoPen);
            p.setBrush(t.accentTint);
            p.drawRoundedRect(QRectF(4, 2, w - 8, h - 4), 10, 10);
        }
        hoverGround(g.enter);
        if (!g.check.isEmpty())
            paintPickerCheck(p, QRectF(g.check.center() - QPointF(10, 10), QSizeF(20, 20)), row.picked, m_wide, !row.disabled);
        const qreal iconX = org ? side : g.enter.left() + 8;
        paintDepartmentIcon(p, QRectF(iconX, (h - 40) / 2, 40, 40));
        const qreal textLeft = iconX + 52;
        // Without a trailing area 28 is kept free for the arrow drawn below; a further 6 separates
        // the text from whatever follows.
        const qreal textRight = (g.trailing.isEmpty() ? w - side - 28 : g.trailing.left()) - 6;
        twoLines(textLeft, textRight, row.title, org ? ctx.font(16) : ctx.font(m_wide ? 16 : 14, 700), t.ink,
            row.subtitle, t.grey);
        if (g.trailing.isEmpty()) {
            paintPickerChevron(p, QRectF(w - side - 22, (h - 22) / 2, 22, 22), t.grey);
        } else if (m_wide) {
            // The word ends 18 before the right edge of its area, where the arrow follows.
            drawElided(p, g.trailing.adjusted(6, 0, -18, 0), u"下级"_s, ctx.font(13, 500), t.accent,
                Qt::AlignRight | Qt::AlignVCenter);
            paintPickerChevron(p, QRectF(g.trailing.right() - 20, g.trailing.center().y() - 9, 18, 18), t.accent);
        } else {
            paintPickerChevron(p, g.trailing.adjusted(10, 10, -10, -10), t.grey);
        }
        break;
    }
    case Row::Kind::SelectAll: {
        hoverGround(QRectF(4, 2, w - 8, h - 4));
        paintPickerCheck(p, QRectF(g.check.center() - QPointF(10, 10), QSizeF(20, 20)), row.picked, m_wide, !row.disabled);
        const qreal left = g.check.right() + 4;
        drawElided(p, QRectF(left, 0, w - left - side, h), row.title, ctx.font(14, 700), t.ink);
        // Title and subtitle share one line here, the first aligned left and the second right.
        if (!row.subtitle.isEmpty())
            drawElided(p, QRectF(left, 0, w - left - side, h), row.subtitle, ctx.font(12), t.grey,
                Qt::AlignRight | Qt::AlignVCenter);
        break;
    }
    case Row::Kind::State: {
        // A row without text is a pure loading row; the large spinner is all it shows, so the rest
        // is skipped.
        if (row.title.isEmpty()) {
            paintPickerSpinner(p, QRectF(w / 2 - 12, h / 2 - 12, 24, 24), t.accent);
            break;
        }
        const QRectF icon(side + 4, (h - 20) / 2, 20, 20);
        if (row.busy)
            paintPickerSpinner(p, icon.adjusted(1, 1, -1, -1), t.accent);
        else
            paintStateIcon(p, icon, row.icon, t.grey);
        // The message ends before the retry area if there is one and runs to the margin otherwise.
        const qreal right = g.trailing.isEmpty() ? w - side : g.trailing.left() - 6;
        drawElided(p, QRectF(icon.right() + 10, 0, right - icon.right() - 10, h), row.title, ctx.font(12.5), t.grey);
        if (!g.trailing.isEmpty())
            drawElided(p, g.trailing, u"重试"_s, ctx.font(13, 600), t.accent, Qt::AlignCenter);
        break;
    }
    }
}

// The organisation list can go at any time. The picker can go only from its main view with no call
// running or locked; in a sub-view the attempt is refused, and dismissRefused takes one step back
// instead.
bool PersonPickerPage::canDismiss() const
{
    const auto& m = *m_model;
    return m.isOrganizationList()
        || (!m.isSubmitting() && !m.isSubmissionLocked() && !m.isDepartmentDrill() && !m.isAgentView());
}

void PersonPickerPage::dismissRefused()
{
    const auto& m = *m_model;
    if (!m.isOrganizationList() && (m.isAgentView() || m.isDepartmentDrill()))
        back(); // does nothing while a call runs
}

void PersonPickerPage::leave()
{
    // The model has the last word on leaving. Closing with no value is what the callers at the end
    // read as an answer not given.
    if (m_model->canLeave())
        closePickerRoute(this, std::nullopt);
}

void PersonPickerPage::back()
{
    auto& m = *m_model;
    if (m.isSubmitting() || m.isSubmissionLocked())
        return;
    // The innermost view is left first, and only on the main view does back mean leaving the page.
    if (m.isAgentView())
        m.exitAgentView();
    else if (m.isDepartmentDrill())
        m.departmentBack();
    else
        leave();
}

void PersonPickerPage::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        // handleEscape stands first in the condition, so the model gets the key in the
        // organisation list as well, although that page is not closed by it. The event is accepted
        // either way, which keeps the base class from acting on it a second time.
        if (m_model->handleEscape() && !m_model->isOrganizationList())
            closePickerRoute(this, std::nullopt);
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // The model is told whether the title is still being composed, because Enter may then
        // belong to the input method and not mean finishing.
        m_model->activateDefault(m_titleComposing);
        event->accept();
        return;
    }
    PickerDialogFrame::keyPressEvent(event);
}

bool PersonPickerPage::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_titleField) {
        // A non-empty preedit string means that composing is under way; committing or cancelling
        // sends an event with an empty one. Losing the focus resets the flag too, so it cannot
        // stay set. The event itself is passed on and not consumed.
        if (event->type() == QEvent::InputMethod)
            m_titleComposing = !static_cast<QInputMethodEvent*>(event)->preeditString().isEmpty();
        if (event->type() == QEvent::FocusOut)
            m_titleComposing = false;
    }
    return PickerDialogFrame::eventFilter(watched, event);
}

namespace {

Task<std::optional<QVariant>> openPicker(QWidget* context, PersonPickerPageModel::Inputs inputs, QSize preferred, QSize minimum)
{
    // The flag is read before the inputs are moved into the page, since their content must not be
    // relied on afterwards.
    const bool desktop = inputs.desktop;
    auto* page = new PersonPickerPage(std::move(inputs));
    page->setDialogSize(preferred, minimum);
    co_return co_await openPickerRoute(context, page, desktop);
}

} // namespace

Task<std::optional<QString>> showPersonPickerPage(QWidget* context, PersonPickerPageModel::Inputs inputs)
{
    const QSize size = inputs.mode == PersonPickerMode::Direct ? QSize(560, 720) : QSize(1040, 740);
    // The caller chooses the mode for this entry point, so settings that belong to adding members
    // or picking a selection are reset here and cannot leak in from shared inputs.
    inputs.existingPrincipals.clear();
    inputs.initialSelection.clear();
    inputs.autoSubmitWhenFull = false;
    inputs.allowEmptySubmit = false;
    const auto answer = co_await openPicker(context, std::move(inputs), size, {});
    // An answer of another type is treated like a dismissal. The same pattern guards the other
    // functions here, so a caller receives the type it asked for or no value.
    if (!answer || answer->typeId() != QMetaType::QString)
        co_return std::nullopt;
    co_return answer->toString();
}

Task<bool> showMemberAddPickerPage(QWidget* context, PersonPickerPageModel::Inputs inputs)
{
    inputs.mode = PersonPickerMode::ManagementAdd;
    inputs.autoSubmitWhenFull = false;
    inputs.allowEmptySubmit = false;
    const auto answer = co_await openPicker(context, std::move(inputs), QSize(1040, 740), {});
    // The result is a plain bool, so a dismissed page and a reported false look the same to the
    // caller.
    co_return answer && answer->typeId() == QMetaType::Bool && answer->toBool();
}

Task<std::optional<QString>> showFromDirectGroupPickerPage(
    QWidget* context, QString selfPrincipal, ImPersonOption peer, PersonPickerPageModel::Inputs inputs)
{
    inputs.mode = PersonPickerMode::FromDirect;
    // Both people already belong to the future group, so neither is offered in the lists; the peer
    // appears as the locked chip instead. The principal must be read here, before the next line
    // moves the peer away.
    inputs.hiddenPrincipals = { selfPrincipal, peer.principal };
    inputs.lockedPerson = std::move(peer);
    const auto answer = co_await openPicker(context, std::move(inputs), QSize(920, 700), QSize(760, 560));
    if (!answer || answer->typeId() != QMetaType::QString)
        co_return std::nullopt;
    co_return answer->toString();
}

Task<std::optional<QList<ImPersonOption>>> showPersonPickerSelectionPage(
    QWidget* context, PersonPickerPageModel::Inputs inputs, QSize desktopSize)
{
    inputs.mode = PersonPickerMode::Pick;
    inputs.hiddenPrincipals.clear();
    inputs.existingPrincipals.clear();
    const auto answer = co_await openPicker(context, std::move(inputs), desktopSize, {});
    // No value means that the page was closed without confirming. A confirmed list is returned as
    // it is, even if it is empty, so callers can tell the two apart.
    if (!answer || !answer->canConvert<QList<ImPersonOption>>())
        co_return std::nullopt;
    co_return answer->value<QList<ImPersonOption>>();
}

} // namespace pelican
