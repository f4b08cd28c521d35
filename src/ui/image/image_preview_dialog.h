#pragma once

#include "core/task.h"
#include "media/files/image_text_recognition.h"
#include "ui/image/image_text_panel.h"

#include <QImage>
#include <QPainterPath>
#include <QPointer>
#include <QTransform>
#include <QWidget>

#include <functional>
#include <optional>

namespace pelican {

class ChannelHost;

/// Zoom of the preview stage: a uniform scale within 1..6 about the stage centre.
struct ImagePreviewZoom {
    static constexpr qreal kStep = 1.35;
    static constexpr qreal kMin = 1;
    static constexpr qreal kMax = 6;
    static constexpr qreal kDoubleTap = 2;

    /// The largest scale on an axis of `view`.
    static qreal scaleOf(const QTransform& view);
    /// `view` scaled by `factor` (clamped to 1..6) so the point under `centre` stays put; none
    /// when the scale would not change.
    static std::optional<QTransform> zoomBy(const QTransform& view, QPointF centre, qreal factor);
    /// Identity when zoomed in, else twice the scale about `centre`.
    static QTransform toggleDoubleTap(const QTransform& view, QPointF centre);
};

/// Where the parts of the preview go on a screen (pure).
struct ImagePreviewLayout {
    bool compact = false;
    /// Room beside the image for the text panel: 360 on wide screens, else 0.
    int side = 0;
    QRect stage;
    int toolbarOffset = 0;
    /// The text panel while open; empty otherwise.
    QRect textPanel;
    /// Empty when the button is not shown.
    QRect previous;
    QRect next;
    QRect close;
    QRect counter;

    static ImagePreviewLayout compute(QSize screen, bool mobile, bool panelOpen, bool hasCounter,
        bool hasPrevious, bool hasNext, int bottomSafeInset = 0);
};

enum class PreviewToolbarGlyphKind { ZoomOut, ZoomIn, Rotate, Download };

/// The strokes of a toolbar glyph on its 25 × 25 grid scaled to `size`.
QPainterPath previewToolbarGlyphPath(PreviewToolbarGlyphKind kind, qreal size = 25);
/// Paints the glyph into `box` with strokes 1.75 (on the grid) wide, round caps and joins.
void paintPreviewToolbarGlyph(QPainter& p, PreviewToolbarGlyphKind kind, const QRectF& box,
    const QColor& color = QColor::fromRgba(0xFF505050));

/// The phone rule for swiping to the neighbour image with one finger while not zoomed in.
class PreviewSwipe {
public:
    enum class Outcome { None, Previous, Next };
    static constexpr qreal kMinDistance = 48;

    void start(QPointF focal, int pointers, qreal scale);
    void update(QPointF focal, int pointers, qreal gestureScale);
    Outcome end();

private:
    std::optional<QPointF> m_origin;
    QPointF m_delta;
    bool m_armed = false;
};

/// Draws one image inside the stage: fit inside, aspect kept, turned and under the stage's view.
class PreviewImageView : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    void setView(const QTransform& view, int quarterTurns);

protected:
    /// Paints `image` fitted into the rect, turned and transformed.
    void paintFitted(QPainter& p, const QImage& image, qreal opacity = 1) const;
    QTransform m_view;
    int m_quarterTurns = 0;
};

/// A decoded picture, or "图片无法显示" when it could not be decoded.
class StaticPreviewImage : public PreviewImageView {
    Q_OBJECT
public:
    explicit StaticPreviewImage(QImage image, QWidget* parent = nullptr);
    /// A picture still being decoded: a spinner until `setImage`.
    static StaticPreviewImage* loading(QWidget* parent = nullptr);
    bool isLoading() const { return m_spinner != nullptr; }
    bool isError() const { return !isLoading() && m_image.isNull(); }
    /// The decoded picture (null: "图片无法显示"); ends the loading state.
    void setImage(QImage image);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QImage m_image;
    QWidget* m_spinner = nullptr;
};

