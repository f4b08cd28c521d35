#pragma once

#include <QWidget>

namespace pelican {

/// Over the whole desktop room while files from the system are dragged over it
/// ("desktop-drop-overlay"); lets the pointer through.
class RoomDesktopDropOverlay final : public QWidget {
    Q_OBJECT
public:
    explicit RoomDesktopDropOverlay(QString title, QWidget* parent = nullptr);
    /// "📥 松开发送文件到「<title>」", "本会话" for a blank title.
    QString text() const;
    void setTitle(QString title);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_title;
};

/// What the composer shows while a timeline image is dragged onto it or copied in.
enum class RoomImageDropLook { Accept, Reject, Busy };

/// The overlay of the composer for a dragged timeline image ("room-image-composer-drop-target"
/// while shown): accept, the nine-image refusal, or busy while the image is being copied in.
class RoomImageComposerDropOverlay final : public QWidget {
    Q_OBJECT
public:
    explicit RoomImageComposerDropOverlay(QWidget* parent = nullptr);
    RoomImageDropLook look() const { return m_look; }
    void setLook(RoomImageDropLook look);
    /// The text of the pill.
    QString text() const;
    /// "room-image-composer-accept-hint", "room-image-composer-reject-hint" or "room-image-composer-busy".
    QString hintKey() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    RoomImageDropLook m_look = RoomImageDropLook::Accept;
};

} // namespace pelican
