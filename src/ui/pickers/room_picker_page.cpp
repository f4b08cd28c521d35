/*
 * Builds the forward-target picker and binds it to a RoomForwardPickerModel, which holds the
 * query, the selection and the state of the forward. Typing, row clicks and buttons call into the
 * model; its changed signal runs rebuild, which copies the visible targets into m_rows and
 * refreshes the widgets, and the list paints from that copy. The model's finished signal closes
 * the route with true, while the close buttons, Escape and outside presses first ask the model's
 * canClose. showRoomPickerPage opens the page and turns the route's untyped answer into true or
 * none.
 */
#include "ui/pickers/room_picker_page.h"

#include "ui/im/painted_photos.h"
#include "ui/im/room_avatar.h"
#include "ui/kit/controls/styled_button.h"
#include "ui/kit/lists/painted_list_view.h"
#include "ui/kit/paint/icons.h"
#include "ui/kit/style/theme.h"
#include "ui/pickers/picker_parts.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

constexpr int kRoomRowHeight = 62;

QList<ImAvatarTile> faceOf(const RoomForwardTarget& target)
{
    return target.avatarTilesForRender();
}

} // namespace

// The prefix keeps a room's row key apart from its radio key: room "42" gives "room-picker-row:42"
// here and "room-picker-radio:42" below.
QString roomPickerRowKey(const QString& roomId) { return u"room-picker-row:"_s + roomId; }
QString roomPickerRadioKey(const QString& roomId) { return u"room-picker-radio:"_s + roomId; }

