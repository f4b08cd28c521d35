/*
 * Shows one picture in a modal preview that can be zoomed, panned, rotated, swiped and read as
 * text, and offers a small copy menu. Input handlers change the dialog's view transform and
 * quarter turns, and `applyView` hands both to the image widget, which paints with them. Geometry
 * comes from a pure layout function that `relayout` applies after a resize, on show and when the
 * text panel opens or closes. The free functions at the end build the dialog, open it in a route
 * and finish when that route does. Encoded pictures are decoded on a worker while a spinner is
 * shown.
 */
#include "ui/image/image_preview_dialog.h"

#include "core/completer.h"
#include "core/life_guard.h"
#include "core/worker_pool.h"
#include "media/file_cache/window_services_scope.h"
#include "ui/image/image_text_panel.h"
#include "ui/kit/controls/accessible_parts.h"
#include "ui/kit/controls/busy_spinner.h"
#include "ui/kit/overlays/modal_route.h"
#include "ui/kit/overlays/snack_bar_host.h"
#include "ui/kit/paint/focus_ring.h"
#include "ui/kit/paint/icons.h"
#include "ui/kit/style/target_platform.h"
#include "ui/kit/style/theme.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace pelican {

// Takes the length of each row of the matrix's 2 × 2 part and returns the larger, so rotation does
// not change the result. A plain scale by 2 gives 2.
qreal ImagePreviewZoom::scaleOf(const QTransform& view)
{
    return std::max(std::hypot(view.m11(), view.m12()), std::hypot(view.m21(), view.m22()));
}

// Scales around `centre` so that the point shown there stays put. From the identity with centre
// (400, 300), a target of 2 gives the offset (-400, -300), and 400 × 2 - 400 is 400 again. The
// result is a uniform scale plus an offset; any rotation in `view` is dropped.
std::optional<QTransform> ImagePreviewZoom::zoomBy(const QTransform& view, QPointF centre, qreal factor)
{
    const qreal current = scaleOf(view);
    const qreal target = std::clamp(current * factor, kMin, kMax);
    // At a limit the clamped target equals the current scale. Returning nothing lets the caller
    // skip the repaint.
    if (qFuzzyCompare(target, current))
        return std::nullopt;
    const QPointF t(view.dx(), view.dy());
    const QPointF moved = centre - (centre - t) * (target / current);
    return QTransform(target, 0, 0, target, moved.x(), moved.y());
}

// Anything above 1 goes back to the identity, which also drops the pan. Otherwise the current
// scale is multiplied by `kDoubleTap`, and if the limits leave no change the view is kept.
QTransform ImagePreviewZoom::toggleDoubleTap(const QTransform& view, QPointF centre)
{
    if (scaleOf(view) > 1)
        return QTransform();
    return zoomBy(view, centre, kDoubleTap).value_or(view);
}

// Works from plain values without touching widgets. For 1280 × 800 with the panel open and no safe
// inset, `side` is 360, the insets are 40 and 400, and `bottom` is 86. The stage is then 840 × 666
// at (40, 48) and the panel 340 × 650 at (920, 64).
ImagePreviewLayout ImagePreviewLayout::compute(QSize screen, bool mobile, bool panelOpen,
    bool hasCounter, bool hasPrevious, bool hasNext, int bottomSafeInset)
{
    ImagePreviewLayout l;
    const int w = screen.width();
    const int h = screen.height();
    // Compactness follows the shorter edge but the side panel follows the width, so a 900 × 500
    // window is compact and still gets a side panel.
    l.compact = std::min(w, h) < 600;
    l.side = w >= 850 ? 360 : 0;
    const int inset = l.compact ? 12 : 40;
    // Only a side panel takes width from the stage. In a narrow window the panel lies over the
    // stage, which keeps its size.
    const int right = inset + (panelOpen ? l.side : 0);
    l.toolbarOffset = (l.compact ? 12 : 18) + bottomSafeInset;
    const int bottom = 68 + l.toolbarOffset;
    l.stage = QRect(inset, 48, std::max(0, w - inset - right), std::max(0, h - 48 - bottom));
    if (panelOpen) {
        const int top = 64;
        const int height = std::max(0, h - bottom - top);
        l.textPanel = l.side == 360 ? QRect(w - 20 - 340, top, 340, height)
                                    : QRect(20, top, std::max(0, w - 40), height);
    }
    // The arrows exist only along with a counter and never on mobile. A rectangle left empty here
    // is how `relayout` knows to hide a button.
    if (hasCounter) {
        l.counter = QRect(72, 22, std::max(0, w - 144), 24);
        if (!mobile) {
            // A narrow window's panel covers the middle of the edges, so the arrows move to the
            // top row. There the next button ends at w - 64, four pixels before the close button.
            const bool topRow = panelOpen && l.side == 0;
            const int mid = h / 2 - 24;
            if (hasPrevious)
                l.previous = topRow ? QRect(12, 12, 48, 48) : QRect(12, mid, 48, 48);
            if (hasNext)
                l.next = topRow ? QRect(w - 64 - 48, 12, 48, 48)
                                : QRect(w - 12 - (panelOpen ? l.side : 0) - 48, mid, 48, 48);
        }
    }
    l.close = QRect(w - 12 - 48, 12, 48, 48);
    return l;
}

