/*
 * Shows the pictures of sent messages and the strip of drafts waiting to be sent. A message tile
 * starts loading when it is first shown: it tries the local file, falls back to the document image
 * behind the resolver, and moves between loading, ready and failed, which decide what it paints
 * and what a click does. Loads are coroutines that may finish late, so each result is checked
 * against the widget's life token, and in message tiles against the attempt number, before it is
 * used. Draft tiles load local pictures alone and paint files as labelled cards. The strip lays
 * those tiles in cells with room for a remove button and fixes its own height to fit them.
 */
#include "ui/assistant/assistant_images.h"

#include "core/spawn.h"
#include "media/files/local_picture_loader.h"
#include "ui/assistant/assistant_button.h"
#include "ui/assistant/assistant_glyphs.h"
#include "ui/assistant/assistant_view_parts.h"
#include "ui/assistant/assistant_view_rules.h"
#include "ui/image/image_preview_dialog.h"
#include "ui/kit/paint/focus_ring.h"
#include "ui/kit/style/text_scaler.h"
#include "ui/kit/style/theme.h"

#include <QContextMenuEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>

namespace pelican {

namespace {

// Width of the card that shows a file draft when tiles are 100 or larger.
constexpr qreal kStripCompactWidth = 224;
// Diameter of the circle that is drawn; the button around it that takes clicks is 44 wide.
constexpr qreal kStripRemoveSide = 26;
constexpr qreal kStripRemoveOverhang = 8;
// Half the 44 target around the circle's centre, 5 inside the tile's corner.
constexpr qreal kStripRemoveMargin = 17;

// Fills the box and crops what does not fit, evenly on both sides. A 400 by 200 image in a 96 by
// 96 box scales by max(0.24, 0.48) = 0.48, so 200 by 200 source pixels are drawn, from x = 100.
// The image must not be null, since its size is a divisor; the callers check that first.
void paintCoverImage(QPainter& p, const QImage& image, const QRectF& box)
{
    const QSizeF source = image.size();
    const qreal scale = std::max(box.width() / source.width(), box.height() / source.height());
    const QSizeF shown(box.width() / scale, box.height() / scale);
    const QRectF from(QPointF((source.width() - shown.width()) / 2, (source.height() - shown.height()) / 2), shown);
    p.drawImage(box, image, from);
}

} // namespace

// Sets up the tile without loading anything; showEvent() does that. An empty resolver is replaced
// by the default one here, so the loading code can call m_resolver without a test.
AssistantBorderedImage::AssistantBorderedImage(AssistantMessageImage image, QSizeF size, qreal radius,
    AssistantImageResolver imageResolver, QWidget* parent)
    : QWidget(parent)
    , m_image(std::move(image))
    , m_size(size)
    , m_radius(radius)
    , m_resolver(imageResolver ? std::move(imageResolver) : AssistantImageResolver(defaultAssistantImageResolver))
{
    setObjectName(QStringLiteral("assistant-user-image-") + m_image.docId);
    setFixedSize(size.toSize());
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(QStringLiteral("查看图片"));
}

// Contains the attempt number, so the key changes with each retry: "img-a-1" becomes "img-a-2" for
// a document "a".
QString AssistantBorderedImage::pictureKey() const
{
    return QStringLiteral("img-%1-%2").arg(m_image.docId).arg(m_reloadCount);
}

// Looks at the disk on each call, so the answer turns false when the file is deleted between
// loading and preview. Once m_localFailed is set the file is out of use, and retry() does not
// clear the flag.
bool AssistantBorderedImage::usesLocalFile() const
{
    return m_image.localPath && !m_image.localPath->isEmpty() && !m_localFailed
        && QFileInfo(*m_image.localPath).isFile();
}

void AssistantBorderedImage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Hiding and showing the tile again must not start a second load of the same attempt;
    // m_loadedAttempt holds the number of the last one begun.
    if (m_loadedAttempt != m_reloadCount)
        load();
}

