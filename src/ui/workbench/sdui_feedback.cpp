/*
 * Puts up the workbench's toasts, confirmations and choice layers, and holds the label, ground and
 * scroll helpers they share. A toast is a widget in the window's overlay layer: a new one first
 * removes the one found by object name, and it leaves by its timer or, on the desktop, by its
 * close button. Confirmations and choice layers open a modal route around a content widget; the
 * content closes the route with a value, which the waiting coroutine passes to its caller. Desktop
 * and phone differ in content, shape and painting.
 */
#include "ui/workbench/sdui_feedback.h"

#include "core/clock.h"
#include "core/json_object.h"
#include "model/workbench/sdui_style.h"
#include "ui/kit/overlays/modal_route.h"
#include "ui/kit/overlays/overlay_layer.h"
#include "ui/kit/paint/paint_context.h"
#include "ui/kit/style/target_platform.h"
#include "ui/workbench/sdui_glyph.h"
#include "ui/workbench/sdui_sheet_button.h"
#include "ui/workbench/workbench_tokens.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace pelican {

using namespace Qt::StringLiterals;

namespace {

// The mark by which sduiToastIn() tells the toast from the layer's other entries; the view takes
// it in its constructor, before it is inserted.
const QString kToastName = u"sdui-toast"_s;

// One toast; it removes itself after its time.
class SduiToastView final : public QWidget {
public:
    SduiToastView(QString message, SduiToneColors tone, bool desktop, bool success, const SduiPalette& palette)
        : m_message(std::move(message))
        , m_tone(tone)
        , m_desktop(desktop)
        , m_success(success)
        , m_palette(&palette)
    {
        setObjectName(kToastName);
        setAccessibleName(m_message);
        if (m_desktop) {
            m_close = new SduiGlyphButton(u"close"_s, palette.muted, 28, u"关闭"_s, this);
            m_close->setObjectName(u"sdui-toast-close"_s);
            connect(m_close, &QAbstractButton::clicked, this, [this] { leave(); });
        }
        // The callback holds the view weakly, so a call that comes after the toast was deleted
        // does nothing. The time runs from construction, not from the first paint.
        const QPointer<SduiToastView> self(this);
        m_timer.start(workbenchTokens().toastMs, [self] {
            if (self)
                self->leave();
        });
    }

    const QString& message() const { return m_message; }

    // Reached from the timer and from the close button. Without a layer the deletion is deferred,
    // because the button's click may still be running inside this widget.
    void leave()
    {
        if (auto* layer = OverlayLayer::of(parentWidget()))
            layer->remove(this);
        else
            deleteLater();
    }

    QSize sizeHint() const override { return QSize(360, int(workbenchTokens().toastHeight)); }

    /// Where the toast stands over `host`: a server's long refusal wraps onto up to three
    /// lines rather than being cut off.
    QRect place(const QRect& host) const
    {
        const auto& t = workbenchTokens();
        // On the desktop the toast stops growing at the token's maximum; on phones it fills the
        // host between the margins. Were the margin 16, a phone host 400 wide would give a toast
        // 368 wide. A host narrower than both margins yields a negative width, which is raised to
        // 0 below.
        const int width = m_desktop ? int(std::min(t.toastMaxWidth, host.width() - 2 * t.toastMargin))
                                    : int(host.width() - 2 * t.toastMargin);
        // The token height is a minimum: a text 60 px high needs 60 + 2 × 12 = 84. The bottom edge
        // stays at the margin, so a taller toast grows upwards.
        const int height = std::max(int(t.toastHeight), textHeight(std::max(width, 0)) + 2 * kTextPadding);
        return QRect(host.x() + (host.width() - width) / 2, host.bottom() - int(t.toastMargin) - height,
            std::max(width, 0), height);
    }

protected:
    void resizeEvent(QResizeEvent*) override
    {
        // The 28 px button ends 8 px before the right edge, within the 40 px that the desktop text
        // leaves free.
        if (m_close)
            m_close->setGeometry(width() - 36, (height() - 28) / 2, 28, 28);
    }

