#pragma once

#include "auth/identity/principal_cache_namespace.h"
#include "core/serial_queue.h"
#include "state/assistant/assistant_history_store.h"

#include <atomic>
#include <memory>

namespace pelican {

/// The history file "assistant/history.json" in the principal's folder under the documents
/// directory. Loads and saves run one after another in call order; decoding, encoding and file
/// work run on the thread pool. A save replaces the file atomically. After a load found the file
/// unreadable, the next save first moves it aside to "history.json.unreadable".
class JsonAssistantHistoryStore final : public AssistantHistoryStore {
public:
    /// Files larger than this are not read (as corrupt).
    static constexpr qint64 kMaxFileBytes = 256LL * 1024 * 1024;

    explicit JsonAssistantHistoryStore(PrincipalCacheNamespace principalNamespace);
    ~JsonAssistantHistoryStore() override;

    Task<AssistantLoadResult> load() override;
    Task<AssistantStoreResult> save(QList<AssistantConversation> conversations) override;

    /// Resolved on each call (the documents directory may be overridden in tests).
    QString filePath() const;
    const PrincipalCacheNamespace& principalNamespace() const { return m_namespace; }

private:
    PrincipalCacheNamespace m_namespace;
    SerialQueue m_chain;
    /// Set by a load that found an unreadable plain file; the next save sets that file aside.
    std::shared_ptr<std::atomic<bool>> m_unreadable;
};

} // namespace pelican
