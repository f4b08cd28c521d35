/*
 * Draws and assembles the parts shared by the choice pages: line glyphs, a clickable tile, an
 * action button, the page frame and small builders for headings, errors and waiting states.
 * paintChoiceGlyph() strokes the glyphs, either straight into a button's paint event or into a
 * pixmap that choiceGlyphLabel() puts in a label. Tile and action button paint themselves and
 * leave a gap where a BusySpinner child can sit, so the offsets in their paint and resize code
 * must agree. A page refills the frame in a fixed order: clearBody(), then its widgets, then
 * centreBody().
 */
#include "ui/signin/customer_choice_parts.h"

#include "ui/kit/controls/busy_spinner.h"
#include "ui/kit/controls/styled_button.h"
#include "ui/kit/paint/focus_ring.h"
#include "ui/kit/paint/icons.h"
#include "ui/kit/paint/paint_context.h"
#include "ui/kit/style/theme.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace pelican {

namespace {

constexpr qreal kTileRadius = 14;
constexpr qreal kIconBox = 46;
constexpr qreal kTilePad = 16;
constexpr qreal kDimmedOpacity = 0.58;

// QColor::fromRgba() reads 0xAARRGGBB, so the first byte is the alpha: 0x1F is 31 of 255, about 12
// percent. The tint below has 0x21, about 13 percent.
QColor tileBorder() { return QColor::fromRgba(0x1F1F1D1A); }
QColor iconTint() { return QColor::fromRgba(0x21D97757); }

void paintChevron(QPainter& p, const QRectF& box, const QColor& color)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const QPointF c = box.center();
    // A 16 px box gives h = 4, so the mark is 4 px wide and 8 px high around the centre.
    const qreal h = box.height() / 4;
    p.drawPolyline(QPolygonF({ QPointF(c.x() - h / 2, c.y() - h), QPointF(c.x() + h / 2, c.y()),
        QPointF(c.x() - h / 2, c.y() + h) }));
    p.restore();
}

} // namespace

