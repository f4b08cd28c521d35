#include "ui/kit/font_families.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QHash>
#include <QSet>

#include <mutex>

namespace pelican {

namespace {

struct FamilyCache {
    std::mutex mutex;
    QSet<QString> installed; // case-folded
    bool read = false;
    QHash<QStringList, QStringList> answers;
};

FamilyCache& familyCache()
{
    static auto* cache = new FamilyCache; // lives to the end: fonts are made until then
    return *cache;
}

// Under the cache's lock.
bool installedLocked(FamilyCache& cache, const QString& family)
{
    if (!cache.read) {
        // The family list alone: asking for one missing family resolves it through the system.
        for (const QString& name : QFontDatabase::families())
            cache.installed.insert(name.toCaseFolded());
        cache.read = true;
    }
    return cache.installed.contains(family.toCaseFolded());
}

bool haveApplication() { return qobject_cast<QGuiApplication*>(QCoreApplication::instance()); }

} // namespace

bool fontFamilyInstalled(const QString& family)
{
    if (!haveApplication())
        return false;
    FamilyCache& cache = familyCache();
    const std::lock_guard lock(cache.mutex);
    return installedLocked(cache, family);
}

QStringList installedFontFamilies(const QStringList& wanted)
{
    if (wanted.isEmpty() || !haveApplication())
        return wanted;
    FamilyCache& cache = familyCache();
    const std::lock_guard lock(cache.mutex);
    if (const auto it = cache.answers.constFind(wanted); it != cache.answers.cend())
        return *it;
    QStringList present;
    for (const QString& family : wanted) {
        if (installedLocked(cache, family))
            present.append(family);
    }
    if (present.isEmpty())
        present = QStringList { wanted.first() };
    if (cache.answers.size() > 64)
        cache.answers.clear();
    cache.answers.insert(wanted, present);
    return present;
}

} // namespace pelican
