/*
 * Provides pieces shared by the scribe list: small icons generated as SVG text in a requested
 * colour, and the question asked before a deletion. An icon name selects a drawing, which is
 * wrapped in a common SVG root, stored in the widget and painted from there. The question is a
 * coroutine that builds its content, shows it in a choice layer and suspends until that closes;
 * the tapped choice travels back through the modal route as a boolean.
 */
#include "ui/scribe/list/scribe_list_style.h"

#include "ui/kit/overlays/modal_route.h"
#include "ui/kit/paint/paint_context.h"
#include "ui/scribe/common/scribe_glyphs.h"
#include "ui/scribe/common/scribe_touch.h"
#include "ui/scribe/recording/scribe_recording_panel.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace pelican {

namespace {

// Pads each channel to two hex digits, so 5 becomes "05" and the result keeps its six digits;
// (255, 94, 77) gives #ff5e4d. Alpha is dropped.
QString iconHex(const QColor& color)
{
    return u"#%1%2%3"_s.arg(color.red(), 2, 16, QLatin1Char('0'))
        .arg(color.green(), 2, 16, QLatin1Char('0'))
        .arg(color.blue(), 2, 16, QLatin1Char('0'));
}

QString iconBody(const QString& name, const QString& c)
{
    // Shapes inherit an outline without fill from the SVG root. Solid parts append these
    // attributes to reverse that, taking the same colour as the strokes.
    const QString fill = u"fill=\""_s + c + u"\" stroke=\"none\""_s;
    if (name == u"mic")
        return u"<rect x=\"9\" y=\"2\" width=\"6\" height=\"11\" rx=\"3\" "_s + fill
            + u"/><path d=\"M6 11v1a6 6 0 0 0 12 0v-1M12 19v3M8.5 22h7\"/>"_s;
    if (name == u"calendar")
        return u"<rect x=\"3.5\" y=\"5\" width=\"17\" height=\"15.5\" rx=\"3\"/><path d=\"M3.5 9.5h17M8 3v3.5M16 3v3.5\"/>"
               u"<circle cx=\"12\" cy=\"14.5\" r=\"2.2\" "_s
            + fill + u"/>"_s;
    if (name == u"back")
        return u"<path d=\"M15 5l-7 7 7 7\" stroke-width=\"2.2\"/>"_s;
    if (name == u"close")
        return u"<path d=\"M6 6l12 12M18 6L6 18\" stroke-width=\"2.2\"/>"_s;
    if (name == u"plus")
        return u"<path d=\"M12 5v14M5 12h14\" stroke-width=\"2\"/>"_s;
    if (name == u"search")
        return u"<circle cx=\"10.5\" cy=\"10.5\" r=\"6.5\"/><path d=\"M20 20l-4.5-4.5\"/>"_s;
    if (name == u"dots")
        return u"<circle cx=\"5\" cy=\"12\" r=\"1.7\" "_s + fill + u"/><circle cx=\"12\" cy=\"12\" r=\"1.7\" "_s + fill
            + u"/><circle cx=\"19\" cy=\"12\" r=\"1.7\" "_s + fill + u"/>"_s;
    if (name == u"upload")
        return u"<path d=\"M12 15V4M8 8l4-4 4 4M5 19h14\" stroke-width=\"2\"/>"_s;
    if (name == u"pick")
        return u"<path d=\"M12 3v12M7 10l5 5 5-5M5 19h14\" stroke-width=\"2\"/>"_s;
    if (name == u"refresh")
        return u"<path d=\"M19.5 12a7.5 7.5 0 1 1-2.2-5.3\"/><path d=\"M19.5 3.5v4.5H15\"/>"_s;
    if (name == u"play")
        return u"<path d=\"M8 5.3v13.4L19 12z\" "_s + fill + u"/>"_s;
    if (name == u"pause")
        return u"<rect x=\"6.5\" y=\"5\" width=\"4\" height=\"14\" rx=\"1.4\" "_s + fill
            + u"/><rect x=\"13.5\" y=\"5\" width=\"4\" height=\"14\" rx=\"1.4\" "_s + fill + u"/>"_s;
    // An unknown name yields an empty body, so the icon is blank but still occupies its space.
    return {};
}

} // namespace

// The root sets a 24 by 24 coordinate space, in which all the drawings are laid out, plus the
// default stroke. A drawing that needs a heavier line overrides stroke-width on its own path.
QByteArray scIconSvg(const QString& name, const QColor& color)
{
    const QString c = iconHex(color);
    return (u"<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\" fill=\"none\" stroke=\""_s + c
        + u"\" stroke-width=\"1.8\" stroke-linecap=\"round\" stroke-linejoin=\"round\">"_s + iconBody(name, c)
        + u"</svg>"_s)
        .toUtf8();
}

