#pragma once

#include "core/controller_base.h"
#include "core/task.h"
#include "protocol/agents/agent_session_file_data.h"
#include "state/agents/agent_session_file_cache.h"
#include "state/agents/agent_session_file_client.h"
#include "state/agents/truth_store.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

namespace pelican {

class HubClient;

enum class AgentSessionFilePhase { Idle, Loading, Ready, Failed, Retired };

/// One file of one agent session, read over the hub while the user still may read it. Retires
/// for good the moment the session, its working directory, the device, the link or the
/// principal's binding changes.
class AgentSessionFileController : public ControllerBase {
    Q_OBJECT
public:
    /// A system file action (open with the default application, or share/save): path and the
    /// full content type; true when the system took it.
    using FileAction = std::function<Task<bool>(QString path, QString mime)>;

    AgentSessionFileController(QString deviceId, HubClient* hub, QString path, QString sessionId,
        QString source, TruthStore* truthStore, FileAction openImFile, FileAction shareImFile,
        QObject* parent = nullptr);
    ~AgentSessionFileController() override;

    static bool available(const TruthStore* truthStore, const HubClient* hub,
        const QString& deviceId, const QString& source, const QString& sessionId);

    bool canRead() const;
    Task<> load();
    Task<> open();
    Task<> save();
    void invalidate();
    void dispose() override;

    AgentSessionFilePhase phase() const { return m_phase; }
    const std::optional<AgentSessionFileData>& data() const { return m_data; }
    const std::optional<QString>& file() const { return m_file; }
    const std::optional<QString>& message() const { return m_message; }

    static QString messageFor(AgentSessionFileFailure failure);

private:
    Task<> runAction(FileAction action, bool requireOpenable);
    void onDependencyChanged();
    void retire(bool deferNotify);

    QString m_deviceId;
    QPointer<HubClient> m_hub;
    QString m_path;
    QString m_sessionId;
    QString m_source;
    QPointer<TruthStore> m_truthStore;
    std::optional<TruthStoreNamespaceLease> m_lease;
    std::optional<QString> m_cwd;
    AgentSessionFileClient m_client;
    AgentSessionFileCache m_cache;
    FileAction m_openImFile;
    FileAction m_shareImFile;
    bool m_retired = false;
    bool m_actionRunning = false;
    quint64 m_loadGeneration = 0;
    AgentSessionFilePhase m_phase = AgentSessionFilePhase::Idle;
    std::optional<AgentSessionFileData> m_data;
    std::optional<QString> m_file;
    std::optional<QString> m_message;
};

} // namespace pelican
