#pragma once

#include <QString>
#include <QStringList>

namespace pelican {

/// The recent emoji of one picker in a small JSON file {"recents": [...]} of the documents
/// directory, newest first. Every composer of the process shares the file; the last save wins.
class EmojiRecentsStore {
public:
    static constexpr qint64 kMaxFileBytes = 256 * 1024;

    /// `fileName` inside the documents directory ("emoji_recents.json").
    explicit EmojiRecentsStore(QString fileName);

    const QString& path() const { return m_path; }
    /// The non-empty strings of "recents" in order; empty when the file is missing, too large,
    /// unreadable or of another shape.
    QStringList load() const;
    /// Writes `recents` over the file; failures are ignored.
    void save(const QStringList& recents) const;

private:
    QString m_path;
};

} // namespace pelican
