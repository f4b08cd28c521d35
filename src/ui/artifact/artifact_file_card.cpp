/*
 * Draws and wires two cards for a downloadable file, and makes the size, name and status texts
 * they show. ArtifactFileCard lays two CardTarget buttons over a painted ground, and each button
 * paints itself through a function that the card gives it. ArtifactDownloadOnlyCard is itself one
 * button and paints ground, badge, texts, bar and action icon in one pass. Both take their state
 * in the constructor and have no setters, so a change of state needs a new card.
 * ArtifactBusyMotion runs their animation: showEvent starts it if work is running, hideEvent stops
 * it, and painting reads its phase.
 */
#include "ui/artifact/artifact_file_card.h"

#include "ui/kit/controls/accessible_parts.h"
#include "ui/kit/paint/focus_ring.h"
#include "ui/kit/paint/icons.h"
#include "ui/kit/style/theme.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace pelican {

QString formatArtifactBytes(qint64 bytes)
{
    // Units are powers of 1024 and MB is the largest, so 1536 gives "1.5 KB" and 2 GiB gives
    // "2048.0 MB". A negative count takes this first branch and is printed as plain bytes.
    if (bytes < 1024)
        return QString::number(bytes) + u" B"_s;
    if (bytes < 1024 * 1024)
        return QString::number(double(bytes) / 1024, 'f', 1) + u" KB"_s;
    return QString::number(double(bytes) / (1024 * 1024), 'f', 1) + u" MB"_s;
}

QString middleEllipsizeFileName(const QString& name, int maxRunes)
{
    // Counting and cutting in code points keeps a surrogate pair, such as an emoji in a name, from
    // being split in two.
    const QList<uint> runes = name.toUcs4();
    const int count = int(runes.size());
    if (count <= maxRunes || maxRunes < 5)
        return name;
    const int dot = int(runes.lastIndexOf(uint('.')));
    // A dot counts as the start of an extension only with something on both sides of it.
    // ".profile" and "name." therefore have none: extStart becomes count and the whole name may be
    // shortened.
    const int extStart = dot > 0 && dot < count - 1 ? dot : count;
    const int extLength = count - extStart;
    // The budget is what is left for the stem after the extension and the ellipsis. With 40 code
    // points ending in ".pdf" and a limit of 32 it is 32 - 4 - 1 = 27: 16 for the head, 11 for the
    // tail, and 16 + 1 + 11 + 4 makes 32 again. The floor of 2 keeps it positive when the
    // extension alone takes up the room.
    const int budget = std::max(2, maxRunes - extLength - 1);
    const int head = std::min(extStart, int(std::ceil(budget * 0.58)));
    const int tailCount = budget - head;
    // Never starting before head keeps a short stem from showing the same characters on both sides
    // of the ellipsis.
    const int tailStart = std::max(head, extStart - tailCount);
    auto text = [&](int from, int to) {
        return from < to ? QString::fromUcs4(reinterpret_cast<const char32_t*>(runes.constData() + from), to - from)
                         : QString();
    };
    return text(0, head) + u"…"_s + (tailCount > 0 ? text(tailStart, extStart) : QString()) + text(extStart, count);
}

QString artifactFileCardKey(const QString& artifactId)
{
    return u"artifact-file-card-"_s + artifactId;
}

QString artifactDownloadStatusLabel(const ArtifactDownloadSnapshot& snapshot)
{
    switch (snapshot.phase) {
    case ArtifactDownloadPhase::Idle:
        // status() reads the empty text as "no download to report" and falls back to the preview,
        // so Idle must stay empty.
        return QString();
    case ArtifactDownloadPhase::Downloading:
        // A percentage needs a known total above zero, which also rules out a division by zero;
        // otherwise the plain text below is used. 1500 of 4000 bytes is 37.5 and shows as 38%. The
        // clamp holds the figure at 100 if more bytes arrive than the total announced.
        if (snapshot.totalBytes && *snapshot.totalBytes > 0) {
            const double percent = std::clamp(double(snapshot.receivedBytes) * 100 / double(*snapshot.totalBytes), 0.0, 100.0);
            return u"正在下载 "_s + QString::number(qint64(std::round(percent))) + u"%"_s;
        }
        return u"正在下载"_s;
    case ArtifactDownloadPhase::Ready:
        return u"下载完成"_s;
    case ArtifactDownloadPhase::Failed:
        return u"下载失败，请重试"_s;
    case ArtifactDownloadPhase::Denied:
        return u"无权下载此文件"_s;
    case ArtifactDownloadPhase::Oversize:
        return u"文件超过 100 MiB 读取上限"_s;
    }
    return QString();
}

