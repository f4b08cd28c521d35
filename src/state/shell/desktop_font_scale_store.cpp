/*
 * Keeps the percentage in a small JSON file, with file access ordered by a chain of futures. Each
 * accepted `save()` waits for the former `m_tail` and becomes the new one; `load()` waits for the
 * tail as it stood when called, so it sees the writes queued before it. `decode()` turns damaged
 * or foreign content into no value.
 */
#include "state/shell/desktop_font_scale_store.h"

#include "core/files.h"
#include "core/json.h"
#include "core/json_object.h"
#include "core/platform_paths.h"
#include "core/spawn.h"

#include <QDir>

namespace pelican {

namespace {

const QString kFileName = QStringLiteral("desktop_font_scale.json");

// Everything is passed by value and no store member is used, so a queued write does not depend on
// the store still existing.
Task<> writeAfter(SharedFuture<> previous, QString path, int percent, Completer<> done)
{
    co_await previous.settled();
    // A failed write keeps the old file; the chosen scale stays for this run.
    writeFileAtomic(path, DesktopFontScaleStore::encode(percent));
    done.complete();
}

Task<std::optional<int>> readAfter(SharedFuture<> pending, QString path)
{
    co_await pending.settled();
    const auto bytes = readFileIfPresent(path);
    if (!bytes)
        co_return std::nullopt;
    co_return DesktopFontScaleStore::decode(*bytes);
}

} // namespace

DesktopFontScaleStore::DesktopFontScaleStore(QString path)
    : m_path(path.isEmpty() ? defaultPath() : std::move(path))
{
}

DesktopFontScaleStore::~DesktopFontScaleStore() = default;

QString DesktopFontScaleStore::defaultPath()
{
    return QDir(PlatformPaths::documentsDir()).filePath(kFileName);
}

bool DesktopFontScaleStore::isAllowed(int percent)
{
    return percent >= kMinimum && percent <= kMaximum && percent % kStep == 0;
}

SharedFuture<> DesktopFontScaleStore::save(int percent)
{
    Completer<> done;
    // A refused value such as 85 does not join the chain, so its future is done even while earlier
    // writes wait.
    if (!isAllowed(percent)) {
        done.complete();
        return done.future();
    }
    // The old tail must be taken before it is replaced, or the write would wait for itself.
    auto previous = m_tail;
    m_tail = done.future();
    spawn(writeAfter(std::move(previous), m_path, percent, done));
    return m_tail;
}

Task<std::optional<int>> DesktopFontScaleStore::load() { return readAfter(m_tail, m_path); }

QByteArray DesktopFontScaleStore::encode(int percent)
{
    Json json = Json::object();
    json["schema_version"] = 1;
    json["text_scale_percent"] = percent;
    return QByteArray::fromStdString(json.dump());
}

std::optional<int> DesktopFontScaleStore::decode(const QByteArray& bytes)
{
    // With exceptions off, broken JSON yields a discarded value, which the object check below
    // refuses.
    const Json json = Json::parse(bytes.toStdString(), nullptr, false);
    if (!json.is_object())
        return std::nullopt;
    const auto version = json.find("schema_version");
    const auto value = json.find("text_scale_percent");
    if (version == json.end() || !version->is_number_integer() || *version != 1)
        return std::nullopt;
    if (value == json.end() || !value->is_number_integer())
        return std::nullopt;
    const auto percent = value->get<long long>();
    // The range is checked before narrowing: 4294967416 would typically become 120 as an `int` and
    // pass.
    if (percent < kMinimum || percent > kMaximum || !isAllowed(int(percent)))
        return std::nullopt;
    return int(percent);
}

} // namespace pelican