/// What a preview shows besides the image.
struct ImagePreviewSpec {
    /// Handed to text extraction; none hides "提取文字".
    std::optional<ImageTextSource> textSource;
    /// Or asked when the panel opens (a picture still loading); also shows "提取文字".
    std::function<ImageTextSource()> textSourceLater {};
    /// The gallery's position label; none outside galleries (and then no arrow keys).
    std::optional<QString> counterLabel;
    /// Absent: no previous arrow.
    std::function<void()> onPrevious {};
    /// Absent: no next arrow.
    std::function<void()> onNext {};
    /// None hides "保存".
    std::function<void()> onSave {};
    /// The runner reading text; none: the runner of the window's services scope (found from the
    /// dialog's parent). Without a runner "提取文字" is hidden, as a reading could only fail.
    ChannelHost* textHost = nullptr;
};

/// The full-screen image preview: zoom, pan, rotation, save, text extraction and the
/// neighbours of a gallery. Each image gets its own dialog, so its view starts afresh.
class ImagePreviewDialog : public QWidget {
    Q_OBJECT
public:
    /// The barrier: the theme's scrim colour at 58 % opacity.
    static QColor barrierColor();

    ImagePreviewDialog(PreviewImageView* image, ImagePreviewSpec spec, QWidget* parent = nullptr);
    ~ImagePreviewDialog() override;

    QSize sizeHint() const override { return QSize(1 << 16, 1 << 16); }

    const QTransform& view() const { return m_view; }
    qreal scale() const { return ImagePreviewZoom::scaleOf(m_view); }
    int quarterTurns() const { return m_quarterTurns; }
    bool isTextPanelOpen() const { return m_textPanel != nullptr; }
    ImageTextPanel* textPanel() const { return m_textPanel; }
    PreviewImageView* image() const { return m_image; }
    ImagePreviewLayout currentLayout() const;

    void zoomBy(qreal factor);
    void toggleDoubleTapZoom();
    void rotate();
    void resetView();
    void setTextPanelOpen(bool open);
    /// The phone swipe, fed by the stage's gestures.
    PreviewSwipe& swipe() { return m_swipe; }
    void finishSwipe();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void relayout();
    void applyView();
    bool isMobile() const;
    bool canExtractText() const;

    PreviewImageView* m_image;
    ImagePreviewSpec m_spec;
    QTransform m_view;
    int m_quarterTurns = 0;
    PreviewSwipe m_swipe;
    std::optional<QPointF> m_dragFrom;
    QPointer<ImageTextPanel> m_textPanel;
    QWidget* m_toolbar;
    QWidget* m_counter = nullptr;
    QWidget* m_previous = nullptr;
    QWidget* m_next = nullptr;
    QWidget* m_close;
};

/// Opens `dialog` as the modal route over `context`'s window; completes when it closes.
Task<> showImagePreviewDialog(QWidget* context, ImagePreviewDialog* dialog);
/// The runner that reads text on pictures shown over `context`: the one of its window's services
/// scope, or null.
ChannelHost* imageTextHostOf(const QObject* context);

// The entry points read text through `imageTextHostOf(context)`.
/// The image decoded from `bytes`, which are also the text extraction source.
Task<> showImagePreview(QWidget* context, QByteArray bytes);
/// The image of a local file, which is also the text extraction source.
Task<> showImagePreviewFile(QWidget* context, QString path);
/// A decoded image, which is also the text extraction source.
Task<> showImagePreviewImage(QWidget* context, QImage image);
/// The image of any text extraction source: bytes, a local file's path or a decoded image.
Task<> showImagePreviewProvider(QWidget* context, ImageTextSource source);

/// The one-item "复制" menu of image views at `globalPosition`; runs `copy` when chosen and
/// tells the outcome in a snack bar.
Task<> showImageCopyMenu(QWidget* context, QPoint globalPosition, std::function<Task<bool>()> copy);

} // namespace pelican
