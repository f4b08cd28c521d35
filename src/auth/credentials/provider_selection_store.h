#pragma once

#include "auth/identity/business_provider_code.h"
#include "core/serial_queue.h"
#include "core/task.h"

#include <QString>

#include <optional>

namespace pelican {

/// Remembers the provider of the last accepted sign-in or explicit choice in
/// "pelican_provider_selection.json" of the documents directory: {"last_provider":"crm"}.
/// Writes run one after another, each replacing the file whole: an in-place write cut short
/// would leave it empty and the next start would lose the stored session.
class ProviderSelectionStore {
public:
    static constexpr auto kFileName = "pelican_provider_selection.json";

    /// The file's path (the documents directory is looked up on every call).
    static QString filePath();

    /// The remembered provider; none for a missing or unreadable file, a value that is not a
    /// known wire code, or anything else malformed. Does not wait for pending writes.
    std::optional<BusinessProviderCode> load() const;
    /// Appends a write to the chain. Never fails: errors are swallowed and a later save tries
    /// again.
    Task<> save(BusinessProviderCode code);

private:
    SerialQueue m_writes;
};

} // namespace pelican