QString artifactPreviewPhaseText(ArtifactPreviewPhase phase)
{
    // Without a default case the compiler can warn when a phase is added and has no text here. The
    // return after the switch covers only values outside the enumerators.
    switch (phase) {
    case ArtifactPreviewPhase::Checking:
        return u"正在检查预览"_s;
    case ArtifactPreviewPhase::DirectReady:
        return u"可直接预览"_s;
    case ArtifactPreviewPhase::Converting:
        return u"正在生成预览"_s;
    case ArtifactPreviewPhase::PreviewReady:
        return u"预览已就绪"_s;
    case ArtifactPreviewPhase::Unsupported:
        return u"此格式暂不支持预览"_s;
    case ArtifactPreviewPhase::Failed:
        return u"预览失败，可下载原件"_s;
    case ArtifactPreviewPhase::Blocked:
        return u"文件已被安全策略拦截"_s;
    case ArtifactPreviewPhase::Denied:
        return u"无权访问此文件"_s;
    case ArtifactPreviewPhase::Expired:
        return u"访问已过期，请重试"_s;
    case ArtifactPreviewPhase::Offline:
        return u"当前离线，无法验证权限"_s;
    }
    return QString();
}

QString artifactRenderTypeBadge(ArtifactRenderType type)
{
    return wireName(type).toUpper().left(4);
}

namespace {

// fromRgba reads the number as 0xAARRGGBB, so the leading FF makes these colours opaque.
const QColor kBorder = QColor::fromRgba(0xFFE6E2DC);
const QColor kGrey = QColor::fromRgba(0xFF8A8A8E);
const QColor kRed = QColor::fromRgba(0xFFD93025);

void paintCardGround(QPainter& p, const QRectF& r)
{
    // The hint stays set on the painter after this call. ArtifactDownloadOnlyCard::paintEvent
    // relies on that for the badge and icons it draws next, so the ground has to come first.
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(kBorder, 1));
    p.setBrush(Qt::white);
    // Half a pixel of inset puts the middle of the 1 pixel pen on pixel centres, which keeps the
    // border sharp and inside the widget.
    p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}

void paintBadge(QPainter& p, const QRectF& box, const QString& label)
{
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(0xFFF3EFEA));
    p.drawRoundedRect(box, 8, 8);
    p.setPen(theme().colors.brandStrong);
    p.setFont(theme().font(10, 700));
    p.drawText(box, Qt::AlignCenter, label.left(4));
}

/// The name above the status line, both one line with an ellipsis.
void paintNameAndStatus(QPainter& p, const QRectF& box, const QString& name, const QString& status, const QColor& statusColor)
{
    const QFont nameFont = theme().font(14, 600);
    const QFont statusFont = theme().font(12);
    p.setFont(nameFont);
    p.setPen(theme().colors.ink);
    // The name sits on the bottom of the upper half and the status hangs from 2 pixels below the
    // middle, so the pair stays centred whatever the font heights.
    const QRectF nameBox(box.left(), box.top(), box.width(), box.height() / 2);
    p.drawText(nameBox, Qt::AlignLeft | Qt::AlignBottom,
        // Still too wide: shorten in the middle again, so the extension stays in sight.
        QFontMetricsF(nameFont).elidedText(middleEllipsizeFileName(name), Qt::ElideMiddle, nameBox.width()));
    p.setFont(statusFont);
    p.setPen(statusColor);
    // Both resizeEvent methods repeat this formula to place the accessible status part. Change
    // them together, or that part no longer lies over the painted text.
    const QRectF statusBox(box.left(), box.center().y() + 2, box.width(), box.height() / 2 - 2);
    p.drawText(statusBox, Qt::AlignLeft | Qt::AlignTop,
        QFontMetricsF(statusFont).elidedText(status, Qt::ElideRight, statusBox.width()));
}

