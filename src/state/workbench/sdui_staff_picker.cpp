/*
 * Converts between the workbench's staff entries and the app picker's person options, whose
 * principals carry the id behind a "staff:" prefix. The way back also feeds the directory name
 * cache.
 */
#include "state/workbench/sdui_staff_picker.h"

#include "state/workbench/sdui_directory_cache.h"

#include <QSet>

namespace pelican {

using namespace Qt::StringLiterals;

QList<ImPersonOption> sduiStaffOptionsFromEntries(const std::vector<SduiDirectoryEntry>& entries)
{
    QList<ImPersonOption> options;
    options.reserve(qsizetype(entries.size()));
    for (const auto& entry : entries)
        options.append(ImPersonOption { u"staff:"_s + entry.id, entry.name, QString(), std::nullopt });
    return options;
}

std::vector<SduiDirectoryEntry> sduiStaffEntriesFromOptions(const QList<ImPersonOption>& chosen)
{
    static const QString prefix = u"staff:"_s;
    std::vector<SduiDirectoryEntry> entries;
    QSet<QString> taken;
    for (const auto& option : chosen) {
        const QString principal = option.principal.trimmed();
        // A bare "staff:" has no id and is skipped like a principal of another kind.
        if (!principal.startsWith(prefix) || principal.size() == prefix.size())
            continue;
        const QString id = principal.mid(prefix.size());
        // The first option with an id wins, so a repeated one changes its name neither in the
        // result nor in the cache.
        if (taken.contains(id))
            continue;
        taken.insert(id);
        SduiDirectoryEntry entry { id, option.displayName(), std::nullopt };
        SduiDirectoryCache::remember(u"staff"_s, entry);
        entries.push_back(std::move(entry));
    }
    return entries;
}

} // namespace pelican
