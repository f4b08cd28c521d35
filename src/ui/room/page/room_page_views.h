#pragma once

#include "core/clock.h"

#include <QAbstractButton>
#include <QColor>
#include <QWidget>

#include <functional>
#include <optional>

class QPainter;

namespace pelican {

/// Colours and measures of the room page's own views.
struct RoomPageTokens {
    QColor desktopGround = QColor::fromRgba(0xFFFCFCFC);
    QColor ink = QColor::fromRgba(0xFF202020);
    QColor grey = QColor::fromRgba(0xFF767676);
    QColor timeGrey = QColor::fromRgba(0xFF9A9A9A);
    QColor accent = QColor::fromRgba(0xFFD97757);
    QColor red = QColor::fromRgba(0xFFFF5F57);
    QColor amber = QColor::fromRgba(0xFFFEBC2E);
    QColor amberInk = QColor::fromRgba(0xFFB8860B);
    QColor bannerBase = QColor::fromRgba(0xFFF6F4F1);
    QColor hairline = QColor::fromRgba(0x121F1D1A);
    QColor islandCircle = QColor::fromRgba(0x081F2D3D);
    QColor titleHover = QColor::fromRgba(0x081F2D3D);
    QColor titleFocus = QColor::fromRgba(0x101F2D3D);
    QColor headerFill = QColor::fromRgba(0xEBFFFFFF);
    QColor headerBorder = QColor::fromRgba(0xFFE2E6EC);
    QColor headerShadow = QColor::fromRgba(0x121E293B);
    QColor pillShadow = QColor::fromRgba(0x1F000000);
    QColor dividerLine = QColor::fromRgba(0x33D97757);
    QColor highlight = QColor::fromRgba(0x1FD97757);
    QColor panelBorder = QColor::fromRgba(0x121F1D1A);
    qreal bannerFillOpacity = 0.10;
    qreal connectionFillOpacity = 0.16;
    int connectionDelayMs = 5000;
    int highlightMs = 2000;
    int jumpScrollMs = 160;
    int infoSlideInMs = 220;
    int infoSlideOutMs = 180;
    int backSettleMs = 180;
    int backCompleteMs = 140;
    qreal estimatedRow = 72;
    qreal nearBottom = 300;
};
const RoomPageTokens& roomPageTokens();

/// "连接已断开，重连中…（新消息可能延迟）" after 5 s without the live channel; at once gone when it
/// connects again or the room failed for good. Takes no space while hidden.
class RoomConnectionBanner : public QWidget {
    Q_OBJECT
public:
    static QString text();
    explicit RoomConnectionBanner(QWidget* parent = nullptr);

    void setState(bool connected, bool fatal);
    bool isWaiting() const { return m_delay.isActive(); }
    bool isShown() const { return m_visible; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void sync();
    bool m_connected = true;
    bool m_fatal = false;
    bool m_visible = false;
    bool m_started = false;
    Timer m_delay;
};

/// A full-width strip with an icon, a text and an optional bold action ("重试").
class RoomNoticeBanner : public QWidget {
    Q_OBJECT
public:
    enum class Tone { Fatal, Warning };
    RoomNoticeBanner(Tone tone, QString text, QString actionLabel, std::function<void()> onAction,
        QWidget* parent = nullptr);

    const QString& text() const { return m_text; }
    QAbstractButton* action() const { return m_action; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QRectF textRect(int width) const;
    Tone m_tone;
    QString m_text;
    QAbstractButton* m_action = nullptr;
};

/// The centred grey text that replaces the composer once the room ended.
class RoomTerminalBar : public QWidget {
    Q_OBJECT
public:
    /// "你已被移出群聊", "该群聊已解散", "你已退出群聊" or "当前群聊已结束".
    static QString textFor(const QString& kind);
    RoomTerminalBar(const QString& kind, int bottomInset, QWidget* parent = nullptr);
    const QString& text() const { return m_text; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    int m_bottomInset;
};

/// The pill "查看 n 条未读" that jumps up to the first unread message.
class RoomUnreadCapsule : public QAbstractButton {
    Q_OBJECT
public:
    RoomUnreadCapsule(qint64 unreadCount, std::function<void()> onTap, QWidget* parent = nullptr);
    void setUnreadCount(qint64 count);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    qint64 m_count;
};

/// The pill with a downward arrow that goes back to the newest message, with "n 条新消息".
class RoomFloatIndicator : public QAbstractButton {
    Q_OBJECT
public:
    RoomFloatIndicator(qint64 newCount, std::function<void()> onTap, QWidget* parent = nullptr);
    void setNewCount(qint64 count);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qint64 m_count;
};

/// The top item while older pages exist: "载入更早的消息…" while loading, else the chip
/// "加载更早的消息".
class RoomLoadOlderRow : public QWidget {
    Q_OBJECT
public:
    RoomLoadOlderRow(bool loading, std::function<void()> onLoad, QWidget* parent = nullptr);
    QAbstractButton* chip() const { return m_chip; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    bool m_loading;
    QAbstractButton* m_chip = nullptr;
};

/// Draws the time label `label` centred in `box` (12 px below it).
void paintRoomChatTimestamp(QPainter& p, const QRectF& box, const QString& label, bool desktop);
qreal roomChatTimestampHeight(bool desktop);
/// Draws "以下为未读消息" between two lines.
void paintRoomUnreadDivider(QPainter& p, const QRectF& box, bool desktop);
qreal roomUnreadDividerHeight(bool desktop);
QString roomUnreadDividerText();
/// A circled "i".
void paintRoomPageInfoIcon(QPainter& p, const QRectF& box, const QColor& color);

} // namespace pelican
