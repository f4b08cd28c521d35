#include "ui/kit/font_families.h"

#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHash>
#include <QSet>

#include <climits>
#include <cstdlib>
#include <mutex>

namespace pelican {

namespace {

struct FamilyCache {
    std::mutex mutex;
    QSet<QString> installed; // case-folded
    bool read = false;
    QHash<QStringList, QStringList> answers;
    QHash<QString, QList<int>> weights; // family as asked -> its upright faces' weights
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

// Under the cache's lock. Keyed by the name as asked (the theme asks with the same strings on
// every paint); empty for a family that is not installed.
const QList<int>& weightsLocked(FamilyCache& cache, const QString& family)
{
    if (const auto it = cache.weights.constFind(family); it != cache.weights.cend())
        return *it;
    QList<int> weights;
    if (installedLocked(cache, family)) {
        for (const QString& style : QFontDatabase::styles(family)) {
            if (QFontDatabase::italic(family, style))
                continue;
            const int weight = QFontDatabase::weight(family, style);
            if (weight > 0 && !weights.contains(weight))
                weights.append(weight);
        }
    }
    if (cache.weights.size() > 64)
        cache.weights.clear();
    return *cache.weights.insert(family, weights);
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

int installedFontWeight(const QString& family, int weight)
{
    if (!haveApplication())
        return weight;
    FamilyCache& cache = familyCache();
    const std::lock_guard lock(cache.mutex);
    int nearest = weight;
    int distance = INT_MAX;
    bool tie = false;
    for (const int face : weightsLocked(cache, family)) {
        const int d = std::abs(face - weight);
        tie = d == distance || (tie && d > distance);
        if (d < distance) {
            distance = d;
            nearest = face;
        }
    }
    // Halfway between two faces the database's own order decides: leave it to it.
    if (tie)
        return weight;
    // Bold asked of a family without a bold face is drawn thickened: keep asking for it.
    if (weight >= QFont::Bold && nearest < QFont::Bold)
        return weight;
    return nearest;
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