void paintChoiceGlyph(QPainter& p, ChoiceGlyph glyph, const QRectF& box, const QColor& color)
{
    // Returns before save(), so this path needs no restore().
    if (glyph == ChoiceGlyph::Error) {
        paintErrorIcon(p, box, color);
        return;
    }
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const qreal w = std::max<qreal>(1.4, box.width() / 14);
    p.setPen(QPen(color, w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    // The glyph area is the box less 14 percent on each side, and u is a sixth of its width, so
    // the shapes below are laid out on a grid of 6 by 6 units when the box is square. A 24 px box
    // leaves 17.28 px, with u = 2.88 and a stroke of about 1.7 px; an 18 px box would get 1.29 px
    // and is raised to 1.4.
    const QRectF b = box.adjusted(box.width() * 0.14, box.height() * 0.14, -box.width() * 0.14, -box.height() * 0.14);
    const qreal u = b.width() / 6;
    switch (glyph) {
    case ChoiceGlyph::Building: {
        p.drawRect(QRectF(b.left() + u, b.top(), 4 * u, b.height()));
        // Windows are single points, made visible by the round pen cap. Columns at 2.3u and 3.7u
        // lie evenly around the middle of the wall, 3u.
        for (int row = 0; row < 3; ++row) {
            for (int col = 0; col < 2; ++col)
                p.drawPoint(QPointF(b.left() + 2.3 * u + col * 1.4 * u, b.top() + (1 + row * 1.3) * u));
        }
        p.drawLine(QPointF(b.left(), b.bottom()), QPointF(b.right(), b.bottom()));
        break;
    }
    case ChoiceGlyph::Lock:
        p.drawRoundedRect(QRectF(b.left() + 0.5 * u, b.top() + 2.6 * u, 5 * u, 3.4 * u), u / 2, u / 2);
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock, so
        // this is the upper half of the ellipse. It ends at 2.5u, and the two short lines below
        // close the gap to the body at 2.6u.
        p.drawArc(QRectF(b.left() + 1.5 * u, b.top(), 3 * u, 5 * u), 0, 180 * 16);
        p.drawLine(QPointF(b.left() + 1.5 * u, b.top() + 2.5 * u), QPointF(b.left() + 1.5 * u, b.top() + 2.6 * u));
        p.drawLine(QPointF(b.left() + 4.5 * u, b.top() + 2.5 * u), QPointF(b.left() + 4.5 * u, b.top() + 2.6 * u));
        break;
    case ChoiceGlyph::Shop: {
        p.drawLine(QPointF(b.left() + u / 2, b.top() + u), QPointF(b.right() - u / 2, b.top() + u));
        p.drawLine(QPointF(b.left() + u / 2, b.top() + u), QPointF(b.left(), b.top() + 2.4 * u));
        p.drawLine(QPointF(b.right() - u / 2, b.top() + u), QPointF(b.right(), b.top() + 2.4 * u));
        p.drawLine(QPointF(b.left(), b.top() + 2.4 * u), QPointF(b.right(), b.top() + 2.4 * u));
        p.drawRect(QRectF(b.left() + u / 2, b.top() + 2.4 * u, 5 * u, 3.4 * u));
        // The door ends at 5.8u, the same base line as the wall above it (2.4u + 3.4u).
        p.drawRect(QRectF(b.left() + 2.3 * u, b.top() + 3.8 * u, 1.4 * u, 2 * u));
        break;
    }
    case ChoiceGlyph::Box: {
        const QPointF top(b.center().x(), b.top());
        const QPointF left(b.left(), b.top() + 1.5 * u);
        const QPointF right(b.right(), b.top() + 1.5 * u);
        const QPointF mid(b.center().x(), b.top() + 3 * u);
        // The hexagon is the outline of a cube; the three lines that meet in mid add its inner
        // edges.
        p.drawPolygon(QPolygonF({ top, right, QPointF(b.right(), b.bottom() - 1.5 * u), QPointF(b.center().x(), b.bottom()),
            QPointF(b.left(), b.bottom() - 1.5 * u), left }));
        p.drawPolyline(QPolygonF({ left, mid, right }));
        p.drawLine(mid, QPointF(b.center().x(), b.bottom()));
        break;
    }
    case ChoiceGlyph::Refresh: {
        const QRectF ring = b.adjusted(u / 2, u / 2, -u / 2, -u / 2);
        // The arc starts at 60 degrees and sweeps 280, leaving an 80 degree gap on the right
        // between 340 and 60.
        p.drawArc(ring, 60 * 16, 280 * 16);
        // This is the arc's starting point: cos 60° = 0.5 gives x, and (1 - sin 60°) / 2, about
        // 0.067, gives the drop from the top. Change the start angle and both factors must change
        // too.
        const QPointF tip(ring.center().x() + ring.width() / 2 * 0.5, ring.top() + ring.height() * 0.067);
        p.drawPolyline(QPolygonF({ QPointF(tip.x() - 1.2 * u, tip.y() - 0.9 * u), tip,
            QPointF(tip.x() - 0.3 * u, tip.y() + 1.3 * u) }));
        break;
    }
    case ChoiceGlyph::Logout: {
        p.drawPolyline(QPolygonF({ QPointF(b.left() + 3 * u, b.top()), QPointF(b.left(), b.top()),
            QPointF(b.left(), b.bottom()), QPointF(b.left() + 3 * u, b.bottom()) }));
        const qreal y = b.center().y();
        p.drawLine(QPointF(b.left() + 2 * u, y), QPointF(b.right(), y));
        p.drawPolyline(QPolygonF({ QPointF(b.right() - 1.5 * u, y - 1.5 * u), QPointF(b.right(), y),
            QPointF(b.right() - 1.5 * u, y + 1.5 * u) }));
        break;
    }
    case ChoiceGlyph::Error:
        break;
    }
    p.restore();
}

ChoiceButtonBase::ChoiceButtonBase(QWidget* parent)
    : QAbstractButton(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
}

void ChoiceButtonBase::keyPressEvent(QKeyEvent* event)
{
    // clickOnEnter() gets the key first; only if it returns false does QAbstractButton handle it,
    // which covers Space.
    if (!clickOnEnter(*this, *event))
        QAbstractButton::keyPressEvent(event);
}

void ChoiceButtonBase::enterEvent(QEnterEvent* event)
{
    QAbstractButton::enterEvent(event);
    // The paint events choose the hover fill from underMouse(), so entering and leaving must each
    // ask for a repaint.
    update();
}

void ChoiceButtonBase::leaveEvent(QEvent* event)
{
    QAbstractButton::leaveEvent(event);
    update();
}

QLabel* choiceGlyphLabel(ChoiceGlyph glyph, int side, const QColor& color, QWidget* parent)
{
    auto* icon = new QLabel(parent);
    const qreal dpr = parent ? parent->devicePixelRatioF() : 1.0;
    // The pixmap is allocated in device pixels but painted in logical ones: side 18 at a ratio of
    // 1.5 gives 27 by 27 pixels. Colour and ratio are fixed at this moment.
    QPixmap picture(QSize(side, side) * dpr);
    picture.setDevicePixelRatio(dpr);
    // A new QPixmap has undefined content, so it must be cleared before the strokes go on.
    picture.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the pixmap is handed to the label.
        QPainter p(&picture);
        paintChoiceGlyph(p, glyph, QRectF(0, 0, side, side), color);
    }
    icon->setPixmap(picture);
    icon->setFixedSize(side, side);
    return icon;
}

ChoiceTile::ChoiceTile(Look look, QWidget* parent)
    : ChoiceButtonBase(parent)
    , m_look(std::move(look))
{
    // Title and subtitle are painted by hand, not set as button text, so assistive tools need them
    // joined here.
    setAccessibleName(m_look.title + (m_look.subtitle ? u"，"_s + *m_look.subtitle : QString()));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Only a tile that is built spinning gets a spinner, so other methods test m_spinner before
    // using it.
    if (m_look.spinning) {
        m_spinner = new BusySpinner(theme().colors.brandStrong, 16, this);
        m_spinner->resize(m_spinner->sizeHint());
    }
}

// The height is 46 + 2 * 16 = 78 px, and the Fixed vertical policy holds the tile to it while the
// width may grow.
QSize ChoiceTile::sizeHint() const { return QSize(320, int(kIconBox + 2 * kTilePad)); }

QSize ChoiceTile::minimumSizeHint() const { return QSize(160, int(kIconBox + 2 * kTilePad)); }

void ChoiceTile::resizeEvent(QResizeEvent* event)
{
    QAbstractButton::resizeEvent(event);
    // The spinner's right edge ends 12 px from the tile's edge (16 of padding less 4), whatever
    // its own width.
    if (m_spinner)
        m_spinner->move(width() - int(kTilePad) - m_spinner->width() + 4, (height() - m_spinner->height()) / 2);
}

// Paints from the outside in: card, icon box, trailing slot, then the texts in whatever width is
// left. The trailing slot must come before the texts because it moves the right limit they are
// elided to.
void ChoiceTile::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const PaintContext ctx = PaintContext::forWidget(this);
    const Theme& t = *ctx.theme;
    // Dims everything painted after it in this event. The spinner is a child widget that paints
    // itself and is not affected.
    if (m_look.dimmed)
        p.setOpacity(kDimmedOpacity);
    // The half pixel inset centres the 1 px border line on whole pixels and keeps it inside the
    // widget.
    const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const bool hot = isEnabled() && (underMouse() || isDown());
    p.setPen(QPen(ctx.focused ? t.desktop.strongAccent : tileBorder(), ctx.focused ? 2 : 1));
    p.setBrush(hot ? QColor(0xFFFBF8F6) : t.colors.white);
    p.drawRoundedRect(card, kTileRadius, kTileRadius);

    const QRectF icon(kTilePad, (height() - kIconBox) / 2, kIconBox, kIconBox);
    p.setPen(Qt::NoPen);
    p.setBrush(iconTint());
    p.drawRoundedRect(icon, 12, 12);
    paintChoiceGlyph(p, m_look.glyph, icon.adjusted(11, 11, -11, -11), t.colors.brandStrong);

    // In a 400 px tile this starts at 384. A spinner moves it to 360, a chevron to 358, and a
    // trailing text by its width plus 12. The spinner takes precedence over the trailing text.
    qreal right = width() - kTilePad;
    const QFont trailingFont = ctx.font(13, 500);
    if (m_look.spinning) {
        right -= 24;
    } else if (m_look.trailingText) {
        p.setFont(trailingFont);
        p.setPen(t.colors.secondaryText);
        const qreal w = QFontMetricsF(trailingFont).horizontalAdvance(*m_look.trailingText) + 2;
        p.drawText(QRectF(right - w, 0, w, height()), Qt::AlignRight | Qt::AlignVCenter, *m_look.trailingText);
        right -= w + 10;
    } else {
        paintChevron(p, QRectF(right - 16, (height() - 16) / 2, 16, 16), t.colors.secondaryText);
        right -= 26;
    }

    const qreal left = icon.right() + 14;
    // Text starts at 16 + 46 + 14 = 76, so a chevron tile of 400 px has 282 px for it. The lower
    // bound of 0 keeps a very narrow tile from asking for a negative width.
    const qreal textWidth = std::max<qreal>(0, right - left);
    const QFont titleFont = ctx.font(15, 600);
    const QFont subFont = ctx.font(13);
    const qreal titleHeight = QFontMetricsF(titleFont).height();
    // Includes the 4 px gap above the subtitle, and is 0 without one so that the title is centred
    // alone. With heights of 20 and 17, top is (78 - 20 - 21) / 2 = 18.5 and the subtitle starts
    // at 42.5.
    const qreal subHeight = m_look.subtitle ? QFontMetricsF(subFont).height() + 4 : 0;
    const qreal top = (height() - titleHeight - subHeight) / 2;
    p.setFont(titleFont);
    p.setPen(t.colors.ink);
    p.drawText(QRectF(left, top, textWidth, titleHeight), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
        QFontMetricsF(titleFont).elidedText(m_look.title, Qt::ElideRight, textWidth));
    if (m_look.subtitle) {
        p.setFont(subFont);
        p.setPen(t.colors.secondaryText);
        p.drawText(QRectF(left, top + titleHeight + 4, textWidth, subHeight - 4),
            Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
            QFontMetricsF(subFont).elidedText(*m_look.subtitle, Qt::ElideRight, textWidth));
    }
}

