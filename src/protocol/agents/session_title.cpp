#include "protocol/agents/session_title.h"

#include "core/text.h"
#include "protocol/agents/session_snapshot.h"
#include "protocol/agents/transcript_text.h"

#include <QStringView>

namespace pelican {

namespace {

// Core's Unicode white space less U+FEFF, which a title keeps at either end.
bool isSessionTitleSpace(char16_t c) { return c != 0xFEFF && isUnicodeWhiteSpace(c); }

// Every title code point lies in or beyond the basic plane; the forbidden ones are all in it, so
// a check per UTF-16 unit sees them all.
bool isSessionTitleForbidden(char16_t c)
{
    return c < 0x0020 || (c >= 0x007F && c <= 0x009F) || c == 0x2028 || c == 0x2029;
}

SessionTitleValidation rejectedSessionTitle(SessionTitleValidationError error)
{
    return SessionTitleValidation { QString(), 0, error };
}

} // namespace

bool sessionTitleSourceRenamable(const QString& source)
{
    return source == u"claude" || source == u"codex" || source == u"kimi" || source == u"pi"
        || source == u"grok";
}

bool sessionTitleHasForbiddenRune(const QString& text)
{
    for (const QChar c : text) {
        if (isSessionTitleForbidden(c.unicode()))
            return true;
    }
    return false;
}

QString trimSessionTitleWhitespace(const QString& text)
{
    // The white-space set lies in the basic plane, so no surrogate pair is ever cut.
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isSessionTitleSpace(text[start].unicode()))
        ++start;
    while (end > start && isSessionTitleSpace(text[end - 1].unicode()))
        --end;
    return text.mid(start, end - start);
}

SessionTitleValidation validateSessionTitle(
    const QString& title, const QString& currentTitle, const QString& source)
{
    if (!sessionTitleSourceRenamable(source))
        return rejectedSessionTitle(SessionTitleValidationError::InvalidSource);
    // Looked at before trimming: a break the trim would remove still means a pasted multi-line text.
    if (sessionTitleHasForbiddenRune(title))
        return rejectedSessionTitle(SessionTitleValidationError::InvalidTitle);
    QString trimmed = trimSessionTitleWhitespace(title);
    const int runes = int(codePointCount(trimmed));
    if (runes < 1 || runes > kMaxSessionTitleRunes)
        return SessionTitleValidation { std::move(trimmed), runes, SessionTitleValidationError::InvalidTitle };
    if (trimmed == currentTitle)
        return SessionTitleValidation { std::move(trimmed), runes, SessionTitleValidationError::Unchanged };
    return SessionTitleValidation { std::move(trimmed), runes, std::nullopt };
}

QString projectName(const QString& path) { return transcript::lastPathSegment(path); }

QString sessionDisplayTitle(const SessionSnapshot& session)
{
    const QString subject = trimSessionTitleWhitespace(session.subject.value_or(QString()));
    return subject.isEmpty() ? projectName(session.cwd) : subject;
}

} // namespace pelican
