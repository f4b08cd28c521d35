/*
 * Provides the sticker cell, its delayed tooltip and the grid that places cells. A cell passes its
 * events to the tooltip first, then turns mouse, keyboard and accessibility input into the tap or
 * secondary callback. The pressed flag drives both the background and a timed change of scale, and
 * it must still be set at release for a tap to count. The grid owns the widgets it is given and
 * uses one side formula for its height and for placing them.
 */
#include "ui/im/sticker_cell.h"

#include "ui/kit/style/theme.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

namespace pelican {

namespace {

/// Screen readers hear a sticker cell as a button that can be pressed.
class StickerCellAccessible final : public QAccessibleWidget {
public:
    explicit StickerCellAccessible(QWidget* cell)
        : QAccessibleWidget(cell, QAccessible::Button)
    {
        addControllingSignal(QStringLiteral("destroyed()"));
    }
    QStringList actionNames() const override { return { pressAction() }; }
    void doAction(const QString& name) override
    {
        if (name != pressAction())
            return;
        // Sent as a Space press so that a screen reader takes the same path as the keyboard,
        // through keyPressEvent to the tap callback.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier);
        QCoreApplication::sendEvent(widget(), &press);
    }
};

QAccessibleInterface* stickerCellAccessibleFactory(const QString& className, QObject* object)
{
    // Qt asks the factory about other classes too; null leaves those to the remaining factories.
    // The name must match the class with its namespace.
    if (className == QLatin1String("pelican::StickerCell") && object && object->isWidgetType())
        return new StickerCellAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

} // namespace

void StickerToolTip::set(QString text, qint64 delayMs, std::optional<int> belowCentre)
{
    // A wait already running is not restarted. Its callback reads the text and position when it
    // fires, so it shows the new ones; the new delay counts from the next enter.
    m_text = std::move(text);
    m_delayMs = delayMs;
    m_belowCentre = belowCentre;
}

bool StickerToolTip::handle(QWidget* widget, QEvent* event)
{
    if (m_text.isEmpty())
        return false;
    switch (event->type()) {
    case QEvent::Enter:
        m_timer.start(m_delayMs, [this, widget] {
            // For a 64 by 64 widget and an offset of 40, the centre is (31, 31) and the tip is
            // placed at (31, 71) before mapping to the screen.
            const QPoint at = m_belowCentre ? widget->rect().center() + QPoint(0, *m_belowCentre)
                                            : widget->rect().bottomLeft();
            QToolTip::showText(widget->mapToGlobal(at), m_text, widget);
        });
        // False here and for the leaving events lets the widget go on handling them itself.
        return false;
    case QEvent::Leave:
    case QEvent::MouseButtonPress:
    case QEvent::Hide:
        m_timer.cancel();
        QToolTip::hideText();
        return false;
    case QEvent::ToolTip:
        // Swallowed so that the platform's tooltip does not appear beside the delayed one.
        return true;
    default:
        return false;
    }
}

StickerCell::StickerCell(QString label, std::function<void()> onTap, std::function<void()> onSecondary, QWidget* parent)
    : QWidget(parent)
    , m_onTap(std::move(onTap))
    , m_onSecondary(std::move(onSecondary))
{
    // The static runs the installation once per process, however many cells are made.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(stickerCellAccessibleFactory);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    setAccessibleName(label);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_Hover);
}

void StickerCell::setDelayedToolTip(QString text, qint64 delayMs, int belowCentre)
{
    m_toolTip.set(std::move(text), delayMs, belowCentre);
}

bool StickerCell::event(QEvent* event)
{
    if (m_toolTip.handle(this, event))
        return true;
    return QWidget::event(event);
}

void StickerCell::setImage(const QPixmap& image)
{
    m_image = image;
    // A null pixmap means failure, so a caller still waiting for an image must not pass one; the
    // cell stays Empty until then.
    m_content = image.isNull() ? Content::Broken : Content::Image;
    update();
}

void StickerCell::showAddGlyph()
{
    m_content = Content::AddGlyph;
    update();
}

void StickerCell::setPressed(bool pressed)
{
    // An unchanged state must not restart an animation that is under way.
    if (m_pressed == pressed)
        return;
    m_pressed = pressed;
    // Ease the image towards its pressed or resting size.
    const auto& t = theme().sticker;
    // Starting from the current scale lets a quick release turn back midway without a jump.
    const qreal from = m_scale;
    const qreal to = pressed ? t.pressedScale : 1.0;
    const qint64 start = clock().nowMicros();
    m_scaleStep.cancel();
    m_scaleStep.startRepeating(16, [this, from, to, start, duration = t.pressMs] {
        // Progress follows the clock, not the number of ticks, so late ticks do not lengthen the
        // animation. The easing slows towards the end: from 1.0 to a pressed scale of 0.9, half
        // the time gives 0.75 of the way, or 0.925.
        const qreal progress = std::min<qreal>(1.0, (clock().nowMicros() - start) / 1000.0 / duration);
        const qreal eased = 1 - (1 - progress) * (1 - progress);
        m_scale = from + (to - from) * eased;
        update();
        if (progress >= 1)
            m_scaleStep.cancel();
    });
    update();
}

void StickerCell::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    setPressed(true);
    m_longPressed = false;
    // A held press is never a tap, also where there is no long-press action.
    m_longPress.start(theme().sticker.longPressMs, [this] {
        m_longPressed = true;
        setPressed(false);
        if (m_onSecondary)
            m_onSecondary();
    });
}

void StickerCell::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_longPress.cancel();
    // Read before setPressed clears the flag. A long press, a context menu or leaving the cell has
    // already cleared it, so such a release is not a tap.
    const bool tap = m_pressed && !m_longPressed && rect().contains(event->position().toPoint());
    setPressed(false);
    if (tap && m_onTap)
        m_onTap();
}

