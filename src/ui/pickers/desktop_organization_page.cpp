/*
 * Shows an organization as a tree on a canvas that can be dragged and zoomed, with an optional
 * list view beside it. When the model reports a change, the page projects it into tiles, lays them
 * out, hands the scene to the canvas and, if needed, queues a correction of the view position.
 * Clicks travel back from the canvas to the page, which tells the model to toggle or load,
 * switches views or opens a person. The canvas only borrows the page's scene, so tile pointers
 * must not be kept across a rebuild.
 */
#include "ui/pickers/desktop_organization_page.h"

#include "core/spawn.h"
#include "ui/im/painted_photos.h"
#include "ui/im/room_avatar.h"
#include "ui/kit/controls/styled_button.h"
#include "ui/kit/paint/paint_context.h"
#include "ui/kit/style/theme.h"
#include "ui/pickers/picker_parts.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QStackedWidget>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <tuple>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

constexpr qreal kCardPad = 8;
constexpr qreal kCardRadius = 10;
constexpr qreal kBadgeRoom = 40;
// Empty space, in view pixels, that panning may show beyond the content on each side.
constexpr qreal kFreeMargin = 600;
constexpr qreal kRootLeft = 48;

// Visits parents before their children and passes each tile its direct parent, which is null for
// the root. The pointers lead into the tree itself and last only while it is unchanged.
template<typename F>
void forEachTile(const OrganizationTile& tile, const OrganizationTile* owner, const F& visit)
{
    visit(tile, owner);
    for (const auto& child : tile.children)
        forEachTile(child, &tile, visit);
}

// Shared by painting and the tooltip test, so the spot that answers is the spot that is drawn.
QRectF badgeRect(const QRectF& card) { return QRectF(card.right() - 30, card.center().y() - 10, 20, 20); }

} // namespace

QRectF OrganizationTreeScene::cardRect(const OrganizationTile& tile) const
{
    return QRectF(tile.position, QSizeF(tile.width, layout.tileHeight));
}

// Takes scene coordinates, so callers first map the mouse position through the inverse view
// transform. The first match in parent-first order wins. Both pointers are null on a miss, while a
// hit on the root has only a null owner.
std::pair<const OrganizationTile*, const OrganizationTile*> OrganizationTreeScene::hit(QPointF point) const
{
    std::pair<const OrganizationTile*, const OrganizationTile*> found { nullptr, nullptr };
    forEachTile(root, nullptr, [&](const OrganizationTile& tile, const OrganizationTile* owner) {
        if (!found.first && cardRect(tile).contains(point))
            found = { &tile, owner };
    });
    return found;
}

const OrganizationTile* OrganizationTreeScene::find(const QString& key) const
{
    const OrganizationTile* found = nullptr;
    forEachTile(root, nullptr, [&](const OrganizationTile& tile, const OrganizationTile*) {
        if (!found && tile.key == key)
            found = &tile;
    });
    return found;
}

