#pragma once

#include "model/workbench/sdui_palette.h"
#include "model/workbench/sdui_style.h"

#include <QColor>
#include <QBoxLayout>
#include <QLayout>
#include <QMarginsF>
#include <QPointer>
#include <QString>
#include <QTextLayout>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QPainter;
class QVBoxLayout;

namespace pelican {

class ImageSlot;

// The drawing pieces the workbench node builders share: painted text, the decorated box, the
// flow layout, the built-in icons and network pictures.

/// How one text is drawn.
struct SduiTextSpec {
    SduiTextSpec(QColor color = {}, qreal size = 14, int weight = 400, qreal height = 0)
        : color(std::move(color))
        , size(size)
        , weight(weight)
        , height(height)
    {
    }

    QColor color;
    qreal size = 14;
    int weight = 400;
    /// Line height as a multiple of the size; 0: the font's own.
    qreal height = 0;
    std::optional<qreal> letterSpacing;
    bool tabular = false;
    bool mono = false;
    bool italic = false;
    bool strike = false;
    bool underline = false;
    Qt::Alignment align = Qt::AlignLeft;
    /// 0: unlimited; else the last line is cut with an ellipsis.
    int maxLines = 0;
};

/// A font for `spec` at the text scale of `context`.
QFont sduiFont(const SduiTextSpec& spec, const QObject* context);

/// Text laid out by its own lines (line height, line limit with an ellipsis, alignment); as
/// wide as its longest line allows and as high as the lines need at a width.
class SduiTextView : public QWidget {
    Q_OBJECT
public:
    SduiTextView(QString text, SduiTextSpec spec, QWidget* parent = nullptr);

    const QString& text() const { return m_text; }
    const SduiTextSpec& spec() const { return m_spec; }
    void setText(const QString& text);
    void setColor(const QColor& color);
    void setSpec(SduiTextSpec spec);
    /// Lines drawn at `width` (after the limit).
    int lineCount(int width) const;
    qreal lineHeight() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct Line {
        QString text;
        qreal width = 0;
    };
    std::vector<Line> layoutLines(qreal width) const;

    QString m_text;
    SduiTextSpec m_spec;
};

/// The box style of the layout nodes: ground (or gradient), a 1 px border, rounded corners,
/// shadows; the content inside the padding.
struct SduiBoxStyle {
    std::optional<QColor> background;
    std::optional<QColor> border;
    QMarginsF padding;
    qreal radius = 0;
    std::vector<SduiShadow> shadows;
    std::optional<SduiGradient> gradient;
    /// Clip the content to the rounded shape.
    bool clip = false;
};

/// The decorated box; `drawsBox()` tells whether anything but padding is drawn.
class SduiBox : public QWidget {
    Q_OBJECT
public:
    SduiBox(SduiBoxStyle style, QWidget* parent = nullptr);
    const SduiBoxStyle& style() const { return m_style; }
    bool drawsBox() const;
    /// The content's layout (margins: the padding, plus room for shadows).
    QVBoxLayout* contentLayout() const { return m_layout; }
    void setContent(QWidget* content);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRectF boxRect() const;

    SduiBoxStyle m_style;
    QVBoxLayout* m_layout;
    QMarginsF m_shadowRoom;
};

/// `_decorate`: `content` alone (in its padding when that is not zero) when nothing is drawn,
/// else `content` in a box.
QWidget* sduiDecorate(QWidget* content, SduiBoxStyle style, QWidget* parent);

/// Items flow left to right onto further lines; an item width makes every item that wide (or
/// the whole line when narrower), else items keep their size hints.
class SduiFlowLayout : public QLayout {
public:
    explicit SduiFlowLayout(QWidget* parent, qreal hGap = 0, qreal vGap = 0);
    ~SduiFlowLayout() override;
    void setItemWidth(std::optional<qreal> width) { m_itemWidth = width; }
    void setCentered(bool centered) { m_centered = centered; }

    void addItem(QLayoutItem* item) override;
    int count() const override { return int(m_items.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;

private:
    int arrange(const QRect& rect, bool apply) const;
    QSize itemSize(QLayoutItem* item, int lineWidth) const;

    std::vector<QLayoutItem*> m_items;
    qreal m_hGap;
    qreal m_vGap;
    std::optional<qreal> m_itemWidth;
    bool m_centered = false;
};

/// Whether `name` is one of the workbench's built-in icons.
bool sduiIsKnownIcon(const QString& name);
/// Draws the built-in icon `name` into `box` in `color`; false for an unknown name.
bool paintSduiIcon(QPainter& p, const QRectF& box, const QColor& color, const QString& name);

/// A painted square (or any fixed size) drawn by a function.
class SduiPaintedView : public QWidget {
    Q_OBJECT
public:
    using Paint = std::function<void(QPainter&, const QRectF&)>;
    SduiPaintedView(QSizeF size, Paint paint, QWidget* parent = nullptr);
    QSize sizeHint() const override { return m_size; }
    QSize minimumSizeHint() const override { return m_size; }
    void setPaint(Paint paint);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QSize m_size;
    Paint m_paint;
};

/// A network picture in a rounded (or round) frame, loaded on first show through the image
/// cache of its scope; only http and https addresses load. Until it has loaded, and for good
/// when it fails, `fallback` paints the frame.
class SduiNetworkImage : public QWidget {
    Q_OBJECT
public:
    using Fallback = std::function<void(QPainter&, const QRectF&, bool failed)>;
    SduiNetworkImage(QString url, SduiBoxFit fit, qreal radius, Fallback fallback, QWidget* parent = nullptr);

    bool isLoaded() const;
    bool hasFailed() const;
    void setCircle(bool circle) { m_circle = circle; }
    /// Without a fixed size: the natural aspect at the width, else this height.
    void setFallbackHeight(int height) { m_fallbackHeight = height; }

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_url;
    SduiBoxFit m_fit;
    qreal m_radius;
    Fallback m_fallback;
    ImageSlot* m_slot = nullptr;
    bool m_circle = false;
    bool m_started = false;
    int m_fallbackHeight = 0;
};

/// Whether `url` may be fetched: an http or https address with a host.
bool sduiFetchableUrl(const QString& url);

/// A colour at `opacity` (set, not multiplied).
QColor sduiAlpha(QColor color, qreal opacity);

/// A view that takes no space.
QWidget* sduiNothing(QWidget* parent);

/// Lays `views` out along one axis with `gap` between them; `stretch` gives each view its flex
/// share (0: its natural size).
void sduiAddAll(QBoxLayout* layout, const QList<QWidget*>& views, qreal gap, bool flex);

} // namespace pelican