// The tile's size in device pixels, rounded up so that the decoded picture is not smaller than the
// area: 96 at a ratio of 1.25 asks for 120.
QSize AssistantBorderedImage::drawnPixels() const
{
    const qreal ratio = devicePixelRatioF();
    return QSize(int(std::ceil(m_size.width() * ratio)), int(std::ceil(m_size.height() * ratio)));
}

// Picks the source for the current attempt. A local picture that is already decoded is ready
// within this call, with no loading phase between; otherwise a coroutine is started with the
// attempt number and sets the final phase itself.
void AssistantBorderedImage::load()
{
    m_loadedAttempt = m_reloadCount;
    // A path that is set and not marked failed, yet not usable, means the file is missing. Setting
    // the flag keeps the tile on the document image even if the file comes back.
    if (m_image.localPath && !m_image.localPath->isEmpty() && !m_localFailed && !usesLocalFile())
        m_localFailed = true; // the file went: the document image from now on
    if (usesLocalFile()) {
        // Never decoded here: a photo takes far longer than a frame. A row built again finds
        // the picture kept.
        const QImage kept = LocalPictureLoader::shared().cached(*m_image.localPath, drawnPixels());
        if (!kept.isNull()) {
            m_picture = kept;
            setPhase(Phase::Ready);
            return;
        }
        setPhase(Phase::Loading);
        spawn(loadLocal(m_reloadCount));
        return;
    }
    setPhase(Phase::Loading);
    spawn(loadDocument(m_reloadCount));
}

Task<> AssistantBorderedImage::loadLocal(int attempt)
{
    // The widget can be destroyed during the wait. The token is a local of the coroutine, so it
    // can still be tested afterwards, when the members may be gone.
    const LifeToken life = m_life.token();
    const QImage image = co_await LocalPictureLoader::shared().load(*m_image.localPath, drawnPixels());
    // The order matters: m_reloadCount is a member and may be read only once the token says the
    // widget lives. A different count means that retry() has started a newer load, whose result
    // must win.
    if (!life || attempt != m_reloadCount)
        co_return;
    if (!image.isNull()) {
        m_picture = image;
        setPhase(Phase::Ready);
        co_return;
    }
    // One switch to the document image.
    m_localFailed = true;
    // With the flag set, load() takes the document branch under the same attempt number, so this
    // cannot loop back here.
    load();
}

// Loads the document image and ends in Ready or Failed. Failed is set nowhere else, so the retry
// offer appears only after the document image could not be had.
Task<> AssistantBorderedImage::loadDocument(int attempt)
{
    const LifeToken life = m_life.token();
    const DocUrlImage source = m_resolver(m_image.docId);
    const QSize drawn = drawnPixels();
    // The source takes one side length, so the longer edge is passed.
    const int side = std::max(drawn.width(), drawn.height());
    QImage image;
    // Both starting the load and waiting for it are inside the try, so an exception from either
    // becomes a null image and then the failed phase.
    try {
        Task<QImage> loading = source.load(this, side);
        image = co_await std::move(loading);
    } catch (...) {
        image = QImage();
    }
    if (!life || attempt != m_reloadCount)
        co_return;
    m_picture = image;
    setPhase(image.isNull() ? Phase::Failed : Phase::Ready);
}

void AssistantBorderedImage::retry()
{
    m_resolver(m_image.docId).evict(this);
    // Raised before load(), so that a result still on its way for attempt 1 no longer matches once
    // the count is 2 and is dropped. It also lets a later showEvent() tell a new attempt from one
    // already begun.
    ++m_reloadCount;
    m_picture = QImage();
    load();
}