void paintDownloadIcon(QPainter& p, const QRectF& box, const QColor& color)
{
    p.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    const QPointF c = box.center();
    // Offsets are fixed pixels from the centre of the box, so the icon keeps its size in a larger
    // box and only moves with it.
    p.drawLine(c + QPointF(0, -7), c + QPointF(0, 4));
    p.drawPolyline(QList<QPointF> { c + QPointF(-4, 0), c + QPointF(0, 4), c + QPointF(4, 0) });
    p.drawLine(c + QPointF(-7, 8), c + QPointF(7, 8));
}

void paintOpenIcon(QPainter& p, const QRectF& box, const QColor& color)
{
    p.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    const QPointF c = box.center();
    p.drawPolyline(QList<QPointF> { c + QPointF(-1, -7), c + QPointF(-7, -7), c + QPointF(-7, 7), c + QPointF(7, 7), c + QPointF(7, 1) });
    p.drawLine(c + QPointF(0, 0), c + QPointF(7, -7));
    p.drawPolyline(QList<QPointF> { c + QPointF(2, -7), c + QPointF(7, -7), c + QPointF(7, -2) });
}

/// A ring filled to `progress`; without one a quarter arc turned by `phase` (a spinner).
void paintRing(QPainter& p, const QRectF& box, std::optional<double> progress, qreal phase)
{
    const QRectF ring = QRectF(box.center() - QPointF(9, 9), QSizeF(18, 18));
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(kBorder, 2.5));
    p.drawEllipse(ring);
    p.setPen(QPen(theme().colors.brandWarm, 2.5, Qt::SolidLine, Qt::RoundCap));
    if (progress) {
        // Qt measures arcs in sixteenths of a degree from three o'clock, counterclockwise.
        // Starting at 90 * 16 with a negative span therefore fills clockwise from the top: a
        // progress of 0.25 spans -1440, a quarter turn to the right.
        p.drawArc(ring, 90 * 16, -int(360 * 16 * std::clamp(*progress, 0.0, 1.0)));
        return;
    }
    // The arc covers 0.3 of the ring, 108 degrees. Its start angle falls as phase grows, so it
    // turns clockwise: phase 0 starts at the top, phase 0.25 at three o'clock.
    p.drawArc(ring, int((90 - 360 * phase) * 16), -int(360 * 16 * 0.3));
}

/// A part of the file card that acts as one button.
class CardTarget : public QAbstractButton {
public:
    using Painter = std::function<void(QPainter&, const QRectF&)>;
    CardTarget(QString key, Painter paint, QWidget* parent)
        : QAbstractButton(parent)
        , m_paint(std::move(paint))
    {
        setObjectName(key);
        // Hover makes Qt repaint when the pointer enters or leaves, without which the tint that
        // paintEvent takes from underMouse() would lag behind.
        setAttribute(Qt::WA_Hover);
        setFocusPolicy(Qt::TabFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The tint goes down before m_paint so that it lies beneath the badge, text or icon. A
        // disabled target gets none.
        if (isEnabled() && (underMouse() || focusRingShown(this)))
            p.fillRect(rect(), QColor(0, 0, 0, 8));
        m_paint(p, QRectF(rect()));
    }

private:
    Painter m_paint;
};

} // namespace