// Draws on a 25 × 25 grid and scales the finished path, so the coordinates below are independent
// of `size`; a size of 50 doubles them.
QPainterPath previewToolbarGlyphPath(PreviewToolbarGlyphKind kind, qreal size)
{
    QPainterPath path;
    switch (kind) {
    case PreviewToolbarGlyphKind::ZoomIn:
        path.moveTo(9.5, 6.5);
        path.lineTo(9.5, 12.5);
        // The plus sign is the minus glyph with one more vertical stroke, so this case adds the
        // stroke and shares the magnifier below.
        [[fallthrough]];
    case PreviewToolbarGlyphKind::ZoomOut:
        path.addEllipse(QPointF(9.5, 9.5), 7, 7);
        path.moveTo(14.6, 14.6);
        path.lineTo(21, 21);
        path.moveTo(6.5, 9.5);
        path.lineTo(12.5, 9.5);
        break;
    case PreviewToolbarGlyphKind::Rotate:
        path.addRoundedRect(QRectF(QPointF(3.5, 10.5), QPointF(18, 20.5)), 0.8, 0.8);
        path.moveTo(20.5, 11.5);
        path.cubicTo(20.5, 7, 17.5, 5, 12.5, 5.5);
        path.moveTo(15, 3);
        path.lineTo(12.5, 5.5);
        path.lineTo(15, 8);
        break;
    case PreviewToolbarGlyphKind::Download:
        path.moveTo(4, 9);
        path.lineTo(4, 21);
        path.lineTo(21, 21);
        path.lineTo(21, 9);
        path.moveTo(12.5, 2.5);
        path.lineTo(12.5, 15);
        path.moveTo(8, 10.5);
        path.lineTo(12.5, 15);
        path.lineTo(17, 10.5);
        break;
    }
    return QTransform::fromScale(size / 25, size / 25).map(path);
}

