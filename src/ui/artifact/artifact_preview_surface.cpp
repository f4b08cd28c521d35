/*
 * Shows one preview at a time in a single layout: either a state view, or a wrapper around the
 * renderer for the file. All changes come in through setPreview, the constructor's first one
 * included; it drops calls that change nothing, then goes on to showState or showReady. Both take
 * the old view away with clear, except that showReady hands the new file to a renderer that
 * already fits. The view pointers and m_kind have to change together, because the accessors and
 * the reuse check read them.
 */
#include "ui/artifact/artifact_preview_surface.h"

#include "ui/artifact/artifact_preview_renderers.h"
#include "ui/artifact/artifact_preview_state_view.h"

#include <QPainter>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

bool offersRetry(ArtifactPreviewPhase phase)
{
    return phase == ArtifactPreviewPhase::Failed || phase == ArtifactPreviewPhase::Expired
        || phase == ArtifactPreviewPhase::Offline;
}

/// Views that can take another file of the same kind without being made again.
bool sameView(ArtifactRendererKind a, ArtifactRendererKind b)
{
    // Audio and video share ManagedMediaPreview, whose setSource takes the video flag anew. Text
    // and CSV share a class too, but its CSV flag is given only at construction, so they do not
    // match here.
    const auto media = [](ArtifactRendererKind k) { return k == ArtifactRendererKind::Audio || k == ArtifactRendererKind::Video; };
    return a == b || (media(a) && media(b));
}

} // namespace

ArtifactPreviewSurface::ArtifactPreviewSurface(ArtifactDescriptorV1 descriptor, ArtifactPreviewSnapshot preview,
    std::function<void()> onRetry, QWidget* parent)
    : QWidget(parent)
    , m_layout(new QVBoxLayout(this))
{
    setObjectName(u"artifact-preview-surface"_s);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    setPreview(std::move(descriptor), std::move(preview), std::move(onRetry));
}

ArtifactPreviewSurface::~ArtifactPreviewSurface() = default;

// The callback is not part of the comparison below: with an equal descriptor and snapshot the
// earlier onRetry stays in use.
void ArtifactPreviewSurface::setPreview(ArtifactDescriptorV1 descriptor, ArtifactPreviewSnapshot preview, std::function<void()> onRetry)
{
    // Owners rebuild on every change of their controller; what is shown stays when nothing of
    // it changed, so focus and players are kept.
    if (m_shown && m_shown->first == descriptor && m_shown->second == preview)
        return;
    m_shown.emplace(descriptor, preview);
    const bool ready = preview.phase == ArtifactPreviewPhase::DirectReady || preview.phase == ArtifactPreviewPhase::PreviewReady;
    if (!ready) {
        showState(preview.phase, preview.receivedBytes, preview.totalBytes,
            offersRetry(preview.phase) ? std::move(onRetry) : std::function<void()>());
        return;
    }
    if (!preview.localPath || preview.localPath->isEmpty()) {
        // m_shown already holds the ready snapshot, so the same one coming again leaves this
        // failed view in place.
        showState(ArtifactPreviewPhase::Failed, 0, std::nullopt, std::move(onRetry));
        return;
    }
    // The snapshot's type wins over the descriptor's: a snapshot with image/png gets the renderer
    // for PNG even when the descriptor names another type.
    const QString contentType = preview.contentType ? *preview.contentType : descriptor.mime();
    showReady(ArtifactRendererRegistry::rendererFor(contentType), *preview.localPath);
}

void ArtifactPreviewSurface::clear()
{
    // A retry may be asking for this very change from inside the button: delete later.
    for (QWidget* gone : { static_cast<QWidget*>(m_stateView.data()), m_ready.data() }) {
        if (!gone)
            continue;
        gone->hide();
        m_layout->removeWidget(gone);
        gone->deleteLater();
    }
    // The old widgets live on until the event loop deletes them, so the pointers are reset by
    // hand; otherwise the accessors would still return the outgoing views.
    m_stateView = nullptr;
    m_ready = nullptr;
    m_readyView = nullptr;
    m_kind.reset();
}

void ArtifactPreviewSurface::showState(ArtifactPreviewPhase phase, qint64 received, std::optional<qint64> total,
    std::function<void()> onRetry)
{
    clear();
    m_stateView = new ArtifactPreviewStateView(phase, received, total, std::move(onRetry), this);
    m_layout->addWidget(m_stateView);
}

void ArtifactPreviewSurface::showReady(ArtifactRendererKind kind, const QString& path)
{
    if (m_ready && m_kind && sameView(*m_kind, kind)) {
        // The state view used for PDF and unsupported files matches none of these casts; it does
        // not depend on the path and stays as it is.
        if (auto* image = qobject_cast<ManagedImagePreview*>(m_readyView.data()))
            image->setPath(path);
        else if (auto* text = qobject_cast<SafeTextPreview*>(m_readyView.data()))
            text->setPath(path);
        else if (auto* media = qobject_cast<ManagedMediaPreview*>(m_readyView.data()))
            media->setSource(path, kind == ArtifactRendererKind::Video);
        m_kind = kind;
        return;
    }
    clear();
    auto* wrapper = new QWidget(this);
    wrapper->setObjectName(u"artifact-preview-ready-content"_s);
    auto* inner = new QVBoxLayout(wrapper);
    inner->setContentsMargins(0, 0, 0, 0);
    QWidget* view = nullptr;
    switch (kind) {
    case ArtifactRendererKind::Image:
        view = new ManagedImagePreview(path, wrapper);
        break;
    case ArtifactRendererKind::Video:
    case ArtifactRendererKind::Audio:
        view = new ManagedMediaPreview(path, kind == ArtifactRendererKind::Video, wrapper);
        break;
    case ArtifactRendererKind::Text:
    case ArtifactRendererKind::Csv:
        view = new SafeTextPreview(path, kind == ArtifactRendererKind::Csv, wrapper);
        break;
    case ArtifactRendererKind::Pdf:
    case ArtifactRendererKind::Unsupported:
        // This state view belongs to the ready wrapper, so stateView() stays null, and it gets no
        // retry.
        view = new ArtifactPreviewStateView(ArtifactPreviewPhase::Unsupported, 0, std::nullopt, {}, wrapper);
        break;
    }
    inner->addWidget(view);
    m_layout->addWidget(wrapper);
    m_ready = wrapper;
    m_readyView = view;
    m_kind = kind;
}

void ArtifactPreviewSurface::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), ArtifactPreviewTokens::standard().ground);
}

} // namespace pelican
