/*
 * Decodes, checks, normalises and writes styled announcement text with a closed set of styles.
 * fromJson works strictly inwards from the document to its runs and their styles, throws at the
 * first fault, then validates the runs against their own joined text and returns the normalised
 * form. The canonical bytes come from normalising, writing and escaping in that order, and they
 * serve the size limit, equality and the hash alike.
 */
#include "protocol/im/im_announcement_rich_content.h"

#include "core/errors.h"
#include "core/json_object.h"
#include "core/json_read.h"
#include "core/json_write.h"
#include "core/text.h"

#include <QHash>

#include <algorithm>
#include <array>
#include <string_view>

namespace pelican {

namespace {

constexpr std::array<qint64, 8> kAnnouncementFontSizes { 12, 14, 16, 18, 20, 24, 28, 32 };
constexpr std::array<std::u16string_view, 2> kAnnouncementFamilies { u"serif", u"monospace" };
constexpr std::array<std::u16string_view, 6> kAnnouncementColors { u"#202020", u"#C25E3F", u"#C0392B", u"#2E7D32",
    u"#1565C0", u"#6A1B9A" };
constexpr std::array<std::u16string_view, 4> kAnnouncementBackgrounds { u"#FFF3B0", u"#E1F5D9", u"#DCEBFF",
    u"#FADADD" };
// A key missing here is refused before decodeAnnouncementStyle looks for it, so a new style needs
// an entry here as well as its own reading step.
constexpr std::array<std::string_view, 8> kAnnouncementStyleKeys { "bold", "italic", "underline", "strike",
    "font_size", "font_family", "color", "background" };
// The order must match the flags array in decodeAnnouncementStyle, which is walked with the same
// index; swapping two names in one place only would set the wrong style.
constexpr std::array<std::string_view, 4> kAnnouncementFlagKeys { "bold", "italic", "underline", "strike" };

template<std::size_t N>
bool announcementAllows(const std::array<std::u16string_view, N>& allowed, const std::optional<QString>& value)
{
    if (!value)
        return true;
    // Views the string's own UTF-16 units without a copy, which is fine while the value outlives
    // the search. The comparison is exact, so "#c25e3f" does not match "#C25E3F".
    const std::u16string_view v(reinterpret_cast<const char16_t*>(value->utf16()), std::size_t(value->size()));
    return std::find(allowed.begin(), allowed.end(), v) != allowed.end();
}

[[noreturn]] void announcementFail(const char* message)
{
    throw FormatError(QString::fromLatin1(message));
}

void rejectUnknownAnnouncementKeys(const Json& object, std::initializer_list<std::string_view> known)
{
    // The argument must already be known to be an object, since it.key() needs one; callers test
    // that first. With "text" and "style" known, {"text":"a","bold":true} throws at "bold".
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (std::find(known.begin(), known.end(), std::string_view(it.key())) == known.end())
            announcementFail("unknown announcement rich-content field");
    }
}

ImAnnouncementTextStyle decodeAnnouncementStyle(const Json& object)
{
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (std::find(kAnnouncementStyleKeys.begin(), kAnnouncementStyleKeys.end(), std::string_view(it.key()))
            == kAnnouncementStyleKeys.end())
            announcementFail("unknown announcement rich-content field");
    }
    ImAnnouncementTextStyle style;
    bool* flags[] = { &style.bold, &style.italic, &style.underline, &style.strike };
    for (std::size_t i = 0; i < kAnnouncementFlagKeys.size(); ++i) {
        auto it = object.find(kAnnouncementFlagKeys[i]);
        if (it == object.end())
            continue;
        // An explicit false is refused as well, so an unset flag has just one accepted form:
        // leaving the key out.
        if (!it->is_boolean() || !it->get<bool>())
            announcementFail("style flag must be true or omitted");
        *flags[i] = true;
    }
    if (auto it = object.find("font_size"); it != object.end()) {
        // Only the number's form is tested here; a size of 13 gets through and is refused by
        // isSupported() below.
        const auto size = json::integerLiteral(*it);
        if (!size)
            announcementFail("invalid announcement text style value");
        style.fontSize = *size;
    }
    // Runs in step with textKeys below, so both arrays must keep the same order.
    std::optional<QString>* texts[] = { &style.fontFamily, &style.color, &style.background };
    const char* textKeys[] = { "font_family", "color", "background" };
    for (std::size_t i = 0; i < 3; ++i) {
        auto it = object.find(textKeys[i]);
        if (it == object.end())
            continue;
        if (!it->is_string())
            announcementFail("invalid announcement text style value");
        *texts[i] = json::stringText(*it);
    }
    if (!style.isSupported())
        announcementFail("unsupported announcement text style");
    return style;
}