    void paintEvent(QPaintEvent*) override
    {
        const auto& t = workbenchTokens();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const PaintContext ctx = PaintContext::forWidget(this);
        // Half a pixel inwards on each side, so the 1 px border falls on whole pixels and is not
        // cut off at the widget's edge.
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QRectF textRect = r.adjusted(16, 0, -16, 0);
        if (m_desktop) {
            p.setPen(QPen(m_palette->line, 1));
            p.setBrush(m_palette->paper);
            p.drawRoundedRect(r, t.toastRadius, t.toastRadius);
            const QRectF icon(r.left() + 14, r.center().y() - 9, 18, 18);
            paintSduiGlyph(p, icon, m_success ? m_palette->success : m_tone.foreground,
                m_success ? u"check_circle"_s : u"info"_s);
            // The 40 px on each side clear the icon, which ends at 14 + 18 = 32, and the close
            // button. textHeight() subtracts the same 80 in all, or 32 for the phone's 16 + 16;
            // change both together, or the measured lines no longer match the drawn ones.
            textRect = r.adjusted(40, 0, -40, 0);
            p.setPen(m_palette->ink);
        } else {
            p.setPen(Qt::NoPen);
            p.setBrush(m_success ? t.mobileToastGround : m_tone.foreground);
            p.drawRoundedRect(r, 8, 8);
            p.setPen(Qt::white);
        }
        p.setFont(ctx.font(t.toastTextSize));
        p.drawText(textRect.adjusted(0, kTextPadding, 0, -kTextPadding), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextWordWrap,
            m_message);
    }

private:
    static constexpr int kTextPadding = 12;
    static constexpr int kMaxLines = 3;

    /// The message's height wrapped in a toast `width` wide, at most `kMaxLines` lines.
    int textHeight(int width) const
    {
        // Must be the font that paintEvent() draws with, or the text would wrap differently from
        // what was measured.
        const QFontMetrics metrics(PaintContext::forWidget(this).font(workbenchTokens().toastTextSize));
        const int inner = std::max(1, width - (m_desktop ? 80 : 32));
        // The rectangle is over a million pixels high, so the width alone decides the wrapping.
        const int wrapped = metrics.boundingRect(QRect(0, 0, inner, 1 << 20), Qt::TextWordWrap, m_message).height();
        // With a line spacing of 20, five wrapped lines measure about 100 and are held to 60; a
        // single line keeps its own height.
        return std::min(wrapped, kMaxLines * metrics.lineSpacing());
    }

    QString m_message;
    SduiToneColors m_tone;
    bool m_desktop;
    bool m_success;
    const SduiPalette* m_palette;
    SduiGlyphButton* m_close = nullptr;
    Timer m_timer;
};

// Accepts a null layer, so callers can pass the result of OverlayLayer::of() straight in.
QWidget* sduiToastIn(OverlayLayer* layer)
{
    if (!layer)
        return nullptr;
    for (QWidget* entry : layer->entries()) {
        if (entry->objectName() == kToastName)
            return entry;
    }
    return nullptr;
}

// Takes a standing toast down at once instead of waiting for its timer; without a context or a
// toast it does nothing.
void sduiRemoveToast(QWidget* context)
{
    if (!context || !context->window())
        return;
    auto* layer = OverlayLayer::of(context);
    if (QWidget* shown = sduiToastIn(layer))
        layer->remove(shown);
}

SduiSheetButton::Look sduiFilledLook(const QColor& ground, qreal height)
{
    SduiSheetButton::Look look;
    look.ground = ground;
    look.text = Qt::white;
    look.height = height;
    look.radius = 10;
    look.textSize = 14;
    return look;
}

SduiSheetButton::Look sduiOutlinedLook(const SduiPalette& palette, qreal height)
{
    SduiSheetButton::Look look;
    look.ground = palette.paper;
    look.text = palette.ink;
    look.border = palette.line.darker(150);
    look.height = height;
    look.radius = 10;
    look.textSize = 14;
    look.weight = 500;
    return look;
}

// The rounded ground of a choice layer and of the phone confirmation.
class SduiChoiceFrame final : public QWidget {
public:
    // The frame becomes the content's parent and so its owner. Without margins the content covers
    // the whole frame, and focus given to the frame passes on to it.
    SduiChoiceFrame(QWidget* content, bool desktop, QColor background, SduiChoiceLayerOptions options)
        : m_content(content)
        , m_desktop(desktop)
        , m_background(std::move(background))
        , m_options(options)
    {
        setObjectName(u"sdui-choice-layer"_s);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        content->setParent(this);
        layout->addWidget(content);
        setFocusProxy(content);
    }

