#pragma once

#include <QRegularExpression>
#include <QString>

namespace pelican {

/// Options of `ecmaRegex`: `EcmaFlags::CaseInsensitive | EcmaFlags::Multiline`.
class EcmaFlags {
public:
    enum Flag : unsigned {
        None = 0,
        /// ECMAScript "i".
        CaseInsensitive = 1u << 0,
        /// ECMAScript "m": "^" and "$" also match at line terminators.
        Multiline = 1u << 1,
    };

    constexpr EcmaFlags() = default;
    constexpr EcmaFlags(Flag flag)
        : m_bits(flag)
    {
    }

    constexpr bool has(Flag flag) const { return (m_bits & flag) != 0; }

    friend constexpr EcmaFlags operator|(EcmaFlags a, EcmaFlags b)
    {
        return fromBits(a.m_bits | b.m_bits);
    }
    friend constexpr EcmaFlags operator|(Flag a, Flag b)
    {
        return fromBits(unsigned(a) | unsigned(b));
    }
    friend constexpr bool operator==(EcmaFlags a, EcmaFlags b) = default;

private:
    static constexpr EcmaFlags fromBits(unsigned bits)
    {
        EcmaFlags f;
        f.m_bits = bits;
        return f;
    }
    unsigned m_bits = 0;
};

/// A `QRegularExpression` whose pattern keeps its ECMAScript (non-Unicode mode) meaning:
/// `\d`, `\w` and `\b` are ASCII; `\s`/`\S` are the ECMAScript white-space set (line
/// terminators, U+00A0, U+FEFF, U+3000 and the other Zs spaces), also inside character
/// classes; "." stops at every line terminator; "$" matches only at the very end unless
/// `Multiline`; `\uXXXX`, `[]` and `[^]` are understood. An invalid pattern gives an invalid
/// expression (`isValid()` false), never an exception.
QRegularExpression ecmaRegex(const QString& pattern, EcmaFlags flags = {});

/// The PCRE2 pattern `ecmaRegex` compiles (for diagnostics and tests).
QString translateEcmaPattern(const QString& pattern, EcmaFlags flags = {});

} // namespace pelican
