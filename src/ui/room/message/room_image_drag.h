#pragma once

#include "ui/room/message/room_view_contract.h"

#include <QImage>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QWidget>

class QGraphicsOpacityEffect;

namespace pelican {

/// A view that takes a sent image dragged out of the timeline (the room composer).
class RoomImageDropTarget {
public:
    virtual ~RoomImageDropTarget() = default;
    /// True when the drop was taken.
    virtual bool acceptRoomImageDrop(const RoomImageDragRef& ref) = 0;
    /// The drag came over the target (`over`) or left it.
    virtual void roomImageDragOver(const RoomImageDragRef& ref, bool over)
    {
        Q_UNUSED(ref);
        Q_UNUSED(over);
    }
};

/// The 96 by 96 picture that follows the pointer, with its green plus badge.
class RoomImageDragFeedback : public QWidget {
    Q_OBJECT
public:
    RoomImageDragFeedback(QString url, int decodeWidth, QWidget* parent = nullptr);
    static constexpr QPoint kHotSpot { 48, 48 };
    bool hasImage() const { return !m_image.isNull(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QString m_url;
    int m_decodeWidth;
    QImage m_image;
};

/// Our own drag of an image inside the window, so it needs no platform drag and runs offscreen:
/// a primary-button move past the drag distance grabs the mouse, draws the feedback in the
/// window's overlay layer and dims the source to 45 %; the release hands the reference to the
/// `RoomImageDropTarget` under the pointer. One drag at a time in the process.
class RoomImageDrag : public QObject {
    Q_OBJECT
public:
    RoomImageDrag(QWidget* source, RoomImageDragRef ref, QString url, int decodeWidth);
    ~RoomImageDrag() override;

    static bool isRunning();
    bool isDragging() const { return m_dragging; }
    const RoomImageDragRef& ref() const { return m_ref; }
    RoomImageDragFeedback* feedback() const { return m_feedback; }

Q_SIGNALS:
    void dropped(bool accepted);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void start(QPoint globalPos);
    void follow(QPoint globalPos);
    void finish(QPoint globalPos);
    /// The drop target under `globalPos` and its widget; null when there is none.
    std::pair<QWidget*, RoomImageDropTarget*> targetAt(QPoint globalPos) const;
    void setOver(QWidget* widget, RoomImageDropTarget* target);

    QWidget* m_source;
    RoomImageDragRef m_ref;
    QString m_url;
    int m_decodeWidth;
    std::optional<QPoint> m_pressAt;
    bool m_dragging = false;
    QPoint m_pointer;
    QPointer<RoomImageDragFeedback> m_feedback;
    QPointer<QGraphicsOpacityEffect> m_dim;
    /// The drop target under the pointer, told when the drag leaves it.
    QPointer<QWidget> m_over;
};

} // namespace pelican
