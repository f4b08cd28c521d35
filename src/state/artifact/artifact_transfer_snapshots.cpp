/*
 * Maps preview and download phases to fixed text names through two overloads, chosen by the enum
 * type of the argument. The functions share no state and depend on nothing but that argument.
 * Neither switch has a default label, so a compiler that warns about unhandled enumerators can
 * point at a phase added without a name.
 */
#include "state/artifact/artifact_transfer_snapshots.h"

using namespace Qt::Literals::StringLiterals;

namespace pelican {

QString wireName(ArtifactPreviewPhase phase)
{
    switch (phase) {
    case ArtifactPreviewPhase::Checking:
        return u"checking"_s;
    case ArtifactPreviewPhase::DirectReady:
        return u"directReady"_s;
    case ArtifactPreviewPhase::Converting:
        return u"converting"_s;
    case ArtifactPreviewPhase::PreviewReady:
        return u"previewReady"_s;
    case ArtifactPreviewPhase::Unsupported:
        return u"unsupported"_s;
    case ArtifactPreviewPhase::Failed:
        return u"failed"_s;
    case ArtifactPreviewPhase::Blocked:
        return u"blocked"_s;
    case ArtifactPreviewPhase::Denied:
        return u"denied"_s;
    case ArtifactPreviewPhase::Expired:
        return u"expired"_s;
    case ArtifactPreviewPhase::Offline:
        break;
    }
    // Reached by Offline through its break; a value outside the enumerators would also come out as
    // "offline".
    return u"offline"_s;
}

QString wireName(ArtifactDownloadPhase phase)
{
    switch (phase) {
    case ArtifactDownloadPhase::Idle:
        return u"idle"_s;
    case ArtifactDownloadPhase::Downloading:
        return u"downloading"_s;
    case ArtifactDownloadPhase::Ready:
        return u"ready"_s;
    case ArtifactDownloadPhase::Failed:
        return u"failed"_s;
    case ArtifactDownloadPhase::Denied:
        return u"denied"_s;
    case ArtifactDownloadPhase::Oversize:
        break;
    }
    // Oversize lands here, as Offline does above.
    return u"oversize"_s;
}

} // namespace pelican
