/*
 * Works out the height of the composer card from the window, the user's choice and the presence of
 * an image, and keeps that choice in a small JSON file. Writes and removals go through one serial
 * queue, while loading reads the file directly.
 */
#include "state/composer/composer_height_store.h"

#include "core/json_file.h"
#include "core/platform_paths.h"

#include <QFile>

#include <algorithm>
#include <cmath>

namespace pelican {

namespace {
constexpr qint64 kMaxHeightFileBytes = 4096;
constexpr char kHeightKey[] = "desktop_card_height";
} // namespace

double ComposerCardMetrics::defaultHeight(double windowHeight)
{
    // A window of 900 gives 162; one of 600 would give 108 and is raised to 148.
    return std::clamp(windowHeight * 0.18, kDefaultMin, kDefaultMax);
}

double ComposerCardMetrics::maximumHeight(double windowHeight)
{
    // The floor also keeps the upper bound of clampDragged from falling below its lower bound,
    // which std::clamp requires.
    return std::max(kMinHeight, windowHeight * 0.6);
}

double ComposerCardMetrics::cardHeight(double windowHeight, std::optional<double> userHeight, bool hasInlineImage)
{
    const double minimum = hasInlineImage ? kImageMinHeight : kMinHeight;
    const double wanted = std::max(userHeight.value_or(defaultHeight(windowHeight)), minimum);
    // With an image in a window of 400, the wanted 280 is cut to the maximum of 240.
    return clampDragged(windowHeight, wanted);
}

double ComposerCardMetrics::clampDragged(double windowHeight, double height)
{
    return std::clamp(height, kMinHeight, maximumHeight(windowHeight));
}

ComposerHeightStore::ComposerHeightStore()
    : m_path(PlatformPaths::documentsDir() + QStringLiteral("/composer_height.json"))
{
}

std::optional<double> ComposerHeightStore::load() const
{
    const auto read = readJsonFile(m_path, kMaxHeightFileBytes, JsonFileType::Object);
    if (!read.ok())
        return std::nullopt;
    const auto it = read.document.find(kHeightKey);
    if (it == read.document.end() || !it->is_number())
        return std::nullopt;
    const double height = it->get<double>();
    // NaN needs its own test, since both range comparisons are false for it.
    if (std::isnan(height) || height < kMinStored || height > kMaxStored)
        return std::nullopt;
    return height;
}

Task<> ComposerHeightStore::save(double height)
{
    // The path is copied so that the queued work carries its own values.
    const auto path = m_path;
    return m_queue.run<void>([path, height]() -> Task<> {
        Json doc = Json::object();
        doc[kHeightKey] = height;
        writeJsonFileAtomic(path, doc);
        co_return;
    });
}

Task<> ComposerHeightStore::clear()
{
    const auto path = m_path;
    return m_queue.run<void>([path]() -> Task<> {
        QFile::remove(path);
        co_return;
    });
}

} // namespace pelican