// Stores the phase and keeps the accessible name in step with what a click would do. A repaint is
// requested even when the phase stays the same, because the picture may have been replaced; the
// signal is sent on a real change alone, and last, so that listeners find the new phase in place.
void AssistantBorderedImage::setPhase(Phase phase)
{
    if (phase == Phase::Failed) {
        setAccessibleName(QStringLiteral("重试加载图片"));
    } else {
        setAccessibleName(QStringLiteral("查看图片"));
    }
    const bool changed = phase != m_phase;
    m_phase = phase;
    update();
    if (changed)
        Q_EMIT phaseChanged();
}

void AssistantBorderedImage::paintEvent(QPaintEvent*)
{
    const AssistantTokens& t = theme().assistant;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF box = QRectF(rect());
    QPainterPath clip;
    clip.addRoundedRect(box, m_radius, m_radius);
    // Rounds the corners of the fill, the picture and the failure text alike. While loading, the
    // neutral fill is all that shows inside the border.
    p.setClipPath(clip);
    p.fillRect(box, t.neutralFill);
    if (m_phase == Phase::Ready && !m_picture.isNull()) {
        paintCoverImage(p, m_picture, box);
    } else if (m_phase == Phase::Failed) {
        // The icon shrinks on low tiles: a height of 96 allows 24, a height of 60 gives 20. It
        // sits above the centre line and the text starts 2 below it.
        const qreal icon = std::min<qreal>(24, box.height() / 3);
        paintAssistantGlyph(
            p, AssistantGlyph::BrokenImage, QRectF(box.center().x() - icon / 2, box.center().y() - icon - 2, icon, icon),
            t.hint);
        p.setPen(t.secondary);
        p.setFont(theme().font(11));
        p.drawText(QRectF(box.left(), box.center().y() + 2, box.width(), 30), Qt::AlignHCenter | Qt::AlignTop,
            QStringLiteral("图片无法显示\n点按重试"));
    }
    // The clip goes off first so that it cannot trim the outline or the focus ring. The outline is
    // inset by half a pixel, which puts its 1 wide stroke wholly inside the widget.
    p.setClipping(false);
    p.setPen(QPen(t.cardBorder, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), m_radius, m_radius);
    if (focusRingShown(this))
        paintAssistantFocusRing(p, box, m_radius);
}

void AssistantBorderedImage::mouseReleaseEvent(QMouseEvent* event)
{
    // Letting go outside the tile cancels the click. During loading a click does nothing.
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint()))
        return;
    if (m_phase == Phase::Failed) {
        retry();
    } else if (m_phase == Phase::Ready) {
        preview();
    }
}

void AssistantBorderedImage::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        if (m_phase == Phase::Failed)
            retry();
        else if (m_phase == Phase::Ready)
            preview();
        // The key counts as handled during loading too, so it does not travel on to a parent.
        return;
    }
    QWidget::keyPressEvent(event);
}

void AssistantBorderedImage::preview()
{
    // The drawn picture is a small one: the preview reads the photo itself.
    if (usesLocalFile())
        spawn(showImagePreviewFile(this, *m_image.localPath));
    else
        spawn(showImagePreviewImage(this, m_picture));
}

void AssistantBorderedImage::contextMenuEvent(QContextMenuEvent* event)
{
    // The menu action may run after this tile is gone, so it captures a copy of the image record
    // and not the widget.
    const AssistantMessageImage image = m_image;
    spawn(showImageCopyMenu(this, event->globalPos(), [image] { return copyAssistantMessageImage(image); }));
}

// Lays out a message's images by their number: none gives a block of zero size, one gives a single
// tile sized from its recorded width and height, and more give 96 by 96 tiles that flow with a gap
// of 6. Each tile gets its own copy of the resolver.
AssistantMessageImagesBlock::AssistantMessageImagesBlock(
    QList<AssistantMessageImage> images, AssistantImageResolver imageResolver, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("assistant-message-images"));
    if (images.isEmpty()) {
        setFixedSize(0, 0);
        return;
    }
    if (images.size() == 1) {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        const AssistantMessageImage& only = images.first();
        auto* tile = new AssistantBorderedImage(
            only, assistantSingleImageSize(only.width, only.height), 12, imageResolver, this);
        column->addWidget(tile, 0, Qt::AlignLeft);
        m_tiles.append(tile);
        return;
    }
    auto* flow = new AssistantFlowLayout(this, 6);
    for (const AssistantMessageImage& image : images) {
        auto* tile = new AssistantBorderedImage(image, QSizeF(96, 96), 8, imageResolver, this);
        flow->addWidget(tile);
        m_tiles.append(tile);
    }
}

