#include "protocol/session_title.h"

#include "protocol/session_snapshot.h"
#include "protocol/transcript_text.h"

#include <QStringView>

namespace pelican {

namespace {

bool isSessionTitleSpace(char16_t c)
{
    return (c >= 0x0009 && c <= 0x000D) || c == 0x0020 || c == 0x0085 || c == 0x00A0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F
        || c == 0x3000;
}

// Every title code point lies in or beyond the basic plane; the forbidden ones are all in it, so
// a check per UTF-16 unit sees them all.
bool isSessionTitleForbidden(char16_t c)
{
    return c < 0x0020 || (c >= 0x007F && c <= 0x009F) || c == 0x2028 || c == 0x2029;
}

int sessionTitleRuneCount(QStringView text)
{
    int count = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        ++count;
    }
    return count;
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
    const int runes = sessionTitleRuneCount(trimmed);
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
