/*
 * Turns the bytes of one XML part into start, end and text events, with two engines behind one
 * `next`. The exact engine decodes and checks the whole text, then lets Qt's reader parse it. The
 * fast engine walks the raw UTF-8 bytes, reads a narrow subset of XML and throws `Unsure` at
 * whatever falls outside it; the one verdict it gives itself comes when the event bound is passed.
 * Both fill the same name, attribute, text and depth fields and count events alike. Names, values
 * and texts are views, into the caller's bytes or into buffers that later calls reuse.
 */
#include "media/spreadsheet/xlsx_xml_stream.h"

#include "core/utf8.h"
#include "media/spreadsheet/spreadsheet_preview_workbook.h"

#include <QXmlStreamReader>

#include <array>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pelican {

namespace {

using Kind = SpreadsheetPreviewException::Kind;

[[noreturn]] void xlsxStreamDamaged() { throw SpreadsheetPreviewException(Kind::Damaged); }
[[noreturn]] void xlsxStreamOverLimit() { throw SpreadsheetPreviewException(Kind::OverLimit); }
[[noreturn]] void xlsxUnsure() { throw XlsxXmlStream::Unsure {}; }

// ---- Qt's reader: the checks of the whole text first, then its events ----

bool isXlsxRegexSpace(QChar c)
{
    // The white-space class of the patterns that look for declarations.
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f' || c == u'\v'
        || c == QChar(0x00A0) || c == QChar(0xFEFF) || c.category() == QChar::Separator_Space
        || c == QChar(0x2028) || c == QChar(0x2029);
}

// "<!" , white space, then DOCTYPE or ENTITY in any case; one linear scan.
bool declaresTypeOrEntity(QStringView text)
{
    // The scan knows no context, so a match inside a comment or CDATA section counts too: "<!--
    // <!doctype -->" is enough.
    qsizetype at = 0;
    while ((at = text.indexOf(u"<!", at)) >= 0) {
        qsizetype p = at + 2;
        while (p < text.size() && isXlsxRegexSpace(text[p]))
            ++p;
        const QStringView rest = text.mid(p);
        if (rest.startsWith(u"DOCTYPE", Qt::CaseInsensitive)
            || rest.startsWith(u"ENTITY", Qt::CaseInsensitive))
            return true;
        // Going on from `p` passes a long stretch of white space only once, and still finds a "<!"
        // that begins right at `p`.
        at = p > at + 2 ? p : at + 2;
    }
    return false;
}

// The end of a construct opened at `from`, or the text's end when it never closes (the parser
// then fails on it).
qsizetype skipPast(QStringView text, qsizetype from, QStringView close)
{
    const qsizetype at = text.indexOf(close, from);
    return at < 0 ? text.size() : at + close.size();
}

// Counts the attributes of every start tag (the "=" outside quoted values) in one pass, so an
// element with a huge number of them fails before the parser checks them pairwise.
void boundAttributes(QStringView text)
{
    // In `<a x="1=2" y='3'>` this counts two: the "=" inside the quoted value is passed over.
    // Comments, CDATA sections and processing instructions are skipped whole, since a "=" in them
    // is no attribute.
    qsizetype at = 0;
    const qsizetype n = text.size();
    while ((at = text.indexOf(u'<', at)) >= 0) {
        const QStringView rest = text.mid(at);
        if (rest.startsWith(u"<!--")) {
            at = skipPast(text, at + 4, u"-->");
        } else if (rest.startsWith(u"<![CDATA[")) {
            at = skipPast(text, at + 9, u"]]>");
        } else if (rest.startsWith(u"<?")) {
            at = skipPast(text, at + 2, u"?>");
        } else {
            int attributes = 0;
            QChar quote;
            qsizetype p = at + 1;
            for (; p < n; ++p) {
                const QChar c = text[p];
                if (!quote.isNull()) {
                    if (c == quote)
                        quote = QChar();
                } else if (c == u'"' || c == u'\'') {
                    quote = c;
                } else if (c == u'=') {
                    // Exactly `kMaxAttributes` still passes; the next one throws.
                    if (++attributes > XlsxXmlStream::kMaxAttributes)
                        xlsxStreamOverLimit();
                } else if (c == u'>' || c == u'<') {
                    break;
                }
            }
            // A "<" that ended the scan is not consumed, so the next round counts from it as a tag
            // of its own.
            at = p < n && text[p] == u'>' ? p + 1 : p;
        }
    }
}

QString checkedXlsxText(const QByteArray& bytes)
{
    // The order decides which message wins: malformed UTF-8 is damaged before anything else is
    // looked at, and a declaration is refused before the attribute bound can report a limit.
    auto decoded = decodeUtf8Strict(bytes);
    if (!decoded)
        xlsxStreamDamaged();
    QString text = std::move(*decoded);
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    if (declaresTypeOrEntity(text))
        throw SpreadsheetPreviewException(Kind::Refused);
    boundAttributes(text);
    return text;
}

// ---- the fast scanner's byte classes ----

// Bytes that end a plain stretch of text: markup, references, line ends to normalise, "]" (of
// a "]]>"), control characters and the start of a multi-byte character.
constexpr std::array<bool, 256> textStops()
{
    std::array<bool, 256> stop {};
    // A carriage return stops the run because it needs decoding, while a tab or line feed goes out
    // as it is.
    for (int c = 0; c < 256; ++c)
        stop[size_t(c)] = (c < 0x20 && c != '\t' && c != '\n') || c == '<' || c == '&' || c == ']'
            || c >= 0x80;
    return stop;
}
constexpr std::array<bool, 256> kXlsxTextStop = textStops();

// Bytes that end a plain stretch of an attribute value: also the quotes and all white space
// but the space (the reader turns it into spaces).
constexpr std::array<bool, 256> valueStops()
{
    std::array<bool, 256> stop {};
    for (int c = 0; c < 256; ++c)
        stop[size_t(c)] = c < 0x20 || c == '<' || c == '&' || c == '"' || c == '\'' || c >= 0x80;
    return stop;
}
constexpr std::array<bool, 256> kXlsxValueStop = valueStops();

// The first byte from `p` that a text run must look at (see kXlsxTextStop; tabs and line feeds
// may stop it too), 16 bytes at a time where the processor allows.
const char* skipPlainText(const char* p, const char* end)
{
#if defined(__SSE2__)
    const __m128i lt = _mm_set1_epi8('<');
    const __m128i amp = _mm_set1_epi8('&');
    const __m128i bracket = _mm_set1_epi8(']');
    // Signed: below 0x20 and from 0x80 on alike.
    const __m128i low = _mm_set1_epi8(0x20);
    // A block is loaded only when 16 bytes are left, so the load never reads past `end`; the table
    // loop below handles the rest.
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, lt), _mm_cmpeq_epi8(v, amp)),
            _mm_or_si128(_mm_cmpeq_epi8(v, bracket), _mm_cmplt_epi8(v, low)));
        const int mask = _mm_movemask_epi8(hit);
        // Bit i of the mask belongs to byte i. With the first "<" at byte 5 the lowest set bit is
        // 5, and the result is p + 5.
        if (mask != 0)
            return p + std::countr_zero(unsigned(mask));
        p += 16;
    }
