#pragma once

#include "core/completer.h"
#include "core/json.h"
#include "core/task.h"

#include <QString>

#include <optional>
#include <vector>

namespace pelican {

/// A quick text reaction and its palette colour name, if chosen.
struct ReactionPhrase {
    QString text;
    std::optional<QString> color;

    /// {"text":"好的","color":"pink"}; "color" only when set.
    Json toJson() const;
    bool operator==(const ReactionPhrase&) const = default;
};

inline constexpr qsizetype kReactionPhraseMaxCodePoints = 16;
inline constexpr qsizetype kReactionPhrasesMax = 100;

/// Trimmed already, 1 to 16 code points, no control character.
bool validReactionPhrase(const QString& text);

/// The twelve phrases a new installation offers, without colours.
std::vector<ReactionPhrase> defaultReactionPhrases();

/// The palette name a phrase is drawn in: its own colour when it is a palette name, else the
/// code-point sum modulo 5 (never "sand"), as its reaction will appear.
QString reactionPhraseColorName(const QString& text, const std::optional<QString>& color);

/// The user's quick phrases in "reaction_phrases.json" of the documents directory, one file for
/// the installation. Writes run one at a time in call order, each replacing the file whole, so
/// a crash mid-write keeps the previous list.
class ReactionPhrasesStore {
public:
    /// An empty path means the file in `PlatformPaths::documentsDir()`.
    explicit ReactionPhrasesStore(QString path = QString());

    static QString defaultPath();
    QString path() const { return m_path; }

    /// The stored phrases after the pending writes; the defaults when the file is missing,
    /// unreadable or not an array. Never fails.
    Task<std::vector<ReactionPhrase>> load();
    /// Queues a write of the whole list; completes when it was written or failed (ignored).
    SharedFuture<> save(const std::vector<ReactionPhrase>& phrases);
    SharedFuture<> idle() const { return m_writes; }

    /// The phrases of a file's bytes as `load` reads them.
    static std::vector<ReactionPhrase> decode(const QByteArray& bytes);
    static QByteArray encode(const std::vector<ReactionPhrase>& phrases);

    /// The largest file read; a bigger one loads as the defaults.
    static constexpr qint64 kMaxFileBytes = 256 * 1024;

private:
    QString m_path;
    SharedFuture<> m_writes;
};

} // namespace pelican
