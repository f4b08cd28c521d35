/*
 * Builds the centred column shown for a failed load, from texts looked up by the error kind. The
 * constructor creates the children from top to bottom, setCountdown() changes the countdown line
 * afterwards, and paintEvent() draws the circle and glyph at the place an empty child widget
 * reserves. The view runs no timer of its own: its owner supplies the seconds and the retry
 * callback.
 */
#include "ui/workbench/sdui_error_view.h"

#include "state/workbench/sdui_error_texts.h"
#include "ui/workbench/sdui_feedback.h"
#include "ui/workbench/sdui_glyph.h"
#include "ui/workbench/sdui_sheet_button.h"
#include "ui/workbench/workbench_tokens.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace pelican {

using namespace Qt::StringLiterals;

// The palette is kept by address for later painting, so it must outlive the view.
SduiErrorView::SduiErrorView(const SduiPalette& palette, SduiErrorKind kind, QString message, int countdown,
    std::function<void()> onRetry, QWidget* parent)
    : QWidget(parent)
    , m_palette(&palette)
{
    setObjectName(u"sdui-error-view"_s);
    const auto& t = workbenchTokens();
    const SduiErrorTexts texts = sduiErrorTexts(kind);
    m_glyph = texts.glyph.glyph;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 40, 24, 40);
    column->setSpacing(12);
    column->addStretch(1);
    // Holds the circle's place in the column and draws nothing; the view paints the circle at this
    // widget's geometry.
    m_circle = new QWidget(this);
    m_circle->setFixedSize(int(t.errorCircle), int(t.errorCircle));
    column->addWidget(m_circle, 0, Qt::AlignHCenter);
    const auto centred = [&](QLabel* label) {
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        // A wrapped label needs its width set to get its height right when centred.
        label->setFixedWidth(int(t.errorMaxWidth));
        column->addWidget(label, 0, Qt::AlignHCenter);
        return label;
    };
    centred(sduiLabel(texts.title, palette.ink, t.errorTitleSize, 600, this))->setObjectName(u"sdui-error-title"_s);
    centred(sduiLabel(texts.description, palette.subtle, t.errorBodySize, 400, this));
    if (texts.showsMessage && !message.isEmpty()) {
        auto* box = centred(sduiLabel(message, palette.body, t.errorHintSize, 400, this));
        box->setObjectName(u"sdui-error-message"_s);
        // A label leaves its ground unpainted by default; without this the Window colour set below
        // would not show.
        box->setAutoFillBackground(true);
        QPalette ground = box->palette();
        ground.setColor(QPalette::Window, palette.paperDim);
        box->setPalette(ground);
        box->setContentsMargins(12, 8, 12, 8);
    }
    SduiSheetButton::Look look;
    look.ground = palette.primary;
    look.groundEnd = palette.primaryDeep;
    look.text = Qt::white;
    look.height = 44;
    look.radius = 12;
    m_retry = new SduiSheetButton(u"立即重试"_s, look, this);
    m_retry->setObjectName(u"sdui-error-retry"_s);
    m_retry->setMinimumWidth(160);
    // An empty callback is allowed; the button then does nothing.
    connect(m_retry, &QAbstractButton::clicked, this, [onRetry = std::move(onRetry)] {
        if (onRetry)
            onRetry();
    });
    column->addSpacing(4);
    column->addWidget(m_retry, 0, Qt::AlignHCenter);
    // Created empty; the setCountdown() call at the end of the constructor decides whether it
    // shows, so the label must exist by then.
    m_countdown = centred(sduiLabel(QString(), palette.muted, t.errorHintSize, 400, this));
    m_countdown->setObjectName(u"sdui-error-countdown"_s);
    if (texts.hint)
        centred(sduiLabel(*texts.hint, palette.hint, t.errorHintSize, 400, this))->setObjectName(u"sdui-error-hint"_s);
    column->addStretch(1);
    setCountdown(countdown);
}

// With 5 the line reads "5 秒后自动重试". Zero or less clears and hides it, and the layout then gives
// its space back, so the column centres itself anew.
void SduiErrorView::setCountdown(int seconds)
{
    m_countdown->setVisible(seconds > 0);
    m_countdown->setText(seconds > 0 ? QString::number(seconds) + u" 秒后自动重试"_s : QString());
}

void SduiErrorView::paintEvent(QPaintEvent*)
{
    const auto& t = workbenchTokens();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The placeholder is a direct child, so its geometry is already in this view's coordinates.
    const QRectF circle = QRectF(m_circle->geometry());
    p.setPen(Qt::NoPen);
    p.setBrush(m_palette->primarySoft);
    p.drawEllipse(circle);
    const QRectF glyph(circle.center() - QPointF(t.errorGlyph / 2, t.errorGlyph / 2), QSizeF(t.errorGlyph, t.errorGlyph));
    paintSduiGlyph(p, glyph, m_palette->primaryDeep, m_glyph);
}

} // namespace pelican