// Draws in scene coordinates and expects the painter to carry the view transform already.
// Connectors and cards are two separate walks, because in a single one the lines of a later tile
// could cross cards already drawn.
void OrganizationTreeScene::paint(QPainter& p, const QString& hoveredKey, bool opening, PaintedPhotos* photos,
    qreal devicePixelRatio) const
{
    const auto& t = pickerTokens();
    const qreal h = layout.tileHeight;
    p.setRenderHint(QPainter::Antialiasing);
    // The connector lines below the cards.
    const QPen linePen(t.line, 1.1);
    forEachTile(root, nullptr, [&](const OrganizationTile& tile, const OrganizationTile*) {
        if (tile.children.empty())
            return;
        const QPointF start(tile.position.x() + tile.width + 12, tile.position.y() + h / 2);
        p.setPen(linePen);
        p.setBrush(Qt::NoBrush);
        for (const auto& child : tile.children) {
            const QPointF end(child.position.x() - 4, child.position.y() + h / 2);
            QPainterPath path(start);
            const qreal dy = end.y() - start.y();
            // Nearly level cards get a straight line, as there is no height for two bends.
            if (std::abs(dy) < 0.5) {
                path.lineTo(end);
            } else {
                // The radius shrinks so that both bends fit: a height difference of 10 gives 5 and
                // the bends meet halfway, while 100 gives the full 12. Since turnX subtracts the
                // radius again, the vertical part lies 20 left of the child whatever the radius,
                // so siblings in one column share a trunk.
                const qreal r = std::min<qreal>(12, std::abs(dy) / 2);
                const qreal sign = dy > 0 ? 1 : -1;
                const qreal turnX = child.position.x() - 20 - r;
                path.lineTo(turnX, start.y());
                path.quadTo(turnX + r, start.y(), turnX + r, start.y() + sign * r);
                path.lineTo(turnX + r, end.y() - sign * r);
                path.quadTo(turnX + r, end.y(), turnX + 2 * r, end.y());
                path.lineTo(end);
            }
            p.drawPath(path);
        }
        // Drawn after the lines, so the white fill covers the point where they all begin.
        p.setBrush(QColor(255, 255, 255));
        p.drawEllipse(start, 3, 3);
    });
    // The cards.
    PaintContext ctx;
    // Faces are decoded for the largest zoom, so zooming never fetches them again.
    PaintContext faceCtx = ctx;
    faceCtx.devicePixelRatio = devicePixelRatio * OrganizationZoom::kMax;
    forEachTile(root, nullptr, [&](const OrganizationTile& tile, const OrganizationTile*) {
        const QRectF card = cardRect(tile);
        // People lose their highlight while one is being opened, matching onTile(), which ignores
        // clicks on them during that time.
        const bool hovered = tile.key == hoveredKey && !(tile.person && opening);
        p.setPen(QPen(hovered ? t.accentSoft : t.hairline, 1));
        p.setBrush(hovered ? QColor(0xFF, 0xFA, 0xF7) : QColor(255, 255, 255));
        p.drawRoundedRect(card, kCardRadius, kCardRadius);
        const QRectF inner = card.adjusted(kCardPad, kCardPad, -kCardPad, -kCardPad);
        if (tile.isNode()) {
            const QRectF face(inner.left(), card.center().y() - 20, 40, 40);
            if (tile.person)
                paintRoomFace(p, faceCtx, face, RoomFace { tile.person->displayName(), false, tile.person->avatarUrl, {} }, photos);
            else
                paintDepartmentIcon(p, face);
            const bool collapsed = tile.branch && !tile.branch->expanded;
            // For a collapsed branch the text ends 40 before the card's right edge (8 of padding
            // plus 32), which leaves a gap of 10 before the badge that starts at 30.
            const QRectF text(face.right() + 12, card.top(), inner.right() - face.right() - 12 - (collapsed ? kBadgeRoom - 8 : 0), h);
            drawElided(p, text, tile.label, ctx.font(16), t.ink);
            if (collapsed) {
                const QRectF badge = badgeRect(card);
                p.setPen(QPen(t.line, 1.1));
                p.drawLine(QPointF(card.right(), card.center().y()), QPointF(card.right() + 8, card.center().y()));
                p.setPen(Qt::NoPen);
                p.setBrush(t.accentTint);
                p.drawEllipse(badge);
                p.setPen(QPen(t.accent, 1.6, Qt::SolidLine, Qt::RoundCap));
                const QPointF c = badge.center();
                p.drawLine(c - QPointF(4.5, 0), c + QPointF(4.5, 0));
                p.drawLine(c - QPointF(0, 4.5), c + QPointF(0, 4.5));
            }
        } else {
            qreal left = inner.left();
            if (tile.busy) {
                p.setPen(QPen(t.accent, 2, Qt::SolidLine, Qt::RoundCap));
                p.setBrush(Qt::NoBrush);
                // Qt counts arcs in sixteenths of a degree, counterclockwise: this one starts at
                // the top and covers 270 degrees, leaving the upper right quarter open.
                p.drawArc(QRectF(left, card.center().y() - 8, 16, 16), 90 * 16, 270 * 16);
                left += 24;
            }
            drawElided(p, QRectF(left, card.top(), inner.right() - left, h), tile.label, ctx.font(13),
                tile.action == OrganizationTile::Action::None ? t.grey : t.accent);
        }
    });
}

