#include "log/secret_mask.h"

#include "core/text.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace pelican {

namespace {

using namespace std::string_view_literals;

/// How a masked stretch is written.
enum class Shape {
    Bare, ///< ***
    Quoted, ///< "***" in place of a whole string
    OpenQuoted, ///< "*** in place of a string that runs to the end of the text
};

struct Span {
    qsizetype start;
    qsizetype end;
    Shape shape;
};

char16_t lower(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; }

bool isSpace(char16_t c) { return isEcmaWhiteSpace(c); }

bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

bool isWordChar(char16_t c)
{
    return isDigit(c) || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_';
}

/// True when `text` holds the lower-case ASCII `word` at `pos`, ignoring case.
bool hasWordAt(QStringView text, qsizetype pos, std::u16string_view word)
{
    if (pos < 0 || pos + qsizetype(word.size()) > text.size())
        return false;
    const char16_t* at = text.utf16() + pos;
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (lower(at[i]) != word[i])
            return false;
    }
    return true;
}

bool containsWord(QStringView text, std::u16string_view word)
{
    const char16_t first = word.front();
    const char16_t* data = text.utf16();
    for (qsizetype pos = 0; pos + qsizetype(word.size()) <= text.size(); ++pos) {
        if (lower(data[pos]) == first && hasWordAt(text, pos, word))
            return true;
    }
    return false;
}

qsizetype skipSpaces(QStringView text, qsizetype pos)
{
    while (pos < text.size() && isSpace(text[pos].unicode()))
        ++pos;
    return pos;
}

/// End of the run of characters that `inRun` accepts from `from`. A start inside the run found
/// last ends where that run ended, so overlapping candidates never rescan it.
class RunScanner {
public:
    template <typename Accept> qsizetype end(QStringView text, qsizetype from, Accept inRun)
    {
        if (from >= m_start && from < m_end)
            return m_end;
        qsizetype pos = from;
        const char16_t* data = text.utf16();
        while (pos < text.size() && inRun(data[pos]))
            ++pos;
        m_start = from;
        m_end = pos;
        return pos;
    }

private:
    qsizetype m_start = -1;
    qsizetype m_end = -1;
};

/// The separator `\s*[:=]\s*` (or only ":" when `colonOnly`) at `pos`: the position after it,
/// or -1.
qsizetype afterSeparator(QStringView text, qsizetype pos, bool colonOnly = false)
{
    pos = skipSpaces(text, pos);
    if (pos >= text.size())
        return -1;
    const char16_t c = text[pos].unicode();
    if (c != u':' && (colonOnly || c != u'='))
        return -1;
    return skipSpaces(text, pos + 1);
}

class Masker {
public:
    explicit Masker(QStringView text)
        : m_text(text)
    {
    }

    QString run()
    {
        quotedKeys();
        keyValues({ u"token="sv, u"ticket="sv }, false, [](char16_t c) { return c != u'&' && !isSpace(c); });
        bearer();
        keyValues({ u"x-mock-token"sv }, true, [](char16_t c) { return !isSpace(c); });
        sessionIds();
        keyValues({ u"password"sv, u"passwd"sv, u"pwd"sv, u"captcha"sv, u"secret"sv }, true,
            [](char16_t c) { return c != u'&' && c != u'"' && !isSpace(c); });
        mobileNumbers();
        return render();
    }

private:
    void add(qsizetype start, qsizetype end, Shape shape)
    {
        if (end > start)
            m_spans.push_back({ start, end, shape });
    }

    // Quoted keys and their values. Every quote may open a key: the regex-style search tries
    // each one, so an unbalanced quote earlier on the line never hides a later key.
    void quotedKeys()
    {
        const qsizetype n = m_text.size();
        qsizetype open = m_text.indexOf(u'"');
        while (open >= 0) {
            const qsizetype close = m_text.indexOf(u'"', open + 1);
            if (close < 0)
                return;
            if (isSecretKey(m_text.sliced(open + 1, close - open - 1))) {
                const qsizetype value = afterSeparator(m_text, close + 1, true);
                if (value >= 0 && value < n)
                    maskJsonValue(value);
            }
            open = close;
        }
    }

