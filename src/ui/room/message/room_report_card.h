#pragma once

#include "protocol/im/report_room_ref_v1.h"
#include "state/report/report_canvas_state.h"

#include <QStringList>
#include <QWidget>

#include <functional>

namespace pelican {

class RoomCardButton;

QString roomReportCardKey(const QString& shareId);

/// The icon of a report tile.
enum class RoomReportIcon { Chart, Padlock, Cross, Monitor };

/// What a report card shows, worked out from its inputs alone.
struct RoomReportCardFacts {
    QString title;
    QStringList meta;
    /// "已更新至 v" and the loaded version, when the report changed since it was shared.
    std::optional<QString> pill;
    RoomReportIcon icon = RoomReportIcon::Chart;
    bool canOpen = false;
    QString accessibleName;
    bool operator==(const RoomReportCardFacts&) const = default;
};

RoomReportCardFacts roomReportCardFacts(const ReportRoomRefV1& reference, const ReportSharedStatus& status);
RoomReportCardFacts roomReportDegradedCardFacts(const ReportRoomRefV1& reference);

/// A report shared into the room, for clients with the reports workspace: title, version, data
/// time, "仅预览", an update pill and "打开"; the reason instead when the share cannot open.
class RoomReportCard : public QWidget {
    Q_OBJECT
public:
    RoomReportCard(ReportRoomRefV1 reference, ReportSharedStatus status, std::function<void()> onOpen,
        QWidget* parent = nullptr);

    const RoomReportCardFacts& facts() const { return m_facts; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    RoomReportCardFacts m_facts;
    std::function<void()> m_onOpen;
    RoomCardButton* m_open = nullptr;
};

/// The same reference where no reports workspace exists: title, version and "仅桌面可查看".
class RoomReportDegradedCard : public QWidget {
    Q_OBJECT
public:
    explicit RoomReportDegradedCard(ReportRoomRefV1 reference, QWidget* parent = nullptr);

    const RoomReportCardFacts& facts() const { return m_facts; }
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    RoomReportCardFacts m_facts;
};

/// The builder the mobile room assembly hands to the room page.
QWidget* roomReportDegradedCardBuilder(QWidget* context, const ReportRoomRefV1& reference);

} // namespace pelican