    QSize sizeHint() const override
    {
        const QSize hint = m_content->sizeHint();
        if (!m_desktop)
            return hint;
        // On the desktop the width is fixed and the height follows from it, because wrapped text
        // needs a known width. With a width of 520 and a maximum of 560, content that needs 300
        // gives 520 × 300, and content that needs 700 is held to 560.
        const int width = int(m_options.desktopWidth);
        const int height = m_content->hasHeightForWidth() ? m_content->heightForWidth(width) : hint.height();
        return QSize(width, std::min(height, int(m_options.desktopMaxHeight)));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(m_background);
        const QRectF r = QRectF(rect());
        if (m_desktop) {
            const qreal radius = workbenchTokens().dialogRadius;
            p.drawRoundedRect(r, radius, radius);
            return;
        }
        // Rounds the top corners alone: the shape reaches one radius below the widget, where its
        // lower corners are clipped. At height 400 and radius 16 it ends at 416, so the lower
        // curves begin just past the visible edge.
        const qreal radius = m_options.sheetRadius;
        QPainterPath path;
        path.addRoundedRect(r.adjusted(0, 0, 0, radius), radius, radius);
        p.drawPath(path);
    }

private:
    QWidget* m_content;
    bool m_desktop;
    QColor m_background;
    SduiChoiceLayerOptions m_options;
};

// The phone confirmation card.
class SduiPhoneConfirmation final : public QWidget {
public:
    SduiPhoneConfirmation(const SduiConfirmRequest& request, const SduiPalette& palette)
        : m_palette(&palette)
        , m_accent(request.danger ? palette.danger : palette.primaryDeep)
        , m_glyph(request.danger ? u"delete"_s : u"error"_s)
    {
        setObjectName(u"sdui-confirm-dialog"_s);
        const auto& t = workbenchTokens();
        auto* column = new QVBoxLayout(this);
        // The extra 40 px at the top make room for the 32 px glyph that paintEvent() draws at y =
        // pad, and leave 8 px before the title.
        column->setContentsMargins(int(t.pad), int(t.pad) + 40, int(t.pad), 8);
        column->setSpacing(10);
        auto* title = sduiLabel(request.title, palette.ink, 17, 600, this);
        title->setAlignment(Qt::AlignCenter);
        title->setWordWrap(true);
        column->addWidget(title);
        if (!request.note.isEmpty()) {
            auto* note = sduiLabel(request.note, palette.subtle, 14, 400, this);
            note->setAlignment(Qt::AlignCenter);
            note->setWordWrap(true);
            column->addWidget(note);
        }
        // Filled with the card's own paper colour, the button reads as plain text on the card, so
        // its label carries the accent in place of white.
        auto ok = sduiFilledLook(palette.paper, 48);
        ok.text = m_accent;
        ok.weight = 700;
        auto* confirm = new SduiSheetButton(request.confirmLabel, ok, this);
        confirm->setObjectName(u"sdui-confirm-ok"_s);
        auto cancelLook = ok;
        cancelLook.text = palette.subtle;
        cancelLook.weight = 400;
        auto* cancel = new SduiSheetButton(request.cancelLabel, cancelLook, this);
        cancel->setObjectName(u"sdui-confirm-cancel"_s);
        column->addWidget(confirm);
        column->addWidget(cancel);
        connect(confirm, &QAbstractButton::clicked, this, [this] { closeWith(true); });
        connect(cancel, &QAbstractButton::clicked, this, [this] { closeWith(false); });
    }

    QSize sizeHint() const override { return QSize(300, QWidget::sizeHint().height()); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // The helper's painter has ended when it returns; a widget takes one active painter at a
        // time, so the second is opened after it.
        sduiPaintRoundedGround(this, m_palette->paper, 18);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        paintSduiGlyph(p, QRectF(width() / 2.0 - 16, workbenchTokens().pad, 32, 32), m_accent, m_glyph);
    }

private:
    // Ends the route with the answer, which resumes the wait in sduiConfirm(). Outside a route
    // there is nothing to close.
    void closeWith(bool value)
    {
        if (auto* route = ModalRoute::of(this))
            route->close(QVariant(value));
    }

    const SduiPalette* m_palette;
    QColor m_accent;
    QString m_glyph;
};

} // namespace

// Follows the theme's brightness alone, whatever object is passed. Widgets here keep the address
// of the result for later painting, so it must refer to a palette that lasts and not to a
// temporary.
const SduiPalette& sduiPaletteOf(const QObject*)
{
    return SduiPalette::forScheme(theme().brightness == Brightness::Dark);
}

// Decides by platform and not by window size: a narrow window on Windows still gets the desktop
// form, and a platform outside these three gets the phone form.
bool sduiUsesDesktopFeedback(const QObject* context)
{
    const TargetPlatform platform = targetPlatformOf(context);
    return platform == TargetPlatform::Windows || platform == TargetPlatform::MacOS
        || platform == TargetPlatform::Linux;
}

