#pragma once

#include "core/controller_base.h"
#include "core/serial_queue.h"
#include "core/task.h"
#include "protocol/im/conversation_group.h"

#include <memory>

namespace pelican {

class ImConversationGroupApi;

/// The user's conversation groups, kept on the IM server as one revisioned snapshot. Writes go
/// out one at a time in call order, each with the revision held when it starts; a failed write
/// reloads before the next one starts, so a refused stale revision brings the client up to
/// date. The snapshot never moves back in revision. UI thread only.
class ConversationGroupController final : public ControllerBase {
    Q_OBJECT
public:
    explicit ConversationGroupController(std::shared_ptr<ImConversationGroupApi> api, QObject* parent = nullptr);
    ~ConversationGroupController() override;

    const ConversationGroupSnapshot& snapshot() const { return m_snapshot; }
    bool loading() const { return m_loading; }
    /// A snapshot came from the server at least once.
    bool loaded() const { return m_loaded; }

    /// Never fails; only the newest of overlapping loads applies.
    Task<> load();
    /// Creates or renames a group; true when the server accepted it.
    Task<bool> upsert(ConversationGroup group);
    /// Adds the row ("im:" and the room id) to the group, or removes it.
    Task<bool> setMembership(QString rowId, QString groupId, bool present);

private:
    Task<bool> write(Json operation);
    Task<bool> runWrite(Json operation);
    void hold(ConversationGroupSnapshot snapshot);

    std::shared_ptr<ImConversationGroupApi> m_api;
    ConversationGroupSnapshot m_snapshot;
    bool m_loading = false;
    bool m_loaded = false;
    quint64 m_loadGeneration = 0;
    SerialQueue m_writes;
};

} // namespace pelican
