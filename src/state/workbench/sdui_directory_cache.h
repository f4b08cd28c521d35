#pragma once

#include "core/task.h"
#include "protocol/workbench/sdui_directory_entry.h"

#include <QString>

#include <memory>
#include <optional>

namespace pelican {

class SduiClient;

/// Display names of the directory entries (staff, departments, customers) the app has seen,
/// by kind and id, for the whole process: shared by all pages, cleared with the app-wide
/// workbench defaults when the signed-in account leaves. UI thread only.
class SduiDirectoryCache {
public:
    SduiDirectoryCache() = delete;

    /// kind + ":" + id.
    static QString keyOf(const QString& kind, const QString& id);
    static std::optional<QString> nameFor(const QString& kind, const QString& id);
    /// Stores the entry's name under its key, replacing an earlier one.
    static void remember(const QString& kind, const SduiDirectoryEntry& entry);
    /// For pickers that learn names elsewhere (the staff picker under "staff").
    static void rememberName(const QString& kind, const QString& id, const QString& name);

    /// The remembered name, else the name of the first hit of a directory search for the id
    /// whose id is exactly that id (then remembered); none when there is none or the search
    /// fails. Answers at once when the name is known.
    static Task<std::optional<QString>> resolve(
        std::shared_ptr<SduiClient> client, QString kind, QString id);

    /// Forgets every name (sign-out, a new account).
    static void clear();
    /// Tests: starts from an empty cache.
    static void clearForTesting() { clear(); }
};

} // namespace pelican