void sduiSetScrollContent(QScrollArea* scroll, QWidget* content)
{
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(content);
    // setWidget turns the content's ground on.
    content->setAutoFillBackground(false);
    // The viewport and the scroll area could paint grounds of their own as well; with these off
    // too, the surface behind shows through.
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setAutoFillBackground(false);
}

void sduiPaintRoundedGround(QWidget* widget, const QColor& color, qreal radius)
{
    QPainter p(widget);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawRoundedRect(QRectF(widget->rect()), radius, radius);
}

// The colour goes in through WindowText, the palette role a plain label draws its text with, so no
// style sheet is needed.
QLabel* sduiLabel(const QString& text, const QColor& color, qreal px, int weight, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setFont(theme().font(px, weight));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

// Shows the message as the layer's one toast. Without a context or an overlay layer the message is
// dropped silently, so callers need not check first.
void sduiToast(QWidget* context, const QString& message, const QString& tone)
{
    if (!context || !context->window())
        return;
    auto* layer = OverlayLayer::of(context);
    if (!layer)
        return;
    // The old toast goes before the new one is inserted; both carry the same name, and a later
    // lookup returns the first match.
    if (QWidget* shown = sduiToastIn(layer))
        layer->remove(shown);
    const SduiPalette& palette = sduiPaletteOf(context);
    const bool success = tone == u"success"_s;
    // The view paints success from its own flag, so that tone is looked up as "primary" merely to
    // fill the parameter; other tones are passed on by name.
    const SduiToneColors colors = sduiTone(Json(success ? std::string("primary") : tone.toStdString()), palette);
    const bool desktop = sduiUsesDesktopFeedback(context);
    auto* view = new SduiToastView(message, colors, desktop, success, palette);
    // Lets the layer ask the toast for its rectangle within the host. The downcast holds because
    // the widget inserted with this function is the view created above.
    layer->insert(view, [](const QRect& host, const QWidget& toast) {
        return static_cast<const SduiToastView&>(toast).place(host);
    });
    view->show();
}

QWidget* sduiCurrentToast(QWidget* context)
{
    if (!context || !context->window())
        return nullptr;
    return sduiToastIn(OverlayLayer::of(context));
}

SduiDesktopConfirmation::SduiDesktopConfirmation(
    SduiConfirmRequest request, const SduiPalette& palette, QWidget* parent)
    : QWidget(parent)
    , m_palette(&palette)
{
    setObjectName(u"sdui-confirm-dialog"_s);
    const auto& t = workbenchTokens();
    const QColor accent = request.danger ? palette.danger : palette.primaryDeep;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(int(t.pad), int(t.pad), int(t.pad), int(t.pad));
    column->setSpacing(12);
    auto* head = new QHBoxLayout;
    head->setSpacing(10);
    // Holds the glyph's place beside the title; paintEvent() draws the glyph at this widget's
    // geometry.
    auto* icon = new QWidget(this);
    icon->setFixedSize(22, 22);
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_icon = icon;
    head->addWidget(icon, 0, Qt::AlignTop);
    auto* title = sduiLabel(request.title, palette.ink, 16, 600, this);
    title->setWordWrap(true);
    head->addWidget(title, 1);
    column->addLayout(head);
    if (!request.note.isEmpty()) {
        auto* note = sduiLabel(request.note, palette.body, 14, 400, this);
        note->setWordWrap(true);
        note->setObjectName(u"sdui-confirm-note"_s);
        column->addWidget(note);
    }
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_cancel = new SduiSheetButton(request.cancelLabel, sduiOutlinedLook(palette, 40), this);
    m_cancel->setObjectName(u"sdui-confirm-cancel"_s);
    m_confirm = new SduiSheetButton(request.confirmLabel, sduiFilledLook(accent, 40), this);
    m_confirm->setObjectName(u"sdui-confirm-ok"_s);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_confirm);
    column->addLayout(buttons);
    setTabOrder(m_cancel, m_confirm);
    // Whoever focuses the dialog lands on cancel, the safe answer.
    setFocusProxy(m_cancel);
    // Shared by both buttons and copied into each connection. The route may be missing, in which
    // case a click closes nothing.
    const auto answer = [this](bool value) {
        if (auto* route = ModalRoute::of(this))
            route->close(QVariant(value));
    };
    connect(m_cancel, &QAbstractButton::clicked, this, [answer] { answer(false); });
    connect(m_confirm, &QAbstractButton::clicked, this, [answer] { answer(true); });
    m_accent = accent;
    m_glyph = request.danger ? u"delete"_s : u"info"_s;
}

