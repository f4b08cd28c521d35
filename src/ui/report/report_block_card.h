#pragma once

#include "ui/kit/style/text_style.h"

#include <QColor>
#include <QLabel>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

class QScrollBar;
#include <QTextLayout>

namespace pelican {

/// The report text styles; sizes are logical pixels.
TextStyle reportCaptionStyle(bool compact);
TextStyle reportBodyStyle(bool compact);
TextStyle reportBlockTitleStyle(bool compact);
/// Bold figures with equal-width digits, ink unless `color` is given.
TextStyle reportValueStyle(qreal size, std::optional<QColor> color = std::nullopt);

/// `style`'s font; with tabular figures a family whose digits share one width comes first.
QFont reportFont(const TextStyle& style, qreal scale = 1.0);
/// A wrapping label in `style` (its line height applied).
QLabel* reportLabel(const QString& text, const TextStyle& style, QWidget* parent = nullptr);

/// A plain-text label that wraps at words and sets its lines `lineHeight` times the style's size
/// apart (QLabel keeps the font's own spacing), never tighter than the font's lines so no glyph is cut.
class ReportTextLabel : public QLabel {
    Q_OBJECT
public:
    ReportTextLabel(const QString& text, const TextStyle& style, QWidget* parent = nullptr);

    /// The height of one line.
    qreal lineBox() const;
    int lineCountAt(int width) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    /// Lays the text out at `width` (unbounded when 0 or less); the widest line's width. The
    /// text is shaped once and only broken into lines again, so re-layouts stay cheap.
    qreal layOut(qreal width) const;
    QTextLayout& shaped() const;

    qreal m_size;
    qreal m_lineHeight;
    mutable std::unique_ptr<QTextLayout> m_layout;
    mutable QString m_layoutText;
    mutable qreal m_laidOutWidth = -1;
    mutable qreal m_widest = 0;
    mutable int m_hfwWidth = -1;
    mutable int m_hfwHeight = 0;
};

/// The frame every report block draws itself in: rounded box, thin border, optional title
/// above the body. One accessibility container labelled `semanticsLabel`.
class ReportBlockCard : public QWidget {
    Q_OBJECT
public:
    struct Spec {
        std::optional<QString> title;
        QString semanticsLabel;
        std::optional<QColor> background;
        std::optional<QColor> borderColor;
        bool compact = false;
    };
    /// Takes `child` over.
    ReportBlockCard(Spec spec, QWidget* child, QWidget* parent = nullptr);

    /// The title label, null when the title is absent or blank.
    QLabel* titleLabel() const { return m_title; }
    QWidget* child() const { return m_child; }
    QColor background() const;
    QColor borderColor() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Spec m_spec;
    QLabel* m_title = nullptr;
    QWidget* m_child;
};

/// A sideways scroller for content wider than its card: a bar of its own at the bottom edge,
/// always shown while the content overflows, with 12 of room below the content for it.
class ReportHorizontalViewport : public QWidget {
    Q_OBJECT
public:
    static constexpr int kBarSpace = 12;

    /// Takes `child` over; `minWidth` is the width the content needs.
    ReportHorizontalViewport(qreal minWidth, QWidget* child, QWidget* parent = nullptr);

    /// The content's width changed (a chart laid out for another width).
    void setMinWidth(qreal minWidth);
    bool overflows() const { return overflowsAt(width()); }
    bool overflowsAt(int available) const { return m_minWidth > available; }
    QScrollBar* bar() const { return m_bar; }
    QWidget* child() const { return m_child; }
    int offset() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void place();

    qreal m_minWidth;
    QWidget* m_clip;
    QWidget* m_child;
    QScrollBar* m_bar;
};

} // namespace pelican