// Members are initialised in the order the header declares them, and later ones lean on earlier
// ones: the model reads m_spec, the confirm button asks the model for its label, and the photos
// hang on the list's viewport. Reordering those declarations would use members before they exist.
RoomPickerPage::RoomPickerPage(RoomPickerSpec spec, QWidget* parent)
    : PickerDialogFrame(parent)
    , m_spec(std::move(spec))
    , m_model(std::make_unique<RoomForwardPickerModel>(
          m_spec.kind, m_spec.targets, m_spec.forward, m_spec.currentRoomId, m_spec.dropInvalid))
    , m_search(makePickerSearchField(u"room-picker-search"_s, u"搜索会话"_s))
    , m_list(new PaintedListView)
    , m_empty(makePickerLabel(QString(), 13, pickerTokens().grey))
    , m_errorBox(new QWidget)
    , m_errorTitle(makePickerLabel(QString(), 13, pickerTokens().danger, 700))
    , m_errorDetail(makePickerLabel(QString(), 12, pickerTokens().grey))
    , m_invalid(makePickerLabel(QString(), 12, pickerTokens().grey))
    , m_dropInvalid(makePickerTextButton(u"room-picker-drop-invalid"_s, u"剔除失效项后重试"_s, nullptr, pickerTokens().accent))
    , m_cancel(makePickerTextButton(u"room-picker-cancel"_s, u"取消"_s, nullptr, {}, true))
    , m_confirm(makePickerAccentButton(u"room-picker-confirm"_s, m_model->actionLabel(), QSizeF(88, 44)))
    , m_close(makePickerTextButton(u"room-picker-close"_s, m_spec.desktop ? u"✕"_s : u"‹"_s))
    , m_photos(new PaintedPhotos(m_list->viewport()))
{
    const auto& t = pickerTokens();
    setObjectName(u"room-picker"_s);
    setDialogSize(QSize(560, 680), QSize(480, 520));
    // Lets the page itself hold keyboard focus, so keyPressEvent gets Escape and Enter even when
    // no child is focused.
    setFocusPolicy(Qt::StrongFocus);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* head = new QHBoxLayout;
    head->setContentsMargins(18, 7, 8, 7);
    auto* title = makePickerLabel(u"选择一个会话"_s, 15, t.ink, 700);
    m_close->setToolTip(m_spec.desktop ? u"关闭"_s : u"返回"_s);
    m_close->setAccessibleName(m_spec.desktop ? u"关闭"_s : u"返回"_s);
    if (m_spec.desktop) {
        head->addWidget(title, 1);
        head->addWidget(m_close);
    } else {
        head->addWidget(m_close);
        head->addWidget(title, 1, Qt::AlignCenter);
        // Balances the back button on the left, so that the centred title does not drift to the
        // right.
        head->addSpacing(44);
    }
    column->addLayout(head);
    auto* rule = new QWidget;
    rule->setFixedHeight(1);
    rule->setStyleSheet(u"background: %1;"_s.arg(t.hairline.name(QColor::HexArgb)));
    column->addWidget(rule);

    auto* inner = new QVBoxLayout;
    inner->setContentsMargins(16, 12, 16, 12);
    inner->setSpacing(10);
    // A blank summary leaves the whole source card out instead of showing an empty box.
    if (!m_spec.sourceSummary.trimmed().isEmpty()) {
        auto* source = new QWidget;
        source->setObjectName(u"room-picker-source"_s);
        // The id selector limits the style to this card; a bare rule would cascade to the labels
        // inside it.
        source->setStyleSheet(u"#room-picker-source { background: %1; border-radius: 10px; }"_s.arg(
            t.chipGround.name(QColor::HexArgb)));
        auto* sourceColumn = new QVBoxLayout(source);
        sourceColumn->setContentsMargins(12, 8, 12, 8);
        sourceColumn->addWidget(makePickerLabel(m_model->actionLabel(), 12, t.ink, 700));
        auto* summary = makePickerLabel(m_spec.sourceSummary, 12, t.grey);
        summary->setWordWrap(true);
        // Room for two text lines plus 2 pixels of slack: a line spacing of 16 allows 34 pixels,
        // and longer summaries are cut off there.
        summary->setMaximumHeight(QFontMetrics(summary->font()).lineSpacing() * 2 + 2);
        sourceColumn->addWidget(summary);
        inner->addWidget(source);
    }
    inner->addWidget(m_search);
    m_list->setObjectName(u"room-picker-list"_s);
    // The callbacks get only a row number and look it up in m_rows when called. For a row out of
    // range, value() yields a default target and so an empty title, while paintRow does its own
    // range check.
    m_list->setPainter([this](QPainter& p, const PaintContext& ctx, const QRectF& box,
                           int row) { paintRow(p, ctx, box, row); },
        [](int, int) { return kRoomRowHeight; }, [this](int row) { return m_rows.value(row).title; });
    inner->addWidget(m_list, 1);
    m_empty->setObjectName(u"room-picker-empty"_s);
    m_empty->setAlignment(Qt::AlignCenter);
    // Has the same stretch as the list; rebuild shows just one of the two, so the empty text takes
    // the list's place.
    inner->addWidget(m_empty, 1);

    m_errorBox->setObjectName(u"room-picker-error"_s);
    m_errorBox->setStyleSheet(u"#room-picker-error { background: %1; border-radius: 10px; }"_s.arg(
        t.dangerTint.name(QColor::HexArgb)));
    auto* errorColumn = new QVBoxLayout(m_errorBox);
    errorColumn->setContentsMargins(12, 8, 12, 8);
    errorColumn->setSpacing(2);
    errorColumn->addWidget(m_errorTitle);
    m_errorDetail->setWordWrap(true);
    errorColumn->addWidget(m_errorDetail);
    m_invalid->setObjectName(u"room-picker-invalid"_s);
    errorColumn->addWidget(m_invalid);
    errorColumn->addWidget(m_dropInvalid, 0, Qt::AlignLeft);
    inner->addWidget(m_errorBox);
    column->addLayout(inner, 1);

    auto* foot = new QHBoxLayout;
    foot->setContentsMargins(16, 8, 16, 14);
    foot->addStretch(1);
    foot->addWidget(m_cancel);
    foot->addWidget(m_confirm);
    column->addLayout(foot);

    setTabOrder(m_search, m_list);
    setTabOrder(m_list, m_cancel);
    setTabOrder(m_cancel, m_confirm);

    connect(m_search, &QLineEdit::textChanged, this, [this](const QString& text) { m_model->setQuery(text); });
    connect(m_list, &PaintedListView::rowClicked, this, [this](int row, QPointF) {
        if (row >= 0 && row < m_rows.size())
            m_model->tapTarget(m_rows[row].roomId);
    });
    connect(m_close, &QAbstractButton::clicked, this, [this] { close(); });
    connect(m_cancel, &QAbstractButton::clicked, this, [this] { close(); });
    connect(m_confirm, &QAbstractButton::clicked, this, [this] { m_model->submit(); });
    connect(m_dropInvalid, &QAbstractButton::clicked, this, [this] { m_model->dropInvalidAndRetry(); });
    connect(m_model.get(), &ChangeNotifier::changed, this, [this] { rebuild(); });
    connect(m_model.get(), &RoomForwardPickerModel::finished, this, [this] { closePickerRoute(this, true); });
    // Fills the widgets for the first time, as no changed signal has reached this page yet.
    rebuild();
}