void ArtifactBusyMotion::follow(bool run)
{
    if (!run) {
        m_frames.cancel();
        return;
    }
    // A second call while frames are running must not restart the timer, so follow(true) can be
    // repeated freely.
    if (m_frames.isActive())
        return;
    // A frame only asks for a repaint and carries no state. The position is worked out in phase()
    // at painting time, so late or merged frames make the motion coarser but not slower.
    m_frames.startRepeating(kFrameMs, [this] { m_widget->update(); });
}

qreal ArtifactBusyMotion::phase() const
{
    // The remainder is taken in whole milliseconds before dividing: a reading of 1250 gives 250
    // and so 0.25. The result falls back to 0 at each full second and does not reach 1. Widgets
    // painted at the same moment share one phase.
    return qreal(clock().nowMillis() % kPeriodMs) / kPeriodMs;
}

ArtifactFileCard::ArtifactFileCard(ArtifactDescriptorV1 descriptor, std::optional<ArtifactPreviewSnapshot> preview,
    ArtifactDownloadSnapshot download, std::function<void()> onPreview, std::function<void()> onDownload,
    std::optional<QString> key, QWidget* parent)
    : QWidget(parent)
    , m_descriptor(std::move(descriptor))
    , m_preview(std::move(preview))
    , m_download(std::move(download))
    , m_onPreview(std::move(onPreview))
    , m_onDownload(std::move(onDownload))
    , m_spinner(this)
{
    setObjectName(key.value_or(u"artifact-file-card"_s));
    setMaximumWidth(360);
    setFixedHeight(64);
    const QString name = m_descriptor.name();
    // status() reads m_descriptor, m_preview and m_download, which the initializer list has
    // already filled. The line is built once, for example "1.5 KB · 可预览", then painted by the
    // preview target and handed to the accessible part in resizeEvent.
    const QString line = formatArtifactBytes(m_descriptor.size()) + u" · "_s + status();
    setAccessibleName(u"文件 "_s + name + u"，"_s + formatArtifactBytes(m_descriptor.size()) + u"，"_s + status());

    // Capturing the card by pointer works because the card is the parent of the target and so
    // outlives its painting. The name and line are captured by value, since the locals end with
    // the constructor.
    m_previewTarget = new CardTarget(u"artifact-file-preview-target"_s, [this, name, line](QPainter& p, const QRectF& r) {
        paintBadge(p, QRectF(r.left() + 12, r.center().y() - 20, 40, 40), artifactRenderTypeBadge(m_descriptor.renderType()));
        paintNameAndStatus(p, r.adjusted(62, 10, -8, -10), name, line, kGrey);
    }, this);
    m_statusLine = line;
    m_previewTarget->setEnabled(previewEnabled());
    m_previewTarget->setToolTip(name);
    m_previewTarget->setAccessibleName(previewEnabled() ? u"预览 "_s + name : name + u" 暂不可预览"_s);
    connect(m_previewTarget, &QAbstractButton::clicked, this, [this] {
        // Checking again here keeps an empty std::function from being called, which would throw,
        // even if the signal is emitted while the button is disabled.
        if (previewEnabled())
            m_onPreview();
    });

    const bool downloading = m_download.phase == ArtifactDownloadPhase::Downloading;
    // No share is passed to the ring, so it always spins here, and the percentage appears only in
    // the status line. m_spinner updates the card rather than this button; repainting the card
    // also repaints the children above it.
    m_downloadTarget = new CardTarget(u"artifact-file-download-target"_s, [this, downloading](QPainter& p, const QRectF& r) {
        if (downloading)
            paintRing(p, r, std::nullopt, m_spinner.phase());
        else
            paintDownloadIcon(p, r, downloadEnabled() ? theme().colors.brandWarm : kGrey);
    }, this);
    m_downloadTarget->setEnabled(downloadEnabled());
    m_downloadTarget->setToolTip(downloadEnabled() ? u"下载原件"_s : u"当前不可下载"_s);
    m_downloadTarget->setAccessibleName(u"下载 "_s + name);
    connect(m_downloadTarget, &QAbstractButton::clicked, this, [this] {
        if (downloadEnabled())
            m_onDownload();
    });
}

