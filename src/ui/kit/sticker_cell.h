#pragma once

#include "core/clock.h"

#include <QPixmap>
#include <QWidget>

#include <functional>

namespace pelican {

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
    Content content() const { return m_content; }
    bool isPressed() const { return m_pressed; }

protected:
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
