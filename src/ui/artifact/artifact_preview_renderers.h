#pragma once

#include "core/life_guard.h"
#include "core/task.h"
#include "ui/artifact/artifact_preview_state_view.h"

#include <QImage>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <optional>

class QAbstractButton;
class QListView;
class QTextEdit;
class QSlider;
class QStackedLayout;

namespace pelican {

class ArtifactGlyphButton;
class ListChangeModel;
class LocalMediaPlayer;

/// A text preview reads at most this many bytes; one more fails it.
inline constexpr qint64 kArtifactTextMaxBytes = 5242880;
/// A line-by-line preview lists at most this many lines; one more fails it.
inline constexpr int kArtifactTextMaxLines = 100000;
inline constexpr int kArtifactImageMaxDecodeWidth = 6324;

/// The width an image preview is decoded at: the screen's logical width times its device
/// pixel ratio, rounded, within 1..6,324.
int artifactImageDecodeWidth(qreal logicalWidth, qreal devicePixelRatio);

/// The lines of `text`, split at CR, LF or CR LF (a final break ends the last line); none when
/// there are more than `maxLines`. Stops counting there.
std::optional<QStringList> splitArtifactTextLines(const QString& text, int maxLines = kArtifactTextMaxLines);

/// What a text preview shows: none when the file could not be read, is larger than 5 MiB or is
/// not well-formed UTF-8, or (line by line) has too many lines. Any thread.
struct ArtifactTextContent {
    QString text;
    QStringList lines;
};
std::optional<ArtifactTextContent> readArtifactPreviewText(const QString& path, bool byLine);

/// The image at `path` decoded no wider than `width`, aspect kept; null when it cannot be
/// decoded. Any thread.
QImage decodeArtifactPreviewImage(const QString& path, int width);

/// An image fitted inside and centred, zoomed (wheel, "+", "-") between 0.8 and 6 times about
/// the pointer and panned by dragging; a double click fits it again.
class ArtifactZoomableImage final : public QWidget {
    Q_OBJECT
public:
    explicit ArtifactZoomableImage(QImage image, QWidget* parent = nullptr);

    qreal zoom() const { return m_zoom; }
    void zoomBy(qreal factor, QPointF about);
    void resetZoom();
    const QImage& image() const { return m_image; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QRectF fittedRect() const;

    QImage m_image;
    qreal m_zoom = 1;
    QPointF m_pan;
    std::optional<QPointF> m_dragFrom;
};

/// Base of the ready views: a stack of the state shown while working or failed and the content.
class ArtifactReadyView : public QWidget {
    Q_OBJECT
public:
    enum class State { Loading, Failed, Shown };

    State state() const { return m_state; }
    /// The state view while loading or failed, else null.
    ArtifactPreviewStateView* stateView() const { return m_stateView; }

Q_SIGNALS:
    void stateChanged(State state);

protected:
    explicit ArtifactReadyView(QWidget* parent);
    /// Shows the checking state (loading) or the failed state, without retry.
    void showState(State state);
    /// Shows `content`, which the view takes.
    void showContent(QWidget* content);

    LifeGuard m_life;

private:
    State m_state = State::Loading;
    QStackedLayout* m_stack;
    QPointer<QWidget> m_content;
    QPointer<ArtifactPreviewStateView> m_stateView;
};

/// A local image, decoded off the UI thread at the screen's width.
class ManagedImagePreview final : public ArtifactReadyView {
    Q_OBJECT
public:
    explicit ManagedImagePreview(QString path, QWidget* parent = nullptr);

    const QString& path() const { return m_path; }
    void setPath(QString path);
    int decodeWidth() const;
    /// Null until decoded.
    ArtifactZoomableImage* imageView() const { return m_view; }

private:
    Task<> load(QString path, int width);

    QString m_path;
    QPointer<ArtifactZoomableImage> m_view;
};

/// A local text file read off the UI thread: one selectable block, or a lazily built list of its
/// lines (CSV).
class SafeTextPreview final : public ArtifactReadyView {
    Q_OBJECT
public:
    SafeTextPreview(QString path, bool byLine, QWidget* parent = nullptr);
    ~SafeTextPreview() override;

    const QString& path() const { return m_path; }
    bool isByLine() const { return m_byLine; }
    /// Reads the file at `path` unless it is the one shown.
    void setPath(QString path);
    /// The block, once shown as one.
    QTextEdit* block() const;
    /// The list, once shown line by line.
    QListView* list() const;
    int lineCount() const { return int(m_lines.size()); }

private:
    Task<> read(QString path);

    QString m_path;
    bool m_byLine;
    QStringList m_lines;
    QPointer<QTextEdit> m_block;
    QPointer<QListView> m_list;
    ListChangeModel* m_model = nullptr;
};

/// A local audio or video file behind a `LocalMediaPlayer` of the view's scope, only while the
/// media runtime is available. It never plays by itself.
class ManagedMediaPreview final : public ArtifactReadyView {
    Q_OBJECT
public:
    ManagedMediaPreview(QString path, bool video, QWidget* parent = nullptr);
    ~ManagedMediaPreview() override;

    const QString& path() const { return m_path; }
    bool isVideo() const { return m_video; }
    /// Reopens the player when the path or the kind changed.
    void setSource(QString path, bool video);
    LocalMediaPlayer* player() const { return m_player.get(); }
    bool isPlaying() const { return m_playing; }
    qint64 duration() const { return m_duration; }
    qint64 position() const { return m_position; }
    /// The audio controls, once shown; null for a video.
    QSlider* slider() const;
    QAbstractButton* playButton() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void open();
    void disposePlayer();
    void refresh();
    void togglePlay();
    QWidget* buildAudio();
    QWidget* buildVideo();
    void syncControls();

    QString m_path;
    bool m_video;
    bool m_opened = false;
    bool m_loading = true;
    bool m_failed = false;
    bool m_playing = false;
    qint64 m_duration = 0;
    qint64 m_position = 0;
    std::unique_ptr<LocalMediaPlayer> m_player;
    QPointer<QSlider> m_slider;
    QPointer<ArtifactGlyphButton> m_play;
};

} // namespace pelican
