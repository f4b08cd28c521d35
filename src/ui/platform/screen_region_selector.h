#pragma once

#include "media/files/im_screen_capture.h"

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QWidget>

#include <functional>
#include <optional>

namespace pelican {

/// A full-screen selector over a still picture of the screen: drag a rectangle to choose it,
/// Escape (or a click without a drag) cancels. `finished` is called once, with the chosen part
/// of the picture or none.
class ScreenRegionSelector final : public QWidget {
public:
    using Finished = std::function<void(std::optional<QImage>)>;

    ScreenRegionSelector(QImage screen, Finished finished, QWidget* parent = nullptr);
    ~ScreenRegionSelector() override;

    /// The selection in picture pixels (empty while nothing is dragged).
    QRect selection() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void finish(std::optional<QImage> image);

    QImage m_screen;
    Finished m_finished;
    std::optional<QPoint> m_anchor;
    QPoint m_current;
};

/// The desktop's region capture: grabs the screen under the cursor and lets the user select
/// on it with `ScreenRegionSelector`, then writes the PNG. An empty grab (a compositor that
/// refuses it) throws `StateError`.
class QtScreenRegionCapture final : public ImRegionCapture {
public:
    Task<std::optional<QString>> captureRegionTo(QString path) override;
};

} // namespace pelican