ChoiceActionButton::ChoiceActionButton(ChoiceGlyph glyph, QString text, bool outlined, QWidget* parent)
    : ChoiceButtonBase(parent)
    , m_glyph(glyph)
    , m_outlined(outlined)
    , m_spinner(new BusySpinner(theme().colors.brandStrong, 12, this))
{
    setText(text);
    setAccessibleName(text);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_spinner->resize(m_spinner->sizeHint());
    m_spinner->hide();
}

// Changes the looks only; callers that want to block clicks must also disable the button.
void ChoiceActionButton::setBusy(bool busy)
{
    m_busy = busy;
    m_spinner->setVisible(busy);
    update();
}

QSize ChoiceActionButton::sizeHint() const
{
    const qreal textWidth = QFontMetricsF(PaintContext::forWidget(this).font(14, 500)).horizontalAdvance(text());
    // Text, glyph (18), gap (6) and a 14 px margin on each side: a 70 px text gives 122 px.
    // paintEvent() subtracts the same numbers, so they must change together, and rounding up keeps
    // the text from being cut.
    return QSize(int(std::ceil(textWidth)) + 18 + 6 + 2 * 14, 40);
}

void ChoiceActionButton::resizeEvent(QResizeEvent* event)
{
    QAbstractButton::resizeEvent(event);
    // Centres the spinner on x = 23, the middle of the 18 px glyph that starts at 14, so it
    // appears in the glyph's place.
    m_spinner->move(14 + 9 - m_spinner->width() / 2, (height() - m_spinner->height()) / 2);
}

void ChoiceActionButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const PaintContext ctx = PaintContext::forWidget(this);
    const Theme& t = *ctx.theme;
    const QColor ink = isEnabled() ? t.colors.ink : t.desktop.filledTextDisabled;
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    if (isEnabled() && (underMouse() || isDown())) {
        p.setPen(Qt::NoPen);
        p.setBrush(t.desktop.hoverGrey);
        p.drawRoundedRect(box, 10, 10);
    }
    // A button without outline still gets a border while the focus ring is shown.
    if (m_outlined || focusRingShown(this)) {
        p.setPen(QPen(focusRingShown(this) ? t.desktop.strongAccent : tileBorder(),
            focusRingShown(this) ? 2 : 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(box, 10, 10);
    }
    if (!m_busy)
        paintChoiceGlyph(p, m_glyph, QRectF(14, (height() - 18) / 2.0, 18, 18), ink);
    p.setPen(ink);
    p.setFont(ctx.font(14, 500));
    p.drawText(QRectF(14 + 18 + 6, 0, width() - 14 - 18 - 6 - 14, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
}

ChoicePageFrame::ChoicePageFrame(QString title, int bodyMaxWidth, QString logoutKey, QWidget* parent)
    : QWidget(parent)
{
    const Theme& t = theme();
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, t.colors.page);
    setPalette(palette);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* bar = new QWidget(this);
    bar->setObjectName(u"customer-choice-app-bar"_s);
    bar->setFixedHeight(56);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(12, 0, 12, 0);
    m_logout = new ChoiceActionButton(ChoiceGlyph::Logout, u"退出登录"_s, false, bar);
    m_logout->setObjectName(logoutKey);
    // A spacer as wide as the button keeps the title in the middle.
    auto* balance = new QWidget(bar);
    // Measured once, when the frame is built.
    balance->setFixedWidth(m_logout->sizeHint().width());
    barRow->addWidget(balance);
    auto* heading = new QLabel(title, bar);
    heading->setObjectName(u"customer-choice-title"_s);
    heading->setFont(t.font(17, 600));
    heading->setAlignment(Qt::AlignCenter);
    barRow->addWidget(heading, 1);
    barRow->addWidget(m_logout);
    column->addWidget(bar);
    connect(m_logout, &QAbstractButton::clicked, this, &ChoicePageFrame::logoutTapped);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(u"customer-choice-scroll"_s);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Makes the scroll area and its content see-through, so the page colour set on the frame shows
    // behind them.
    scroll->setStyleSheet(u"QScrollArea, QScrollArea > QWidget > QWidget{background:transparent;}"_s);
    // Created without a parent because setWidget() below takes ownership.
    m_content = new QWidget;
    auto* centre = new QHBoxLayout(m_content);
    centre->setContentsMargins(20, 8, 20, 32);
    m_columnHost = new QWidget(m_content);
    m_columnHost->setObjectName(u"customer-choice-body"_s);
    // The column follows the window up to this limit: with 1200 px, 1160 remain between the
    // margins, yet a limit of 860 keeps it at 860.
    m_columnHost->setMaximumWidth(bodyMaxWidth);
    m_column = new QVBoxLayout(m_columnHost);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(12);
    centre->addWidget(m_columnHost, 1);
    scroll->setWidget(m_content);
    column->addWidget(scroll, 1);
}

// Empties the column and returns it for refilling. The rebuild may have been started by a click on
// one of these widgets, so they are detached at once, which hides them from the next search, but
// deleted only when control is back in the event loop.
QVBoxLayout* ChoicePageFrame::clearBody()
{
    for (QWidget* widget : m_columnHost->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        widget->hide();
        widget->setParent(nullptr);
        widget->deleteLater();
    }
    // takeAt() passes ownership to the caller, hence the delete. It also removes the stretches
    // from centreBody(), which are not widgets and would pile up with each rebuild.
    while (QLayoutItem* item = m_column->takeAt(0))
        delete item;
    return m_column;
}

// Call once, after the last widget is added. The trailing stretch takes the spare height so the
// widgets stay together at the top; an equal one in front puts them in the middle.
void ChoicePageFrame::centreBody(bool centred)
{
    if (centred)
        m_column->insertStretch(0, 1);
    m_column->addStretch(1);
}

QLabel* choiceHeading(const QString& text, bool secondary, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setFont(theme().font(secondary ? 14 : 20, secondary ? 400 : 600));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, secondary ? theme().colors.secondaryText : theme().colors.ink);
    label->setPalette(palette);
    label->setWordWrap(true);
    return label;
}

QWidget* choiceErrorBox(const QString& text, const QString& key, QWidget* parent)
{
    auto* box = new QLabel(text, parent);
    box->setObjectName(key);
    box->setWordWrap(true);
    box->setFont(theme().font(14));
    // The key is both the object name and the id selector, so it must be valid as a style sheet
    // id, without spaces for instance.
    box->setStyleSheet(u"#%1{background:#FDECEA;color:#B3261E;border-radius:12px;padding:12px 14px;}"_s.arg(key));
    return box;
}

QWidget* choiceBlockingState(ChoiceGlyph glyph, const QString& text, const QString& buttonLabel,
    const QString& key, std::function<void()> onTap, QWidget* parent)
{
    auto* state = new QWidget(parent);
    auto* column = new QVBoxLayout(state);
    column->setSpacing(14);
    column->addWidget(choiceGlyphLabel(glyph, 56, theme().colors.secondaryText, state), 0, Qt::AlignHCenter);
    auto* label = choiceHeading(text, true, state);
    label->setAlignment(Qt::AlignHCenter);
    column->addWidget(label);
    auto* button = new ChoiceActionButton(ChoiceGlyph::Refresh, buttonLabel, true, state);
    button->setObjectName(key);
    // onTap is called untested and so must hold a target; the pages pass lambdas that check the
    // host's callback themselves.
    QObject::connect(button, &QAbstractButton::clicked, state, [onTap = std::move(onTap)] { onTap(); });
    column->addWidget(button, 0, Qt::AlignHCenter);
    return state;
}

QWidget* choiceLoadingState(const QString& text, QWidget* parent)
{
    auto* state = new QWidget(parent);
    auto* column = new QVBoxLayout(state);
    column->setSpacing(12);
    column->addWidget(new BusySpinner(theme().colors.brandStrong, 28, state), 0, Qt::AlignHCenter);
    // An empty text leaves the spinner alone, which is how the enterprise page uses it.
    if (!text.isEmpty()) {
        auto* label = choiceHeading(text, true, state);
        label->setAlignment(Qt::AlignHCenter);
        column->addWidget(label);
    }
    return state;
}

} // namespace pelican