namespace {

/// One draft of the strip; the remove button overhangs its top-right corner.
class AssistantDraftTile : public AssistantButton {
public:
    // Chooses the tile's shape from the draft and the tile size: at 120 a file becomes a card 224
    // wide and compactHeight high, while a picture stays 120 by 120. A tile without preview stays
    // enabled but takes no focus and shows the plain arrow cursor. Pictures come from the loader's
    // cache if they are there, else from a load in the background.
    AssistantDraftTile(const AssistantImageDraft& draft, qreal tileSize, int compactHeight, bool preview,
        QWidget* parent)
        : AssistantButton(QStringLiteral("assistant-draft-") + draft.id, parent)
        , m_draft(draft)
        , m_tileSize(tileSize)
        , m_compact(tileSize >= 100 && draft.isFile)
    {
        const QSizeF size = m_compact ? QSizeF(kStripCompactWidth, compactHeight) : QSizeF(tileSize, tileSize);
        setPreferredSize(size.toSize());
        setFixedSize(size.toSize());
        setRadius(tileSize >= 100 ? 12 : 10);
        setOverlays(preview);
        setEnabled(true);
        setFocusPolicy(preview ? Qt::StrongFocus : Qt::NoFocus);
        if (!preview)
            setCursor(Qt::ArrowCursor);
        setAccessibleName((draft.isFile ? QStringLiteral("文件 ") : QStringLiteral("图片 ")) + draft.file.name);
        if (!draft.isFile && !draft.file.path.isEmpty()) {
            m_image = LocalPictureLoader::shared().cached(draft.file.path, drawnPixels());
            if (m_image.isNull())
                spawn(loadPicture());
        }
        setPaintFace([this](QPainter& p, const AssistantButton&, const QRectF& face) { paintTile(p, face); });
    }

    QSize minimumSizeHint() const override { return size(); }
    QSize sizeHint() const override { return size(); }

private:
    // Reads the widget's present size, so the constructor has to fix the size before it asks for a
    // picture.
    QSize drawnPixels() const
    {
        const qreal ratio = devicePixelRatioF();
        return QSize(int(std::ceil(width() * ratio)), int(std::ceil(height() * ratio)));
    }

    // A worker decodes the photo at the tile's size; the tile paints it when it comes.
    Task<> loadPicture()
    {
        // Guards against the tile being destroyed during the wait. No attempt number is needed, as
        // a draft's picture is loaded once.
        const LifeToken life = m_life.token();
        const QImage image = co_await LocalPictureLoader::shared().load(m_draft.file.path, drawnPixels());
        if (!life)
            co_return;
        // May be null after a failed load; paintTile() then leaves the neutral fill showing.
        m_image = image;
        update();
    }

