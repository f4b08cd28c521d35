#pragma once

#include "protocol/im/im_system_notice.h"
#include "protocol/im/notice_status_tone.h"

#include <QColor>
#include <QDateTime>
#include <QList>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace pelican {

class RoomCardButton;

/// The three colours of a notice tone: the rail, the chip and pill ground, the icon and pill ink.
struct SystemNoticeTonePalette {
    QColor accent;
    QColor tint;
    QColor ink;
    bool operator==(const SystemNoticeTonePalette&) const = default;
};

SystemNoticeTonePalette noticeStatusPalette(ImNoticeTone tone);

/// The footer time of a notice: "今天 HH:mm", "昨天 HH:mm", "MM-dd HH:mm" in the current year,
/// else "yyyy-MM-dd HH:mm"; none for 0 or less. Days are counted between the two local calendar
/// dates, so a daylight-saving change never turns yesterday into today.
std::optional<QString> systemNoticeTimeText(qint64 createdAtSeconds, const QDateTime& nowLocal);

/// The glyph the chip shows: the notice's own when it is one of the seven, else the source
/// default's, else the tone's.
QString systemNoticeIconName(const ImSystemNotice& notice);
/// The chip's SVG document for `icon` stroked in `ink`.
QByteArray systemNoticeIconSvg(const QString& icon, const QColor& ink);

/// A structured notice an agent posted: rail, icon chip, source, status pill, title, subtitle,
/// body, fields, footnote, time and up to two deep-link buttons. Stateless; at most 420 wide.
class SystemNoticeCard : public QWidget {
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;

    SystemNoticeCard(ImSystemNotice notice, qint64 createdAtSeconds,
        std::function<void(const QString&)> onOpenTarget = {}, Clock now = {}, QWidget* parent = nullptr);
    ~SystemNoticeCard() override;

    static constexpr qreal kMaxWidth = 420;

    const ImSystemNotice& notice() const { return m_notice; }
    ImNoticeTone toneKind() const;
    ImNoticeTone statusToneKind() const;
    std::vector<ImSystemNoticeAction> openableActions() const;
    std::optional<QString> timeText() const;
    QString iconName() const { return systemNoticeIconName(m_notice); }
    QList<RoomCardButton*> actionButtons() const { return m_buttons; }
    /// The actions the footer offers when the card can open targets: deep links only, with the
    /// source default's label when the notice has no actions of its own.
    static std::vector<ImSystemNoticeAction> openableActionsOf(const ImSystemNotice& notice, bool canOpen);
    /// "#rrggbb" of a colour, alpha dropped.
    static QString hex(const QColor& color);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    ImSystemNotice m_notice;
    qint64 m_createdAt;
    std::function<void(const QString&)> m_onOpen;
    Clock m_now;
    QList<RoomCardButton*> m_buttons;
};

} // namespace pelican