bool ArtifactFileCard::previewEnabled() const
{
    // The phase of the preview plays no part here: a failed or still converting preview leaves the
    // target enabled as long as the descriptor allows it and a callback was given.
    return m_descriptor.canPreview() && bool(m_onPreview);
}

bool ArtifactFileCard::downloadEnabled() const
{
    // A running download turns the button off, so a second one cannot be started from this card.
    // After a failure it is enabled again for a retry.
    return m_descriptor.canDownload() && bool(m_onDownload) && m_download.phase != ArtifactDownloadPhase::Downloading;
}

QString ArtifactFileCard::status() const
{
    // A download that is not idle takes the line over from the preview, so "下载失败，请重试" hides even a
    // finished preview. Without a preview snapshot the descriptor alone decides the text.
    const QString download = artifactDownloadStatusLabel(m_download);
    if (!download.isEmpty())
        return download;
    if (!m_preview)
        return m_descriptor.canPreview() ? u"可预览"_s : u"仅支持下载原件"_s;
    return artifactPreviewPhaseText(m_preview->phase);
}

void ArtifactFileCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paintCardGround(p, QRectF(rect()));
    // The divider falls in the one pixel gap between the targets. At a width of 360 it is at x =
    // 306: the preview target covers 1 to 306 and the download target 307 to 359, so neither hover
    // tint paints over it.
    p.fillRect(QRectF(width() - kButtonWidth - 2, 14, 1, height() - 28), kBorder);
}

void ArtifactFileCard::showEvent(QShowEvent*)
{
    m_spinner.follow(m_download.phase == ArtifactDownloadPhase::Downloading);
}

void ArtifactFileCard::hideEvent(QHideEvent*) { m_spinner.follow(false); }

void ArtifactFileCard::resizeEvent(QResizeEvent*)
{
    m_previewTarget->setGeometry(1, 1, width() - kButtonWidth - 3, height() - 2);
    m_downloadTarget->setGeometry(width() - kButtonWidth - 1, 1, kButtonWidth, height() - 2);
    // These insets match those the preview painter passes to paintNameAndStatus; the left 62
    // clears the badge, which ends at 52.
    const QRectF box = QRectF(m_previewTarget->rect()).adjusted(62, 10, -8, -10);
    placeAccessiblePart(m_previewTarget, u"artifact-file-status"_s,
        QRectF(box.left(), box.center().y() + 2, box.width(), box.height() / 2 - 2).toAlignedRect(), m_statusLine);
}

ArtifactDownloadOnlyCard::ArtifactDownloadOnlyCard(QString name, QString typeLabel, QString statusText,
    ArtifactDownloadOnlyTone tone, std::optional<double> progress, std::function<void()> onTap, std::optional<QString> key,
    QWidget* parent)
    : QAbstractButton(parent)
    , m_name(std::move(name))
    , m_typeLabel(std::move(typeLabel))
    , m_status(std::move(statusText))
    , m_tone(tone)
    , m_progress(progress)
    , m_motion(this)
{
    setObjectName(key.value_or(u"artifact-download-only-card"_s));
    setMaximumWidth(360);
    setFixedHeight(64);
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::TabFocus);
    setToolTip(m_name + u"\n"_s + m_status);
    setAccessibleName(m_status + u"："_s + m_name);
    // onTap has to be tested here and below before std::move hands it to the connection. Without a
    // callback the card is disabled and nothing is connected.
    setEnabled(bool(onTap));
    if (onTap)
        connect(this, &QAbstractButton::clicked, this, std::move(onTap));
}