OrganizationTreeCanvas::OrganizationTreeCanvas(QWidget* parent)
    : QWidget(parent)
    , m_photos(new PaintedPhotos(this))
{
    setObjectName(u"organization-tree-canvas"_s);
    // Without tracking, move events would arrive only while a button is held, and hovering would
    // not work.
    setMouseTracking(true);
    // Qt no longer clears the background, so paintEvent() has to fill the whole widget itself,
    // even when there is no scene.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

// Keeps the pointer without owning the scene. The page passes the same address after each change,
// so the repaint must not depend on the pointer being different.
void OrganizationTreeCanvas::setScene(const OrganizationTreeScene* scene, bool opening)
{
    m_scene = scene;
    m_opening = opening;
    update();
}

qreal OrganizationTreeCanvas::scale() const { return std::hypot(m_transform.m11(), m_transform.m12()); }

// Limits each axis so the content cannot be dragged out of reach. A view of 800 with 1000 of
// scaled content allows -800 to 600. If the view exceeds the content by more than both margins,
// low passes high and the value stays as it is, because std::clamp requires ordered bounds.
QPointF OrganizationTreeCanvas::clampTranslation(QPointF translation, qreal scale) const
{
    if (!m_scene)
        return translation;
    const QSizeF content = m_scene->layout.contentSize * scale;
    const auto clampAxis = [](qreal value, qreal view, qreal extent) {
        const qreal low = view - extent - kFreeMargin;
        const qreal high = kFreeMargin;
        return low <= high ? std::clamp(value, low, high) : value;
    };
    return QPointF(clampAxis(translation.x(), width(), content.width()), clampAxis(translation.y(), height(), content.height()));
}

// Panning, zooming and placing all come through here, so the limits hold for each of them. The
// matrix is rebuilt from one scale and one translation, which is what lets the other methods treat
// it as uniform. The translation is clamped with the already clamped scale, since the content size
// depends on it.
void OrganizationTreeCanvas::setTransform(const QTransform& transform)
{
    const qreal s = OrganizationZoom::clamp(std::hypot(transform.m11(), transform.m12()));
    const QPointF at = clampTranslation(QPointF(transform.dx(), transform.dy()), s);
    m_transform = QTransform(s, 0, 0, s, at.x(), at.y());
    update();
    Q_EMIT transformChanged();
}

// Gives the card's place in widget coordinates, or an empty rectangle when there is no scene or no
// tile with that key.
QRectF OrganizationTreeCanvas::viewRectOf(const QString& key) const
{
    if (!m_scene)
        return {};
    const auto* tile = m_scene->find(key);
    return tile ? m_transform.mapRect(m_scene->cardRect(*tile)) : QRectF();
}

void OrganizationTreeCanvas::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(0xFA, 0xFA, 0xFB));
    if (!m_scene)
        return;
    p.setTransform(m_transform);
    m_scene->paint(p, m_hovered, m_opening, m_photos, devicePixelRatioF());
}

void OrganizationTreeCanvas::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_pressAt = event->position();
    // A drag is measured from this starting translation and not from move to move, so after
    // hitting a limit the content lines up with the pointer again once it returns.
    m_pressTranslation = QPointF(m_transform.dx(), m_transform.dy());
    m_dragged = false;
}

void OrganizationTreeCanvas::mouseMoveEvent(QMouseEvent* event)
{
    if (m_pressAt) {
        const QPointF delta = event->position() - *m_pressAt;
        // A move of (2, 2) still counts as a click, while (3, 2) starts a drag. Once started, it
        // stays a drag even if the pointer comes back to where it was pressed.
        if (m_dragged || delta.manhattanLength() > 4) {
            m_dragged = true;
            const qreal s = scale();
            setTransform(QTransform(s, 0, 0, s, m_pressTranslation.x() + delta.x(), m_pressTranslation.y() + delta.y()));
            return;
        }
    }
    if (!m_scene)
        return;
    const auto [tile, owner] = m_scene->hit(m_transform.inverted().map(event->position()));
    // Only tiles that react to a click are highlighted. The key is remembered instead of the
    // pointer, because a rebuild replaces the tiles.
    const QString key = tile && (tile->isNode() || tile->action != OrganizationTile::Action::None) ? tile->key : QString();
    if (key != m_hovered) {
        m_hovered = key;
        setCursor(key.isEmpty() ? Qt::ArrowCursor : Qt::PointingHandCursor);
        update();
    }
}