// Uses the largest centred square of `box`, so the glyph is not stretched. The pen width scales
// along: 1.75 at size 25, 3.5 at size 50.
void paintPreviewToolbarGlyph(QPainter& p, PreviewToolbarGlyphKind kind, const QRectF& box, const QColor& color)
{
    const qreal size = std::min(box.width(), box.height());
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(box.center() - QPointF(size / 2, size / 2));
    p.setPen(QPen(color, 1.75 * size / 25, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(previewToolbarGlyphPath(kind, size));
    p.restore();
}

// Arms only for one pointer on an unzoomed picture, since a drag over a zoomed one pans. The
// margin up to 1.01 absorbs rounding in the scale.
void PreviewSwipe::start(QPointF focal, int pointers, qreal scale)
{
    m_origin = focal;
    m_delta = QPointF();
    m_armed = pointers == 1 && scale <= 1.01;
}

// Disarming lasts until the next `start`: a gesture that once had two pointers or changed scale
// cannot become a swipe after a finger lifts.
void PreviewSwipe::update(QPointF focal, int pointers, qreal gestureScale)
{
    if (pointers > 1 || std::abs(gestureScale - 1) > 0.01)
        m_armed = false;
    if (m_origin)
        m_delta = focal - *m_origin;
}

// The movement must reach `kMinDistance` and be clearly horizontal. If 120 pixels across is far
// enough, 60 down still passes because 120 > 90, but 90 down fails because 120 < 135. Moving right
// goes to the previous picture. Disarming here makes a second call return `None`.
PreviewSwipe::Outcome PreviewSwipe::end()
{
    Outcome outcome = Outcome::None;
    const qreal dx = m_delta.x();
    if (m_armed && std::abs(dx) >= kMinDistance && std::abs(dx) > 1.5 * std::abs(m_delta.y()))
        outcome = dx > 0 ? Outcome::Previous : Outcome::Next;
    m_armed = false;
    m_origin.reset();
    return outcome;
}

void PreviewImageView::setView(const QTransform& view, int quarterTurns)
{
    m_view = view;
    m_quarterTurns = quarterTurns;
    update();
}

// Fits the picture into the widget, turned about its centre, and then applies the shared view. A
// null image or an empty widget draws nothing.
void PreviewImageView::paintFitted(QPainter& p, const QImage& image, qreal opacity) const
{
    if (image.isNull() || width() <= 0 || height() <= 0)
        return;
    p.save();
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setOpacity(opacity);
    // Combined with the painter's existing transform instead of replacing it. Set before the
    // centring and rotation, it acts on the already turned picture, so zoom and pan stay in widget
    // directions.
    p.setTransform(m_view, true);
    const QPointF centre = QRectF(rect()).center();
    p.translate(centre);
    p.rotate(90.0 * m_quarterTurns);
    // After an odd number of turns the picture's width runs along the widget's height, so the box
    // is swapped before fitting. In an 800 × 600 widget a 1000 × 500 picture becomes 600 × 300 and
    // appears 300 wide and 600 high. The test expects turns that are not negative; `rotate` keeps
    // them in 0 to 3.
    const bool sideways = m_quarterTurns % 2 == 1;
    const QSizeF box = sideways ? QSizeF(height(), width()) : QSizeF(size());
    const QSizeF fitted = QSizeF(image.size()).scaled(box, Qt::KeepAspectRatio);
    p.drawImage(QRectF(QPointF(-fitted.width() / 2, -fitted.height() / 2), fitted), image);
    p.restore();
}

StaticPreviewImage::StaticPreviewImage(QImage image, QWidget* parent)
    : PreviewImageView(parent)
    , m_image(std::move(image))
{
    setObjectName(u"image-preview-image"_s);
}

// Starts with a null image and a spinner. The spinner is what tells "still loading" from "could
// not be decoded", as both have a null image.
StaticPreviewImage* StaticPreviewImage::loading(QWidget* parent)
{
    auto* view = new StaticPreviewImage(QImage(), parent);
    auto* spinner = new BusySpinner(QColor::fromRgba(0xFFFFFFFF), 32, view);
    spinner->setObjectName(u"image-preview-loading"_s);
    spinner->setAccessibleName(u"正在加载图片"_s);
    spinner->resize(spinner->sizeHint());
    view->m_spinner = spinner;
    return view;
}

// Ends the loading state whatever the result: with the spinner gone, a null image makes
// `paintEvent` draw the error panel.
void StaticPreviewImage::setImage(QImage image)
{
    m_image = std::move(image);
    delete m_spinner;
    m_spinner = nullptr;
    update();
}

void StaticPreviewImage::resizeEvent(QResizeEvent* event)
{
    PreviewImageView::resizeEvent(event);
    // Subtracting the centre of the spinner's own rectangle gives the top-left position that puts
    // it in the middle.
    if (m_spinner)
        m_spinner->move(rect().center() - m_spinner->rect().center());
}

void StaticPreviewImage::paintEvent(QPaintEvent*)
{
    // Checked before the image, because during loading the image is null too and the error panel
    // would show behind the spinner.
    if (m_spinner)
        return;
    QPainter p(this);
    if (!m_image.isNull()) {
        paintFitted(p, m_image);
        return;
    }
    // The error panel of an image that could not be decoded.
    const QRectF panel = QRectF(0, 0, 200, 64).translated(QRectF(rect()).center() - QPointF(100, 32));
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(0xFFF2F2F2));
    p.drawRoundedRect(panel, 12, 12);
    p.setPen(QColor::fromRgba(0xFF9E9E9E));
    p.setFont(theme().font(14));
    p.drawText(panel, Qt::AlignCenter, u"图片无法显示"_s);
}

namespace {

/// A round 48 × 48 icon button of the preview chrome.
class PreviewButton : public QAbstractButton {
public:
    using Painter = std::function<void(QPainter&, const QRectF&, const QColor&)>;
    PreviewButton(QString key, QString tip, Painter paint, bool raised, QWidget* parent)
        : QAbstractButton(parent)
        , m_paint(std::move(paint))
        , m_raised(raised)
    {
        setObjectName(key);
        setToolTip(tip);
        setAccessibleName(tip);
        setCursor(Qt::PointingHandCursor);
        // Reachable with Tab but not focused by a click, so clicking a tool does not move the
        // keyboard focus onto the button.
        setFocusPolicy(Qt::TabFocus);
        // Makes Qt repaint when the pointer enters or leaves, which the `underMouse` highlight in
        // `paintEvent` depends on.
        setAttribute(Qt::WA_Hover);
        setFixedSize(48, 48);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The four-pixel margin leaves room inside the widget for the shadow, shifted by 1.5, and
        // for the focus ring, drawn two pixels outside the disc.
        const QRectF r = QRectF(rect()).adjusted(4, 4, -4, -4);
        if (m_raised) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0, 0, 0, 40));
            p.drawEllipse(r.translated(0, 1.5));
            p.setBrush(Qt::white);
            p.drawEllipse(r);
        } else if (underMouse() || isDown()) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0, 0, 0, isDown() ? 28 : 16));
            p.drawEllipse(r);
        }
        if (focusRingShown(this)) {
            p.setPen(QPen(theme().colors.brandWarm, 1.5));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(r.adjusted(-2, -2, 2, 2));
        }
        const qreal glyph = 25;
        // The box is 25 wide and starts at 11.5, which centres it in the 48-pixel button and draws
        // toolbar glyphs at their grid size.
        m_paint(p, QRectF(QPointF(24 - glyph / 2, 24 - glyph / 2), QSizeF(glyph, glyph)),
            QColor::fromRgba(0xFF505050));
    }

