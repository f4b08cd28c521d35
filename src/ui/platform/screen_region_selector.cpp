/*
 * Lets the user cut a rectangle out of a frozen screen picture and saves it as a PNG. The capture
 * task grabs the screen first and only then creates the selector, so the selector is not in its
 * own picture. A press sets the anchor, moves update the other corner, and the release maps the
 * rectangle to picture pixels and hands over the copy. The selector answers through one callback,
 * which is emptied before it is called so that the later close and destructor don't answer again.
 */
#include "ui/platform/screen_region_selector.h"

#include "core/completer.h"
#include "core/errors.h"
#include "core/file_system_error.h"
#include "core/files.h"
#include "ui/kit/style/theme.h"

#include <QBuffer>
#include <QCursor>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScreen>

#include <algorithm>
#include <cstdlib>

namespace pelican {

namespace {

// Smaller drags are taken for a click.
constexpr int kRegionMinSide = 2;

} // namespace

ScreenRegionSelector::ScreenRegionSelector(QImage screen, Finished finished, QWidget* parent)
    : QWidget(parent, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool)
    , m_screen(std::move(screen))
    , m_finished(std::move(finished))
{
    setAttribute(Qt::WA_DeleteOnClose);
    setCursor(Qt::CrossCursor);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
}

ScreenRegionSelector::~ScreenRegionSelector()
{
    // Closed by the window system without a choice: nothing was selected.
    if (m_finished) {
        auto finished = std::move(m_finished);
        m_finished = nullptr;
        finished(std::nullopt);
    }
}

QRect ScreenRegionSelector::selection() const
{
    if (!m_anchor || width() <= 0 || height() <= 0)
        return {};
    // Picture and widget sizes differ on a high-density screen: with a picture 2880 wide on a
    // widget 1440 wide, a drag from x 100 to 300 gives x 200 and width 400.
    const double sx = double(m_screen.width()) / width();
    const double sy = double(m_screen.height()) / height();
    // Corners are exclusive: a click without a drag selects nothing.
    const QRect widgetRect(QPoint(std::min(m_anchor->x(), m_current.x()),
                               std::min(m_anchor->y(), m_current.y())),
        QSize(std::abs(m_current.x() - m_anchor->x()), std::abs(m_current.y() - m_anchor->y())));
    const QRect pixels(qRound(widgetRect.x() * sx), qRound(widgetRect.y() * sy),
        qRound(widgetRect.width() * sx), qRound(widgetRect.height() * sy));
    // A drag can run past the widget's edge while the button is held, so the result is cut to the
    // picture.
    return pixels.intersected(m_screen.rect());
}

void ScreenRegionSelector::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.drawImage(rect(), m_screen);
    const QColor scrim = theme().colors.scrim;
    if (!m_anchor) {
        painter.fillRect(rect(), scrim);
        return;
    }
    const QRect chosen = QRect(*m_anchor, m_current).normalized();
    // Only the area around the selection is dimmed, so the chosen part shows at full brightness.
    QRegion outside(rect());
    outside -= QRegion(chosen);
    painter.setClipRegion(outside);
    painter.fillRect(rect(), scrim);
    painter.setClipping(false);
    painter.setPen(QPen(theme().colors.brandWarm, 2));
    painter.drawRect(chosen);
}

void ScreenRegionSelector::mousePressEvent(QMouseEvent* event)
{
    // Any other button cancels, even in the middle of a drag.
    if (event->button() != Qt::LeftButton) {
        finish(std::nullopt);
        return;
    }
    m_anchor = event->position().toPoint();
    m_current = *m_anchor;
    update();
}

void ScreenRegionSelector::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_anchor)
        return;
    m_current = event->position().toPoint();
    update();
}

void ScreenRegionSelector::mouseReleaseEvent(QMouseEvent* event)
{
    if (!m_anchor || event->button() != Qt::LeftButton)
        return;
    m_current = event->position().toPoint();
    const QRect chosen = selection();
    // The limit counts picture pixels, so at a scale of 2 a drag of one widget pixel each way
    // passes.
    if (chosen.width() < kRegionMinSide || chosen.height() < kRegionMinSide)
        finish(std::nullopt);
    else
        finish(m_screen.copy(chosen));
}

void ScreenRegionSelector::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape)
        finish(std::nullopt);
    else
        QWidget::keyPressEvent(event);
}

void ScreenRegionSelector::finish(std::optional<QImage> image)
{
    if (!m_finished)
        return;
    // The callback is taken out first: a call to finish() from within it, or the destructor after
    // close(), then finds none.
    auto finished = std::move(m_finished);
    m_finished = nullptr;
    finished(std::move(image));
    close();
}

Task<std::optional<QString>> QtScreenRegionCapture::captureRegionTo(QString path)
{
    // screenAt() answers null when the cursor lies on no screen, such as in a gap between two.
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        throw StateError(QStringLiteral("no screen"));
    const QImage grab = screen->grabWindow(0).toImage();
    if (grab.isNull() || grab.width() == 0 || grab.height() == 0)
        throw StateError(QStringLiteral("empty screen grab"));

    Completer<std::optional<QImage>> chosen;
    auto* selector = new ScreenRegionSelector(grab, [chosen](std::optional<QImage> image) mutable {
        chosen.complete(std::move(image));
    });
    selector->setGeometry(screen->geometry());
    selector->showFullScreen();
    selector->activateWindow();
    selector->setFocus();
    auto waiting = chosen.future();
    const std::optional<QImage> image = co_await waiting;
    if (!image)
        co_return std::nullopt;
    // The folder is made only after a choice, so a cancelled capture leaves none behind.
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        throw FileSystemError(QStringLiteral("capture folder not created"));
    // Encoded whole first and moved into place, so a failed write leaves no partial picture.
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !image->save(&buffer, "PNG")
        || !writeFileAtomic(path, png))
        throw FileSystemError(QStringLiteral("capture not written"));
    co_return path;
}

} // namespace pelican