    // Paints one of three faces: the card with icon, name and type, the square file tile with the
    // name under an icon, or the picture cropped to the rounded shape.
    void paintTile(QPainter& p, const QRectF& face) const
    {
        const AssistantTokens& t = theme().assistant;
        const qreal radius = m_tileSize >= 100 ? 12 : 10;
        QPainterPath shape;
        shape.addRoundedRect(face, radius, radius);
        p.fillPath(shape, m_compact ? t.card : t.neutralFill);
        if (m_compact) {
            p.strokePath(shape, QPen(t.cardBorder, 1));
            const QRectF icon(face.left() + 8, face.center().y() - 20, 40, 40);
            if (assistantIsSpreadsheetDraft(m_draft)) {
                p.setPen(Qt::NoPen);
                p.setBrush(t.sheetTile);
                p.drawRoundedRect(icon, 8, 8);
                p.setBrush(t.sheetGreen);
                // Leaves 20 by 24 of the 40 by 40 icon for the sheet.
                const QRectF sheet = icon.adjusted(10, 8, -10, -8);
                p.drawRoundedRect(sheet, 3, 3);
                p.setPen(t.card);
                p.setFont(theme().font(13, 700));
                p.drawText(sheet, Qt::AlignCenter, QStringLiteral("X"));
            } else {
                p.setPen(Qt::NoPen);
                p.setBrush(t.neutralFill);
                p.drawRoundedRect(icon, 8, 8);
                paintAssistantGlyph(p, AssistantGlyph::Document, icon.adjusted(9, 9, -9, -9), t.secondary);
            }
            // The text starts 8 + 40 + 10 = 58 from the face's left edge and stops 10 before its
            // right, so a face 224 wide leaves 156 for the name; a longer one is cut with an
            // ellipsis.
            const qreal x = icon.right() + 10;
            const QRectF nameBox(x, face.top() + 8, face.right() - x - 10, 20);
            const QFont nameFont = theme().font(14, 500);
            p.setFont(nameFont);
            p.setPen(t.title);
            p.drawText(nameBox, Qt::AlignLeft | Qt::AlignVCenter,
                QFontMetricsF(nameFont).elidedText(m_draft.file.name, Qt::ElideRight, nameBox.width()));
            p.setFont(theme().font(12));
            p.setPen(t.secondary);
            p.drawText(QRectF(x, nameBox.bottom() + 2, nameBox.width(), 16), Qt::AlignLeft | Qt::AlignVCenter,
                assistantFileTypeLabel(m_draft.file.name, m_draft.file.mime));
            return;
        }
        if (m_draft.isFile) {
            const qreal icon = m_tileSize >= 100 ? 34 : 24;
            paintAssistantGlyph(p, AssistantGlyph::Document,
                QRectF(face.center().x() - icon / 2, face.top() + face.height() * 0.22, icon, icon), t.secondary);
            // File names often have no spaces, so the text may break anywhere within its two-line
            // box.
            p.setFont(theme().font(11));
            p.setPen(t.body);
            p.drawText(QRectF(face.left() + 6, face.top() + face.height() * 0.22 + icon + 4, face.width() - 12, 32),
                Qt::AlignHCenter | Qt::AlignTop | Qt::TextWrapAnywhere, m_draft.file.name);
            return;
        }
        if (!m_image.isNull()) {
            p.save();
            p.setClipPath(shape);
            paintCoverImage(p, m_image, face);
            p.restore();
        }
    }

    AssistantImageDraft m_draft;
    qreal m_tileSize;
    bool m_compact;
    QImage m_image;
    LifeGuard m_life;
};

} // namespace