private:
    Painter m_paint;
    bool m_raised;
};

PreviewButton::Painter glyph(PreviewToolbarGlyphKind kind)
{
    // Captures the kind by value because the returned painter is kept by the button long after
    // this call.
    return [kind](QPainter& p, const QRectF& box, const QColor& color) {
        paintPreviewToolbarGlyph(p, kind, box, color);
    };
}

PreviewButton::Painter chevron(bool left)
{
    return [left](QPainter& p, const QRectF& box, const QColor& color) {
        p.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        const QPointF c = box.center();
        // The sign of `d` mirrors the arrow: for left the ends lie at +3 and the tip at -3, for
        // right the other way round.
        const qreal d = left ? 3 : -3;
        p.drawPolyline(QList<QPointF> { c + QPointF(d, -6), c + QPointF(-d, 0), c + QPointF(d, 6) });
    };
}

// Four corner brackets with arms of length `k`, then three text lines at 35, 50 and 65 percent of
// the height.
void paintScannerIcon(QPainter& p, const QRectF& box, const QColor& color)
{
    p.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const QRectF r = box.adjusted(3, 3, -3, -3);
    const qreal k = 5;
    p.drawPolyline(QList<QPointF> { r.topLeft() + QPointF(0, k), r.topLeft(), r.topLeft() + QPointF(k, 0) });
    p.drawPolyline(QList<QPointF> { r.topRight() - QPointF(k, 0), r.topRight(), r.topRight() + QPointF(0, k) });
    p.drawPolyline(QList<QPointF> { r.bottomLeft() - QPointF(0, k), r.bottomLeft(), r.bottomLeft() + QPointF(k, 0) });
    p.drawPolyline(QList<QPointF> { r.bottomRight() - QPointF(k, 0), r.bottomRight(), r.bottomRight() - QPointF(0, k) });
    for (qreal y : { 0.35, 0.5, 0.65 })
        p.drawLine(QPointF(r.left() + 4, r.top() + r.height() * y), QPointF(r.right() - 4, r.top() + r.height() * y));
}

/// The rounded white bar holding the tools.
class PreviewToolbar : public QWidget {
public:
    explicit PreviewToolbar(QWidget* parent)
        : QWidget(parent)
    {
        setObjectName(u"image-preview-toolbar"_s);
        fillingAccessiblePart(this, u"image-preview-toolbar-surface"_s);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The larger bottom margin holds the shadow, which is the same shape moved down by two. A
        // radius of half the height rounds the ends fully.
        const QRectF r = QRectF(rect()).adjusted(2, 2, -2, -4);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 30));
        p.drawRoundedRect(r.translated(0, 2), r.height() / 2, r.height() / 2);
        p.setPen(QPen(QColor::fromRgba(0x14000000), 1));
        p.setBrush(Qt::white);
        p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    }
};

