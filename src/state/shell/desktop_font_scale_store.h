#pragma once

#include "core/completer.h"
#include "core/task.h"

#include <QString>

#include <optional>

namespace pelican {

/// The file "desktop_font_scale.json" in the documents directory:
/// {"schema_version":1,"text_scale_percent":120}. Writes run one at a time in call order;
/// failures are swallowed so the chain goes on.
class DesktopFontScaleStore {
public:
    static constexpr int kMinimum = 80;
    static constexpr int kMaximum = 160;
    static constexpr int kStep = 10;
    static constexpr int kReset = 100;

    /// An empty path means the file in `PlatformPaths::documentsDir()`.
    explicit DesktopFontScaleStore(QString path = QString());
    virtual ~DesktopFontScaleStore();

    static QString defaultPath();
    /// 80, 90, ..., 160.
    static bool isAllowed(int percent);

    QString path() const { return m_path; }
    /// Queues one write of `percent`; values outside the set are not written (done at once).
    SharedFuture<> save(int percent);
    /// The stored percentage after pending writes; none when absent, unreadable or not allowed.
    virtual Task<std::optional<int>> load();
    SharedFuture<> idle() const { return m_tail; }

    /// The file's text for `percent`.
    static QByteArray encode(int percent);
    static std::optional<int> decode(const QByteArray& bytes);

private:
    QString m_path;
    SharedFuture<> m_tail;
};

} // namespace pelican