// The SVG is built from m_name after the argument has been moved into it. Members initialise in
// declaration order, so m_name must stay declared before m_svg.
ScIcon::ScIcon(QString name, QColor color, qreal size, QWidget* parent)
    : QWidget(parent)
    , m_name(std::move(name))
    , m_svg(scIconSvg(m_name, color))
    , m_size(size)
{
    setFixedSize(sizeHint());
    // Leaves mouse events to whatever lies beneath, so an icon inside a button does not swallow
    // the press.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

QSize ScIcon::sizeHint() const { return QSizeF(m_size, m_size).toSize(); }

void ScIcon::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintScribeSvg(p, QRectF(rect()), m_svg);
}

ScIcon* scIcon(const QString& name, const QColor& color, qreal size) { return new ScIcon(name, color, size); }

QWidget* scTap(QWidget* child, std::function<void()> onTap, const QString& label)
{
    return new DetailTouch(child, std::move(onTap), label);
}

// The message and title are taken by value so that they live in the coroutine frame, whatever
// becomes of the caller's strings. The context widget is used only up to showing the layer, not
// after the wait.
Task<bool> scConfirmDelete(QWidget* context, QString message, bool desktop, QString title)
{
    const PaintContext ctx = PaintContext::forWidget(context);
    auto* content = new QWidget;
    // Wide enough on the desktop that the message wraps instead of being cut.
    if (desktop)
        content->setMinimumWidth(380);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(10);
    const auto block = [](QWidget* parent) {
        auto* box = new QWidget(parent);
        box->setObjectName(u"scribeConfirmBlock"_s);
        box->setAttribute(Qt::WA_StyledBackground);
        box->setStyleSheet(u"#scribeConfirmBlock{background:white;border-radius:14px}"_s);
        return box;
    };
    auto* first = block(content);
    auto* firstColumn = new QVBoxLayout(first);
    firstColumn->setContentsMargins(0, 18, 0, 0);
    firstColumn->setSpacing(6);
    auto* heading = new QLabel(title);
    heading->setFont(ctx.font(16, 700));
    heading->setAlignment(Qt::AlignCenter);
    heading->setWordWrap(true);
    heading->setContentsMargins(16, 0, 16, 0);
    heading->setStyleSheet(u"color:#1D2125"_s);
    auto* text = new QLabel(message);
    text->setFont(ctx.font(13));
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    text->setContentsMargins(16, 0, 16, 12);
    text->setStyleSheet(u"color:#9AA0A6"_s);
    auto* divider = new QWidget;
    divider->setFixedHeight(1);
    divider->setStyleSheet(u"background:#ECEDEF"_s);
    // Capturing ctx by reference is sound because this lambda runs only while the content is being
    // built. The tap handler outlives that, so it copies just the pointer and the answer.
    const auto choice = [&ctx](const QString& label, const QString& color, bool answer) {
        auto* caption = new QLabel(label);
        caption->setFont(ctx.font(16, answer ? 600 : 500));
        caption->setAlignment(Qt::AlignCenter);
        caption->setStyleSheet(u"color:"_s + color);
        caption->setMinimumHeight(50);
        auto* tap = new DetailTouch(caption, {}, label);
        tap->setObjectName(answer ? u"scribe-confirm-delete"_s : u"scribe-confirm-cancel"_s);
        // Installed after construction because the handler needs the pointer to its own button.
        // The route is looked up at tap time, since the content is not yet in a layer while it is
        // being built.
        tap->setOnTap([tap, answer] {
            if (ModalRoute* route = ModalRoute::of(tap))
                route->close(QVariant(answer));
        });
        return tap;
    };
    firstColumn->addWidget(heading);
    firstColumn->addWidget(text);
    firstColumn->addWidget(divider);
    firstColumn->addWidget(choice(u"删除"_s, u"#E0432F"_s, true));
    auto* second = block(content);
    auto* secondColumn = new QVBoxLayout(second);
    secondColumn->setContentsMargins(0, 0, 0, 0);
    secondColumn->addWidget(choice(u"取消"_s, u"#1D2125"_s, false));
    column->addWidget(first);
    column->addWidget(second);
    ScribeChoiceLayerOptions options;
    // A transparent layer lets the two white blocks stand apart, with the column's 10-pixel gap
    // between them.
    options.background = Qt::transparent;
    options.maxWidth = 420;
    options.maxHeight = 320;
    // The value is in ARGB order: an alpha of 0x6B is 107 of 255, so the barrier covers about 42
    // percent.
    options.barrier = QColor::fromRgba(0x6B141619);
    auto showing = showScribeChoiceLayer(context, desktop, content, options);
    const std::optional<QVariant> answer = co_await std::move(showing);
    // Only the delete choice gives true. Cancelling answers false, and a layer that closes without
    // an answer leaves the optional empty, which also counts as a refusal.
    co_return answer && answer->toBool();
}

} // namespace pelican