class ToolbarDivider : public QWidget {
public:
    explicit ToolbarDivider(QWidget* parent)
        : QWidget(parent)
    {
        setObjectName(u"image-preview-toolbar-divider"_s);
        setFixedSize(1, 28);
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor::fromRgba(0x1F000000)); }
};

} // namespace

// Takes the hue from the theme, or black if the theme has none set, but always replaces its alpha
// with 0.58.
QColor ImagePreviewDialog::barrierColor()
{
    QColor scrim = theme().colors.scrim.isValid() ? theme().colors.scrim : QColor(Qt::black);
    scrim.setAlphaF(0.58f);
    return scrim;
}

// Builds the parts that `spec` allows: save needs its callback, text extraction a host and a
// source, the arrows a counter and their callbacks. Parts not built stay null, and `relayout`
// checks for that.
ImagePreviewDialog::ImagePreviewDialog(PreviewImageView* image, ImagePreviewSpec spec, QWidget* parent)
    : QWidget(parent)
    , m_image(image)
    , m_spec(std::move(spec))
    , m_toolbar(new PreviewToolbar(this))
{
    setObjectName(u"image-preview-viewport"_s);
    // Must be settled before the toolbar is built, since `canExtractText` decides below whether
    // the text button exists.
    if (!m_spec.textHost)
        m_spec.textHost = imageTextHostOf(parent);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    m_image->setParent(this);
    m_image->setObjectName(u"image-preview-stage"_s);

    auto* row = new QHBoxLayout(m_toolbar);
    row->setContentsMargins(10, 2, 10, 4);
    row->setSpacing(2);
    // The lambda captures by reference but is used only within this constructor; the actions it
    // connects are moved into the connections and outlive it.
    auto addTool = [&](QString key, QString tip, PreviewButton::Painter paint, std::function<void()> act) {
        auto* button = new PreviewButton(std::move(key), std::move(tip), std::move(paint), false, m_toolbar);
        connect(button, &QAbstractButton::clicked, this, std::move(act));
        row->addWidget(button);
    };
    addTool(u"image-preview-zoom-out"_s, u"缩小"_s, glyph(PreviewToolbarGlyphKind::ZoomOut),
        [this] { zoomBy(1 / ImagePreviewZoom::kStep); });
    addTool(u"image-preview-zoom-in"_s, u"放大"_s, glyph(PreviewToolbarGlyphKind::ZoomIn),
        [this] { zoomBy(ImagePreviewZoom::kStep); });
    row->addWidget(new ToolbarDivider(m_toolbar));
    addTool(u"image-preview-rotate"_s, u"向右旋转"_s, glyph(PreviewToolbarGlyphKind::Rotate), [this] { rotate(); });
    if (m_spec.onSave)
        addTool(u"image-preview-save"_s, u"保存"_s, glyph(PreviewToolbarGlyphKind::Download), m_spec.onSave);
    if (canExtractText())
        addTool(u"image-preview-extract-text"_s, u"提取文字"_s, paintScannerIcon,
            [this] { setTextPanelOpen(!isTextPanelOpen()); });

    if (m_spec.counterLabel) {
        auto* counter = new QLabel(*m_spec.counterLabel, this);
        counter->setObjectName(u"image-preview-counter"_s);
        counter->setAlignment(Qt::AlignCenter);
        counter->setFont(theme().font(16));
        QPalette palette = counter->palette();
        palette.setColor(QPalette::WindowText, Qt::white);
        counter->setPalette(palette);
        m_counter = counter;
        // Phones swipe instead; the layout hides these there.
        {
            if (m_spec.onPrevious) {
                auto* b = new PreviewButton(u"image-preview-previous"_s, u"上一张"_s, chevron(true), true, this);
                connect(b, &QAbstractButton::clicked, this, [this] { m_spec.onPrevious(); });
                m_previous = b;
            }
            if (m_spec.onNext) {
                auto* b = new PreviewButton(u"image-preview-next"_s, u"下一张"_s, chevron(false), true, this);
                connect(b, &QAbstractButton::clicked, this, [this] { m_spec.onNext(); });
                m_next = b;
            }
        }
    }
    auto* close = new PreviewButton(u"image-preview-close"_s, u"关闭预览"_s, paintCloseIcon, true, this);
    connect(close, &QAbstractButton::clicked, this, [this] {
        // Looked up at the click and not stored, because the dialog is put into its route only
        // after construction; outside a route the button does nothing.
        if (auto* route = ModalRoute::of(this))
            route->dismiss();
    });
    // Has to be set before `relayout`, which uses the close button without a null check.
    m_close = close;
    relayout();
}

