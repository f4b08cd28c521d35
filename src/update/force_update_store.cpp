/*
 * Keeps the pending forced update in a small JSON file that survives restarts. The public
 * operations only queue their work on `m_chain`; the `...Now` functions then do the file access
 * synchronously, so a load never falls between the steps of a save or clear. Success is judged by
 * looking at the files afterwards.
 */
#include "update/force_update_store.h"

#include "core/json_file.h"
#include "core/json_read.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

// The marker is a few dozen bytes; anything much larger is not ours.
constexpr qint64 kMaxMarkerBytes = 4096;

// Wraps a finished value as a `Task`, the form the queued callables return.
template <typename T> Task<T> ready(T value) { co_return value; }

ForceUpdateMarker readMarker(const QString& path)
{
    const ForceUpdateMarker unreadable { ForceUpdateMarkerKind::Unreadable, 0 };
    const auto read = readJsonFile(path, kMaxMarkerBytes, JsonFileType::Object);
    const Json& document = read.document;
    // Exactly two keys are allowed, so a marker with an extra key is unreadable even when both
    // expected ones are valid.
    if (!read.ok() || document.size() != 2)
        return unreadable;
    const auto schema = document.contains("schemaVersion")
        ? json::integerLiteral(document.at("schemaVersion"))
        : std::nullopt;
    // A plain value rather than an optional: GCC 12 at -O2 takes the payload for uninitialised.
    const qint64 build = document.contains("buildNumber")
        ? json::integerLiteral(document.at("buildNumber")).value_or(0)
        : 0;
    // A missing or non-integer build number arrives as 0 and fails here; an empty `schema` never
    // equals 1.
    if (schema != 1 || build < 1)
        return unreadable;
    return { ForceUpdateMarkerKind::Pending, build };
}

} // namespace

ForceUpdateStore::ForceUpdateStore(std::function<QString()> supportDir)
    : m_supportDir(std::move(supportDir))
{
}

QString ForceUpdateStore::markerPath() const
{
    // An empty directory would give a path at the file system root, so the `...Now` functions test
    // for it first.
    return m_supportDir() + u"/update/force_update_state.json"_s;
}

QString ForceUpdateStore::temporaryPath() const { return markerPath() + u".tmp"_s; }

Task<ForceUpdateMarker> ForceUpdateStore::load()
{
    return m_chain.run<ForceUpdateMarker>([this] { return ready(loadNow()); });
}

Task<bool> ForceUpdateStore::save(qint64 buildNumber)
{
    return m_chain.run<bool>([this, buildNumber] { return ready(saveNow(buildNumber)); });
}

Task<bool> ForceUpdateStore::clear()
{
    return m_chain.run<bool>([this] { return ready(clearNow()); });
}

ForceUpdateMarker ForceUpdateStore::loadNow() const
{
    if (m_supportDir().isEmpty())
        return { ForceUpdateMarkerKind::Unreadable, 0 };
    const QString marker = markerPath();
    const QString temporary = temporaryPath();
    // An existing marker decides alone, even when unreadable; the temporary file is then not
    // consulted.
    if (QFileInfo::exists(marker))
        return readMarker(marker);
    if (!QFileInfo::exists(temporary))
        return {};
    const ForceUpdateMarker left = readMarker(temporary);
    // The save was cut off after its write: finish its rename. A failure changes nothing,
    // the next load reads the same file again.
    if (left.kind == ForceUpdateMarkerKind::Pending)
        QFile::rename(temporary, marker);
    // Pending is answered even if the rename failed; an invalid temporary file is answered as
    // unreadable and stays in place.
    return left;
}

bool ForceUpdateStore::saveNow(qint64 buildNumber) const
{
    if (buildNumber < 1 || m_supportDir().isEmpty())
        return false;
    Json marker = Json::object();
    marker["schemaVersion"] = 1;
    marker["buildNumber"] = buildNumber;
    if (!writeJsonFileAtomic(markerPath(), marker))
        return false;
    // Reading back compares both kind and number, so a marker holding another build counts as a
    // failed save.
    const ForceUpdateMarker back = readMarker(markerPath());
    return back == ForceUpdateMarker { ForceUpdateMarkerKind::Pending, buildNumber }
    && !QFileInfo::exists(temporaryPath());
}

bool ForceUpdateStore::clearNow() const
{
    if (m_supportDir().isEmpty())
        return false;
    const QString marker = markerPath();
    const QString temporary = temporaryPath();
    // The temporary file goes first: if the marker went first and this removal failed, the next
    // load would take the leftover over and revive the update.
    if (QFileInfo::exists(temporary)) {
        QFile::remove(temporary);
        if (QFileInfo::exists(temporary))
            return false;
    }
    if (QFileInfo::exists(marker))
        QFile::remove(marker);
    // Tests existence rather than the result of `remove`, so clearing when nothing is stored
    // answers true.
    return !QFileInfo::exists(marker) && !QFileInfo::exists(temporary);
}

} // namespace pelican
