#include "ui/agents/session_status_views.h"

#include "state/agents/session_detail_controller.h"
#include "state/agents/transcript_controller.h"
#include "state/shell/observable_bool.h"
#include "ui/im/connection_banner.h"
#include "ui/kit/paint/focus_ring.h"
#include "ui/kit/style/theme.h"

#include <QAbstractButton>
#include <QDateTime>
#include <QFontMetricsF>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

void paintCrossedEye(QPainter& p, const QRectF& box, const QColor& color)
{
    p.save();
    p.setPen(QPen(color, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    QPainterPath eye;
    eye.moveTo(box.left(), box.center().y());
    eye.quadTo(box.center().x(), box.top() - box.height() * 0.1, box.right(), box.center().y());
    eye.quadTo(box.center().x(), box.bottom() + box.height() * 0.1, box.left(), box.center().y());
    p.drawPath(eye);
    p.drawEllipse(box.center(), box.width() * 0.14, box.width() * 0.14);
    p.restore();
}

/// The round back button of the revoked view.
class RevokedBackButton final : public QAbstractButton {
public:
    explicit RevokedBackButton(QWidget* parent)
        : QAbstractButton(parent)
    {
        setObjectName(u"session-revoked-back"_s);
        setToolTip(u"返回会话列表"_s);
        setAccessibleName(u"返回会话列表"_s);
        setFixedSize(44, 44);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const auto& t = theme().session;
        p.setPen(
            QPen(focusRingShown(this) ? t.accent : t.cardBorder, focusRingShown(this) ? 2 : 1));
        p.setBrush(t.card);
        p.drawEllipse(QRectF(rect()).adjusted(4, 4, -4, -4));
        const QPointF c = QRectF(rect()).center();
        p.setPen(QPen(theme().colors.ink, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF({ c + QPointF(3, -6), c + QPointF(-3, 0), c + QPointF(3, 6) }));
    }
};

/// The crossed-out eye over "该设备已不在你的观测范围".
class RevokedNotice final : public QWidget {
public:
    explicit RevokedNotice(QWidget* parent)
        : QWidget(parent)
    {
        setObjectName(u"session-access-revoked"_s);
        setAccessibleName(u"该设备已不在你的观测范围"_s);
    }
    QSize sizeHint() const override { return { 260, 96 }; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const auto& t = theme().session;
        const QRectF eye(width() / 2.0 - 20, 8, 40, 28);
        paintCrossedEye(p, eye, t.hint);
        p.setPen(QPen(t.hint, 1.8, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(eye.topLeft() + QPointF(4, -2), eye.bottomRight() + QPointF(-4, 2));
        p.setFont(theme().font(14));
        p.setPen(t.secondary);
        p.drawText(QRectF(0, 48, width(), 30), Qt::AlignCenter, u"该设备已不在你的观测范围"_s);
    }
};

void paintHourglass(QPainter& p, const QRectF& box, const QColor& color)
{
    p.save();
    p.setPen(QPen(color, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawLine(QPointF(box.left(), box.top()), QPointF(box.right(), box.top()));
    p.drawLine(QPointF(box.left(), box.bottom()), QPointF(box.right(), box.bottom()));
    const qreal inset = box.width() * 0.15;
    QPainterPath glass;
    glass.moveTo(box.left() + inset, box.top());
    glass.lineTo(box.right() - inset, box.top());
    glass.lineTo(box.center().x() + box.width() * 0.08, box.center().y());
    glass.lineTo(box.right() - inset, box.bottom());
    glass.lineTo(box.left() + inset, box.bottom());
    glass.lineTo(box.center().x() - box.width() * 0.08, box.center().y());
    glass.closeSubpath();
    p.drawPath(glass);
    p.restore();
}

// A queued prompt can be any length: only what one line can show is measured.
constexpr qsizetype kQueuedLineChars = 400;

} // namespace

QString sessionQueuedLine(const QStringList& texts)
{
    if (texts.isEmpty())
        return {};
    QString first = texts.first().left(kQueuedLineChars);
    for (QChar& c : first)
        if (c == u'\n' || c == u'\r' || c == u'\t')
            c = u' ';
    return u"排队中 "_s + QString::number(texts.size()) + u" 条："_s + first.trimmed();
}

SessionQueuedBar::SessionQueuedBar(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(u"session-queued-bar"_s);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    hide();
}

void SessionQueuedBar::setTexts(QStringList texts)
{
    if (texts == m_texts)
        return;
    m_texts = std::move(texts);
    m_line = sessionQueuedLine(m_texts);
    setVisible(!m_texts.isEmpty());
    setToolTip(m_line);
    setAccessibleName(m_line);
    update();
}

QRectF SessionQueuedBar::textRect() const { return QRectF(48, 0, std::max(0, width() - 48 - 22), height()); }

QString SessionQueuedBar::shownLine() const
{
    const QFontMetricsF metrics(theme().font(12));
    return metrics.elidedText(m_line, Qt::ElideRight, textRect().width());
}

QSize SessionQueuedBar::sizeHint() const { return { 360, 28 }; }

QSize SessionQueuedBar::minimumSizeHint() const { return { 120, 28 }; }

void SessionQueuedBar::paintEvent(QPaintEvent*)
{
    if (m_line.isEmpty())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto& t = theme().session;
    paintHourglass(p, QRectF(26, (height() - 14) / 2.0, 12, 14), t.secondary);
    p.setFont(theme().font(12));
    p.setPen(t.secondary);
    p.drawText(textRect(), Qt::AlignVCenter | Qt::AlignLeft, shownLine());
}

QString offlineBannerText(std::optional<qint64> savedAtSeconds)
{
    if (!savedAtSeconds)
        return u"离线 · 缓存快照"_s;
    const QDateTime local = QDateTime::fromSecsSinceEpoch(*savedAtSeconds).toLocalTime();
    return u"离线 · 缓存快照 · 最后更新 "_s + local.toString(u"HH:mm"_s);
}

OfflineBanner::OfflineBanner(SessionDetailController* page, QWidget* parent)
    : QWidget(parent)
    , m_page(page)
{
    setObjectName(u"session-offline-banner"_s);
    setAccessibleName(u"离线提示"_s);
    if (page) {
        connect(page, &SessionDetailController::hubConnectionChanged, this, &OfflineBanner::onConnection);
        connect(page, &SessionDetailController::changed, this, &OfflineBanner::sync);
    }
    onConnection();
}

OfflineBanner::~OfflineBanner()
{
    m_timer.cancel();
}

bool OfflineBanner::connected() const
{
    return m_page && m_page->hubConnected();
}

void OfflineBanner::onConnection()
{
    if (connected()) {
        m_timer.cancel();
        m_shown = false;
    } else if (!m_timer.isActive() && !m_shown) {
        m_timer.start(kDelayMs, [this] {
            m_shown = !connected();
            sync();
        });
    }
    sync();
}

QString OfflineBanner::text() const
{
    return offlineBannerText(m_page ? m_page->cacheSavedAt() : std::nullopt);
}

void OfflineBanner::sync()
{
    const bool hasMessages = m_page && !m_page->isDisposed() && m_page->transcript()
        && !m_page->transcript()->messages().empty();
    setVisible(m_shown && hasMessages);
    setAccessibleDescription(text());
    update();
}

QSize OfflineBanner::sizeHint() const
{
    return { 320, 32 };
}

void OfflineBanner::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), theme().avatar.palette[0].lighter(165));
    const QRectF cloud(14, (height() - 14) / 2.0, 20, 14);
    p.setPen(QPen(theme().avatar.palette[0].darker(210), 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    QPainterPath shape;
    shape.addEllipse(QRectF(cloud.left(), cloud.top() + 4, 10, 10));
    shape.addEllipse(QRectF(cloud.left() + 5, cloud.top(), 11, 11));
    shape.addEllipse(QRectF(cloud.left() + 10, cloud.top() + 4, 10, 10));
    p.drawPath(shape.simplified());
    p.drawLine(cloud.topLeft() + QPointF(0, -1), cloud.bottomRight() + QPointF(0, 1));
    p.setFont(theme().font(12, 500));
    p.drawText(QRectF(42, 0, width() - 54, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

SessionReadOnlyBar::SessionReadOnlyBar(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(u"session-read-only-bar"_s);
    setAccessibleName(u"团队观测·只读：可查看会话，不可回话、审批或关闭"_s);
}

QSize SessionReadOnlyBar::sizeHint() const
{
    return { 360, 48 };
}

void SessionReadOnlyBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto& t = theme().session;
    p.fillRect(rect(), t.barGround);
    p.setPen(QPen(t.cardBorder, 1));
    p.drawLine(QPointF(0, 0.5), QPointF(width(), 0.5));
    paintCrossedEye(p, QRectF(16, (height() - 12) / 2.0, 18, 12), t.secondary);
    p.setFont(theme().font(12.5));
    p.setPen(t.secondary);
    p.drawText(QRectF(42, 0, width() - 54, height()), Qt::AlignVCenter | Qt::AlignLeft,
        fontMetrics().elidedText(accessibleName(), Qt::ElideRight, width() - 54));
}

SessionRevokedView::SessionRevokedView(SessionDetailController* page, std::function<void()> onBack, QWidget* parent)
    : QWidget(parent)
    , m_connected(new ObservableBool(page && page->hubConnected(), this))
{
    setObjectName(u"session-revoked-view"_s);
    if (page)
        connect(page, &SessionDetailController::hubConnectionChanged, m_connected, &ObservableBool::setValue);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(new ConnectionBanner(m_connected, 5000, this));
    auto* back = new RevokedBackButton(this);
    connect(back, &QAbstractButton::clicked, this, [onBack] {
        if (onBack)
            onBack();
    });
    auto* backRow = new QVBoxLayout;
    backRow->setContentsMargins(10, 8, 10, 0);
    backRow->addWidget(back, 0, Qt::AlignLeft);
    column->addLayout(backRow);
    column->addStretch(1);
    column->addWidget(new RevokedNotice(this), 0, Qt::AlignHCenter);
    column->addStretch(2);
}

SessionRevokedView::~SessionRevokedView() = default;

} // namespace pelican
