#pragma once

#include <QString>

#include <optional>

namespace pelican {

struct SessionSnapshot;

/// Why a typed session title may not be sent as a rename.
enum class SessionTitleValidationError { InvalidSource, InvalidTitle, Unchanged };

/// The outcome of checking a typed session title: the normalised title, its length in code
/// points, and the reason it may not be sent (none when the rename may go out with `title`).
struct SessionTitleValidation {
    QString title;
    int runeCount = 0;
    std::optional<SessionTitleValidationError> error;

    bool isValid() const { return !error.has_value(); }
    bool operator==(const SessionTitleValidation&) const = default;
};

/// Longest session title, in code points.
inline constexpr int kMaxSessionTitleRunes = 50;

/// Checks `title` for a rename of a session of the agent family `source` whose title is now
/// `currentTitle`: an unknown family, a control or line-separator code point anywhere in the
/// typed text, a trimmed length outside 1..50 code points, or a title equal to the current one.
SessionTitleValidation validateSessionTitle(
    const QString& title, const QString& currentTitle, const QString& source);
/// `text` without session-title white space at either end (the Unicode spaces and line breaks,
/// U+FEFF excluded).
QString trimSessionTitleWhitespace(const QString& text);
/// True when `text` holds a code point below U+0020, U+007F..U+009F, U+2028 or U+2029.
bool sessionTitleHasForbiddenRune(const QString& text);
/// True for the agent families whose sessions can be renamed ("claude", "codex", "kimi", "pi",
/// "grok"; exact lower-case texts).
bool sessionTitleSourceRenamable(const QString& source);
/// The last non-empty "/"-separated segment of `path`, or `path` itself when it has none.
/// Backslashes are kept as part of a segment.
QString projectName(const QString& path);
/// The title a session shows: its trimmed subject, else the project name of its working
/// directory.
QString sessionDisplayTitle(const SessionSnapshot& session);

} // namespace pelican
