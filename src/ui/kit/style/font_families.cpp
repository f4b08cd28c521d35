#include "ui/kit/style/font_families.h"

#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHash>
#include <QSet>

#include <climits>
#include <cstdlib>
#include <mutex>
#include <utility>

#if PELICAN_HAVE_FONTCONFIG
#include <fontconfig/fontconfig.h>
#include <pthread.h>
#include <sched.h>
#endif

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

// The system's font configuration read on a thread of its own from process start (see
// startReadingFontConfig); joined by the first family lookup, under the cache's lock.
struct FontConfigReader {
#if PELICAN_HAVE_FONTCONFIG
    pthread_t thread {};
#endif
    bool started = false;
};

FontConfigReader& fontConfigReader()
{
    static FontConfigReader reader;
    return reader;
}

// Under the cache's lock.
bool installedLocked(FamilyCache& cache, const QString& family)
{
    if (!cache.read) {
        // Qt reads the configuration again if this has not finished: wait for it instead.
#if PELICAN_HAVE_FONTCONFIG
        if (FontConfigReader& reader = fontConfigReader(); std::exchange(reader.started, false))
            pthread_join(reader.thread, nullptr);
#endif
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

void startReadingFontConfig()
{
#if PELICAN_HAVE_FONTCONFIG
    const std::lock_guard lock(familyCache().mutex);
    FontConfigReader& reader = fontConfigReader();
    if (reader.started || familyCache().read)
        return;
    // Away from the calling thread's core: Linux may start a new thread on its creator's core,
    // where it runs a scheduler tick (4 ms) before it moves, and the UI thread waits that long.
    cpu_set_t cores;
    if (sched_getaffinity(0, sizeof(cores), &cores) != 0)
        return;
    const int here = sched_getcpu();
    if (here >= 0 && here < CPU_SETSIZE)
        CPU_CLR(here, &cores);
    if (CPU_COUNT(&cores) == 0)
        return; // one core: nothing to overlap with
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        return;
    pthread_attr_setaffinity_np(&attributes, sizeof(cores), &cores);
    reader.started = pthread_create(
                         &reader.thread, &attributes,
                         [](void*) -> void* {
                             FcInit();
                             return nullptr;
                         },
                         nullptr)
        == 0;
    pthread_attr_destroy(&attributes);
    if (reader.started)
        pthread_setname_np(reader.thread, "fontconfig");
#endif
}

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