void ArtifactDownloadOnlyCard::resizeEvent(QResizeEvent* event)
{
    QAbstractButton::resizeEvent(event);
    const QRectF r(rect());
    // The Progress tone gives up 6 more pixels at the bottom for the bar. At height 64 the text
    // ends at 48 and the bar runs from 50 to 53. paintEvent uses the same numbers for text, bar
    // and action, so both places must change together.
    const QRectF text = r.adjusted(62, 10, -52, m_tone == ArtifactDownloadOnlyTone::Progress ? -16 : -10);
    placeAccessiblePart(this, u"artifact-download-only-status"_s, QRectF(text.left(), text.center().y() + 2, text.width(), text.height() / 2 - 2).toAlignedRect(), m_status);
    // Tones without a bar pass an empty rectangle, as there is nothing painted for the part to
    // cover.
    placeAccessiblePart(this, u"artifact-download-only-progress"_s, m_tone == ArtifactDownloadOnlyTone::Progress ? QRectF(text.left(), r.bottom() - 14, text.width(), 3).toAlignedRect() : QRect());
    placeAccessiblePart(this, u"artifact-download-only-action"_s, QRectF(r.right() - 48, 0, 44, r.height()).toAlignedRect());
}

void ArtifactDownloadOnlyCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QRectF r(rect());
    paintCardGround(p, r);
    paintBadge(p, QRectF(12, r.center().y() - 20, 40, 40), m_typeLabel);
    const QRectF text = r.adjusted(62, 10, -52, m_tone == ArtifactDownloadOnlyTone::Progress ? -16 : -10);
    paintNameAndStatus(p, text, m_name, m_status, m_tone == ArtifactDownloadOnlyTone::Error ? kRed : kGrey);
    if (m_tone == ArtifactDownloadOnlyTone::Progress) {
        const QRectF bar(text.left(), r.bottom() - 14, text.width(), 3);
        p.fillRect(bar, kBorder);
        if (m_progress) {
            const double share = std::clamp(*m_progress, 0.0, 1.0);
            p.fillRect(QRectF(bar.topLeft(), QSizeF(bar.width() * share, bar.height())), theme().colors.brandWarm);
        } else {
            // With no known share the segment comes from the clock, and the ring below reads the
            // same phase, so bar and ring move in step.
            const auto [from, to] = indeterminateSegment();
            p.fillRect(QRectF(bar.left() + bar.width() * from, bar.top(), bar.width() * (to - from), bar.height()),
                theme().colors.brandWarm);
        }
    }
    const QRectF action(r.right() - 48, 0, 44, r.height());
    switch (m_tone) {
    case ArtifactDownloadOnlyTone::Neutral:
        paintDownloadIcon(p, action, isEnabled() ? theme().colors.brandWarm : kGrey);
        break;
    case ArtifactDownloadOnlyTone::Progress:
        paintRing(p, action, m_progress, m_motion.phase());
        break;
    case ArtifactDownloadOnlyTone::Success:
        paintOpenIcon(p, action, kGrey);
        break;
    case ArtifactDownloadOnlyTone::Error:
        paintErrorIcon(p, QRectF(action.center() - QPointF(9, 9), QSizeF(18, 18)), kRed);
        break;
    }
    // Drawn last so that no other part of the card covers the ring.
    if (focusRingShown(this)) {
        p.setPen(QPen(theme().colors.brandWarm, 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(r.adjusted(1, 1, -1, -1), 12, 12);
    }
}

std::pair<qreal, qreal> ArtifactDownloadOnlyCard::indeterminateSegment() const
{
    // A segment a third of the track wide sweeps in from the left and out at the right.
    const qreal head = m_motion.phase() * 4 / 3;
    // The head travels 4/3 of the track, its length plus that of the segment, so the segment is
    // fully gone before the phase wraps. Phase 0 gives 0 to 0, 0.25 gives 0 to 1/3, 0.5 gives 1/3
    // to 2/3, and 0.875 gives 5/6 to 1. Clamping cuts off what lies outside the track.
    return { std::clamp<qreal>(head - 1.0 / 3, 0, 1), std::clamp<qreal>(head, 0, 1) };
}

// A known progress or another tone has nothing that moves, so no timer runs for it.
void ArtifactDownloadOnlyCard::showEvent(QShowEvent*) { m_motion.follow(indeterminate()); }

void ArtifactDownloadOnlyCard::hideEvent(QHideEvent*) { m_motion.follow(false); }

} // namespace pelican