void OrganizationTreeCanvas::mouseReleaseEvent(QMouseEvent* event)
{
    // Worked out before the reset below, which clears the press that it tests.
    const bool click = m_pressAt && !m_dragged && event->button() == Qt::LeftButton;
    m_pressAt.reset();
    if (!click || !m_scene)
        return;
    const auto [tile, owner] = m_scene->hit(m_transform.inverted().map(event->position()));
    // The pointers lead into the current scene, so a receiver has to use them at once; a queued
    // connection could deliver them after a rebuild.
    if (tile)
        Q_EMIT tileClicked(tile, owner);
}

void OrganizationTreeCanvas::wheelEvent(QWheelEvent* event)
{
    // Touchpads that report pixels are followed exactly. Otherwise the angle is halved, so a usual
    // wheel notch of 120 moves the view by 60 pixels. Either way the wheel pans and leaves the
    // scale alone.
    const QPointF delta = event->pixelDelta().isNull() ? QPointF(event->angleDelta()) / 2 : QPointF(event->pixelDelta());
    const qreal s = scale();
    setTransform(QTransform(s, 0, 0, s, m_transform.dx() + delta.x(), m_transform.dy() + delta.y()));
    event->accept();
}

void OrganizationTreeCanvas::leaveEvent(QEvent*)
{
    m_hovered.clear();
    update();
}

// Answers tooltip requests per tile, as the whole tree is one widget. A card shows its full label,
// which may be cut short on screen, while the plus badge of a collapsed branch shows what a click
// does. Empty space and tiles that are not nodes hide the tooltip.
bool OrganizationTreeCanvas::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip && m_scene) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QPointF at = m_transform.inverted().map(QPointF(help->pos()));
        const auto [tile, owner] = m_scene->hit(at);
        if (!tile || !tile->isNode()) {
            QToolTip::hideText();
            return true;
        }
        const bool onBadge = tile->branch && !tile->branch->expanded && badgeRect(m_scene->cardRect(*tile)).contains(at);
        QToolTip::showText(help->globalPos(), onBadge ? u"展开部门"_s : tile->label, this);
        return true;
    }
    return QWidget::event(event);
}