// The width is fixed, while a long title or note wraps and adds height, so the layout is asked for
// the height at exactly this width.
QSize SduiDesktopConfirmation::sizeHint() const
{
    const int width = int(workbenchTokens().confirmMaxWidth);
    return QSize(width, layout()->hasHeightForWidth() ? layout()->heightForWidth(width) : QWidget::sizeHint().height());
}

void SduiDesktopConfirmation::paintEvent(QPaintEvent*)
{
    sduiPaintRoundedGround(this, m_palette->paper, workbenchTokens().dialogRadius);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintSduiGlyph(p, QRectF(m_icon->geometry()), m_accent, m_glyph);
}

// Puts the focus on cancel at each showing, so the keyboard starts at the answer that declines.
void SduiDesktopConfirmation::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_cancel->setFocus(Qt::OtherFocusReason);
}

// Three outcomes: true for confirm, false for cancel, and none when there is no context or the
// route ends without a value. Callers that test the optional alone would take a cancel for an
// answer of yes.
Task<std::optional<bool>> sduiConfirm(QWidget* context, SduiConfirmRequest request)
{
    if (!context || !context->window())
        co_return std::nullopt;
    const auto& t = workbenchTokens();
    const SduiPalette& palette = sduiPaletteOf(context);
    QWidget* content = nullptr;
    QColor barrier;
    if (sduiUsesDesktopFeedback(context)) {
        // A toast still standing is taken down before the desktop dialog opens; the phone branch
        // leaves it alone.
        sduiRemoveToast(context);
        content = new SduiDesktopConfirmation(request, palette);
        barrier = t.desktopConfirmBarrier;
    } else {
        content = new SduiPhoneConfirmation(request, palette);
        barrier = t.mobileConfirmBarrier;
    }
    auto* route = ModalRoute::open(context, content, ModalOptions {});
    route->setBarrierColor(barrier);
    content->setFocus(Qt::OtherFocusReason);
    // Waits until the content closes the route. The route and the content may be gone afterwards,
    // so nothing below touches them.
    const auto answer = co_await route->result();
    if (!answer)
        co_return std::nullopt;
    co_return answer->toBool();
}

// Returns whatever value the content closes the route with, unread, so each content and its caller
// must agree on the format. The directory picker uses a list of three strings.
Task<std::optional<QVariant>> showSduiChoiceLayer(
    QWidget* context, QWidget* content, bool desktop, SduiChoiceLayerOptions options)
{
    // The content belongs to this function from the call on: it is deleted here when there is
    // nowhere to show it, and is otherwise handed to the frame.
    if (!context || !context->window()) {
        delete content;
        co_return std::nullopt;
    }
    const SduiPalette& palette = sduiPaletteOf(context);
    auto* frame = new SduiChoiceFrame(content, desktop, options.background.value_or(palette.bg), options);
    ModalOptions modal;
    modal.presentation = desktop ? ModalPresentation::Dialog : ModalPresentation::BottomSheet;
    modal.heightFactor = 1.0;
    auto* route = ModalRoute::open(context, frame, modal);
    route->setBarrierColor(options.barrier);
    // Asked for after opening, when the content sits in a window. The focus moves on to the
    // content's focus proxy if it has one, such as the directory's query field on the desktop.
    content->setFocus(Qt::OtherFocusReason);
    co_return co_await route->result();
}

// Returns null on the desktop, where there is no sheet to drag, so callers check the result before
// adding it to a layout.
QWidget* sduiChoiceGrabber(const QColor& color, bool desktop, QWidget* parent)
{
    if (desktop)
        return nullptr;
    class Grabber final : public QWidget {
    public:
        Grabber(QColor color, QWidget* parent)
            : QWidget(parent)
            , m_color(std::move(color))
        {
            const auto& t = workbenchTokens();
            // The bar is painted at the very top, so the gap below it is part of this widget's
            // height and adds to the layout's own spacing.
            setFixedHeight(int(t.grabber.height() + t.grabberGap));
            setObjectName(u"sdui-choice-grabber"_s);
        }

    protected:
        void paintEvent(QPaintEvent*) override
        {
            const auto& t = workbenchTokens();
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(m_color);
            p.drawRoundedRect(QRectF((width() - t.grabber.width()) / 2, 0, t.grabber.width(), t.grabber.height()), 2, 2);
        }

    private:
        QColor m_color;
    };
    return new Grabber(color, parent);
}

} // namespace pelican
