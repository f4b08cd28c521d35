#pragma once

#include <QAbstractButton>
#include <QWidget>

#include <functional>

namespace pelican {

/// The close control of the reply bar ("room-reply-cancel").
class RoomReplyCancelButton final : public QAbstractButton {
    Q_OBJECT
public:
    explicit RoomReplyCancelButton(QWidget* parent = nullptr);
    QSize sizeHint() const override { return { 24, 24 }; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
};

/// Above the room composer while a reply is drafted: an accent stripe, one line
/// "回复 <name>: <excerpt>" cut with an ellipsis, and a close control that calls `onCancel`.
class RoomReplyBar final : public QWidget {
    Q_OBJECT
public:
    RoomReplyBar(QString senderName, QString excerpt, std::function<void()> onCancel, QWidget* parent = nullptr);

    const QString& senderName() const { return m_senderName; }
    const QString& excerpt() const { return m_excerpt; }
    /// The line as shown before it is cut.
    QString line() const;
    RoomReplyCancelButton* cancelButton() const { return m_cancel; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QString m_senderName;
    QString m_excerpt;
    std::function<void()> m_onCancel;
    RoomReplyCancelButton* m_cancel;
};

} // namespace pelican