// The inputs are moved into m_in first and the model is built from there, so m_in has to stay
// declared before m_model; the parameter itself is already moved from at that point.
DesktopOrganizationPage::DesktopOrganizationPage(Inputs inputs, QWidget* parent)
    : QWidget(parent)
    , m_in(std::move(inputs))
    , m_model(std::make_unique<OrganizationTreeModel>(
          m_in.searchDepartments, m_in.resolveDepartmentSelection, m_in.excludedPrincipals))
    , m_stack(new QStackedWidget)
    , m_treeBox(new QWidget)
    , m_canvas(new OrganizationTreeCanvas(m_treeBox))
    , m_zoomBar(new QWidget(m_treeBox))
    , m_zoomLabel(makePickerLabel(u"100%"_s, 13, pickerTokens().ink, 500))
    , m_zoomOut(makePickerTextButton(u"organization-zoom-out"_s, u"缩小"_s))
    , m_zoomIn(makePickerTextButton(u"organization-zoom-in"_s, u"放大"_s))
    , m_treeTab(new QToolButton)
    , m_listTab(new QToolButton)
    , m_notice(makePickerLabel(u"打开会话失败，请重试"_s, 13, QColor(255, 255, 255)))
{
    const auto& t = pickerTokens();
    setObjectName(u"desktop-organization-page"_s);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor(255, 255, 255));
    setPalette(palette);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* head = new QHBoxLayout;
    head->setContentsMargins(24, 12, 24, 12);
    head->addWidget(makePickerLabel(u"组织架构"_s, 18, t.ink, 700));
    head->addSpacing(16);
    for (auto [tab, key, text] : { std::tuple { m_listTab, u"organization-tab-list"_s, u"列表视图"_s },
             std::tuple { m_treeTab, u"organization-tab-tree"_s, u"树状视图"_s } }) {
        tab->setObjectName(key);
        tab->setText(text);
        tab->setCheckable(true);
        tab->setMinimumSize(72, 36);
        tab->setFont(theme().font(14, 500));
        tab->setStyleSheet(u"QToolButton { border: none; color: %1; padding: 6px 12px; border-radius: 8px; }"
                           u"QToolButton:hover { background: %3; }"
                           u"QToolButton:checked { color: %2; background: %4; font-weight: 700; }"_s
                               .arg(t.grey.name(), t.accent.name(), t.hover.name(QColor::HexArgb), t.accentTint.name(QColor::HexArgb)));
    }
    head->addWidget(m_listTab);
    head->addWidget(m_treeTab);
    head->addStretch(1);
    column->addLayout(head);
    column->addWidget(m_stack, 1);
    m_stack->addWidget(m_treeBox);

    auto* zoom = new QHBoxLayout(m_zoomBar);
    zoom->setContentsMargins(6, 2, 6, 2);
    zoom->setSpacing(2);
    auto* fitButton = makePickerTextButton(u"organization-zoom-fit"_s, u"适应画布"_s);
    auto* divider = new QWidget;
    divider->setFixedSize(1, 20);
    divider->setStyleSheet(u"background: %1;"_s.arg(t.line.name()));
    m_zoomLabel->setObjectName(u"organization-zoom-label"_s);
    m_zoomLabel->setAlignment(Qt::AlignCenter);
    m_zoomLabel->setMinimumWidth(48);
    zoom->addWidget(fitButton);
    zoom->addWidget(divider);
    zoom->addWidget(m_zoomOut);
    zoom->addWidget(m_zoomLabel);
    zoom->addWidget(m_zoomIn);
    m_zoomBar->setObjectName(u"organization-zoom-bar"_s);
    m_zoomBar->setStyleSheet(u"#organization-zoom-bar { background: white; border: 1px solid %1; border-radius: 12px; }"_s.arg(
        t.hairline.name(QColor::HexArgb)));
    // The notice belongs to no layout and floats over the canvas; open() centres it each time it
    // is shown.
    m_notice->setParent(m_treeBox);
    m_notice->setObjectName(u"organization-open-notice"_s);
    m_notice->setStyleSheet(u"background: rgba(32,32,32,220); border-radius: 10px; padding: 8px 14px;"_s);
    m_notice->hide();

    connect(fitButton, &QAbstractButton::clicked, this, [this] { fit(); });
    connect(m_zoomOut, &QAbstractButton::clicked, this, [this] { zoomBy(-OrganizationZoom::kStep); });
    connect(m_zoomIn, &QAbstractButton::clicked, this, [this] { zoomBy(OrganizationZoom::kStep); });
    connect(m_treeTab, &QAbstractButton::clicked, this, [this] { showTreeView(true); });
    connect(m_listTab, &QAbstractButton::clicked, this, [this] { showTreeView(false); });
    connect(m_canvas, &OrganizationTreeCanvas::tileClicked, this, &DesktopOrganizationPage::onTile);
    connect(m_canvas, &OrganizationTreeCanvas::transformChanged, this, [this] { m_zoomLabel->setText(zoomText()); });
    connect(m_model.get(), &ChangeNotifier::changed, this, [this] { rebuild(); });
    // The canvas and the zoom bar overlap, which a box layout cannot express, so they are placed
    // by hand whenever their container is resized.
    m_treeBox->installEventFilter(this);
    showTreeView(true);
    // The first scene is built directly, without waiting for the model to report a change.
    rebuild();
}

DesktopOrganizationPage::~DesktopOrganizationPage()
{
    ++m_generation;
    m_model->dispose();
}

// An unchanged set returns early and so keeps the user's position and zoom. Otherwise the view is
// reset before the model: should the model report a change during its reset, the rebuild this
// triggers already finds the initial placement pending.
void DesktopOrganizationPage::setExcludedPrincipals(QSet<QString> principals)
{
    if (principals == m_in.excludedPrincipals)
        return;
    m_in.excludedPrincipals = principals;
    resetView();
    m_model->reset(std::move(principals));
    rebuild();
}

// Makes the next placement count as the first one. Dropping the old anchor keeps positionRoot()
// from shifting the view by the distance between two unrelated trees.
void DesktopOrganizationPage::resetView()
{
    ++m_generation;
    m_pendingInitialFit = true;
    m_lastRootAnchor.reset();
}