ImagePreviewDialog::~ImagePreviewDialog() = default;

// Either a ready source or a function that makes one later is enough, but the text panel also
// needs a host.
bool ImagePreviewDialog::canExtractText() const
{
    return m_spec.textHost && (m_spec.textSource || m_spec.textSourceLater);
}

bool ImagePreviewDialog::isMobile() const
{
    return isMobilePlatform(targetPlatformOf(this));
}

ImagePreviewLayout ImagePreviewDialog::currentLayout() const
{
    return ImagePreviewLayout::compute(size(), isMobile(), isTextPanelOpen(), m_spec.counterLabel.has_value(),
        bool(m_spec.onPrevious), bool(m_spec.onNext));
}

// The one place that positions the children. It keeps the current zoom and pan and passes them on
// again at the end.
void ImagePreviewDialog::relayout()
{
    const auto l = currentLayout();
    m_image->setGeometry(l.stage);
    const QSize bar = m_toolbar->sizeHint();
    // The toolbar's size comes from its contents, as the number of tools varies; the layout only
    // supplies its distance from the bottom.
    m_toolbar->setGeometry((width() - bar.width()) / 2, height() - l.toolbarOffset - bar.height(), bar.width(),
        bar.height());
    if (m_counter)
        m_counter->setGeometry(l.counter);
    if (m_previous) {
        m_previous->setGeometry(l.previous);
        m_previous->setVisible(!l.previous.isEmpty());
    }
    if (m_next) {
        m_next->setGeometry(l.next);
        m_next->setVisible(!l.next.isEmpty());
    }
    m_close->setGeometry(l.close);
    if (m_textPanel)
        m_textPanel->setGeometry(l.textPanel);
    applyView();
}

void ImagePreviewDialog::applyView()
{
    m_image->setView(m_view, m_quarterTurns);
}

// Used by the toolbar and the wheel, so both zoom around the middle of the stage and not around
// the pointer. At a scale limit nothing is repainted.
void ImagePreviewDialog::zoomBy(qreal factor)
{
    if (m_image->width() <= 0 || m_image->height() <= 0)
        return;
    if (const auto next = ImagePreviewZoom::zoomBy(m_view, QRectF(m_image->rect()).center(), factor)) {
        m_view = *next;
        applyView();
    }
}

void ImagePreviewDialog::toggleDoubleTapZoom()
{
    if (m_image->width() <= 0 || m_image->height() <= 0)
        return;
    m_view = ImagePreviewZoom::toggleDoubleTap(m_view, QRectF(m_image->rect()).center());
    applyView();
}

// Clears zoom and pan only; the quarter turns stay.
void ImagePreviewDialog::resetView()
{
    m_view = QTransform();
    applyView();
}

void ImagePreviewDialog::rotate()
{
    // Wraps from 3 to 0, keeping the value in the range that `paintFitted` relies on.
    m_quarterTurns = (m_quarterTurns + 1) % 4;
    // The panel's text belongs to the old orientation.
    setTextPanelOpen(false);
    resetView();
}

// Does nothing if the state already matches or no text can be extracted, so `rotate` can call it
// without checking.
void ImagePreviewDialog::setTextPanelOpen(bool open)
{
    if (open == isTextPanelOpen() || (open && !canExtractText()))
        return;
    if (open) {
        // A ready source wins; otherwise `textSourceLater` is called now, on each opening. The
        // panel gets the turns as they are at this moment, which is why `rotate` closes it.
        m_textPanel = new ImageTextPanel(m_spec.textSource ? *m_spec.textSource : m_spec.textSourceLater(), m_quarterTurns, m_spec.textHost,
            [this] { setTextPanelOpen(false); }, this);
        m_textPanel->show();
    } else {
        // Closing may come from the panel's own button.
        m_textPanel->hide();
        // Deletion waits for the event loop so that the panel's own handler can return first. The
        // pointer is cleared at once, so the `relayout` below no longer sees the panel.
        m_textPanel->deleteLater();
        m_textPanel = nullptr;
    }
    relayout();
}

// Ending the swipe also disarms it, so each gesture moves by at most one picture. A missing
// callback means there is no picture on that side.
void ImagePreviewDialog::finishSwipe()
{
    switch (m_swipe.end()) {
    case PreviewSwipe::Outcome::Previous:
        if (m_spec.onPrevious)
            m_spec.onPrevious();
        break;
    case PreviewSwipe::Outcome::Next:
        if (m_spec.onNext)
            m_spec.onNext();
        break;
    case PreviewSwipe::Outcome::None:
        break;
    }
}

