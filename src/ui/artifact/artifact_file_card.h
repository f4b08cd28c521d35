#pragma once

#include "core/clock.h"
#include "protocol/artifact/artifact_descriptor_v1.h"
#include "state/artifact/artifact_transfer_snapshots.h"

#include <QAbstractButton>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;

namespace pelican {

/// "1023 B", "1.5 KB", "1.0 MB".
QString formatArtifactBytes(qint64 bytes);
/// Turns running work over while a widget is shown: `phase` goes round from 0 to 1 once per
/// `periodMs` on the ambient clock, and each frame repaints the widget.
class ArtifactBusyMotion {
public:
    static constexpr int kFrameMs = 33;
    static constexpr int kPeriodMs = 1000;

    explicit ArtifactBusyMotion(QWidget* widget)
        : m_widget(widget)
    {
    }
    /// Starts or stops the frames; `run` is whether there is running work on screen.
    void follow(bool run);
    bool running() const { return m_frames.isActive(); }
    /// Where the turn stands now, 0 to 1.
    qreal phase() const;

private:
    QWidget* m_widget;
    Timer m_frames;
};

/// Shortens `name` in its middle to `maxRunes` code points, keeping its extension.
QString middleEllipsizeFileName(const QString& name, int maxRunes = 32);
/// "artifact-file-card-" and the artifact id.
QString artifactFileCardKey(const QString& artifactId);
/// The status line of a download; empty while idle.
QString artifactDownloadStatusLabel(const ArtifactDownloadSnapshot& snapshot);
/// The text of a preview phase.
QString artifactPreviewPhaseText(ArtifactPreviewPhase phase);
/// The badge text of a render type: its name in capitals, at most 4 letters.
QString artifactRenderTypeBadge(ArtifactRenderType type);

/// One artifact of an assistant answer: the left part opens the preview, the right button
/// downloads the original.
class ArtifactFileCard : public QWidget {
    Q_OBJECT
public:
    ArtifactFileCard(ArtifactDescriptorV1 descriptor, std::optional<ArtifactPreviewSnapshot> preview,
        ArtifactDownloadSnapshot download, std::function<void()> onPreview, std::function<void()> onDownload,
        std::optional<QString> key = std::nullopt, QWidget* parent = nullptr);

    bool previewEnabled() const;
    bool downloadEnabled() const;
    QString status() const;
    QAbstractButton* previewTarget() const { return m_previewTarget; }
    QAbstractButton* downloadTarget() const { return m_downloadTarget; }
    /// The download button's spinner turns while the download runs and the card is shown.
    const ArtifactBusyMotion& spinner() const { return m_spinner; }
    QSize sizeHint() const override { return QSize(360, 64); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    static constexpr int kButtonWidth = 52;
    ArtifactDescriptorV1 m_descriptor;
    std::optional<ArtifactPreviewSnapshot> m_preview;
    ArtifactDownloadSnapshot m_download;
    std::function<void()> m_onPreview;
    std::function<void()> m_onDownload;
    QAbstractButton* m_previewTarget;
    QAbstractButton* m_downloadTarget;
    QString m_statusLine;
    ArtifactBusyMotion m_spinner;
};

enum class ArtifactDownloadOnlyTone { Neutral, Progress, Success, Error };

/// A file that is only downloaded and opened: one tappable card with a status line.
class ArtifactDownloadOnlyCard : public QAbstractButton {
    Q_OBJECT
public:
    ArtifactDownloadOnlyCard(QString name, QString typeLabel, QString statusText, ArtifactDownloadOnlyTone tone,
        std::optional<double> progress, std::function<void()> onTap, std::optional<QString> key = std::nullopt,
        QWidget* parent = nullptr);

    ArtifactDownloadOnlyTone tone() const { return m_tone; }
    const std::optional<double>& progress() const { return m_progress; }
    QString statusText() const { return m_status; }
    /// Without a progress the bar's segment and the ring move while the card is shown.
    const ArtifactBusyMotion& motion() const { return m_motion; }
    /// The indeterminate bar's moving segment as shares of the track, start and end.
    std::pair<qreal, qreal> indeterminateSegment() const;
    QSize sizeHint() const override { return QSize(360, 64); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    bool indeterminate() const { return m_tone == ArtifactDownloadOnlyTone::Progress && !m_progress; }

    QString m_name;
    QString m_typeLabel;
    QString m_status;
    ArtifactDownloadOnlyTone m_tone;
    std::optional<double> m_progress;
    ArtifactBusyMotion m_motion;
};

} // namespace pelican
