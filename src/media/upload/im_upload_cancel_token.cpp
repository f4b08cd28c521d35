#include "media/upload/im_upload_cancel_token.h"

namespace pelican {

void ImUploadCancelToken::cancel()
{
    if (m_cancelled)
        return;
    m_cancelled = true;
    // Listeners may add or remove registrations while they run: work on a copy.
    auto running = std::move(m_entries);
    m_entries.clear();
    for (auto& entry : running) {
        try {
            entry.listener();
        } catch (...) {
            // One step that fails to stop must not keep the others running.
        }
    }
}

ImUploadCancelToken::Remover ImUploadCancelToken::addListener(Listener listener)
{
    if (m_cancelled) {
        try {
            listener();
        } catch (...) {
        }
        return [] {};
    }
    const std::uint64_t id = m_nextId++;
    m_entries.push_back({ id, std::move(listener) });
    return [weak = std::weak_ptr<ImUploadCancelToken*>(m_self), id] {
        const auto self = weak.lock();
        if (!self)
            return;
        auto& entries = (*self)->m_entries;
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            if (it->id == id) {
                entries.erase(it);
                return;
            }
        }
    };
}

} // namespace pelican
