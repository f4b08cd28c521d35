/*
 * Sorts link targets by scanning their text and builds the keys and hash that tell rendered links
 * apart. Both target tests rest on one splitter that cuts a target into URI parts: the web test
 * reads just the scheme, while the file test strips line suffixes first, refuses parts a local
 * path cannot have, and only then decodes escapes. Nothing is kept between calls. The parts are
 * views, so the split string has to outlive them.
 */
#include "model/markdown/markdown_link.h"

#include "core/text.h"
#include "protocol/common/percent_decode.h"

#include <QUrl>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

bool isMdLinkControl(char16_t c) { return c <= 0x1f || (c >= 0x7f && c <= 0x9f); }

bool isMdLinkDigit(QChar c) { return c >= u'0' && c <= u'9'; }

// Answers `from` itself when no digit stands there, which is how callers notice an empty run.
// `from` may equal the text size.
qsizetype digitRunEnd(QStringView text, qsizetype from)
{
    while (from < text.size() && isMdLinkDigit(text[from]))
        ++from;
    return from;
}

// The end of ":\d+(?::\d+)?" starting at the colon `colon`, or -1; `atEnd` asks that the suffix
// end the text, otherwise it may also stand before "#".
qsizetype lineSuffixEnd(QStringView text, qsizetype colon, bool atEnd)
{
    // The size test has to come first, since `at` may be one past the last character.
    const auto endsHere
        = [&](qsizetype at) { return at == text.size() || (!atEnd && text[at] == u'#'); };
    const qsizetype first = digitRunEnd(text, colon + 1);
    if (first == colon + 1)
        return -1;
    if (first < text.size() && text[first] == u':') {
        const qsizetype second = digitRunEnd(text, first + 1);
        if (second > first + 1 && endsHere(second))
            return second;
    }
    // When a second colon follows but its number is empty or does not end properly, `first` still
    // points at that colon, so ":12:x" and ":12:" both give -1.
    return endsHere(first) ? first : -1;
}

// Removes the first line suffix (":12" or ":12:3") that stands before "#" or at the end.
QString removeFirstLineSuffix(const QString& text)
{
    // A colon whose suffix fails is skipped and the next one tried: "/a:1:2:3" has too many
    // numbers at its first colon, matches ":2:3" at the second and becomes "/a:1".
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != u':')
            continue;
        const qsizetype end = lineSuffixEnd(text, i, false);
        if (end >= 0)
            return text.left(i) + text.mid(end);
    }
    return text;
}

QString removeTrailingLineSuffix(const QString& text)
{
    // The suffix has at most two colons; try the last two.
    const qsizetype last = text.lastIndexOf(u':');
    if (last < 0)
        return text;
    // `lastIndexOf` takes -1 as "start at the last character", so without the guard a colon at
    // position 0 would be found a second time.
    const qsizetype before = last > 0 ? text.lastIndexOf(u':', last - 1) : -1;
    // The longer suffix goes first: "a:12:3" becomes "a", where trying the last colon first would
    // leave "a:12".
    if (before >= 0 && lineSuffixEnd(text, before, true) == text.size())
        return text.left(before);
    if (lineSuffixEnd(text, last, true) == text.size())
        return text.left(last);
    return text;
}

// Accepts "12", "L12", "L3-L9", "3-9" and "L3:5", but not "L3:L5", as an "L" may follow the dash
// only.
bool isLineFragment(QStringView fragment)
{
    // "^L?\d+(?:(?:-L?|:)\d+)?$"
    qsizetype i = 0;
    if (i < fragment.size() && fragment[i] == u'L')
        ++i;
    qsizetype end = digitRunEnd(fragment, i);
    if (end == i)
        return false;
    if (end == fragment.size())
        return true;
    i = end;
    // Reading `fragment[i]` is in range because a number that ends the fragment has already
    // returned.
    if (fragment[i] == u'-') {
        ++i;
        if (i < fragment.size() && fragment[i] == u'L')
            ++i;
    } else if (fragment[i] == u':') {
        ++i;
    } else {
        return false;
    }
    end = digitRunEnd(fragment, i);
    return end > i && end == fragment.size();
}

