#pragma once

#include "protocol/artifact/artifact_descriptor_v1.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;

namespace pelican {

class ArtifactGlyphButton;
class ArtifactPreviewController;
class ArtifactPreviewSurface;

/// The desktop shell's preview column of an assistant artifact: a header with the file name,
/// "下载原件" and "关闭文件预览" over the preview surface. Follows its controller on every
/// change; "重试" asks the controller for the preview again.
class DesktopArtifactPreviewPane final : public QWidget {
    Q_OBJECT
public:
    DesktopArtifactPreviewPane(ArtifactPreviewController* controller, ArtifactDescriptorV1 descriptor,
        std::function<void()> onClose, std::function<void()> onDownload, QWidget* parent = nullptr);
    ~DesktopArtifactPreviewPane() override;

    ArtifactPreviewSurface* surface() const { return m_surface; }
    QLabel* title() const { return m_title; }
    ArtifactGlyphButton* downloadButton() const { return m_download; }
    ArtifactGlyphButton* closeButton() const { return m_close; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuild();
    void retry();

    QPointer<ArtifactPreviewController> m_controller;
    ArtifactDescriptorV1 m_descriptor;
    std::function<void()> m_onClose;
    std::function<void()> m_onDownload;
    QLabel* m_title;
    ArtifactGlyphButton* m_download;
    ArtifactGlyphButton* m_close;
    ArtifactPreviewSurface* m_surface;
};

} // namespace pelican