void StickerCell::contextMenuEvent(QContextMenuEvent* event)
{
    event->accept();
    // Stops a pending long press from running the secondary action a second time.
    m_longPress.cancel();
    setPressed(false);
    if (m_onSecondary)
        m_onSecondary();
}

void StickerCell::keyPressEvent(QKeyEvent* event)
{
    // Without a tap callback the key goes on to the base class.
    if ((event->key() == Qt::Key_Space || event->key() == Qt::Key_Return) && m_onTap) {
        m_onTap();
        return;
    }
    QWidget::keyPressEvent(event);
}

void StickerCell::leaveEvent(QEvent* event)
{
    m_longPress.cancel();
    setPressed(false);
    QWidget::leaveEvent(event);
}

void StickerCell::paintEvent(QPaintEvent*)
{
    const auto& t = theme().sticker;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (m_pressed) {
        p.setPen(Qt::NoPen);
        p.setBrush(t.cellPressed);
        p.drawRoundedRect(box, t.cellRadius, t.cellRadius);
    }
    const qreal scale = m_scale;
    // The 0.86 leaves a margin: a box of 100 at rest gives an area of 86, with 7 free on each
    // side. The scale applies to the broken icon and the add glyph as well.
    const QSizeF inner = box.size() * scale * 0.86;
    const QRectF area(box.center() - QPointF(inner.width() / 2, inner.height() / 2), inner);
    switch (m_content) {
    case Content::Empty:
        break;
    case Content::Image: {
        // Fits the whole image and enlarges small ones too: 200 by 100 in an area of 86 becomes 86
        // by 43, centred.
        const QSizeF fitted = QSizeF(m_image.size()).scaled(area.size(), Qt::KeepAspectRatio);
        p.drawPixmap(QRectF(area.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted), m_image,
            QRectF(m_image.rect()));
        break;
    }
    case Content::Broken: {
        // A picture frame with a crack: the image could not be shown.
        const QRectF frame = area.adjusted(area.width() * 0.25, area.height() * 0.3, -area.width() * 0.25,
            -area.height() * 0.3);
        p.setPen(QPen(t.brokenIcon, 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(frame, 3, 3);
        QPainterPath crack;
        crack.moveTo(frame.center().x() - 2, frame.top());
        crack.lineTo(frame.center().x() + 3, frame.center().y());
        crack.lineTo(frame.center().x() - 2, frame.bottom());
        p.drawPath(crack);
        break;
    }
    case Content::AddGlyph: {
        p.setPen(QPen(t.addOutline, 1.2, Qt::DashLine));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(area, t.cellRadius, t.cellRadius);
        p.setPen(QPen(t.addGlyph, 2, Qt::SolidLine, Qt::RoundCap));
        const qreal arm = area.width() * 0.18;
        const QPointF c = area.center();
        p.drawLine(c - QPointF(arm, 0), c + QPointF(arm, 0));
        p.drawLine(c - QPointF(0, arm), c + QPointF(0, arm));
        break;
    }
    }
}

StickerGrid::StickerGrid(int columns, QWidget* parent)
    : QWidget(parent)
    , m_columns(std::max(1, columns))
{
    setObjectName(QStringLiteral("sticker-grid"));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void StickerGrid::setCells(const std::vector<QWidget*>& cells)
{
    // Cells that appear in both lists survive; the dropped ones are deleted later, so a caller
    // must not keep using them.
    for (auto* old : m_cells)
        if (std::find(cells.begin(), cells.end(), old) == cells.end())
            old->deleteLater();
    m_cells = cells;
    for (auto* cell : m_cells) {
        cell->setParent(this);
        // Moving a widget to a new parent hides it, so it has to be shown again.
        cell->show();
    }
    // Placed directly because an unchanged grid size brings no resize event.
    place();
    updateGeometry();
}

int StickerGrid::heightForWidth(int width) const
{
    const auto& t = theme().sticker;
    const qreal side = (width - 2 * t.gridPad - (m_columns - 1) * t.gridSpacing) / m_columns;
    // Rounds up to full rows: 9 cells in 4 columns give (9 + 3) / 4 = 3. No cells give 0 rows,
    // leaving just the two pads.
    const int rows = int((m_cells.size() + size_t(m_columns) - 1) / size_t(m_columns));
    return int(2 * t.gridPad + rows * side + std::max(0, rows - 1) * t.gridSpacing);
}

QSize StickerGrid::sizeHint() const
{
    const int width = 320;
    return QSize(width, heightForWidth(width));
}

void StickerGrid::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    place();
}

void StickerGrid::place()
{
    const auto& t = theme().sticker;
    // Must stay the same formula as in heightForWidth, or the rows would not fit the height. The
    // fraction is kept until toRect, so rounding does not add up across columns.
    const qreal side = (width() - 2 * t.gridPad - (m_columns - 1) * t.gridSpacing) / m_columns;
    for (size_t i = 0; i < m_cells.size(); ++i) {
        const int row = int(i) / m_columns;
        const int column = int(i) % m_columns;
        m_cells[i]->setGeometry(QRectF(t.gridPad + column * (side + t.gridSpacing),
            t.gridPad + row * (side + t.gridSpacing), side, side)
                                    .toRect());
    }
}

} // namespace pelican