    static bool isSecretKey(QStringView key)
    {
        bool tokenKey = true; // [a-z_-]* ending in token, ticket or session id
        bool wordKey = true; // [\w.-]* holding session, password, ...
        const char16_t* data = key.utf16();
        for (qsizetype i = 0; i < key.size(); ++i) {
            const char16_t c = lower(data[i]);
            const bool letter = c >= u'a' && c <= u'z';
            tokenKey = tokenKey && (letter || c == u'_' || c == u'-');
            wordKey = wordKey && (isWordChar(c) || c == u'.' || c == u'-');
            if (!wordKey)
                return false;
        }
        if (tokenKey) {
            for (const std::u16string_view s :
                { u"token"sv, u"ticket"sv, u"sessionid"sv, u"session_id"sv, u"session-id"sv }) {
                if (hasWordAt(key, key.size() - qsizetype(s.size()), s))
                    return true;
            }
        }
        for (const std::u16string_view word :
            { u"session"sv, u"password"sv, u"passwd"sv, u"pwd"sv, u"captcha"sv, u"secret"sv }) {
            if (containsWord(key, word))
                return true;
        }
        return false;
    }

    void maskJsonValue(qsizetype pos)
    {
        if (m_text[pos] == u'"') {
            const auto [end, closed] = stringEnd(pos);
            add(pos, end, closed ? Shape::Quoted : Shape::OpenQuoted);
            return;
        }
        const char16_t first = m_text[pos].unicode();
        if (first == u'{' || first == u'[')
            return; // the keys inside are masked on their own
        const qsizetype end = m_bareValues.end(m_text, pos, [](char16_t c) {
            return c != u',' && c != u'}' && c != u']' && c != u'"' && !isSpace(c);
        });
        const QStringView value = m_text.sliced(pos, end - pos);
        if (value == u"null" || value == u"true" || value == u"false")
            return;
        add(pos, end, Shape::Bare);
    }

    struct StringEnd {
        qsizetype end;
        bool closed;
    };

    // One past the closing quote of the string that opens at `open`, escapes skipped; the end
    // of the text when it never closes. A quote inside the string found last is escaped there,
    // so a string opening at it ends where that one ended.
    StringEnd stringEnd(qsizetype open)
    {
        if (open > m_stringStart && open < m_stringLastQuote)
            return m_lastString;
        const qsizetype n = m_text.size();
        const char16_t* data = m_text.utf16();
        qsizetype pos = open + 1;
        StringEnd result { n, false };
        while (pos < n) {
            const char16_t c = data[pos];
            if (c == u'\\') {
                pos += 2;
                continue;
            }
            if (c == u'"') {
                result = { pos + 1, true };
                break;
            }
            ++pos;
        }
        m_stringStart = open;
        m_stringLastQuote = result.closed ? result.end - 1 : n;
        m_lastString = result;
        return result;
    }

    // `key`, the separator (a colon or equals sign when `separator`, else none: the key ends
    // in "="), then a run of `inValue` characters.
    template <typename Accept>
    void keyValues(std::initializer_list<std::u16string_view> keys, bool separator, Accept inValue)
    {
        RunScanner values;
        const qsizetype n = m_text.size();
        const char16_t* data = m_text.utf16();
        for (qsizetype pos = 0; pos < n; ++pos) {
            const char16_t first = lower(data[pos]);
            for (const std::u16string_view word : keys) {
                if (word.front() != first || !hasWordAt(m_text, pos, word))
                    continue;
                qsizetype value = pos + qsizetype(word.size());
                if (separator)
                    value = afterSeparator(m_text, value);
                if (value < 0 || value >= n || !inValue(m_text[value].unicode()))
                    continue;
                add(value, values.end(m_text, value, inValue), Shape::Bare);
                break;
            }
        }
    }