void ImagePreviewDialog::resizeEvent(QResizeEvent*)
{
    relayout();
}

void ImagePreviewDialog::showEvent(QShowEvent*)
{
    // The platform is known once the dialog hangs in its window.
    relayout();
    // Without focus the dialog would not receive the arrow keys handled in `keyPressEvent`.
    setFocus(Qt::OtherFocusReason);
}

void ImagePreviewDialog::keyPressEvent(QKeyEvent* event)
{
    // Arrow keys follow the same rule as the arrow buttons: both a counter and the callback are
    // needed. Other keys go to the base class, which lets the parent have them.
    if (m_spec.counterLabel) {
        if (event->key() == Qt::Key_Left && m_spec.onPrevious) {
            m_spec.onPrevious();
            return;
        }
        if (event->key() == Qt::Key_Right && m_spec.onNext) {
            m_spec.onNext();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

void ImagePreviewDialog::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (m_image->geometry().contains(event->position().toPoint()))
        toggleDoubleTapZoom();
}

// Only a left press on the stage sets `m_dragFrom`; the move and release handlers treat it as the
// sign of a running drag.
void ImagePreviewDialog::mousePressEvent(QMouseEvent* event)
{
    const QPointF pos = event->position();
    if (!m_image->geometry().contains(pos.toPoint()) || event->button() != Qt::LeftButton)
        return;
    m_dragFrom = pos;
    if (isMobile())
        m_swipe.start(pos, 1, scale());
}

void ImagePreviewDialog::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_dragFrom)
        return;
    const QPointF pos = event->position();
    // A mouse has one pointer and no pinch, so the constants never disarm the swipe; only the
    // scale at the press decides that.
    if (isMobile())
        m_swipe.update(pos, 1, 1);
    const qreal s = scale();
    // Needed for the clamp as well as the panning: above 1 the lower bounds are not positive, as
    // `std::clamp` requires with an upper bound of 0. A stage 800 wide at scale 2 allows offsets
    // from -800 to 0, so its edges never come inside the visible area.
    if (s > 1) {
        // Pan within the bounds of the zoomed stage.
        const QPointF d = pos - *m_dragFrom;
        const qreal minX = m_image->width() * (1 - s);
        const qreal minY = m_image->height() * (1 - s);
        m_view = QTransform(s, 0, 0, s, std::clamp(m_view.dx() + d.x(), minX, 0.0),
            std::clamp(m_view.dy() + d.y(), minY, 0.0));
        applyView();
    }
    // The start point follows the pointer, so each event adds only its own small step to the
    // offset.
    m_dragFrom = pos;
}

void ImagePreviewDialog::mouseReleaseEvent(QMouseEvent*)
{
    if (!m_dragFrom)
        return;
    m_dragFrom.reset();
    if (isMobile())
        finishSwipe();
}

// Takes one step per event whatever the size of the delta, so only the direction counts. Purely
// horizontal scrolling is accepted but changes nothing.
void ImagePreviewDialog::wheelEvent(QWheelEvent* event)
{
    const int delta = event->angleDelta().y();
    if (delta != 0)
        zoomBy(delta > 0 ? ImagePreviewZoom::kStep : 1 / ImagePreviewZoom::kStep);
    event->accept();
}

void ImagePreviewDialog::paintEvent(QPaintEvent*)
{
    // Transparent: the route's barrier shows through.
}

// Finishes only when the route delivers its result, so awaiting it means waiting until the preview
// is closed.
Task<> showImagePreviewDialog(QWidget* context, ImagePreviewDialog* dialog)
{
    auto* route = ModalRoute::open(context, dialog);
    route->setBarrierColor(ImagePreviewDialog::barrierColor());
    auto future = route->result();
    co_await future;
}

namespace {

// Data that cannot be decoded gives a null image, which the preview later shows as its error
// panel.
QImage decodeBytes(const QByteArray& bytes)
{
    QImage image;
    image.loadFromData(bytes);
    return image;
}

QImage decodeFile(const QString& path)
{
    QImageReader reader(path);
    // Applies the orientation stored in the file, such as the EXIF rotation of phone photos; the
    // reader ignores it by default.
    reader.setAutoTransform(true);
    return reader.read();
}

/// Decoding a large photo would stall painting for a noticeable time: a worker does it.
Task<QImage> decodedOnWorker(std::function<QImage()> decode)
{
    QFuture<QImage> decoding = QtConcurrent::run(workerPool(), std::move(decode));
    co_return co_await decoding;
}

} // namespace

