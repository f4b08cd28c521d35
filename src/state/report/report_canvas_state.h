#pragma once

#include "protocol/report/report_bundle_envelope.h"
#include "protocol/report/report_bundle_v1.h"

#include <QString>

#include <memory>
#include <optional>

namespace pelican {

enum class ReportCanvasPhase { closed, loading, ready, error, revoked, permissionChanged };

/// What the canvas was asked to show.
struct ReportCanvasSource {
    QString reportId;
    /// The assistant conversation that produced or continues the report; none for shares.
    std::optional<QString> sourceConversationId;
    /// Set only for a report opened from a room share.
    std::optional<QString> shareId;
    std::optional<QString> title;
    bool operator==(const ReportCanvasSource&) const = default;
};

/// What the side canvas shows. `bundle` and `envelope` are set together and only when
/// `ready`; `errorLabel` only in the failure phases; `message` only when `ready`.
struct ReportCanvasState {
    ReportCanvasPhase phase = ReportCanvasPhase::closed;
    std::optional<ReportCanvasSource> source;
    std::shared_ptr<const ReportBundleV1> bundle;
    std::optional<ReportBundleEnvelope> envelope;
    std::optional<QString> errorLabel;
    std::optional<QString> message;

    bool isShared() const { return source && source->shareId; }
    /// Phase, source and message replaced; bundle, envelope and error label kept.
    ReportCanvasState copyWith(ReportCanvasPhase newPhase, std::optional<ReportCanvasSource> newSource,
        std::optional<QString> newMessage) const
    {
        ReportCanvasState next = *this;
        next.phase = newPhase;
        next.source = std::move(newSource);
        next.message = std::move(newMessage);
        return next;
    }
    static ReportCanvasState closed() { return {}; }
};

/// The last known state of a room share; the default answers for a share never fetched.
struct ReportSharedStatus {
    std::optional<qint64> versionNo;
    bool updatedSinceShare = false;
    /// Set when the share can no longer be opened.
    std::optional<QString> label;
    bool operator==(const ReportSharedStatus&) const = default;
};

} // namespace pelican
