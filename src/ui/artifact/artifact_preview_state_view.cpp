/*
 * Draws what a preview shows in place of its content: a column of a progress ring or a glyph, the
 * text of the phase and, if a callback is given, a retry button. The phase is fixed at
 * construction, so a change of state needs a new view. Busy phases get the ring, which turns when
 * no progress is known and runs its timer between the show and hide events. Sizes and colours come
 * from one shared set of tokens.
 */
#include "ui/artifact/artifact_preview_state_view.h"

#include "ui/artifact/artifact_file_card.h"
#include "ui/artifact/artifact_preview_glyphs.h"
#include "ui/kit/navigation/reduced_motion.h"
#include "ui/kit/style/theme.h"

#include <QAccessible>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace pelican {

// Built on first use and constant from then on, so callers may keep the reference for the life of
// the program.
const ArtifactPreviewTokens& ArtifactPreviewTokens::standard()
{
    static const ArtifactPreviewTokens tokens;
    return tokens;
}

// A missing total or one below 1 gives no value, which the ring shows by turning, and also avoids
// a division by zero. 25 of 100 gives 0.25, and 150 of 100 is held at 1.
std::optional<double> artifactPreviewProgress(qint64 received, std::optional<qint64> total)
{
    if (!total || *total < 1)
        return std::nullopt;
    return std::clamp(double(received) / double(*total), 0.0, 1.0);
}

ArtifactProgressRing::ArtifactProgressRing(std::optional<double> progress, qreal side, QWidget* parent)
    : QWidget(parent)
    , m_progress(progress)
    , m_side(side)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(sizeHint());
}

QSize ArtifactProgressRing::sizeHint() const
{
    // Rounds up so a fractional side is not cut: 17.5 takes 18 pixels, and paintEvent centres the
    // ring in them.
    const int side = int(std::ceil(m_side));
    return { side, side };
}

// The timer is needed just for a ring without progress, and reduced motion keeps even that one
// still.
void ArtifactProgressRing::showEvent(QShowEvent*)
{
    if (m_progress || prefersReducedMotion(this))
        return;
    m_turn.startRepeating(60, [this] {
        // Fifteen ticks of 24 degrees make a full turn; the remainder keeps the angle within 0 to
        // 359.
        m_angle = (m_angle + 24) % 360;
        update();
    });
}

void ArtifactProgressRing::hideEvent(QHideEvent*) { m_turn.cancel(); }

void ArtifactProgressRing::paintEvent(QPaintEvent*)
{
    const auto& t = ArtifactPreviewTokens::standard();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal stroke = m_side >= 24 ? t.ringStroke : 2;
    // The pen is centred on the path, so half of it falls outside the box. Taking off one stroke
    // keeps it inside: a side of 20 with stroke 2 gives a box of 18, starting at 1.
    const qreal side = std::min<qreal>(std::min(width(), height()), m_side) - stroke;
    const QRectF box((width() - side) / 2, (height() - side) / 2, side, side);
    QColor track = t.accent;
    track.setAlphaF(0.16);
    p.setPen(QPen(track, stroke));
    p.drawEllipse(box);
    p.setPen(QPen(t.accent, stroke, Qt::SolidLine, Qt::RoundCap));
    if (m_progress) {
        // Qt counts arcs in sixteenths of a degree, anticlockwise from three o'clock. The start of
        // 90 × 16 is therefore the top and the negative span runs clockwise: a progress of 0.25
        // spans -1440, a quarter circle.
        p.drawArc(box, 90 * 16, -int(std::round(360 * 16 * *m_progress)));
        return;
    }
    // Turning: a quarter arc; standing still at the start when motion is reduced.
    p.drawArc(box, (90 - m_angle) * 16, -90 * 16);
}

