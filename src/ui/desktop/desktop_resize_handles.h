#pragma once

#include "state/shell/desktop_shell_widths.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

namespace pelican {

class DesktopShellFrame;

/// The 16 px strip across the sidebar's right edge: drag, arrow keys (Shift for 40), Home and
/// End, Escape to cancel a drag, double click for the default width. It paints the divider.
class DesktopSidebarResizeHandle : public QWidget {
    Q_OBJECT
public:
    explicit DesktopSidebarResizeHandle(DesktopShellFrame* frame, QWidget* parent = nullptr);

    bool isHovered() const { return m_hovered; }
    /// Keyboard use anywhere in the shell reveals the highlight; a pointer press hides it.
    void setFocusHighlightVisible(bool visible);
    /// The divider's thickness now: 2 while dragging or keyboard-focused, else 1.
    qreal dividerThickness() const;
    QColor dividerColor() const;
    /// "264 logical px".
    static QString valueText(double width);

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void refreshAccessibility();

    QPointer<DesktopShellFrame> m_frame;
    bool m_hovered = false;
    bool m_focusVisible = false;
    qreal m_lastX = 0;
};

/// What the right-hand column's handle is made with.
struct DesktopPreviewResizeInputs {
    DesktopSidebarWidthResolution resolution;
    std::optional<double> preferred;
    /// "报表栏" while the report canvas shows, else "预览栏".
    QString label = QStringLiteral("预览栏");
    /// None asks for the default width.
    /// Absent: dragging moves nothing.
    std::function<void(std::optional<double> width)> onWidth {};
    /// A drag starts, or a keyboard, assistive or double-click change follows.
    /// Absent: the host is not told of drags.
    std::function<void()> onInteraction {};
};

/// The handle on the right-hand column's left edge: dragging left widens the column.
class DesktopPreviewResizeHandle : public QWidget {
    Q_OBJECT
public:
    explicit DesktopPreviewResizeHandle(QWidget* parent = nullptr);

    void setParams(DesktopPreviewResizeInputs params);
    const DesktopPreviewResizeInputs& params() const { return m_params; }
    bool isDragging() const { return m_dragging; }

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void setWidth(double width);
    void cancel();

    DesktopPreviewResizeInputs m_params;
    bool m_dragging = false;
    bool m_hovered = false;
    bool m_highlight = false;
    qreal m_startX = 0;
    double m_startWidth = 0;
    std::optional<double> m_startPreferred;
};

} // namespace pelican