ImAnnouncementRun decodeAnnouncementRun(const Json& object)
{
    rejectUnknownAnnouncementKeys(object, { "text", "style" });
    auto text = object.find("text");
    if (text == object.end() || !text->is_string())
        announcementFail("invalid announcement run text");
    ImAnnouncementRun run { json::stringText(*text), {} };
    // An empty run is refused although normalized() could drop it: incoming documents are
    // rejected, not repaired.
    if (run.text.isEmpty() || !imAnnouncementTextIsWellFormed(run.text))
        announcementFail("invalid announcement run text");
    if (auto style = object.find("style"); style != object.end()) {
        if (!style->is_object())
            announcementFail("announcement rich-content object required");
        run.style = decodeAnnouncementStyle(*style);
    }
    return run;
}

QByteArray escapeAnnouncementCanonical(const QByteArray& compact)
{
    QByteArray out;
    // The extra eighth is only a guess at the growth, as one "<" becomes six bytes; append still
    // enlarges the buffer when needed.
    out.reserve(compact.size() + compact.size() / 8);
    for (qsizetype i = 0; i < compact.size(); ++i) {
        const char c = compact[i];
        if (c == '<') {
            out.append("\\u003c");
        } else if (c == '>') {
            out.append("\\u003e");
        } else if (c == '&') {
            out.append("\\u0026");
        } else if (c == '\xE2' && i + 2 < compact.size() && compact[i + 1] == '\x80'
            && (compact[i + 2] == '\xA8' || compact[i + 2] == '\xA9')) {
            // U+2028 and U+2029 are the UTF-8 bytes E2 80 A8 and E2 80 A9. The length test keeps
            // the look-ahead inside the buffer, and other characters that start with E2 are copied
            // byte by byte.
            out.append(compact[i + 2] == '\xA8' ? "\\u2028" : "\\u2029");
            // Skips the two trailing bytes, and the loop's own step passes the first: a match at
            // 10 continues at 13.
            i += 2;
        } else {
            out.append(c);
        }
    }
    return out;
}

} // namespace

bool imAnnouncementTextIsWellFormed(const QString& text)
{
    // U+0000 needs its own test because it is valid UTF-16.
    return !text.contains(QChar(0)) && isWellFormedUtf16(text);
}

bool ImAnnouncementTextStyle::isSupported() const
{
    if (fontSize && std::find(kAnnouncementFontSizes.begin(), kAnnouncementFontSizes.end(), *fontSize)
            == kAnnouncementFontSizes.end())
        return false;
    return announcementAllows(kAnnouncementFamilies, fontFamily) && announcementAllows(kAnnouncementColors, color)
        && announcementAllows(kAnnouncementBackgrounds, background);
}

Json ImAnnouncementTextStyle::toJson() const
{
    Json out = Json::object();
    if (bold)
        out["bold"] = true;
    if (italic)
        out["italic"] = true;
    if (underline)
        out["underline"] = true;
    if (strike)
        out["strike"] = true;
    if (fontSize)
        out["font_size"] = *fontSize;
    if (fontFamily)
        out["font_family"] = json::toStd(*fontFamily);
    if (color)
        out["color"] = json::toStd(*color);
    if (background)
        out["background"] = json::toStd(*background);
    return out;
}

Json ImAnnouncementRun::toJson() const
{
    Json out = Json::object();
    out["text"] = json::toStd(text);
    if (!style.isDefault())
        out["style"] = style.toJson();
    return out;
}

// Takes the runs unchecked; validateForContent() is the place where they are tested.
ImAnnouncementRichContent::ImAnnouncementRichContent(std::vector<ImAnnouncementRun> runs)
    : m_runs(std::move(runs))
{
}