// Builds one cell per draft, left to right. A remove button is made only when onRemove is given,
// and just then do the cells get extra room. The callbacks and the draft are copied into the click
// handlers, so those do not depend on this constructor's arguments.
AssistantImageStrip::AssistantImageStrip(QList<AssistantImageDraft> drafts, qreal tileSize,
    std::function<void(const AssistantImageDraft&)> onRemove, std::function<void(const AssistantImageDraft&)> onPreview,
    QWidget* parent)
    : QWidget(parent)
    , m_drafts(std::move(drafts))
    , m_tileSize(tileSize)
{
    setObjectName(QStringLiteral("assistant-image-strip"));
    const TextScalerPtr scaler = textScalerOf(parent);
    m_height = int(std::ceil(assistantImageStripHeight(m_drafts, *scaler, tileSize)));
    const int compact = assistantCompactFileTileHeight(*scaler);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    const int margin = onRemove ? int(kStripRemoveMargin) : 0;
    for (const AssistantImageDraft& draft : m_drafts) {
        // Files offer no preview, even when a handler is given.
        const bool preview = onPreview && !draft.isFile;
        // The remove button overhangs the tile: both sit in a cell with room above and right.
        auto* cell = new QWidget(this);
        auto* tile = new AssistantDraftTile(draft, tileSize, compact, preview, cell);
        tile->move(0, margin);
        // The extra room is above and to the right: a 64 by 64 tile with the margin of 17 sits at
        // (0, 17) in a cell 81 by 81.
        cell->setFixedSize(tile->width() + margin, tile->height() + margin);
        if (preview)
            connect(tile, &QAbstractButton::clicked, tile, [onPreview, draft] { onPreview(draft); });
        row->addWidget(cell, 0, Qt::AlignTop | Qt::AlignLeft);
        if (onRemove) {
            auto* remove = new AssistantButton(QStringLiteral("assistant-draft-remove-") + draft.id, cell);
            remove->setToolTip(QStringLiteral("移除"));
            remove->setAccessibleName(QStringLiteral("移除"));
            remove->setRadius(-1);
            remove->setOverlays(false);
            remove->setFixedSize(44, 44);
            remove->setFaceRect([](const QRectF& b) {
                return QRectF(b.center().x() - kStripRemoveSide / 2, b.center().y() - kStripRemoveSide / 2,
                    kStripRemoveSide, kStripRemoveSide);
            });
            remove->setPaintFace([](QPainter& p, const AssistantButton&, const QRectF& face) {
                const AssistantTokens& t = theme().assistant;
                p.setPen(Qt::NoPen);
                p.setBrush(t.removeButton);
                p.drawEllipse(face);
                paintAssistantGlyph(p, AssistantGlyph::Close, face.adjusted(6, 6, -6, -6), t.card);
            });
            // The circle's outer corner lies 8 beyond the tile's top-right corner.
            const QPointF centre(tile->width() + kStripRemoveOverhang - kStripRemoveSide / 2,
                margin - kStripRemoveOverhang + kStripRemoveSide / 2);
            // For that 64 tile the centre is (64 + 8 - 13, 17 - 8 + 13) = (59, 22), so the 44 wide
            // button starts at (37, 0) and ends exactly at the cell's right edge, 81. Changing one
            // of the strip's constants means checking this fit again.
            remove->move(int(centre.x()) - 22, int(centre.y()) - 22);
            connect(remove, &QAbstractButton::clicked, remove, [onRemove, draft] { onRemove(draft); });
        }
    }
    row->addStretch(1);
    m_margin = margin;
    // Needs m_height and m_margin, so it comes after both are set.
    fitHeight();
}

// Adds the widget's own contents margins, which a host may set, to the tiles and the button's
// overhang: 64 + 17 with a top margin of 8 gives 89. A strip without drafts takes no height,
// whatever its margins.
int AssistantImageStrip::wholeHeight() const
{
    if (m_drafts.isEmpty())
        return 0;
    const QMargins around = contentsMargins();
    return m_height + m_margin + around.top() + around.bottom();
}

void AssistantImageStrip::fitHeight()
{
    setFixedHeight(wholeHeight());
}

bool AssistantImageStrip::event(QEvent* event)
{
    // A host's margins around the tiles add to the strip, rather than cutting the tiles.
    if (event->type() == QEvent::ContentsRectChange)
        fitHeight();
    return QWidget::event(event);
}

// Searches by object name through all levels, since the tiles are children of the cells and not of
// the strip; null when no draft has this id.
QWidget* AssistantImageStrip::tileOf(const QString& draftId) const
{
    return findChild<QWidget*>(QStringLiteral("assistant-draft-") + draftId);
}

QSize AssistantImageStrip::sizeHint() const
{
    // The width comes from the row layout; the height matches the fixed one, so a parent layout
    // sees a single answer.
    return { QWidget::sizeHint().width(), wholeHeight() };
}

} // namespace pelican
