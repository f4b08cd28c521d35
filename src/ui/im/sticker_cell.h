#pragma once

#include "core/clock.h"

#include <QPixmap>
#include <QWidget>

#include <functional>
#include <optional>

namespace pelican {

/// A tooltip that shows after its own delay (the sticker tabs wait longer or shorter than the
/// platform's default), optionally placed below the widget's centre.
class StickerToolTip {
public:
    void set(QString text, qint64 delayMs, std::optional<int> belowCentre = std::nullopt);
    const QString& text() const { return m_text; }
    /// Feed the widget's events; true when the event was the platform's own tooltip request.
    bool handle(QWidget* widget, QEvent* event);

private:
    QString m_text;
    qint64 m_delayMs = 0;
    std::optional<int> m_belowCentre;
    Timer m_timer;
};

/// One rounded cell of a sticker grid: shows its image scaled to fit (a broken-image icon when
/// the image failed, nothing while it is still loading), shrinks it while pressed, and reports a
/// tap and, when given, a long press or a secondary click.
class StickerCell : public QWidget {
    Q_OBJECT
public:
    enum class Content { Empty, Image, Broken, AddGlyph };

    StickerCell(QString label, std::function<void()> onTap, std::function<void()> onSecondary = {},
        QWidget* parent = nullptr);

    void setImage(const QPixmap& image);
    /// The outlined "+" box of the add cell.
    void showAddGlyph();
    /// The sticker's name after `delayMs`, placed `belowCentre` under the cell's centre.
    void setDelayedToolTip(QString text, qint64 delayMs, int belowCentre);
    const QString& delayedToolTip() const { return m_toolTip.text(); }
    Content content() const { return m_content; }
    bool isPressed() const { return m_pressed; }
    /// The image's scale: 1 at rest, the theme's pressed scale while pressed.
    qreal imageScale() const { return m_scale; }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void setPressed(bool pressed);

    std::function<void()> m_onTap;
    std::function<void()> m_onSecondary;
    QPixmap m_image;
    Content m_content = Content::Empty;
    bool m_pressed = false;
    bool m_longPressed = false;
    Timer m_longPress;
    Timer m_scaleStep;
    qreal m_scale = 1.0;
    StickerToolTip m_toolTip;
};

/// Lays sticker cells out in `columns` square cells per row with the theme's spacing; its
/// height follows the number of cells, so an empty grid takes only its own row.
class StickerGrid : public QWidget {
    Q_OBJECT
public:
    explicit StickerGrid(int columns, QWidget* parent = nullptr);

    void setCells(const std::vector<QWidget*>& cells);
    int columns() const { return m_columns; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void place();

    int m_columns;
    std::vector<QWidget*> m_cells;
};

} // namespace pelican