// The list is built when first asked for and then kept. If there is no builder, or it returns
// null, the tree stays on screen and a later request tries again.
void DesktopOrganizationPage::showTreeView(bool tree)
{
    m_treeView = tree;
    if (!tree && !m_list && m_in.listViewBuilder) {
        m_list = m_in.listViewBuilder(m_stack);
        if (m_list)
            m_stack->addWidget(m_list);
    }
    m_stack->setCurrentWidget(tree || !m_list ? m_treeBox : m_list);
    // Both tabs are set on every call, because a click on the tab already active has just
    // unchecked it.
    m_treeTab->setChecked(tree);
    m_listTab->setChecked(!tree);
}

QString DesktopOrganizationPage::zoomText() const { return OrganizationZoom::percentText(m_canvas->scale()); }

// Replaces the tiles inside the same scene object, so tile pointers taken earlier are invalid from
// here on. Positioning comes last since it compares the new layout's root anchor with the previous
// one.
void DesktopOrganizationPage::rebuild()
{
    m_scene.root = m_model->project();
    const PaintContext ctx = PaintContext::forWidget(this);
    m_scene.layout = layoutOrganizationTree(
        m_scene.root,
        [&ctx](const QString& text, qreal px) { return QFontMetricsF(ctx.font(px)).horizontalAdvance(text); },
        QFontMetricsF(ctx.font(16)).height());
    m_canvas->setScene(&m_scene, m_opening);
    scheduleRootPosition();
}

// Queues at most one positionRoot() at a time, so a burst of model changes moves the view once. It
// is needed in two cases: the initial placement is pending and the root's departments have
// finished loading, or that placement is done and the root anchor has moved.
void DesktopOrganizationPage::scheduleRootPosition()
{
    if (m_rootPositionScheduled)
        return;
    const bool rootLoading = m_model->root().loadingDepartments;
    const QPointF anchor = m_scene.layout.rootAnchor;
    if (!((m_pendingInitialFit && !rootLoading) || (!m_pendingInitialFit && m_lastRootAnchor != anchor)))
        return;
    m_rootPositionScheduled = true;
    // With the page as context object, Qt drops the queued call if the page is destroyed first.
    QMetaObject::invokeMethod(this, [this] { positionRoot(); }, Qt::QueuedConnection);
}

void DesktopOrganizationPage::positionRoot()
{
    m_rootPositionScheduled = false;
    // Checked again because loading may have started between queuing and now; the next rebuild
    // schedules another attempt.
    if (m_model->root().loadingDepartments && m_pendingInitialFit)
        return;
    if (m_pendingInitialFit) {
        // The canvas has no size yet, so the placement stays pending and placeTreeChildren()
        // schedules it again on resize.
        if (m_canvas->width() <= 0 || m_canvas->height() <= 0)
            return;
        m_pendingInitialFit = false;
        placeView(1.0);
        return;
    }
    const QPointF anchor = m_scene.layout.rootAnchor;
    if (m_lastRootAnchor && *m_lastRootAnchor != anchor) {
        // The root card stays where it was while the tree grows or shrinks.
        const qreal s = m_canvas->scale();
        // If the anchor's y goes from 100 to 160 at a scale of 0.5, the translation changes by -30
        // and the card stays at the same height on screen, unless the pan limits step in.
        const QPointF shift = (*m_lastRootAnchor - anchor) * s;
        const QTransform& now = m_canvas->transform();
        m_canvas->setTransform(QTransform(s, 0, 0, s, now.dx() + shift.x(), now.dy() + shift.y()));
    }
    m_lastRootAnchor = anchor;
}

// Solves for the translation that puts the root anchor at x = kRootLeft and half the canvas
// height. The anchor is recorded as well, so that a positioning already queued finds no difference
// and does not move the view again.
void DesktopOrganizationPage::placeView(qreal scale)
{
    const QPointF anchor = m_scene.layout.rootAnchor;
    m_canvas->setTransform(QTransform(scale, 0, 0, scale, kRootLeft - anchor.x() * scale,
        m_canvas->height() / 2.0 - anchor.y() * scale));
    m_lastRootAnchor = anchor;
}

