#pragma once

#include "protocol/artifact/artifact_descriptor_v1.h"
#include "state/artifact/artifact_renderer_registry.h"
#include "state/artifact/artifact_transfer_snapshots.h"
#include "ui/artifact/artifact_preview_state_view.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>

class QVBoxLayout;

namespace pelican {


/// The preview of one assistant artifact: a state view while it is checked, converted, refused
/// or failed, and once its file lies in the managed cache the view of its content type (image,
/// audio or video, safe text, line by line for CSV, or "unsupported"). "重试" is offered only
/// for the failed, expired and offline states and a ready state without a file.
class ArtifactPreviewSurface final : public QWidget {
    Q_OBJECT
public:
    ArtifactPreviewSurface(ArtifactDescriptorV1 descriptor, ArtifactPreviewSnapshot preview,
        std::function<void()> onRetry = {}, QWidget* parent = nullptr);
    ~ArtifactPreviewSurface() override;

    /// Shows another preview state. A ready view that stays of the same kind keeps its player
    /// or reading and only takes the new file.
    void setPreview(ArtifactDescriptorV1 descriptor, ArtifactPreviewSnapshot preview, std::function<void()> onRetry = {});

    /// The state view shown, or null while ready content is shown.
    ArtifactPreviewStateView* stateView() const { return m_stateView; }
    /// The ready content's wrapper ("artifact-preview-ready-content"), or null.
    QWidget* readyContent() const { return m_ready; }
    /// The renderer shown in the wrapper (a ready view or the unsupported state), or null.
    QWidget* readyView() const { return m_readyView; }
    /// The renderer kind of the ready content, none while a state is shown.
    std::optional<ArtifactRendererKind> readyKind() const { return m_kind; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void showState(ArtifactPreviewPhase phase, qint64 received, std::optional<qint64> total, std::function<void()> onRetry);
    void showReady(ArtifactRendererKind kind, const QString& path);
    void clear();

    QVBoxLayout* m_layout;
    QPointer<ArtifactPreviewStateView> m_stateView;
    QPointer<QWidget> m_ready;
    QPointer<QWidget> m_readyView;
    std::optional<ArtifactRendererKind> m_kind;
    std::optional<std::pair<ArtifactDescriptorV1, ArtifactPreviewSnapshot>> m_shown;
};

} // namespace pelican