ImAnnouncementRichContent ImAnnouncementRichContent::fromJson(const Json& json)
{
    if (!json.is_object())
        announcementFail("announcement rich-content object required");
    rejectUnknownAnnouncementKeys(json, { "version", "runs" });
    auto version = json.find("version");
    auto runs = json.find("runs");
    // The end() tests stand before each use of their iterator and must stay there. A version that
    // is not an integer literal yields no value, which also differs from 1 and so fails.
    if (version == json.end() || json::integerLiteral(*version) != 1 || runs == json.end() || !runs->is_array()
        || runs->empty() || runs->size() > std::size_t(kMaxRuns))
        announcementFail("invalid announcement rich-content version/runs");
    std::vector<ImAnnouncementRun> decoded;
    decoded.reserve(runs->size());
    for (const auto& element : *runs) {
        if (!element.is_object())
            announcementFail("announcement rich-content object required");
        decoded.push_back(decodeAnnouncementRun(element));
    }
    ImAnnouncementRichContent content(std::move(decoded));
    // Matching its own text is trivially true, but the trim, length, run and size rules still
    // apply. Runs "Hi" and " " join to "Hi ", which differs from its trimmed form, so surrounding
    // white space is refused here and normalising only has to join neighbours.
    content.validateForContent(content.plainText());
    return content.normalized();
}

ImAnnouncementRichContent ImAnnouncementRichContent::fromPlainText(const QString& text)
{
    if (text.isEmpty())
        return {};
    return ImAnnouncementRichContent({ ImAnnouncementRun { text, {} } });
}

QString ImAnnouncementRichContent::plainText() const
{
    QString out;
    for (const auto& run : m_runs)
        out += run.text;
    return out;
}

ImAnnouncementRichContent ImAnnouncementRichContent::normalized() const
{
    const QString plain = plainText();
    // The kept range is measured on the joined text. Runs " Hi" and " all " join to 8 units,
    // giving keepFrom 1 and keepTo 7; the first run keeps 1 to 3, "Hi", and the second 3 to 7, "
    // all", with its inner space intact.
    const qsizetype keepFrom = plain.size() - unicodeTrimStart(plain).size();
    const qsizetype keepTo = unicodeTrimEnd(plain).size();
    std::vector<ImAnnouncementRun> out;
    qsizetype offset = 0;
    for (const auto& run : m_runs) {
        const qsizetype start = std::max(offset, keepFrom);
        const qsizetype end = std::min(offset + run.text.size(), keepTo);
        // Advanced before the skip below, so that dropped runs still count and later runs keep
        // their true position.
        offset += run.text.size();
        // Drops empty runs and those wholly inside the trimmed margins. For text of white space
        // only, keepFrom is the full length and keepTo is 0, so no run remains.
        if (start >= end)
            continue;
        const QString part = plain.mid(start, end - start);
        // Compares with the last run kept, not the last one read, so two bold runs around a
        // dropped empty run are joined too.
        if (!out.empty() && out.back().style == run.style)
            out.back().text += part;
        else
            out.push_back({ part, run.style });
    }
    return ImAnnouncementRichContent(std::move(out));
}

void ImAnnouncementRichContent::validateForContent(const QString& content) const
{
    // The length limit counts code points, so a character stored as a surrogate pair counts once
    // although it takes two units in the string.
    if (content.isEmpty() || content != unicodeTrim(content) || codePointCount(content) > kMaxContentCodePoints
        || !imAnnouncementTextIsWellFormed(content) || m_runs.empty() || m_runs.size() > std::size_t(kMaxRuns)
        || plainText() != content)
        announcementFail("announcement rich content does not match content");
    for (const auto& run : m_runs) {
        if (run.text.isEmpty() || !imAnnouncementTextIsWellFormed(run.text))
            announcementFail("invalid announcement run text");
        if (!run.style.isSupported())
            announcementFail("unsupported announcement text style");
    }
    // Measured in UTF-8 bytes after normalising and escaping, so a "<" in the text costs six
    // bytes.
    if (canonicalJson().size() > kMaxCanonicalBytes)
        announcementFail("announcement rich content exceeds 64 KiB");
}

QByteArray ImAnnouncementRichContent::canonicalJson() const
{
    // Normalising first makes the bytes independent of how equal-styled text was split into runs.
    return escapeAnnouncementCanonical(json::writeCanonical(normalized().toJson()));
}

Json ImAnnouncementRichContent::toJson() const
{
    Json out = Json::object();
    out["version"] = 1;
    Json list = Json::array();
    for (const auto& run : m_runs)
        list.push_back(run.toJson());
    out["runs"] = std::move(list);
    return out;
}

bool ImAnnouncementRichContent::operator==(const ImAnnouncementRichContent& other) const
{
    // Plain runs "a" and "b" equal a single plain run "ab", even though runs() differs between the
    // two.
    return canonicalJson() == other.canonicalJson();
}

size_t qHash(const ImAnnouncementRichContent& content, size_t seed)
{
    // Hashes the same bytes that operator== compares, which keeps equal contents at equal hashes;
    // the two must change together.
    return qHash(content.canonicalJson(), seed);
}

} // namespace pelican