RoomPickerPage::~RoomPickerPage() = default;

void RoomPickerPage::rebuild()
{
    const auto& m = *m_model;
    // The painter, the click handler and the accessible text all index m_rows, so it is replaced
    // before the list receives the matching keys.
    m_rows = m.visibleTargets();
    QStringList keys;
    for (const auto& r : m_rows)
        keys.append(roomPickerRowKey(r.roomId));
    // Every row repaints on a selection or a busy change; the list is one screen of rows.
    m_list->setKeys(keys, [](const QString&) { return true; });
    // While a forward runs, the list, the search field and both ways to close are disabled
    // together, so its target and query stay put until the outcome arrives.
    m_list->setEnabled(!m.isSubmitting());
    m_list->setVisible(!m_rows.isEmpty());
    m_empty->setVisible(m_rows.isEmpty());
    m_empty->setText(m.emptyText());
    m_search->setEnabled(!m.isSubmitting());
    const auto& outcome = m.lastOutcome();
    m_errorBox->setVisible(bool(outcome));
    // Without an outcome the labels keep their last texts, which stay unseen because the box
    // around them is hidden.
    if (outcome) {
        m_errorTitle->setText(outcome->title);
        m_errorDetail->setText(outcome->detail);
        m_errorDetail->setVisible(!outcome->detail.isEmpty());
        m_invalid->setText(u"%1 条消息已失效"_s.arg(outcome->invalidMessageIds.size()));
        m_invalid->setVisible(!outcome->invalidMessageIds.isEmpty());
        m_dropInvalid->setVisible(m.canDropInvalid());
        m_dropInvalid->setEnabled(!m.isSubmitting());
    }
    m_cancel->setEnabled(!m.isSubmitting());
    m_close->setEnabled(!m.isSubmitting());
    m_confirm->setEnabled(m.canSubmit());
    // Only the visible text turns into the progress wording; the accessible name below stays the
    // action, so the button keeps one identity for assistive tools.
    m_confirm->setText(m.isSubmitting() ? u"转发中…"_s : m.actionLabel());
    m_confirm->setAccessibleName(m.actionLabel());
}

// Hides QWidget::close, so the buttons and Escape end the route and resolve the waiting caller
// instead of merely hiding the widget. When the model refuses, nothing happens.
void RoomPickerPage::close()
{
    if (m_model->canClose())
        closePickerRoute(this, std::nullopt);
}

void RoomPickerPage::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        close();
        // Accepted even if close() was refused, so that Escape does not travel on to a parent that
        // might act on it.
        event->accept();
        return;
    }
    // Enter is taken only when a submit is possible; otherwise it falls through to the base class
    // like any other key.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && m_model->canSubmit()) {
        m_model->submit();
        event->accept();
        return;
    }
    PickerDialogFrame::keyPressEvent(event);
}

