#include "protocol/im/im_inline_link_scan.h"

#include "core/text.h"

#include <algorithm>
#include <array>

namespace pelican {

namespace {

bool isAsciiAlnum(char16_t c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

char16_t asciiLower(char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c | 0x20) : c; }

// Length of "http://" or "https://" (any case) at `offset`, else 0. Called only where the text
// holds an 'h' or 'H'; compares units in place so the scan stays a plain walk.
qsizetype httpSchemeLengthAt(QStringView text, qsizetype offset)
{
    const qsizetype left = text.size() - offset;
    if (left < 7)
        return 0;
    const QChar* p = text.data() + offset;
    if (asciiLower(p[1].unicode()) != u't' || asciiLower(p[2].unicode()) != u't'
        || asciiLower(p[3].unicode()) != u'p')
        return 0;
    qsizetype k = 4;
    if (asciiLower(p[4].unicode()) == u's') {
        if (left < 8)
            return 0;
        k = 5;
    }
    if (p[k] != u':' || p[k + 1] != u'/' || p[k + 2] != u'/')
        return 0;
    return k + 3;
}

bool isLinkStop(char16_t c)
{
    if (c > 32 && c < 127) // printable ASCII, most of any link
        return false;
    if (c < 32 || c == 127 || isUnicodeWhiteSpace(c))
        return true;
    switch (c) {
    case u'\u2018':
    case u'\u2019':
    case u'\u201C':
    case u'\u201D':
    case u'\u3001':
    case u'\u3002':
    case u'\u300C':
    case u'\u300D':
    case u'\u300E':
    case u'\u300F':
    case u'\uFF01':
    case u'\uFF0C':
    case u'\uFF1A':
    case u'\uFF1B':
    case u'\uFF1F':
        return true;
    default:
        return false;
    }
}

bool isTrailingLinkPunctuation(char16_t c)
{
    switch (c) {
    case u'!':
    case u'"':
    case u'\'':
    case u',':
    case u'.':
    case u':':
    case u';':
    case u'?':
    case u'\u2018':
    case u'\u2019':
    case u'\u201C':
    case u'\u201D':
    case u'\u3001':
    case u'\u3002':
    case u'\u300D':
    case u'\u300F':
    case u'\uFF01':
    case u'\uFF0C':
    case u'\uFF1A':
    case u'\uFF1B':
    case u'\uFF1F':
        return true;
    default:
        return false;
    }
}

struct LinkBracketPair {
    char16_t open;
    char16_t close;
};

constexpr std::array<LinkBracketPair, 7> kLinkBrackets { {
    { u'(', u')' },
    { u'[', u']' },
    { u'{', u'}' },
    { u'\u3008', u'\u3009' },
    { u'\u300A', u'\u300B' },
    { u'\u3010', u'\u3011' },
    { u'\uFF08', u'\uFF09' },
} };

bool mayBeLinkBracket(char16_t c)
{
    switch (c) {
    case u'(':
    case u')':
    case u'[':
    case u']':
    case u'{':
    case u'}':
    case u'\uFF08':
    case u'\uFF09':
        return true;
    default:
        return c >= u'\u3008' && c <= u'\u3011';
    }
}

qsizetype trimInlineLinkEnd(QStringView text, qsizetype start, qsizetype end)
{
    // Excess of closers over openers per pair: a closer only belongs to the link when the link
    // opened it.
    std::array<qsizetype, kLinkBrackets.size()> excess {};
    for (qsizetype i = start; i < end; ++i) {
        const char16_t c = text[i].unicode();
        if (!mayBeLinkBracket(c))
            continue;
        for (size_t p = 0; p < kLinkBrackets.size(); ++p) {
            if (c == kLinkBrackets[p].close)
                ++excess[p];
            else if (c == kLinkBrackets[p].open)
                --excess[p];
        }
    }
    while (end > start) {
        const char16_t c = text[end - 1].unicode();
        bool isCloser = false;
        bool dropped = false;
        for (size_t p = 0; p < kLinkBrackets.size(); ++p) {
            if (c != kLinkBrackets[p].close)
                continue;
            isCloser = true;
            if (excess[p] >= 1) {
                --excess[p];
                dropped = true;
            }
        }
        if (isCloser) {
            if (!dropped)
                break;
            --end;
            continue;
        }
        if (!isTrailingLinkPunctuation(c))
            break;
        --end;
    }
    return end;
}

} // namespace

QList<ImInlineLinkRange> scanImInlineLinks(QStringView view)
{
    QList<ImInlineLinkRange> ranges;
    const QChar* const data = view.data();
    const qsizetype size = view.size();
    // Most text holds no link: skip straight to the next 'h' or 'H' with the library's vector
    // search. Each of the two searches passes the text once, since neither is asked again
    // before the scan has gone past its last answer.
    qsizetype nextLower = view.indexOf(u'h');
    qsizetype nextUpper = view.indexOf(u'H');
    const auto nextAt = [&](qsizetype& next, char16_t c, qsizetype from) {
        if (next >= 0 && next < from)
            next = view.indexOf(QChar(c), from);
        return next < 0 ? size : next;
    };
    qsizetype i = 0;
    while (i < size) {
        i = std::min(nextAt(nextLower, u'h', i), nextAt(nextUpper, u'H', i));
        if (i >= size)
            break;
        const qsizetype n = httpSchemeLengthAt(view, i);
        if (n == 0 || (i > 0 && isAsciiAlnum(data[i - 1].unicode()))) {
            ++i;
            continue;
        }
        qsizetype j = i + n;
        while (j < size && !isLinkStop(data[j].unicode()))
            ++j;
        const qsizetype e = trimInlineLinkEnd(view, i, j);
        if (e > i + n) {
            if (auto link = ImLinkPresentation::tryParse(view.mid(i, e - i).toString()))
                ranges.append(ImInlineLinkRange { i, e, std::move(*link) });
        }
        i = j;
    }
    return ranges;
}

QList<ImInlineLinkRange> scanImInlineLinks(const QString& text)
{
    return scanImInlineLinks(QStringView(text));
}

} // namespace pelican
