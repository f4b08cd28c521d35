/*
 * Rewrites an ECMAScript pattern into PCRE2 syntax in one left-to-right pass, then compiles it
 * with `QRegularExpression`. The translator reads at `m_pos`, appends to `m_out` and picks a
 * handler by whether it stands on a backslash, inside a class or outside one. Class escapes, dots
 * and anchors are spelt out as explicit code point sets because the two dialects differ there;
 * other syntax is copied, so PCRE2 reports its errors.
 */
#include "core/ecma_regex.h"

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

// ECMAScript WhiteSpace and LineTerminator code points, as class contents.
constexpr auto kSpaceSet
    = u"\\t\\n\\x{0B}\\f\\r \\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}"
      u"\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}";
// The complement of kSpaceSet, for "\S" inside a class (PCRE2 cannot nest a negated class).
constexpr auto kNonSpaceSet = u"\\x{00}-\\x{08}\\x{0E}-\\x{1F}\\x{21}-\\x{9F}\\x{A1}-\\x{167F}"
                              u"\\x{1681}-\\x{1FFF}\\x{200B}-\\x{2027}\\x{202A}-\\x{202E}"
                              u"\\x{2030}-\\x{205E}\\x{2060}-\\x{2FFF}\\x{3001}-\\x{FEFE}"
                              u"\\x{FF00}-\\x{10FFFF}";
// Everything but U+0030 to U+0039, for "\D" inside a class, where "[^0-9]" cannot be nested.
constexpr auto kNonDigitSet = u"\\x{00}-\\x{2F}\\x{3A}-\\x{10FFFF}";
// Bare class contents: each use supplies its own brackets.
constexpr auto kLineTerminators = u"\\n\\r\\x{2028}\\x{2029}";

