#pragma once

#include <QString>

#include <optional>

namespace pelican {

/// The workbench server's base address: an absolute http(s) address without trailing "/",
/// taken from the build settings, else HOME's "/.compass/hub/config.json", else the maker's
/// service on the agent hub's host. Never fails.
class WorkbenchConfig {
public:
    WorkbenchConfig() = delete;

    /// Called once at start-up.
    static QString resolve();
    /// The first of the two build settings that normalizes.
    static std::optional<QString> fromBuildDefine();
    /// "workbench_base_url", else "workflow_app_url" of the local file; none on any problem
    /// with the file or with a value that is neither text nor null.
    static std::optional<QString> loadLocal();
    /// The trimmed text without trailing "/" when it is an absolute http(s) address with a
    /// host and no user info, query or fragment; else none.
    static std::optional<QString> normalizeBaseUrl(const std::optional<QString>& value);
    /// "https://<agent hub host>/wf".
    static QString builtInDefault();
};

} // namespace pelican
