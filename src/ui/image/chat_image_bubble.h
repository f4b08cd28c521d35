#pragma once

#include "core/life_guard.h"
#include "core/task.h"

#include <QImage>
#include <QSizeF>
#include <QWidget>

#include <functional>
#include <optional>

class QAbstractButton;
class QPainter;

namespace pelican {

/// What a `ChatImageBubble` shows and how it reacts.
struct ChatImageBubbleInputs {
    QString url;
    QSizeF maxSize { 240, 300 };
    bool interactive = true;
    /// Only ever shrink (else fit into the box, shrinking or enlarging).
    bool scaleDown = false;
    bool bordered = false;
    /// Replaces the default tap (the preview).
    /// Absent: a tap opens the preview.
    std::function<void()> onTap {};
    std::optional<int> pixelWidth;
    std::optional<int> pixelHeight;
    QString gestureKey;
    QString retryKey;
    /// Being sent: dimmed with a progress ring.
    bool busy = false;
    /// Absent: the preview offers no "保存".
    std::function<void()> onSave {};
    /// Absent: no copy menu.
    std::function<Task<bool>()> onCopy {};
    QString assetPath;
    QString filePath;
};

/// The picture's box: the pixel size fitted into `maxSize` (never above the pixel size with
/// `scaleDown`); none when either pixel size is absent or below 1.
std::optional<QSizeF> chatImageBubbleSize(
    std::optional<int> pixelWidth, std::optional<int> pixelHeight, QSizeF maxSize, bool scaleDown);

/// One picture of a conversation: a remote image, an application asset or a local file. Holds
/// its final size while loading, shows "图片无法显示" / "点按重试" when loading failed (each retry
/// drops the cached remote image and loads under a new key), dims with a ring while busy, opens
/// the preview on tap and offers the copy menu on secondary click when it can copy.
class ChatImageBubble : public QWidget {
    Q_OBJECT
public:
    enum class Phase { Loading, Ready, Failed };

    explicit ChatImageBubble(ChatImageBubbleInputs options, QWidget* parent = nullptr);
    ~ChatImageBubble() override;

    const ChatImageBubbleInputs& options() const { return m_options; }
    Phase phase() const { return m_phase; }
    /// "asset:" + path, "file:" + path or the URL, then "#" and the retry count.
    QString pictureKey() const;
    /// The box the bubble takes: the picture's box when known, else `maxSize`.
    QSizeF displaySize() const;
    /// Device pixels of the remote decode: the box width times the device pixel ratio.
    int decodeWidth() const;
    /// The retry face's button while failed, else null.
    QAbstractButton* retryButton() const { return m_retry; }
    /// Drops the cached remote image and loads again.
    void retry();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

Q_SIGNALS:
    void phaseChanged(ChatImageBubble::Phase phase);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void load();
    Task<> loadRemote(int attempt);
    Task<> loadLocal(int attempt);
    /// Device pixels a local photo is decoded to cover.
    QSize localDecodeBox() const;
    void setPhase(Phase phase);
    bool isRemote() const;

    ChatImageBubbleInputs m_options;
    Phase m_phase = Phase::Loading;
    int m_retries = 0;
    int m_loadedAttempt = -1;
    QImage m_image;
    QAbstractButton* m_retry = nullptr;
    bool m_pressed = false;
    LifeGuard m_life;
};

/// Draws a bubble's face into `box`: the picture fitted in it, the failed face with its retry
/// line, nothing while loading; then the border and the busy dimming as `options` ask.
void paintChatImageBubble(QPainter& p, const QRectF& box, ChatImageBubble::Phase phase, const QImage& image,
    const ChatImageBubbleInputs& options);

} // namespace pelican