void DesktopOrganizationPage::fit()
{
    const auto scale = OrganizationZoom::fitScale(QSizeF(m_canvas->size()), m_scene.layout.contentSize);
    // No scale means there is nothing to fit, and the current view is left alone.
    if (!scale)
        return;
    // Otherwise a placement still pending would later put the scale back to 1.0.
    m_pendingInitialFit = false;
    placeView(*scale);
}

void DesktopOrganizationPage::zoomBy(qreal step)
{
    const qreal s = m_canvas->scale();
    // Rounded to the step, so ten steps up and down land where they began.
    const qreal next = OrganizationZoom::clamp(std::round((s + step) * 10) / 10);
    // At either limit the clamp returns the current scale, so nothing moves.
    if (qFuzzyCompare(next, s))
        return;
    const QPointF centre(m_canvas->width() / 2.0, m_canvas->height() / 2.0);
    // The scene point in the middle of the view stays there. Going from scale 1 to 1.5 with no
    // translation and a centre of 400, the new translation is 400 - 600 = -200.
    const QPointF onCanvas = m_canvas->transform().inverted().map(centre);
    m_canvas->setTransform(QTransform(next, 0, 0, next, centre.x() - onCanvas.x() * next, centre.y() - onCanvas.y() * next));
}

void DesktopOrganizationPage::onTile(const OrganizationTile* tile, const OrganizationTile* owner)
{
    using Action = OrganizationTile::Action;
    // Tiles for retrying or loading more may have no branch of their own and then act on their
    // parent's. It is looked up before any call to the model, since such a call can lead to a
    // rebuild that replaces the tiles.
    OrganizationBranch* branch = tile->branch ? tile->branch : owner ? owner->branch : nullptr;
    switch (tile->action) {
    case Action::ToggleDepartment:
        if (tile->branch)
            m_model->toggle(*tile->branch);
        break;
    case Action::OpenPerson:
        // The person is copied into the coroutine, because the tile may be gone before it
        // finishes.
        if (tile->person && !m_opening)
            spawn(open(*tile->person));
        break;
    case Action::RetryDepartments:
    case Action::MoreDepartments:
        if (branch)
            m_model->loadDepartments(*branch);
        break;
    case Action::RetryMembers:
        if (branch)
            m_model->loadMembers(*branch);
        break;
    case Action::ShowList:
        showTreeView(false);
        break;
    case Action::None:
        break;
    }
}

// Runs one opening at a time and holds the opening state until the callback ends. Any exception
// from it becomes the notice on the tree and does not reach the caller.
Task<> DesktopOrganizationPage::open(ImPersonOption person)
{
    if (m_opening || !m_in.onOpenPerson)
        co_return;
    // The page may be destroyed during the await, so no member may be touched afterwards until
    // this pointer has been checked.
    QPointer<DesktopOrganizationPage> self(this);
    m_opening = true;
    m_canvas->setScene(&m_scene, true);
    bool failed = false;
    try {
        co_await m_in.onOpenPerson(std::move(person));
    } catch (...) {
        failed = true;
    }
    if (!self)
        co_return;
    if (failed) {
        m_notice->adjustSize();
        m_notice->move((m_treeBox->width() - m_notice->width()) / 2, 24);
        m_notice->show();
        m_notice->raise();
        m_noticeTimer.start(kOpenFailureNoticeMs, [this] { m_notice->hide(); });
    }
    // Reached after success and failure alike; otherwise people would stay unclickable after one
    // failed attempt.
    m_opening = false;
    m_canvas->setScene(&m_scene, false);
}

bool DesktopOrganizationPage::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_treeBox && event->type() == QEvent::Resize)
        placeTreeChildren();
    // The event is passed on, so the container still handles its own resize.
    return QWidget::eventFilter(watched, event);
}

// The canvas takes the full area first and the zoom bar is raised above it. Scheduling comes last,
// when the canvas has the size that a pending initial placement was waiting for.
void DesktopOrganizationPage::placeTreeChildren()
{
    m_canvas->setGeometry(m_treeBox->rect());
    m_zoomBar->adjustSize();
    m_zoomBar->move(m_treeBox->width() - m_zoomBar->width() - 24, m_treeBox->height() - m_zoomBar->height() - 20);
    m_zoomBar->raise();
    scheduleRootPosition();
}

} // namespace pelican