    void bearer()
    {
        RunScanner values;
        const qsizetype n = m_text.size();
        const char16_t* data = m_text.utf16();
        for (qsizetype pos = 0; pos < n; ++pos) {
            if (lower(data[pos]) != u'b' || !hasWordAt(m_text, pos, u"bearer"))
                continue;
            const qsizetype gap = pos + 6;
            const qsizetype value = skipSpaces(m_text, gap);
            if (value == gap || value >= n)
                continue;
            add(value, values.end(m_text, value, [](char16_t c) { return !isSpace(c); }), Shape::Bare);
        }
    }

    void sessionIds()
    {
        RunScanner values;
        const auto inValue = [](char16_t c) {
            return c != u'&' && c != u'"' && c != u',' && !isSpace(c);
        };
        const qsizetype n = m_text.size();
        const char16_t* data = m_text.utf16();
        for (qsizetype pos = 0; pos < n; ++pos) {
            if (lower(data[pos]) != u's' || !hasWordAt(m_text, pos, u"session"))
                continue;
            qsizetype id = pos + 7;
            if (id < n && (m_text[id] == u'_' || m_text[id] == u'-'))
                ++id;
            if (!hasWordAt(m_text, id, u"id"))
                continue;
            const qsizetype value = afterSeparator(m_text, id + 2);
            if (value < 0 || value >= n || !inValue(m_text[value].unicode()))
                continue;
            add(value, values.end(m_text, value, inValue), Shape::Bare);
        }
    }

    void mobileNumbers()
    {
        const qsizetype n = m_text.size();
        const char16_t* data = m_text.utf16();
        for (qsizetype pos = 0; pos + 11 <= n; ++pos) {
            if (data[pos] != u'1' || (pos > 0 && isWordChar(data[pos - 1])))
                continue;
            const char16_t second = data[pos + 1];
            if (second < u'3' || second > u'9')
                continue;
            qsizetype end = pos + 2;
            while (end < pos + 11 && isDigit(data[end]))
                ++end;
            if (end < pos + 11 || (end < n && isWordChar(data[end])))
                continue;
            add(pos, end, Shape::Bare);
            pos = end - 1;
        }
    }

    QString render()
    {
        if (m_spans.empty())
            return m_text.toString();
        // By start, then the furthest-reaching first; a bare shape wins a tie (it hides more).
        std::sort(m_spans.begin(), m_spans.end(), [](const Span& a, const Span& b) {
            if (a.start != b.start)
                return a.start < b.start;
            if (a.end != b.end)
                return a.end > b.end;
            return a.shape == Shape::Bare && b.shape != Shape::Bare;
        });
        QString out;
        out.reserve(m_text.size());
        qsizetype written = 0;
        for (std::size_t i = 0; i < m_spans.size();) {
            // The first span of a group starts first and, among equal starts, reaches furthest.
            const Span& first = m_spans[i];
            qsizetype end = first.end;
            std::size_t j = i + 1;
            while (j < m_spans.size() && m_spans[j].start < end) {
                end = std::max(end, m_spans[j].end);
                ++j;
            }
            out.append(m_text.sliced(written, first.start - written));
            const Shape shape = end == first.end ? first.shape : Shape::Bare;
            if (shape == Shape::Quoted)
                out.append(u"\"***\"");
            else if (shape == Shape::OpenQuoted)
                out.append(u"\"***");
            else
                out.append(u"***");
            written = end;
            i = j;
        }
        out.append(m_text.sliced(written));
        return out;
    }

    QStringView m_text;
    std::vector<Span> m_spans;
    RunScanner m_bareValues;
    qsizetype m_stringStart = -1;
    qsizetype m_stringLastQuote = -1;
    StringEnd m_lastString { -1, false };
};

} // namespace

QString maskSecrets(QStringView text) { return Masker(text).run(); }

} // namespace pelican
