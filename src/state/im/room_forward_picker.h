#pragma once

#include "core/controller_base.h"
#include "core/task.h"
#include "protocol/im/im_avatar_tile.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace pelican {

/// One message, several forwarded one by one in their order, or several merged into one
/// chat-record card.
enum class RoomForwardKind { Single, Separate, Bundle };

/// What a forward attempt came to, as the room page reports it.
struct RoomForwardOutcome {
    bool success = false;
    QString title;
    QString detail;
    QStringList invalidMessageIds;
    /// The invalid messages may be dropped and the forward tried again.
    bool canDropInvalid = false;

    bool operator==(const RoomForwardOutcome&) const = default;
};

/// One conversation offered as a forward target.
struct RoomForwardTarget {
    QString roomId;
    QString title;
    QString preview;
    bool isGroup = false;
    QStringList memberAvatarNames;
    std::optional<QString> directPeerAvatarUrl;
    QList<ImAvatarTile> avatarTiles;

    /// The tiles, else one plain tile per member name.
    QList<ImAvatarTile> avatarTilesForRender() const;
};

/// The headless state of the forward-target picker: one room chosen at a time, the source room
/// never offered, the outcome of the last attempt and the drop-and-retry flow. UI thread.
class RoomForwardPickerModel : public ControllerBase {
    Q_OBJECT
public:
    using Forward = std::function<Task<RoomForwardOutcome>(QString roomId)>;
    using DropInvalid = std::function<Task<>(QStringList invalidMessageIds)>;

    RoomForwardPickerModel(RoomForwardKind kind, QList<RoomForwardTarget> targets, Forward forward,
        QString currentRoomId, DropInvalid dropInvalid = {}, QObject* parent = nullptr);

    RoomForwardKind kind() const { return m_kind; }
    /// "转发", "逐条转发" or "合并转发".
    QString actionLabel() const;
    const QString& query() const { return m_query; }
    void setQuery(const QString& text);
    /// Every target but the source room; with a query, those whose title holds it (any case).
    QList<RoomForwardTarget> visibleTargets() const;
    /// "没有找到相关会话" with a query, else "没有可转发的会话".
    QString emptyText() const;
    const std::optional<QString>& selectedRoomId() const { return m_selected; }
    void tapTarget(const QString& roomId);
    bool isSubmitting() const { return m_submitting; }
    bool canSubmit() const { return m_selected && !m_submitting; }
    bool canClose() const { return !m_submitting; }
    const std::optional<RoomForwardOutcome>& lastOutcome() const { return m_outcome; }
    /// The drop-and-retry action is offered.
    bool canDropInvalid() const;
    void submit();
    void dropInvalidAndRetry();
    /// True once a forward succeeded.
    bool succeeded() const { return m_succeeded; }

Q_SIGNALS:
    void finished();

private:
    Task<> runSubmit();
    Task<> runDrop();

    RoomForwardKind m_kind;
    QList<RoomForwardTarget> m_targets;
    Forward m_forward;
    QString m_currentRoomId;
    DropInvalid m_dropInvalid;
    QString m_query;
    std::optional<QString> m_selected;
    bool m_submitting = false;
    bool m_succeeded = false;
    std::optional<RoomForwardOutcome> m_outcome;
};

} // namespace pelican
