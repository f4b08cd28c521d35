#pragma once

#include "core/life_guard.h"
#include "core/task.h"
#include "ui/image/image_preview_dialog.h"

#include <QImage>
#include <QList>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class QAbstractButton;
class QVariantAnimation;

namespace pelican {

enum class NetworkPreviewPhase { Loading, Ready, Failed };

/// An image at a web address: a quickly decoded thumbnail at once, the full image faded in over
/// it when ready, a failure card with "重新加载" when loading failed. Loads through the image
/// cache of the view's scope; without one it fails.
class NetworkPreviewImage : public PreviewImageView {
    Q_OBJECT
public:
    static constexpr int kFadeMs = 160;

    /// `cacheWidth`: device pixels the thumbnail is decoded at; none: no thumbnail.
    NetworkPreviewImage(QString url, std::optional<int> cacheWidth, QWidget* parent = nullptr);
    ~NetworkPreviewImage() override;

    NetworkPreviewPhase phase() const { return m_phase; }
    int attempt() const { return m_attempt; }
    /// The full image once loaded, else null.
    const QImage& fullImage() const { return m_full; }
    QString url() const { return m_url; }
    /// Loads another address or width afresh.
    void setSource(QString url, std::optional<int> cacheWidth);
    /// Evicts the cached copy and loads again under a new attempt.
    void retry();

Q_SIGNALS:
    void phaseChanged(NetworkPreviewPhase phase);

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void start();
    /// Moves the test and accessibility parts over what is drawn now.
    void placeParts();
    Task<> loadFull(int attempt);
    Task<> loadThumbnail(int attempt);
    /// Phases change after the frame in which they were reported.
    void schedulePhase(NetworkPreviewPhase phase);

    QString m_url;
    std::optional<int> m_cacheWidth;
    NetworkPreviewPhase m_phase = NetworkPreviewPhase::Loading;
    std::optional<NetworkPreviewPhase> m_pendingPhase;
    int m_attempt = 0;
    bool m_started = false;
    QImage m_thumbnail;
    QImage m_full;
    qreal m_fullOpacity = 0;
    QVariantAnimation* m_fade;
    QAbstractButton* m_retry;
    LifeGuard m_life;
};

/// One image of a room's gallery.
struct ImagePreviewItem {
    /// The message's identity, ":" and the image's index within the message.
    QString id;
    QString url;
    int cacheWidth = 0;
    /// None hides "保存".
    std::function<void()> onSave {};
};

struct ImagePreviewUrlInputs {
    bool allowTextExtraction = true;
    /// None hides "保存".
    std::function<void()> onSave {};
    std::optional<int> thumbnailCacheWidth;
};

/// The preview of one image at `url`; completes when it closes. Text is read through
/// `imageTextHostOf(context)`.
Task<> showImagePreviewUrl(QWidget* context, QString url, ImagePreviewUrlInputs options = {});

/// Connects `onChange` (living as long as the receiver) to the changes of a source.
using ChangeSubscription = std::function<void(QObject* receiver, std::function<void()> onChange)>;

template <typename Source, typename Signal>
ChangeSubscription followChanges(Source* source, Signal signal)
{
    QPointer<Source> guard(source);
    return [guard, signal](QObject* receiver, std::function<void()> onChange) {
        if (guard)
            QObject::connect(guard.data(), signal, receiver, std::move(onChange));
    };
}

/// The images of an open room, one dialog at a time, with the position counter and neighbours.
/// It re-reads `items` on every change of the room and closes once when its image is gone.
class ImagePreviewGallery : public QWidget {
    Q_OBJECT
public:
    using Items = std::function<QList<ImagePreviewItem>()>;

    /// `textHost`: the runner reading text on the pictures; none hides "提取文字".
    ImagePreviewGallery(QString initialId, Items items, ChangeSubscription changes,
        ChannelHost* textHost = nullptr, QWidget* parent = nullptr);
    ~ImagePreviewGallery() override;

    QSize sizeHint() const override { return QSize(1 << 16, 1 << 16); }
    QString currentId() const { return m_currentId; }
    ImagePreviewDialog* dialog() const { return m_dialog; }
    /// Reads the items again and shows the current one (or schedules the close).
    void rebuild();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void showItem(const QString& id);

    QString m_currentId;
    Items m_items;
    ChannelHost* m_textHost;
    QPointer<ImagePreviewDialog> m_dialog;
    QString m_dialogKey;
    bool m_closeScheduled = false;
};

/// Opens the gallery of a room on `initialId`; completes when it closes. Text is read through
/// `imageTextHostOf(context)`.
Task<> showImagePreviewGallery(QWidget* context, ChangeSubscription changes, QString initialId,
    ImagePreviewGallery::Items items);

} // namespace pelican