// ASCII only, since the accepted digits are copied straight into "\x{...}".
bool isHex(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

class Translator {
public:
    Translator(const QString& pattern, EcmaFlags flags)
        : m_in(pattern)
        , m_multiline(flags.has(EcmaFlags::Multiline))
    {
        m_out.reserve(pattern.size() * 2);
    }

    // Good for one call, as neither `m_pos` nor `m_out` is reset. Each handler must advance
    // `m_pos`, or the loop would not end.
    QString run()
    {
        while (m_pos < m_in.size()) {
            const QChar c = m_in[m_pos];
            if (c == u'\\')
                escape();
            else if (m_inClass)
                classChar(c);
            else
                plainChar(c);
        }
        return m_out;
    }

private:
    void escape()
    {
        if (m_pos + 1 >= m_in.size()) {
            // A trailing backslash is an error in both dialects; let PCRE2 report it.
            m_out += u'\\';
            ++m_pos;
            return;
        }
        const QChar e = m_in[m_pos + 1];
        // Step past the backslash and its letter first: the "u" case and `set` both look ahead
        // from `m_pos`.
        m_pos += 2;
        switch (e.unicode()) {
        case u's':
            set(QString::fromUtf16(kSpaceSet), true);
            return;
        case u'S':
            set(QString::fromUtf16(m_inClass ? kNonSpaceSet : kSpaceSet), false);
            return;
        case u'd':
            set(QStringLiteral("0-9"), true);
            return;
        case u'D':
            set(QString::fromUtf16(m_inClass ? kNonDigitSet : u"0-9"), false);
            return;
        case u'u':
            if (m_pos + 4 <= m_in.size() && isHex(m_in[m_pos]) && isHex(m_in[m_pos + 1])
                && isHex(m_in[m_pos + 2]) && isHex(m_in[m_pos + 3])) {
                m_out += u"\\x{"_s + m_in.mid(m_pos, 4) + u'}';
                m_pos += 4;
            } else {
                // Without the Unicode flag "\u" not followed by four hex digits is a plain "u".
                m_out += u'u';
            }
            atom();
            return;
        default:
            // Kept as written, which includes "\w", "\b", back references and escaped punctuation.
            m_out += u'\\';
            m_out += e;
            atom();
            return;
        }
    }

    // Emits a class escape: inside a class as bare contents, outside as a (negated) class.
    void set(const QString& contents, bool positive)
    {
        if (m_inClass) {
            // "[a-\s]" and "[\s-a]" are a literal "-" in ECMAScript, never a range.
            if (m_rangeDash == m_out.size() - 1)
                m_out.replace(m_rangeDash, 1, u"\\-"_s);
            m_out += contents;
            // A dash after the set would join its last code point to the next character, so
            // "[\s-a]" gets an escaped dash here. In "[\s-]" the dash comes last, is literal
            // anyway and is left to `classChar`.
            if (m_pos < m_in.size() && m_in[m_pos] == u'-' && m_pos + 1 < m_in.size()
                && m_in[m_pos + 1] != u']') {
                m_out += u"\\-"_s;
                ++m_pos;
            }
            // A set cannot start a range, so counting begins again from zero.
            m_classAtoms = 0;
            m_rangeDash = -1;
        } else {
            m_out += positive ? u"["_s : u"[^"_s;
            m_out += contents;
            m_out += u']';
        }
    }

    void atom()
    {
        if (m_inClass)
            ++m_classAtoms;
    }

    void classChar(QChar c)
    {
        ++m_pos;
        if (c == u']') {
            m_inClass = false;
            m_out += c;
            return;
        }
        // Remember where this dash lands, as only the next item tells whether it forms a range.
        // For "[a-\s]" the output is "[a-" with the dash at index 2; `set` finds it last and
        // escapes it, while "[a-z]" leaves it alone.
        if (c == u'-' && m_classAtoms > 0)
            m_rangeDash = m_out.size();
        else if (c == u'[' || c == u'$' || c == u'^')
            m_out += u'\\'; // literal in an ECMAScript class; PCRE2 may read "[:" or "^" otherwise
        m_out += c;
        atom();
    }

    void plainChar(QChar c)
    {
        if (c == u'[') {
            // Both empty forms are handled before `m_inClass` is set, because PCRE2 takes a "]"
            // right after "[" or "[^" as a literal member. "[^]" matches any character, line ends
            // included; "[]" can never match.
            if (QStringView(m_in).mid(m_pos, 3) == u"[^]") {
                m_out += u"[\\x{00}-\\x{10FFFF}]"_s;
                m_pos += 3;
                return;
            }
            if (QStringView(m_in).mid(m_pos, 2) == u"[]") {
                m_out += u"(?!)"_s;
                m_pos += 2;
                return;
            }
            m_inClass = true;
            m_classAtoms = 0;
            m_rangeDash = -1;
            m_out += c;
            ++m_pos;
            // Only this first "^" negates and is copied bare; later ones go through `classChar`,
            // so "[^^]" becomes "[^\^]".
            if (m_pos < m_in.size() && m_in[m_pos] == u'^') {
                m_out += u'^';
                ++m_pos;
            }
            return;
        }
        ++m_pos;
        if (c == u'.') {
            m_out += u"[^"_s + QString::fromUtf16(kLineTerminators) + u']';
        } else if (c == u'$') {
            // The double negative reads "not followed by a non-terminator", which holds before a
            // line terminator and at the end of input alike. Without the flag "\z" is needed, as
            // PCRE2's own "$" also matches before a final newline.
            m_out += m_multiline ? u"(?![^"_s + QString::fromUtf16(kLineTerminators) + u"])"_s
                                 : u"\\z"_s;
        } else if (c == u'^') {
            // The mirror image of "$": true at the start of input and after any line terminator.
            m_out += m_multiline ? u"(?<![^"_s + QString::fromUtf16(kLineTerminators) + u"])"_s
                                 : u"\\A"_s;
        } else {
            m_out += c;
        }
    }

    // Borrowed, so the pattern must outlive the translator.
    const QString& m_in;
    const bool m_multiline;
    QString m_out;
    qsizetype m_pos = 0;
    bool m_inClass = false;
    int m_classAtoms = 0;
    // Index in `m_out` of the last possible range dash, or -1. It counts only while it is the
    // final character, so a stale index does no harm once more output follows.
    qsizetype m_rangeDash = -1;
};

} // namespace

QString translateEcmaPattern(const QString& pattern, EcmaFlags flags)
{
    return Translator(pattern, flags).run();
}

QRegularExpression ecmaRegex(const QString& pattern, EcmaFlags flags)
{
    // Unicode properties stay off, which keeps "\w" and "\b" ASCII. `Multiline` sets no option
    // here because the translated anchors already carry it.
    QRegularExpression::PatternOptions options = QRegularExpression::NoPatternOption;
    if (flags.has(EcmaFlags::CaseInsensitive))
        options |= QRegularExpression::CaseInsensitiveOption;
    return QRegularExpression(translateEcmaPattern(pattern, flags), options);
}

} // namespace pelican
