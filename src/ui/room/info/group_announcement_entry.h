#pragma once

#include <QAbstractButton>
#include <QPointer>

#include <functional>
#include <optional>

namespace pelican {

class GroupAnnouncementController;
struct PaintContext;

/// The one-line preview of a group announcement text (white space runs become one space), or
/// what stands instead: "加载失败，点击重试", "加载中…" or "暂无公告".
QString groupAnnouncementPreviewText(const GroupAnnouncementController& controller);

/// The announcement's row: a banner above the timeline (shown only while an announcement exists)
/// or the row of the room info settings card. Reads the announcement after its first frame and
/// opens the page through `onTap`.
class GroupAnnouncementEntry final : public QAbstractButton {
    Q_OBJECT
public:
    GroupAnnouncementEntry(GroupAnnouncementController* controller, bool banner, std::function<void()> onTap,
        QWidget* parent = nullptr);

    /// Whether the row has anything to show now.
    bool shows() const;
    QString previewText() const;
    QSize sizeHint() const override;
    void paint(QPainter& p, const PaintContext& ctx) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    QPointer<GroupAnnouncementController> m_controller;
    bool m_banner;
    std::function<void()> m_onTap;
};

} // namespace pelican