#endif
    while (p < end && !kXlsxTextStop[uchar(*p)])
        ++p;
    return p;
}

bool isXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool isNameStart(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// The colon is left out, because `name` splits prefix and local part on it.
bool isNameByte(char c)
{
    return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// The length of the strict UTF-8 character at `p` that XML allows; 0 for a malformed one and
// for U+FFFE and U+FFFF.
int xmlCharLength(const uchar* p, const uchar* end)
{
    // Needs at least one byte at `p`. Callers come here only for bytes from 0x80 on; an ASCII byte
    // would give 0.
    const uchar c = p[0];
    const auto more = [&](qsizetype n) {
        if (end - p < n)
            return false;
        for (qsizetype i = 1; i < n; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
        }
        return true;
    };
    // Below 0xC2 are the continuation bytes and the two leads that could only start an overlong
    // form.
    if (c < 0xC2)
        return 0;
    if (c < 0xE0)
        return more(2) ? 2 : 0;
    if (c < 0xF0) {
        // `more` comes first so that p[1] and p[2] exist. The rest rejects overlong forms (E0),
        // surrogates (ED) and the two noncharacters (EF): ED A0 80 would be U+D800 and gives 0.
        if (!more(3) || (c == 0xE0 && p[1] < 0xA0) || (c == 0xED && p[1] >= 0xA0)
            || (c == 0xEF && p[1] == 0xBF && p[2] >= 0xBE))
            return 0;
        return 3;
    }
    if (c < 0xF5) {
        // F0 with a second byte below 0x90 is overlong, and F4 with one from 0x90 on lies past
        // U+10FFFF.
        if (!more(4) || (c == 0xF0 && p[1] < 0x90) || (c == 0xF4 && p[1] >= 0x90))
            return 0;
        return 4;
    }
    return 0;
}

bool isXmlCodePoint(quint32 u)
{
    return u == 0x9 || u == 0xA || u == 0xD || (u >= 0x20 && u <= 0xD7FF)
        || (u >= 0xE000 && u <= 0xFFFD) || (u >= 0x10000 && u <= 0x10FFFF);
}

bool startsWithBytes(const char* p, const char* end, const char* what)
{
    // `p` must not lie past `end`: the difference is cast to an unsigned type and would turn huge.
    const size_t n = std::strlen(what);
    return size_t(end - p) >= n && std::memcmp(p, what, n) == 0;
}

// The character a reference at `p` (just after "&") stands for and the position after its ";",
// or 0 when the fast scanner does not read it.
struct XlsxReference {
    // A null `end` is the sign of failure that callers test.
    quint32 code = 0;
    const char* end = nullptr;
};

XlsxReference readReference(const char* p, const char* end)
{
    static constexpr struct {
        const char* name;
        char code;
    } named[] = { { "amp;", '&' }, { "lt;", '<' }, { "gt;", '>' }, { "quot;", '"' },
        { "apos;", '\'' } };
    // The ";" is part of each table entry, so "&ampx" does not match "amp;".
    for (const auto& n : named) {
        if (startsWithBytes(p, end, n.name))
            return { quint32(uchar(n.code)), p + std::strlen(n.name) };
    }
    if (p >= end || *p != '#')
        return {};
    ++p;
    const bool hex = p < end && *p == 'x';
    if (hex)
        ++p;
    quint32 code = 0;
    int digits = 0;
    for (; p < end && *p != ';'; ++p, ++digits) {
        const char c = *p;
        int v = -1;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        // Seven digits at most keep `code` well inside 32 bits, and leading zeros count as digits.
        // "&#x41;" gives 4 * 16 + 1 = 65, the letter A.
        if (v < 0 || digits >= 7)
            return {};
        code = code * (hex ? 16 : 10) + quint32(v);
    }
    if (p >= end || digits == 0 || !isXmlCodePoint(code))
        return {};
    return { code, p + 1 };
}

void appendCodePoint(QByteArray& out, quint32 u)
{
    // `u` must be a valid code point. U+20AC takes the three-byte branch and becomes E2 82 AC.
    if (u < 0x80) {
        out += char(u);
    } else if (u < 0x800) {
        out += char(0xC0 | (u >> 6));
        out += char(0x80 | (u & 0x3F));
    } else if (u < 0x10000) {
        out += char(0xE0 | (u >> 12));
        out += char(0x80 | ((u >> 6) & 0x3F));
        out += char(0x80 | (u & 0x3F));
    } else {
        out += char(0xF0 | (u >> 18));
        out += char(0x80 | ((u >> 12) & 0x3F));
        out += char(0x80 | ((u >> 6) & 0x3F));
        out += char(0x80 | (u & 0x3F));
    }
}

// The text of a run the scanner has checked: references replaced, line ends normalised as the
// reader does ("\r\n" and "\r" become "\n" in text; in values every white space becomes " ").
void decodeXlsxRun(QByteArrayView raw, bool value, QByteArray& out)
{
    out.clear();
    // The output is never longer than the input: the shortest reference, such as "&#9;", takes
    // four bytes for one.
    out.reserve(raw.size());
    const char* p = raw.data();
    const char* end = p + raw.size();
    while (p < end) {
        const char c = *p;
        if (c == '&') {
            // The result is used unchecked, so only runs whose references were all read before may
            // come here. A referenced character is added as it is: "&#10;" in a value stays a line
            // feed, while a literal one becomes a space.
            const XlsxReference ref = readReference(p + 1, end);
            appendCodePoint(out, ref.code);
            p = ref.end;
        } else if (c == '\r') {
            out += value ? ' ' : '\n';
            // Takes "\r\n" as one line end, so "a\r\nb" yields a single "\n" or a single space.
            p += p + 1 < end && p[1] == '\n' ? 2 : 1;
        } else if (value && (c == '\n' || c == '\t')) {
            out += ' ';
            ++p;
        } else {
            out += c;
            ++p;
        }
    }
}

// Checks the body of a comment or CDATA section: XML characters only, and no "<!" (which the
// declaration check would look at).
void checkXlsxBody(const char* p, const char* end, bool allowCr)
{
    while (p < end) {
        const uchar c = uchar(*p);
        if (c >= 0x80) {
            const int n = xmlCharLength(reinterpret_cast<const uchar*>(p),
                reinterpret_cast<const uchar*>(end));
            if (n == 0)
                xlsxUnsure();
            p += n;
            continue;
        }
        // A carriage return is let through only where the body is thrown away, as in a comment.
        // CDATA text goes out undecoded, so a line end there could not be normalised.
        if ((c < 0x20 && c != '\t' && c != '\n' && (c != '\r' || !allowCr))
            || (c == '<' && p + 1 < end && p[1] == '!'))
            xlsxUnsure();
        ++p;
    }
}

} // namespace

// Qt's reader over the whole decoded text, with the event and depth bounds.
class XlsxXmlStream::Exact {
public:
    // The whole-text checks run while the reader is being initialised, so they can throw before
    // any parsing starts.
    explicit Exact(const QByteArray& bytes)
        : reader(checkedXlsxText(bytes))
    {
        // Without namespace processing the names keep their prefixes as written, and a prefix need
        // not be declared.
        reader.setNamespaceProcessing(false);
    }

    XlsxXmlToken next(XlsxXmlStream& s)
    {
        for (;;) {
            const auto token = reader.readNext();
            bool counted = true;
            switch (token) {
            case QXmlStreamReader::StartElement:
                if (depth + 1 > kMaxDepth)
                    xlsxStreamOverLimit();
                s.m_elementDepth = ++depth;
                break;
            case QXmlStreamReader::EndElement:
                // Reports the depth before lowering it, so an end event carries the same depth as
                // its start.
                s.m_elementDepth = depth--;
                // "<a/>" arrives as a start and an end at the same offset: one event.
                counted = !(lastWasStart && reader.characterOffset() == lastStartOffset);
                break;
            case QXmlStreamReader::StartDocument:
                // An XML declaration counts as one event, as it does in `prolog`; a document
                // without one adds nothing here.
                counted = !reader.documentVersion().isEmpty();
                break;
            case QXmlStreamReader::Invalid:
                xlsxStreamDamaged();
            case QXmlStreamReader::EndDocument:
            case QXmlStreamReader::NoToken:
                counted = false;
                break;
            default:
                break;
            }
            lastWasStart = token == QXmlStreamReader::StartElement;
            if (lastWasStart)
                lastStartOffset = reader.characterOffset();
            // Counted before the event is handed out, so comments and other tokens the caller
            // never sees use up the bound too.
            if (counted && ++events > kMaxEvents)
                xlsxStreamOverLimit();
            switch (token) {
            case QXmlStreamReader::StartElement: {
                name = reader.qualifiedName().toUtf8();
                s.m_name = name;
                const QXmlStreamAttributes attributes = reader.attributes();
                // Both vectors are filled before any view into them is taken, and they stay
                // untouched until the next start element.
                names.clear();
                values.clear();
                for (const auto& a : attributes) {
                    names.push_back(a.qualifiedName().toUtf8());
                    values.push_back(a.value().toUtf8());
                }
                s.m_attributes.clear();
                // No decoding is asked for: Qt has already replaced the references.
                for (size_t i = 0; i < names.size(); ++i)
                    s.m_attributes.push_back({ names[i], values[i], false });
                return XlsxXmlToken::StartElement;
            }
            case QXmlStreamReader::EndElement:
                name = reader.qualifiedName().toUtf8();
                s.m_name = name;
                return XlsxXmlToken::EndElement;
            case QXmlStreamReader::Characters:
                text = reader.text().toUtf8();
                s.m_text = text;
                s.m_textDecode = false;
                return XlsxXmlToken::Characters;
            case QXmlStreamReader::EndDocument:
                return XlsxXmlToken::EndDocument;
            default:
                // Tokens such as comments give the caller nothing, so the loop goes on to the next
                // one.
                if (reader.atEnd())
                    return XlsxXmlToken::EndDocument;
                break;
            }
        }
    }

    QXmlStreamReader reader;
    int events = 0;
    int depth = 0;
    qint64 lastStartOffset = -1;
    bool lastWasStart = false;
    // These buffers own the UTF-8 that the stream's views point into while this engine runs.
    QByteArray name;
    QByteArray text;
    std::vector<QByteArray> names;
    std::vector<QByteArray> values;
};

QByteArrayView xlsxLocalName(QByteArrayView qualified)
{
    // Cuts at the first colon, so "r:id" gives "id" and a name without a colon comes back whole.
    const qsizetype colon = qualified.indexOf(':');
    return colon < 0 ? qualified : qualified.sliced(colon + 1);
}

XlsxXmlStream::XlsxXmlStream(const QByteArray& bytes, Engine engine)
{
    if (engine == Engine::Exact) {
        m_exact = std::make_unique<Exact>(bytes);
        return;
    }
    // Only the pointer is kept, so `bytes` must outlive the stream and stay unchanged when the
    // fast engine runs.
    m_data = bytes.constData();
    m_size = bytes.size();
    m_open.reserve(16);
    // Can throw `Unsure` out of the constructor. On return `m_at` stands on the "<" of the root
    // element.
    prolog();
}

XlsxXmlStream::~XlsxXmlStream() = default;

XlsxXmlToken XlsxXmlStream::next()
{
    return m_exact ? m_exact->next(*this) : nextFast();
}

QByteArrayView XlsxXmlStream::localName() const { return xlsxLocalName(m_name); }

QByteArrayView XlsxXmlStream::attributeValue(int index) const
{
    const Attribute& a = m_attributes[size_t(index)];
    if (!a.decode)
        return a.raw;
    // Each index has its own buffer, so decoding one value does not overwrite another. Plain
    // values skip the buffer and point straight at the source.
    if (m_valueBuffers.size() <= size_t(index))
        m_valueBuffers.resize(size_t(index) + 1);
    decodeXlsxRun(a.raw, true, m_valueBuffers[size_t(index)]);
    return m_valueBuffers[size_t(index)];
}

std::optional<QByteArrayView> XlsxXmlStream::attribute(QByteArrayView localName) const
{
    // The first attribute with the local name wins, whatever its prefix, and only that one is
    // decoded.
    for (int i = 0; i < attributeCount(); ++i) {
        if (xlsxLocalName(m_attributes[size_t(i)].name) == localName)
            return attributeValue(i);
    }
    return std::nullopt;
}

QByteArrayView XlsxXmlStream::text() const
{
    // Decoding waits until the text is asked for, so skipped texts cost nothing more. Each call
    // for such a text decodes it again into the same buffer.
    if (!m_textDecode)
        return m_text;
    decodeXlsxRun(m_text, false, m_textBuffer);
    return m_textBuffer;
}

void XlsxXmlStream::count()
{
    if (++m_events <= kMaxEvents)
        return;
    // Every event so far was well-formed, so Qt's reader would read the same ones and stop at
    // this same bound; only the checks it runs over the whole part first could end it otherwise.
    checkedXlsxText(QByteArray::fromRawData(m_data, m_size));
    xlsxStreamOverLimit();
}

qsizetype XlsxXmlStream::name(qsizetype at) const
{
    // A qualified name of ASCII letters: one prefix at most, each part starting with a letter.
    const auto part = [this](qsizetype p) {
        if (p >= m_size || !isNameStart(m_data[p]))
            xlsxUnsure();
        ++p;
        while (p < m_size && isNameByte(m_data[p]))
            ++p;
        return p;
    };
    // A second colon is left unread: for "a:b:c" the result points at the last ":", where the
    // callers expect white space, "=" or the tag's end and give up.
    qsizetype p = part(at);
    if (p < m_size && m_data[p] == ':')
        p = part(p + 1);
    if (p < m_size && uchar(m_data[p]) >= 0x80)
        xlsxUnsure();
    return p;
}

void XlsxXmlStream::prolog()
{
    const char* end = m_data + m_size;
    if (startsWithBytes(m_data, end, "\xEF\xBB\xBF"))
        m_at = 3;
    const auto skipSpace = [this](qsizetype p) {
        while (p < m_size && isXmlSpace(m_data[p]))
            ++p;
        return p;
    };
    const auto expect = [this, end](qsizetype p, const char* what) {
        if (!startsWithBytes(m_data + p, end, what))
            xlsxUnsure();
        return p + qsizetype(std::strlen(what));
    };
    // An equals sign and a quoted value, the value one of `choices`.
    const auto pseudoAttribute = [&](qsizetype p, std::initializer_list<const char*> choices) {
        p = skipSpace(p);
        p = expect(p, "=");
        p = skipSpace(p);
        if (p >= m_size || (m_data[p] != '"' && m_data[p] != '\''))
            xlsxUnsure();
        const char quote = m_data[p++];
        for (const char* choice : choices) {
            const qsizetype n = qsizetype(std::strlen(choice));
            // The quote must follow the choice at once, so "1.0" passes and "1.00" does not. The
            // strict ">" keeps the byte at p + n in range, and case is ignored, so "utf-8"
            // matches.
            if (m_size - p > n && qstrnicmp(m_data + p, choice, n) == 0 && m_data[p + n] == quote)
                return p + n + 1;
        }
        xlsxUnsure();
    };
    // The white space after "<?xml" tells a declaration from a target that merely starts the same
    // way, such as "<?xml-stylesheet".
    if (startsWithBytes(m_data + m_at, end, "<?xml") && m_at + 5 < m_size
        && isXmlSpace(m_data[m_at + 5])) {
        qsizetype p = expect(skipSpace(m_at + 5), "version");
        p = pseudoAttribute(p, { "1.0" });
        // `q > p` demands white space before the next part. If that part is missing, `p` still
        // marks the end of the last one read.
        qsizetype q = skipSpace(p);
        if (q > p && startsWithBytes(m_data + q, end, "encoding")) {
            p = pseudoAttribute(q + 8, { "UTF-8" });
            q = skipSpace(p);
        }
        if (q > p && startsWithBytes(m_data + q, end, "standalone"))
            p = pseudoAttribute(q + 10, { "yes", "no" });
        m_at = expect(skipSpace(p), "?>");
        count();
    }
    m_at = skipSpace(m_at);
    // The root must come next; a leading comment or processing instruction ends in `Unsure`.
    if (m_at + 1 >= m_size || m_data[m_at] != '<' || !isNameStart(m_data[m_at + 1]))
        xlsxUnsure();
}

XlsxXmlToken XlsxXmlStream::nextFast()
{
    // The second half of "<a/>". The element was never pushed on `m_open`, hence the + 1; the name
    // is still the one from the start, and no event is counted, to match the exact engine.
    if (m_pendingEnd) {
        m_pendingEnd = false;
        m_elementDepth = int(m_open.size()) + 1;
        m_done = m_open.empty();
        return XlsxXmlToken::EndElement;
    }
    for (;;) {
        if (m_done) {
            // After the root only white space may follow (the reader reports none of it).
            while (m_at < m_size && isXmlSpace(m_data[m_at]))
                ++m_at;
            if (m_at < m_size)
                xlsxUnsure();
            return XlsxXmlToken::EndDocument;
        }
        // The root is still open at this point, so the bytes ran out too early.
        if (m_at >= m_size)
            xlsxUnsure();
        if (m_data[m_at] != '<') {
            textRun();
            return XlsxXmlToken::Characters;
        }
        const char c = m_at + 1 < m_size ? m_data[m_at + 1] : '\0';
        if (c == '/') {
            endTag();
            return XlsxXmlToken::EndElement;
        }
        if (c == '!') {
            // False means a comment: it was consumed and counted but has no event to return.
            if (markupDeclaration())
                return XlsxXmlToken::Characters;
            continue;
        }
        if (c == '?')
            xlsxUnsure();
        startTag();
        return XlsxXmlToken::StartElement;
    }
}

void XlsxXmlStream::startTag()
{
    // Too deep is `Unsure` here; only the exact engine turns that into the limit error.
    if (int(m_open.size()) + 1 > kMaxDepth)
        xlsxUnsure();
    qsizetype p = name(m_at + 1);
    m_name = QByteArrayView(m_data + m_at + 1, p - m_at - 1);
    m_attributes.clear();
    for (;;) {
        const qsizetype spaced = p;
        while (p < m_size && isXmlSpace(m_data[p]))
            ++p;
        if (p >= m_size)
            xlsxUnsure();
        if (m_data[p] == '>') {
            m_at = p + 1;
            // Pushes a view of the source bytes, which `endTag` compares with the closing name.
            m_open.push_back(m_name);
            break;
        }
        if (m_data[p] == '/') {
            if (p + 1 >= m_size || m_data[p + 1] != '>')
                xlsxUnsure();
            m_at = p + 2;
            m_pendingEnd = true;
            break;
        }
        // Attributes are apart by white space; Qt's duplicate check is left to Qt past 64.
        if (p == spaced || m_attributes.size() >= 64)
            xlsxUnsure();
        const qsizetype nameEnd = name(p);
        const QByteArrayView attributeName(m_data + p, nameEnd - p);
        p = nameEnd;
        while (p < m_size && isXmlSpace(m_data[p]))
            ++p;
        if (p >= m_size || m_data[p] != '=')
            xlsxUnsure();
        ++p;
        while (p < m_size && isXmlSpace(m_data[p]))
            ++p;
        if (p >= m_size || (m_data[p] != '"' && m_data[p] != '\''))
            xlsxUnsure();
        const char quote = m_data[p++];
        bool decode = false;
        const qsizetype valueEnd = attributeValueEnd(p, quote, decode);
        // Compares every earlier name, which stays cheap under the bound of 64. Whole qualified
        // names are compared, so "a:x" and "b:x" may stand together.
        for (const Attribute& other : m_attributes) {
            if (other.name == attributeName)
                xlsxUnsure();
        }
        m_attributes.push_back({ attributeName, QByteArrayView(m_data + p, valueEnd - p), decode });
        p = valueEnd + 1;
    }
    // An empty element was not pushed, so it adds itself to the depth. `<a><b/></a>` gives 1 for a
    // and 2 for b.
    m_elementDepth = int(m_open.size()) + (m_pendingEnd ? 1 : 0);
    count();
}

qsizetype XlsxXmlStream::attributeValueEnd(qsizetype at, char quote, bool& decode) const
{
    const char* p = m_data + at;
    const char* end = m_data + m_size;
    for (;;) {
        // Moves from stop to stop until the closing quote. `decode` is set only when a reference
        // or a white space other than the space was met, so other values can be returned without a
        // copy.
        while (p < end && !kXlsxValueStop[uchar(*p)])
            ++p;
        if (p >= end)
            xlsxUnsure();
        const uchar c = uchar(*p);
        if (c == uchar(quote))
            return p - m_data;
        if (c >= 0x80) {
            const int n = xmlCharLength(reinterpret_cast<const uchar*>(p),
                reinterpret_cast<const uchar*>(end));
            if (n == 0)
                xlsxUnsure();
            p += n;
        } else if (c == '&') {
            const XlsxReference ref = readReference(p + 1, end);
            if (!ref.end)
                xlsxUnsure();
            decode = true;
            p = ref.end;
        } else if (c == '"' || c == '\'') {
            // The other kind of quote is ordinary text inside the value.
            ++p;
        } else if (c == '\t' || c == '\n' || c == '\r') {
            decode = true;
            ++p;
        } else {
            // A "<" or a control character.
            xlsxUnsure();
        }
    }
}

void XlsxXmlStream::endTag()
{
    const qsizetype start = m_at + 2;
    qsizetype p = name(start);
    const QByteArrayView closing(m_data + start, p - start);
    while (p < m_size && isXmlSpace(m_data[p]))
        ++p;
    // The whole qualified name must equal that of the innermost open element, prefix included.
    if (p >= m_size || m_data[p] != '>' || m_open.empty() || m_open.back() != closing)
        xlsxUnsure();
    m_at = p + 1;
    m_name = closing;
    // Taken before the pop, so the depth equals that of the matching start.
    m_elementDepth = int(m_open.size());
    m_open.pop_back();
    m_done = m_open.empty();
    count();
}

void XlsxXmlStream::textRun()
{
    const char* p = m_data + m_at;
    const char* end = m_data + m_size;
    bool decode = false;
    for (;;) {
        p = skipPlainText(p, end);
        // Text is read only inside the root, so it must end at a "<" and never at the end of the
        // data.
        if (p >= end)
            xlsxUnsure();
        const uchar c = uchar(*p);
        if (c == '<')
            break;
        if (c >= 0x80) {
            const int n = xmlCharLength(reinterpret_cast<const uchar*>(p),
                reinterpret_cast<const uchar*>(end));
            if (n == 0)
                xlsxUnsure();
            p += n;
        } else if (c == '&') {
            const XlsxReference ref = readReference(p + 1, end);
            if (!ref.end)
                xlsxUnsure();
            decode = true;
            p = ref.end;
        } else if (c == ']') {
            // "]]>" may not stand in text, while a lone "]" is ordinary.
            if (end - p >= 3 && p[1] == ']' && p[2] == '>')
                xlsxUnsure();
            ++p;
        } else if (c == '\r') {
            decode = true;
            ++p;
        } else if (c == '\t' || c == '\n') {
            // The 16-byte scan stops at these although they are plain; without this step they
            // would end in the branch below.
            ++p;
        } else {
            xlsxUnsure();
        }
    }
    // Keeps the raw bytes, references included; `m_textDecode` tells `text` whether they need
    // work.
    m_text = QByteArrayView(m_data + m_at, p - (m_data + m_at));
    m_textDecode = decode;
    m_at = p - m_data;
    count();
}

bool XlsxXmlStream::markupDeclaration()
{
    const char* start = m_data + m_at;
    const char* end = m_data + m_size;
    if (startsWithBytes(start, end, "<!--")) {
        const QByteArrayView rest(start + 4, end - start - 4);
        const qsizetype dashes = rest.indexOf("--");
        // "--" may only close the comment.
        if (dashes < 0 || dashes + 2 >= rest.size() || rest[dashes + 2] != '>')
            xlsxUnsure();
        checkXlsxBody(rest.data(), rest.data() + dashes, true);
        // The opening has 4 bytes and the closing 3: "<!--ab-->" has dashes = 2 and moves on by 9.
        m_at += 4 + dashes + 3;
        count();
        return false;
    }
    if (startsWithBytes(start, end, "<![CDATA[")) {
        const QByteArrayView rest(start + 9, end - start - 9);
        const qsizetype close = rest.indexOf("]]>");
        if (close < 0)
            xlsxUnsure();
        checkXlsxBody(rest.data(), rest.data() + close, false);
        // Even an empty section is a token of its own.
        m_text = QByteArrayView(rest.data(), close);
        m_textDecode = false;
        m_at += 9 + close + 3;
        count();
        return true;
    }
    // Anything else after "<!", a DOCTYPE among them, is left undecided here.
    xlsxUnsure();
}

} // namespace pelican