ChannelHost* imageTextHostOf(const QObject* context)
{
    return WindowServicesScope::channelHostOf(context);
}

namespace {

/// The preview opens at once over a spinner, so a second press finds it open; the picture
/// comes in when the worker has decoded it.
Task<> showDecodingPreview(QWidget* context, ImageTextSource source, std::function<QImage()> decode)
{
    ImagePreviewSpec spec;
    spec.textSource = std::move(source);
    spec.textHost = imageTextHostOf(context);
    // A guarded pointer, since the dialog may be closed and the widget destroyed while the worker
    // is still decoding; the result is then dropped.
    QPointer<StaticPreviewImage> image = StaticPreviewImage::loading();
    auto showing = showImagePreviewDialog(context, new ImagePreviewDialog(image, std::move(spec)));
    auto decoding = decodedOnWorker(std::move(decode));
    QImage decoded = co_await std::move(decoding);
    if (image)
        image->setImage(std::move(decoded));
    // Awaited only after the picture is in place; awaiting it earlier would hold the picture back
    // until the preview had closed.
    co_await std::move(showing);
}

} // namespace

Task<> showImagePreview(QWidget* context, QByteArray bytes)
{
    // The closure holds its own reference to the shared data, so the worker does not depend on
    // this frame's parameter.
    auto showing = showDecodingPreview(context, bytes, [bytes] { return decodeBytes(bytes); });
    co_await std::move(showing);
}

Task<> showImagePreviewFile(QWidget* context, QString path)
{
    auto showing = showDecodingPreview(context, path, [path] { return decodeFile(path); });
    co_await std::move(showing);
}

// The picture is already decoded, so there is neither a spinner nor a worker.
Task<> showImagePreviewImage(QWidget* context, QImage image)
{
    ImagePreviewSpec spec;
    spec.textSource = image;
    spec.textHost = imageTextHostOf(context);
    co_await showImagePreviewDialog(context, new ImagePreviewDialog(new StaticPreviewImage(image), std::move(spec)));
}

Task<> showImagePreviewProvider(QWidget* context, ImageTextSource source)
{
    // A string in the source is a file path and a byte array is encoded data; both go through the
    // worker, and what remains is a finished image.
    if (auto* path = std::get_if<QString>(&source))
        co_await showImagePreviewFile(context, std::move(*path));
    else if (auto* bytes = std::get_if<QByteArray>(&source))
        co_await showImagePreview(context, std::move(*bytes));
    else
        co_await showImagePreviewImage(context, std::get<QImage>(std::move(source)));
}

Task<> showImageCopyMenu(QWidget* context, QPoint globalPosition, std::function<Task<bool>()> copy)
{
    if (!context || !context->window()->isVisible())
        co_return;
    // The widget may go while the menu is open or the copy runs, so it is checked again before the
    // message is shown.
    QPointer<QWidget> guard(context);
    auto* menu = new QMenu(context);
    menu->setObjectName(u"image-copy-menu"_s);
    // The menu deletes itself on closing, so nothing after the wait may touch it.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setStyleSheet(u"QMenu::item { min-height: 48px; padding: 0 24px; }"_s);
    auto* action = menu->addAction(u"复制"_s);
    action->setData(u"copy"_s);
    Completer<bool> chosen;
    QObject::connect(action, &QAction::triggered, menu, [chosen]() mutable { chosen.complete(true); });
    // Hiding without a choice, for example with Escape, ends the wait with false: no copy and no
    // message. The queued call targets the application object because the menu may already be
    // deleted when it runs.
    QObject::connect(menu, &QMenu::aboutToHide, menu, [chosen]() mutable {
        // Triggering comes after hiding; let it land first.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [chosen]() mutable { chosen.complete(false); }, Qt::QueuedConnection);
    });
    menu->popup(globalPosition);
    auto future = chosen.future();
    if (!co_await future)
        co_return;
    const bool copied = co_await copy();
    if (!guard)
        co_return;
    SnackBarSpec spec;
    spec.text = copied ? u"已复制"_s : u"复制图片失败，请重试"_s;
    static_cast<void>(SnackBarHost::show(guard, std::move(spec)));
}

} // namespace pelican