bool isSchemeText(QStringView scheme)
{
    if (scheme.isEmpty())
        return false;
    for (qsizetype i = 0; i < scheme.size(); ++i) {
        const char16_t c = scheme[i].unicode();
        const bool alpha = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
        if (i == 0 ? !alpha
                   : !(alpha || (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.'))
            return false;
    }
    return true;
}

// The parts of a URI reference (RFC 3986 appendix B), kept as views of the text.
struct MdUriParts {
    std::optional<QStringView> scheme;
    std::optional<QStringView> authority;
    std::optional<QStringView> query;
    std::optional<QStringView> fragment;
};

std::optional<MdUriParts> splitUriReference(QStringView text)
{
    MdUriParts parts;
    qsizetype i = 0;
    // A colon counts as the scheme's end only before the first "/", "?" or "#", so "src/a:b" has
    // no scheme. A colon at position 0 fails the whole split.
    const qsizetype schemeEnd = [&] {
        for (qsizetype k = 0; k < text.size(); ++k) {
            const QChar c = text[k];
            if (c == u':')
                return k;
            if (c == u'/' || c == u'?' || c == u'#')
                return qsizetype(-1);
        }
        return qsizetype(-1);
    }();
    if (schemeEnd > 0) {
        const QStringView scheme = text.left(schemeEnd);
        if (!isSchemeText(scheme))
            return std::nullopt;
        parts.scheme = scheme;
        i = schemeEnd + 1;
    } else if (schemeEnd == 0) {
        return std::nullopt;
    }
    if (text.mid(i).startsWith(u"//")) {
        qsizetype end = i + 2;
        while (end < text.size() && text[end] != u'/' && text[end] != u'?' && text[end] != u'#')
            ++end;
        parts.authority = text.mid(i + 2, end - i - 2);
        i = end;
    }
    while (i < text.size() && text[i] != u'?' && text[i] != u'#')
        ++i;
    if (i < text.size() && text[i] == u'?') {
        qsizetype end = i + 1;
        // The query runs to the first "#", so a "?" behind that belongs to the fragment.
        while (end < text.size() && text[end] != u'#')
            ++end;
        parts.query = text.mid(i + 1, end - i - 1);
        i = end;
    }
    if (i < text.size() && text[i] == u'#')
        parts.fragment = text.mid(i + 1);
    return parts;
}

} // namespace

// Mixes in the same fields that `operator==` compares, so equal descriptors hash alike; a field
// added to one has to be added to the other.
size_t qHash(const MarkdownLinkDescriptor& descriptor, size_t seed) noexcept
{
    return qHashMulti(seed, descriptor.blockKey, descriptor.start, descriptor.end,
        int(descriptor.activation.kind), descriptor.activation.url);
}

QString markdownBlockKey(qsizetype index) { return u"block:"_s + QString::number(index); }

QString markdownTableCellKey(const QString& blockKey, qsizetype row, qsizetype column)
{
    return blockKey + u":table:"_s + QString::number(row) + u':' + QString::number(column);
}

bool isHttpMarkdownUrl(const QString& target)
{
    // The target is taken as written, without trimming: "<https" is no valid scheme, so a web
    // target in angle brackets answers false.
    auto parts = splitUriReference(target);
    if (!parts || !parts->scheme)
        return false;
    return parts->scheme->compare(u"http"_s, Qt::CaseInsensitive) == 0
        || parts->scheme->compare(u"https"_s, Qt::CaseInsensitive) == 0;
}

std::optional<QString> markdownFilePath(const QString& target)
{
    QString text = unicodeTrim(target);
    if (text.size() >= 2 && text.startsWith(u'<') && text.endsWith(u'>'))
        text = text.mid(1, text.size() - 2);
    if (text.isEmpty() || text.size() > 4096)
        return std::nullopt;
    for (const QChar c : text) {
        if (isMdLinkControl(c.unicode()))
            return std::nullopt;
    }
    // Has to run before the split: "main.cpp" is a valid scheme text, so "main.cpp:12" would
    // otherwise be refused as a target with a foreign scheme.
    text = removeFirstLineSuffix(text);
    const auto parts = splitUriReference(text);
    if (!parts || parts->query)
        return std::nullopt;
    // This also refuses drive paths, as "C:/a" reads as scheme "C".
    if (parts->scheme && parts->scheme->compare(u"file"_s, Qt::CaseInsensitive) != 0)
        return std::nullopt;
    if (parts->authority) {
        const QStringView authority = *parts->authority;
        if (authority.contains(u'@') || authority.contains(u':'))
            return std::nullopt;
        if (!authority.isEmpty() && authority.compare(u"localhost"_s, Qt::CaseInsensitive) != 0)
            return std::nullopt;
    }
    if (parts->fragment && !isLineFragment(*parts->fragment))
        return std::nullopt;
    QStringView path = text;
    // The first "#" is where the splitter began the fragment too, so both agree on where the path
    // ends.
    const qsizetype hash = path.indexOf(u'#');
    if (hash >= 0)
        path = path.left(hash);
    if (parts->scheme)
        path = path.mid(path.indexOf(u':') + 1);
    // The path still starts with "//" here, hence the search from 2: "//localhost/tmp/a" has its
    // slash at 11 and leaves "/tmp/a". Without a slash the path is empty and refused below.
    if (parts->authority) {
        const qsizetype slash = path.indexOf(u'/', 2);
        path = slash >= 0 ? path.mid(slash) : QStringView();
    }
    // Decoding waits until the parts are cut, so an escaped "#" or "?" stays part of the file name
    // instead of starting a fragment or query.
    auto decoded = percentDecodeStrict(path);
    if (!decoded)
        return std::nullopt;
    // Catches a suffix whose colon was escaped, such as "a.cpp%3A12", which the first removal
    // could not see.
    const QString result = removeTrailingLineSuffix(*decoded);
    if (result.isEmpty() || result.contains(u'\\'))
        return std::nullopt;
    // Checked again because decoding can bring in control characters that the written target held
    // only as escapes, such as "%0A".
    for (const QChar c : result) {
        if (isMdLinkControl(c.unicode()))
            return std::nullopt;
    }
    return result;
}

} // namespace pelican
