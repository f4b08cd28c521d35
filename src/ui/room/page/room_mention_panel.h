#pragma once

#include "state/room/room_mentions.h"

#include <QWidget>

#include <functional>
#include <vector>

class QLabel;

namespace pelican {

class PaintedListView;

/// The accessible label of a mention row: "所有人，提醒群内其他 <n> 位成员", "<name>，外部" for a
/// customer, else the name.
QString roomMentionRowLabel(const MentionCandidate& candidate);

/// The candidates above the room composer ("room-mention-panel"): a title, then a painted list
/// of 52 px rows (avatar, name, "外部" or "Agent", the audience line of "@所有人"), or "无匹配成员".
/// It never takes the focus: the composer's keys drive the highlight, a click on an enabled row
/// selects it.
class RoomMentionPanel final : public QWidget {
    Q_OBJECT
public:
    explicit RoomMentionPanel(QWidget* parent = nullptr);

    void setContent(QString title, std::vector<MentionCandidate> candidates, int highlight);
    void setHighlight(int highlight);
    /// Scrolls the highlighted row into view.
    void revealHighlight();
    int highlight() const { return m_highlight; }
    const QString& title() const { return m_title; }
    const std::vector<MentionCandidate>& candidates() const { return m_candidates; }
    PaintedListView* list() const { return m_list; }
    /// The height the content wants, at most the panel's maximum.
    int preferredHeight() const;

    std::function<void(const MentionCandidate&)> onSelect;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void paintRow(QPainter& p, const QRectF& box, int row, bool hovered) const;

    QString m_title;
    std::vector<MentionCandidate> m_candidates;
    int m_highlight = 0;
    PaintedListView* m_list;
};

} // namespace pelican