namespace {

ArtifactGlyph phaseGlyph(ArtifactPreviewPhase phase)
{
    switch (phase) {
    case ArtifactPreviewPhase::Unsupported:
        return ArtifactGlyph::EyeOff;
    case ArtifactPreviewPhase::Blocked:
        return ArtifactGlyph::ShieldCross;
    case ArtifactPreviewPhase::Denied:
        return ArtifactGlyph::Lock;
    case ArtifactPreviewPhase::Expired:
        return ArtifactGlyph::TimerOff;
    case ArtifactPreviewPhase::Offline:
        return ArtifactGlyph::CloudOff;
    case ArtifactPreviewPhase::Failed:
        return ArtifactGlyph::Error;
    // The constructor does not ask for a glyph in the busy phases, as they get the ring.
    default:
        return ArtifactGlyph::Document;
    }
}

} // namespace

ArtifactPreviewStateView::ArtifactPreviewStateView(ArtifactPreviewPhase phase, qint64 receivedBytes,
    std::optional<qint64> totalBytes, std::function<void()> onRetry, QWidget* parent)
    : QWidget(parent)
    , m_phase(phase)
{
    const auto& t = ArtifactPreviewTokens::standard();
    setObjectName(u"artifact-preview-state"_s);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(int(t.inset), int(t.inset), int(t.inset), int(t.inset));
    column->setSpacing(0);
    column->addStretch(1);
    // Reads m_phase, which the initialiser list has already set.
    if (isBusy()) {
        m_ring = new ArtifactProgressRing(artifactPreviewProgress(receivedBytes, totalBytes), t.ring, this);
        column->addWidget(m_ring, 0, Qt::AlignHCenter);
    } else {
        m_icon = new ArtifactGlyphView(phaseGlyph(phase), t.stateIcon, t.icon, this);
        column->addWidget(m_icon, 0, Qt::AlignHCenter);
    }
    column->addSpacing(int(t.stateGap));
    m_text = new QLabel(this);
    m_text->setAlignment(Qt::AlignCenter);
    m_text->setWordWrap(true);
    m_text->setTextFormat(Qt::RichText);
    // The label is rich text, so the phase text is escaped to show literally. It goes in with the
    // last arg call, so a percent sign in it is not taken for a placeholder.
    m_text->setText(u"<div style=\"line-height:%1%;\">%2</div>"_s.arg(int(t.stateLineHeight * 100))
            .arg(artifactPreviewPhaseText(phase).toHtmlEscaped()));
    m_text->setFont(theme().font(t.stateTextSize));
    m_text->setStyleSheet(u"color: %1;"_s.arg(t.darkText.name()));
    column->addWidget(m_text);
    if (onRetry) {
        column->addSpacing(int(t.retryGap));
        auto* retry = new ArtifactGlyphButton(ArtifactGlyph::Refresh, 18, u"重试"_s, ArtifactGlyphButton::Look::Outlined, this);
        retry->setObjectName(u"artifact-preview-retry"_s);
        retry->setToolTip(u"重新检查预览"_s);
        retry->setAccessibleName(u"重试"_s);
        // With this view as context the connection ends when the view is destroyed, so the
        // callback is not run for a view that is gone.
        connect(retry, &QAbstractButton::clicked, this, std::move(onRetry));
        column->addWidget(retry, 0, Qt::AlignHCenter);
        m_retry = retry;
    }
    column->addStretch(1);
    setAccessibleName(artifactPreviewPhaseText(phase));
}

void ArtifactPreviewStateView::showEvent(QShowEvent*)
{
    // Busy states are announced when they appear, as a live region would be.
    if (isBusy()) {
        // The event can live on the stack, since updateAccessibility does not take ownership of
        // it.
        QAccessibleEvent event(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
}

bool ArtifactPreviewStateView::isBusy() const
{
    return m_phase == ArtifactPreviewPhase::Checking || m_phase == ArtifactPreviewPhase::Converting;
}

QString ArtifactPreviewStateView::text() const { return artifactPreviewPhaseText(m_phase); }

void ArtifactPreviewStateView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), ArtifactPreviewTokens::standard().ground);
}

} // namespace pelican
