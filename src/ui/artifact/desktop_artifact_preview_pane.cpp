/*
 * Builds the side pane for one artifact: a header with the file name, download and close buttons,
 * a thin divider, and the preview surface below. The layout is made once in the constructor;
 * afterwards each change signal of the controller runs rebuild, which refreshes the download
 * button and passes the current snapshot to the surface. A retry goes the other way, from the
 * surface through retry to the controller. Without a controller the pane still stands, but shows a
 * default snapshot and its retry does nothing.
 */
#include "ui/artifact/desktop_artifact_preview_pane.h"

#include "core/spawn.h"
#include "state/artifact/artifact_preview_controller.h"
#include "ui/artifact/artifact_file_card.h"
#include "ui/artifact/artifact_preview_glyphs.h"
#include "ui/artifact/artifact_preview_state_view.h"
#include "ui/artifact/artifact_preview_surface.h"
#include "ui/kit/style/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace pelican {

DesktopArtifactPreviewPane::DesktopArtifactPreviewPane(ArtifactPreviewController* controller,
    ArtifactDescriptorV1 descriptor, std::function<void()> onClose, std::function<void()> onDownload, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
    , m_descriptor(std::move(descriptor))
    , m_onClose(std::move(onClose))
    , m_onDownload(std::move(onDownload))
{
    const auto& t = ArtifactPreviewTokens::standard();
    setObjectName(u"desktop-artifact-preview-pane"_s);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget(this);
    header->setFixedHeight(int(t.headerHeight));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(int(t.headerGap), 0, 2, 0);
    row->setSpacing(0);
    m_title = new QLabel(middleEllipsizeFileName(m_descriptor.name(), 24), header);
    m_title->setObjectName(u"desktop-artifact-preview-title"_s);
    m_title->setFont(theme().font(t.titleSize, 600));
    m_title->setStyleSheet(u"color: %1;"_s.arg(t.title.name()));
    // The label holds a name shortened to fit, so the tooltip carries the full one.
    m_title->setToolTip(m_descriptor.name());
    // A QLabel guesses the format by default, so a file name that looks like HTML would be
    // rendered as markup.
    m_title->setTextFormat(Qt::PlainText);
    m_title->setMinimumWidth(0);
    // With the Ignored policy the text's width does not count as a size hint, so a long name
    // cannot keep the pane from getting narrower.
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(m_title, 1);
    m_download = new ArtifactGlyphButton(ArtifactGlyph::Download, t.headerIcon, QString(), ArtifactGlyphButton::Look::Flat, header);
    m_download->setObjectName(u"desktop-artifact-preview-download"_s);
    m_download->setToolTip(u"下载原件"_s);
    m_download->setAccessibleName(u"下载原件"_s);
    connect(m_download, &QAbstractButton::clicked, this, [this] {
        if (m_download->isEnabled() && m_onDownload)
            m_onDownload();
    });
    row->addWidget(m_download);
    m_close = new ArtifactGlyphButton(ArtifactGlyph::Close, t.headerIcon, QString(), ArtifactGlyphButton::Look::Flat, header);
    m_close->setObjectName(u"desktop-artifact-preview-close"_s);
    m_close->setToolTip(u"关闭文件预览"_s);
    m_close->setAccessibleName(u"关闭文件预览"_s);
    connect(m_close, &QAbstractButton::clicked, this, [this] {
        if (m_onClose)
            m_onClose();
    });
    row->addWidget(m_close);
    column->addWidget(header);

    auto* line = new QWidget(this);
    line->setFixedHeight(1);
    // A plain child QWidget paints no background of its own; without this the palette colour set
    // below would not show.
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, t.divider);
    line->setPalette(palette);
    column->addWidget(line);

    m_surface = new ArtifactPreviewSurface(m_descriptor,
        m_controller ? m_controller->selectedPreviewSnapshot() : ArtifactPreviewSnapshot {}, [this] { retry(); }, this);
    column->addWidget(m_surface, 1);

    // Connected only after the buttons and the surface exist, because rebuild uses them without a
    // check.
    if (m_controller)
        connect(m_controller.data(), &ChangeNotifier::changed, this, &DesktopArtifactPreviewPane::rebuild);
    // Sets the download button's first state; the surface already has its snapshot and ignores an
    // equal one.
    rebuild();
}

DesktopArtifactPreviewPane::~DesktopArtifactPreviewPane() = default;

void DesktopArtifactPreviewPane::rebuild()
{
    // The download is looked up by this artifact's id, while the preview below is the controller's
    // selected one, so the pane relies on its own artifact being selected.
    const ArtifactDownloadSnapshot download
        = m_controller ? m_controller->downloadSnapshotOf(m_descriptor.artifactId()) : ArtifactDownloadSnapshot {};
    const bool running = download.phase == ArtifactDownloadPhase::Downloading;
    m_download->setBusy(running);
    // A running download also disables the button, so a second click cannot ask for the same file
    // again.
    m_download->setEnabled(m_descriptor.canDownload() && !running && bool(m_onDownload));
    if (m_controller)
        m_surface->setPreview(m_descriptor, m_controller->selectedPreviewSnapshot(), [this] { retry(); });
}

void DesktopArtifactPreviewPane::retry()
{
    // The result is not handled here: what the reopened preview changes reaches the pane through
    // the controller's change signal and rebuild.
    if (m_controller)
        spawn(m_controller->openPreview(m_descriptor));
}

void DesktopArtifactPreviewPane::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), ArtifactPreviewTokens::standard().ground);
}

} // namespace pelican