void RoomPickerPage::paintRow(QPainter& p, const PaintContext& ctx, const QRectF& box, int row) const
{
    if (row < 0 || row >= m_rows.size())
        return;
    const auto& t = pickerTokens();
    const auto& target = m_rows[row];
    const bool selected = m_model->selectedRoomId() == target.roomId;
    p.setRenderHint(QPainter::Antialiasing);
    // Trims 2 pixels above and below, so neighbouring cards stand 4 apart: a row of 62 holds a
    // card of 58.
    const QRectF card = box.adjusted(0, 2, 0, -2);
    // The selection tint wins over the hover tint, and hovering shows nothing while a forward runs
    // because clicks are disabled then.
    if (selected || (ctx.hovered && !m_model->isSubmitting())) {
        p.setPen(Qt::NoPen);
        p.setBrush(selected ? t.accentTint : t.hover);
        p.drawRoundedRect(card, 11, 11);
    }
    const QRectF avatar(card.left() + 9, card.center().y() - 20, 40, 40);
    paintRoomFace(p, ctx, avatar, RoomFace { target.title, target.isGroup, target.directPeerAvatarUrl, faceOf(target) },
        m_photos);
    const qreal textLeft = avatar.right() + 12;
    const QRectF radio(card.right() - 9 - 20, card.center().y() - 10, 20, 20);
    const qreal textRight = radio.left() - 10;
    const QFont titleFont = ctx.font(15, 700);
    const QFont previewFont = ctx.font(12);
    const qreal titleH = QFontMetricsF(titleFont).height();
    const bool hasPreview = !target.preview.trimmed().isEmpty();
    // Centres the text block on the card: a title 20 high with a preview of 16 starts 18 above the
    // middle, and a title alone starts 10 above it.
    const qreal top = card.center().y() - (titleH + (hasPreview ? QFontMetricsF(previewFont).height() : 0)) / 2;
    qreal titleRight = textRight;
    QRectF badge;
    if (target.isGroup) {
        const QFont badgeFont = ctx.font(10, 600);
        const qreal bw = QFontMetricsF(badgeFont).horizontalAdvance(u"群聊"_s) + 10;
        titleRight -= bw + 6;
        // The badge follows the title but never leaves the text column. With textLeft 61,
        // textRight 500 and a badge 30 wide, titleRight is 464: a title of 100 puts the badge at
        // 167, while one of 600 is held to 403 and the badge fills 470 to 500.
        const qreal titleW
            = std::min(QFontMetricsF(titleFont).horizontalAdvance(target.title), titleRight - textLeft);
        badge = QRectF(textLeft + titleW + 6, top + (titleH - 16) / 2, bw, 16);
        p.setPen(Qt::NoPen);
        p.setBrush(t.accentTint);
        p.drawRoundedRect(badge, 4, 4);
        p.setFont(badgeFont);
        p.setPen(t.accent);
        p.drawText(badge, Qt::AlignCenter, u"群聊"_s);
    }
    drawElided(p, QRectF(textLeft, top, titleRight - textLeft, titleH), target.title, titleFont, t.ink);
    // The preview runs to textRight, not titleRight, since the badge takes space on the title line
    // only.
    if (hasPreview)
        drawElided(p, QRectF(textLeft, top + titleH, textRight - textLeft, QFontMetricsF(previewFont).height()),
            target.preview, previewFont, t.grey);
    p.setBrush(Qt::NoBrush);
    if (selected) {
        // The pen straddles the outline: a circle of 14 with a pen of 6 spans the full 20 and
        // leaves a hole of 8. The unselected ring reaches the same 20 from 18.4 plus 1.6.
        p.setPen(QPen(t.accent, 6));
        p.drawEllipse(radio.adjusted(3, 3, -3, -3));
    } else {
        p.setPen(QPen(t.faint, 1.6));
        p.drawEllipse(radio.adjusted(0.8, 0.8, -0.8, -0.8));
    }
}

Task<std::optional<bool>> showRoomPickerPage(QWidget* context, RoomPickerSpec spec)
{
    // Read before spec is moved into the page on the next line.
    const bool desktop = spec.desktop;
    auto* page = new RoomPickerPage(std::move(spec));
    const auto answer = co_await openPickerRoute(context, page, desktop);
    // A dismissal and a false answer both become none, so callers never meet an optional holding
    // false.
    if (!answer || !answer->toBool())
        co_return std::nullopt;
    co_return true;
}

} // namespace pelican
