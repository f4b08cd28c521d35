/*
 * Turns a window of JSON log lines into transcript messages, and raw tool calls into one-line
 * labels. `parseBytes` hands each usable line to one `CodexBuilder`, which remembers the last
 * assistant text and whether a run of tool calls is open, so lines must arrive in file order. The
 * scanners before the builder clean user and assistant text and pull commands and patched file
 * names out of tool arguments. The message limit is applied last, because a later line may extend,
 * or be compared with, an earlier message.
 */
#include "protocol/agents/codex_transcript_parser.h"

#include "core/json_object.h"
#include "core/json_read.h"
#include "core/text.h"
#include "protocol/agents/transcript_text.h"

#include <QStringList>

#include <algorithm>

namespace pelican {

using namespace transcript;

namespace {

// The patterns of this family read agent output of any size, so they are hand-written scanners
// (linear, and never "no match" for lack of a backtracking budget) with ECMAScript meanings:
// `\s` is `isPatternSpace`, `.` any character but a line terminator.

bool isLineTerminator(char16_t c) { return c == u'\n' || c == u'\r' || c == 0x2028 || c == 0x2029; }

bool isAsciiDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

bool isIdentifierStart(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_'; }

bool isWordChar(char16_t c) { return isIdentifierStart(c) || isAsciiDigit(c); }

// May return `text.size()`, so callers test the bound before they index with the result.
qsizetype skipPatternSpaces(QStringView text, qsizetype pos)
{
    while (pos < text.size() && isPatternSpace(text[pos].unicode()))
        ++pos;
    return pos;
}

/// Takes `literal` at `pos` and moves past it.
bool take(QStringView text, qsizetype& pos, QStringView literal)
{
    // `pos` must not exceed the text size. On failure it stays put, so a caller can try another
    // literal at the same place.
    if (!text.sliced(pos).startsWith(literal))
        return false;
    pos += literal.size();
    return true;
}

/// `[0-9]+` at `pos`, moving past it.
bool takeDigits(QStringView text, qsizetype& pos)
{
    const qsizetype start = pos;
    while (pos < text.size() && isAsciiDigit(text[pos].unicode()))
        ++pos;
    return pos > start;
}

/// String literals `"(?:\\.|[^"\\])*"` of one text. A literal that fails from a quote fails
/// from every quote it passed over (they were escaped, so the scan is in step), which keeps
/// repeated attempts linear.
class LiteralScanner {
public:
    explicit LiteralScanner(QStringView text)
        : m_text(text)
    {
    }

    /// One past the closing quote of the literal opening at `open`, or -1.
    qsizetype endAt(qsizetype open)
    {
        // A quote strictly inside a failed stretch is answered without scanning. In `"a\"b` the
        // try at 0 runs to the end and records 0 and 6, so the escaped quote at 3 fails at once.
        if (open > m_failedFrom && open < m_failedUntil)
            return -1;
        qsizetype pos = open + 1;
        while (pos < m_text.size()) {
            const char16_t c = m_text[pos].unicode();
            if (c == u'"')
                return pos + 1;
            if (c == u'\\') {
                // A backslash must have a character to escape, and `.` excludes line terminators,
                // so either case ends the attempt.
                if (pos + 1 >= m_text.size() || isLineTerminator(m_text[pos + 1].unicode()))
                    break;
                pos += 2;
                continue;
            }
            ++pos;
        }
        m_failedFrom = open;
        m_failedUntil = pos + 1;
        return -1;
    }

    /// Every literal from left to right, decoded as JSON strings (undecodable ones dropped).
    QStringList decodedAll()
    {
        QStringList values;
        qsizetype pos = m_text.indexOf(u'"');
        while (pos >= 0) {
            const qsizetype end = endAt(pos);
            if (end < 0) {
                // Resumes behind the failed stretch, since the quotes inside it would fail too.
                pos = m_text.indexOf(u'"', std::max(pos + 1, m_failedUntil));
                continue;
            }
            if (auto value = decodeStringLiteral(m_text.sliced(pos, end - pos).toString()))
                values.append(std::move(*value));
            // Searching from behind the closing quote keeps that quote from being taken as the
            // start of another literal.
            pos = m_text.indexOf(u'"', end);
        }
        return values;
    }

private:
    QStringView m_text;
    qsizetype m_failedFrom = -1;
    qsizetype m_failedUntil = -1;
};

/// `^\s*<heartbeat>\s*<automation_id>[^<]*</automation_id>\s*<decision>(NOTIFY|DONT_NOTIFY)
/// </decision>\s*<message>([\s\S]*?)</message>\s*</heartbeat>\s*$` over the whole text.
struct Heartbeat {
    bool notify = false;
    QStringView message;
};

// Matches from the front up to the message, then from the back down to it, so no step needs
// backtracking. The returned message is a view into `text`, which must outlive it.
std::optional<Heartbeat> matchHeartbeat(QStringView text)
{
    qsizetype pos = skipPatternSpaces(text, 0);
    if (!take(text, pos, u"<heartbeat>"))
        return std::nullopt;
    pos = skipPatternSpaces(text, pos);
    if (!take(text, pos, u"<automation_id>"))
        return std::nullopt;
    // `[^<]*` can only stop at the first "<", so that one has to begin the closing tag. An empty
    // id passes.
    pos = text.indexOf(u'<', pos);
    if (pos < 0 || !take(text, pos, u"</automation_id>"))
        return std::nullopt;
    pos = skipPatternSpaces(text, pos);
    if (!take(text, pos, u"<decision>"))
        return std::nullopt;
    Heartbeat beat;
    // The failed first `take` leaves `pos` in place, so the second word is tried at the same spot;
    // when that one matches, `notify` keeps its default of false.
    if (take(text, pos, u"NOTIFY</decision>"))
        beat.notify = true;
    else if (!take(text, pos, u"DONT_NOTIFY</decision>"))
        return std::nullopt;
    pos = skipPatternSpaces(text, pos);
    if (!take(text, pos, u"<message>"))
        return std::nullopt;
    // What follows the message may only be blanks around "</heartbeat>", so the shortest
    // message that lets the rest match ends at the last "</message>".
    qsizetype end = text.size();
    const auto dropTrailing = [&](QStringView suffix) {
        // Blanks are removed only before a suffix is tested, so blanks at the end of the message
        // itself stay in the view.
        while (end > pos && isPatternSpace(text[end - 1].unicode()))
            --end;
        // The second condition keeps `end` from moving in front of the message start.
        // "<message></message>" is still fine: `end` lands exactly on `pos` and the message is
        // empty.
        if (!text.first(end).endsWith(suffix) || end - suffix.size() < pos)
            return false;
        end -= suffix.size();
        return true;
    };
    if (!dropTrailing(u"</heartbeat>") || !dropTrailing(u"</message>"))
        return std::nullopt;
    beat.message = text.sliced(pos, end - pos);
    return beat;
}

/// The tool names of `\btools\.([A-Za-z_][A-Za-z_0-9]*)\s*\(` in `text`.
QStringList calledTools(QStringView text)
{
    // Names keep their text order and repeats, because `execSummary` relies on the number of
    // calls.
    QStringList calls;
    qsizetype pos = text.indexOf(u"tools.");
    while (pos >= 0) {
        qsizetype next = pos + 1;
        // Stands for the `\b`: "mytools.run(" is skipped, while "x.tools.run(" counts because "."
        // is no word character.
        if (pos == 0 || !isWordChar(text[pos - 1].unicode())) {
            const qsizetype nameStart = pos + 6;
            qsizetype nameEnd = nameStart;
            if (nameEnd < text.size() && isIdentifierStart(text[nameEnd].unicode())) {
                while (nameEnd < text.size() && isWordChar(text[nameEnd].unicode()))
                    ++nameEnd;
                const qsizetype paren = skipPatternSpaces(text, nameEnd);
                if (paren < text.size() && text[paren] == u'(') {
                    calls.append(text.sliced(nameStart, nameEnd - nameStart).toString());
                    // Continues right behind the parenthesis so that nested calls are found:
                    // "tools.a(tools.b())" gives "a" and "b".
                    next = paren + 1;
                }
            }
        }
        pos = text.indexOf(u"tools.", next);
    }
    return calls;
}

/// The decoded literals of `(?:\bcmd\b|"cmd")\s*:\s*("(?:\\.|[^"\\])*")` in `text`.
QStringList commandLiterals(QStringView text)
{
    LiteralScanner literals(text);
    QStringList commands;
    qsizetype pos = text.indexOf(u"cmd");
    while (pos >= 0) {
        qsizetype next = pos + 1;
        qsizetype after = -1;
        // The quoted form is tried first. Its quotes are also word boundaries, so the second test
        // would accept it too, but would then stop at the closing quote instead of reaching the
        // colon.
        if (pos > 0 && text[pos - 1] == u'"' && pos + 3 < text.size() && text[pos + 3] == u'"')
            after = pos + 4; // "cmd"
        else if ((pos == 0 || !isWordChar(text[pos - 1].unicode()))
            && (pos + 3 == text.size() || !isWordChar(text[pos + 3].unicode())))
            after = pos + 3; // \bcmd\b
        if (after >= 0) {
            qsizetype colon = skipPatternSpaces(text, after);
            if (colon < text.size() && text[colon] == u':') {
                const qsizetype open = skipPatternSpaces(text, colon + 1);
                const qsizetype end
                    = open < text.size() && text[open] == u'"' ? literals.endAt(open) : -1;
                if (end >= 0) {
                    if (auto value = decodeStringLiteral(text.sliced(open, end - open).toString()))
                        commands.append(std::move(*value));
                    // Jumps over the whole literal, even one that did not decode, so that a "cmd:"
                    // inside a command's own text is not counted as another command.
                    next = end;
                }
            }
        }
        pos = text.indexOf(u"cmd", next);
    }
    return commands;
}

/// The length of the leading run of `(?:\[Image #[0-9]+\][ \t]*)+` markers.
qsizetype imageMarkersLength(QStringView text)
{
    // `matched` advances only after a complete marker, so a broken one stays in the text. "[Image
    // #1] [Image #2] fix" gives 22, the index of "fix".
    qsizetype matched = 0;
    qsizetype pos = 0;
    while (take(text, pos, u"[Image #") && takeDigits(text, pos) && take(text, pos, u"]")) {
        while (pos < text.size() && (text[pos] == u' ' || text[pos] == u'\t'))
            ++pos;
        matched = pos;
    }
    return matched;
}

/// `^<image name=\[Image #[0-9]+\] path="[^"]+">$` over a whole (trimmed) line.
bool isAttachmentOpenLine(QStringView line)
{
    qsizetype pos = 0;
    if (!take(line, pos, u"<image name=[Image #") || !takeDigits(line, pos)
        || !take(line, pos, u"] path=\""))
        return false;
    // The first quote after the path must be the one right before the final ">". `quote > pos`
    // refuses an empty path.
    const qsizetype quote = line.indexOf(u'"', pos);
    return quote > pos && quote == line.size() - 2 && line.endsWith(u"\">");
}

// True for rows that open with one of the known context headers, after leading blanks. Entries
// without a closing ">" also match tags that carry attributes. A header further down in the text
// does not count, so a user can still mention one.
bool isInternalUserRow(const QString& text)
{
    static const QString prefixes[] = { QStringLiteral("# AGENTS.md"),
        QStringLiteral("<INSTRUCTIONS>"), QStringLiteral("<permissions"),
        QStringLiteral("<environment_context>"), QStringLiteral("<user_instructions>"),
        QStringLiteral("<recommended_plugins>"), QStringLiteral("<collaboration_mode>"),
        QStringLiteral("<skills_instructions>"), QStringLiteral("<apps_instructions>"),
        QStringLiteral("<plugins_instructions>"), QStringLiteral("<subagent_notification>"),
        QStringLiteral("<turn_aborted>"), QStringLiteral("<skill>"),
        QStringLiteral("<codex_internal_context"), QStringLiteral("<heartbeat>") };
    const QString start = unicodeTrimStart(text);
    return std::any_of(std::begin(prefixes), std::end(prefixes),
        [&](const QString& p) { return start.startsWith(p); });
}

// Reduces a user row to the request: first the list of mentioned files goes, then the attachment
// blocks, then the image markers. The lines "# Files mentioned by the user:", "a.txt", "## My
// request for Codex:", "fix it" leave "fix it".
QString sanitizeUserText(const QString& text)
{
    QStringList lines = text.split(u'\n');
    const auto firstContent = std::find_if(
        lines.cbegin(), lines.cend(), [](const QString& l) { return !isUnicodeBlank(l); });
    if (firstContent != lines.cend()
        && unicodeTrim(*firstContent) == u"# Files mentioned by the user:") {
        const auto request = std::find_if(firstContent + 1, lines.cend(),
            [](const QString& l) { return unicodeTrim(l) == u"## My request for Codex:"; });
        // A file list with no request heading holds nothing to show; the row then survives only
        // through its images.
        if (request == lines.cend())
            return {};
        lines = lines.sliced(request - lines.cbegin() + 1);
    }

    QStringList kept;
    bool droppedImage = false;
    bool inBlock = false;
    for (const QString& line : std::as_const(lines)) {
        if (!inBlock && isAttachmentOpenLine(unicodeTrim(line))) {
            droppedImage = true;
            inBlock = true;
        }
        // The opening line reaches this test as well and is dropped with its block. A block that
        // is never closed swallows all remaining lines.
        if (inBlock) {
            if (line.contains(QStringLiteral("</image>")))
                inBlock = false;
            continue;
        }
        kept.append(line);
    }
    QString result = unicodeTrim(kept.join(u'\n'));
    // Markers are cut only when an attachment block was dropped, so "[Image #1]" typed without one
    // stays. The trim before puts the markers at index 0, where the scanner looks.
    if (droppedImage)
        result = unicodeTrim(result.sliced(imageMarkersLength(result)));
    return result;
}

// Accepts only string values of the form "data:image/…;base64,…". Any other value, a decoding
// error or an empty image gives none, and the caller then leaves out just that image.
std::optional<QByteArray> decodeDataImage(const Json* url)
{
    const Json* value = url && url->is_string() ? url : nullptr;
    if (!value)
        return std::nullopt;
    const std::string& text = value->get_ref<const std::string&>();
    constexpr std::string_view kMarker = ";base64,";
    const auto marker = text.find(kMarker);
    if (text.rfind("data:image/", 0) != 0 || marker == std::string::npos)
        return std::nullopt;
    const size_t begin = marker + kMarker.size();
    // `fromRawData` wraps the characters without copying them, so `text` has to stay alive during
    // the decoding. The decoded bytes are a buffer of their own.
    auto decoded = QByteArray::fromBase64Encoding(
        QByteArray::fromRawData(text.data() + begin, qsizetype(text.size() - begin)),
        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty())
        return std::nullopt;
    return decoded.decoded;
}

// Up to 160 code points stay whole; at 161 the label drops to the first 80 plus "…". Counting code
// points rather than UTF-16 units keeps a cut from splitting a surrogate pair.
QString compact(const QString& text)
{
    QString result = collapseSpaces(text);
    if (codePointCount(result) > 160)
        return prefixCodePoints(result, 80) + u'…';
    return result;
}

// Lists the base names of the patched files in patch order. "*** Update File: src/a.cpp" and "***
// Add File: b.h" give "apply_patch a.cpp、b.h"; without any header the label is the bare tool name.
QString patchSummary(const QString& patch)
{
    // `^\*\*\* (?:Update|Add|Delete) File: (.+)$` on every line.
    QStringList names;
    qsizetype start = 0;
    while (start <= patch.size()) {
        qsizetype end = start;
        while (end < patch.size() && !isLineTerminator(patch[end].unicode()))
            ++end;
        const QStringView line = QStringView(patch).sliced(start, end - start);
        for (const QStringView head : { u"*** Update File: ", u"*** Add File: ", u"*** Delete File: " }) {
            // The strict comparison stands for `.+`: a header with nothing behind it names no
            // file.
            if (line.size() > head.size() && line.startsWith(head)) {
                const QString path = unicodeTrim(line.sliced(head.size()).toString());
                // Without a slash `lastIndexOf` gives -1, so `mid(0)` keeps the whole name.
                names.append(path.mid(path.lastIndexOf(u'/') + 1));
                break;
            }
        }
        start = end + 1;
    }
    if (names.isEmpty())
        return QStringLiteral("apply_patch");
    return compact(QStringLiteral("apply_patch ") + names.join(u"、"));
}

// Labels a script by the tools it calls. A single kind of known tool gets a specific label, mixed
// calls are joined by " · ", and a script without calls is plain "exec".
QString execSummary(const QString& arguments)
{
    const QStringList calls = calledTools(arguments);
    if (calls.isEmpty())
        return QStringLiteral("exec");

    // Relies on `calls` not being empty, since `all_of` is true for an empty range.
    const auto allAre = [&](QStringView name) {
        return std::all_of(
            calls.cbegin(), calls.cend(), [&](const QString& c) { return c == name; });
    };
    if (allAre(u"exec_command")) {
        const QStringList commands = commandLiterals(arguments);
        // The command is shown only when one call meets one literal. Otherwise, as with a command
        // held in a variable, the literals cannot be matched to calls and only the number of calls
        // is given.
        if (calls.size() == 1 && commands.size() == 1)
            return compact(QStringLiteral("exec_command ") + commands.first());
        return QStringLiteral("exec_command · %1 项调用").arg(calls.size());
    }
    if (allAre(u"apply_patch")) {
        // Decoding turns the `\n` escapes of a quoted patch into real line breaks, without which
        // `patchSummary` would not find its headers at line starts. When no literal holds a patch,
        // the raw script is searched instead.
        for (const QString& value : LiteralScanner(arguments).decodedAll()) {
            if (value.startsWith(QStringLiteral("*** Begin Patch")))
                return patchSummary(value);
        }
        return patchSummary(arguments);
    }
    return compact(calls.join(QStringLiteral(" · ")));
}

/// Builds the message list of one window.
class CodexBuilder {
public:
    void eventMessage(const Json& payload, const QString& id)
    {
        const Json* type = member(payload, "type");
        if (isText(type, "task_started")) {
            // A new task may end with the same words as the one before, so the old text must not
            // suppress its closing message.
            m_lastAssistant.reset();
        } else if (isText(type, "task_complete")) {
            if (const auto last = text(member(payload, "last_agent_message"))) {
                const QString shown
                    = unicodeTrim(CodexTranscriptParser::visibleAssistantText(*last));
                // The closing text usually repeats the last assistant message: after a row
                // "Done.", a `task_complete` with "Done." adds nothing. With no remembered text
                // the comparison is unequal and the message is added.
                if (!shown.isEmpty() && shown != m_lastAssistant) {
                    TranscriptMessage message;
                    message.role = QStringLiteral("assistant");
                    message.text = shown;
                    message.uuid = id;
                    m_messages.append(std::move(message));
                }
                m_lastAssistant = shown;
            }
        } else if (!isText(type, "turn_aborted")) {
            // Other events leave before the flag is cleared, so they do not split a run of tool
            // calls.
            return;
        }
        m_inToolRun = false;
    }

    void message(const Json& payload, const QString& id)
    {
        // Cleared before any filtering, so even a row that is not shown ends the tool run.
        m_inToolRun = false;
        const Json* role = member(payload, "role");
        const bool user = isText(role, "user");
        if (!user && !isText(role, "assistant"))
            return;
        // Done before the internal-row check, so a hidden user row also forgets the last assistant
        // text.
        if (user)
            m_lastAssistant.reset();

        QStringList texts;
        QList<QByteArray> images;
        if (const Json* content = member(payload, "content"); isArray(content)) {
            for (const Json& block : *content) {
                const Json* type = member(block, "type");
                if (isText(type, "input_text") || isText(type, "output_text")
                    || isText(type, "text")) {
                    if (auto t = nonEmptyText(member(block, "text")))
                        texts.append(std::move(*t));
                } else if (isText(type, "input_image")) {
                    if (auto image = decodeDataImage(member(block, "image_url")))
                        images.append(std::move(*image));
                }
            }
        }
        const QString joined = texts.join(u'\n');
        // Tested on the joined text, so the first text block decides, and images of an internal
        // row are dropped with it.
        if (user && isInternalUserRow(joined))
            return;
        const QString shown
            = user ? sanitizeUserText(joined) : CodexTranscriptParser::visibleAssistantText(joined);
        // Stored trimmed because `eventMessage` compares trimmed text, and before the empty check
        // so that a silent heartbeat is remembered as well.
        if (!user)
            m_lastAssistant = unicodeTrim(shown);
        if (shown.isEmpty() && images.isEmpty())
            return;
        TranscriptMessage message;
        message.role = user ? QStringLiteral("user") : QStringLiteral("assistant");
        message.text = shown;
        message.images = std::move(images);
        message.uuid = id;
        m_messages.append(std::move(message));
    }

    // Consecutive calls share one message: calls "c1" and "c2" become a single "codex-call-c1"
    // message with two labels. A message row or a task event in between starts a new group.
    void toolCall(const Json& payload, const QString& id)
    {
        const QString name = nonEmptyText(member(payload, "name")).value_or(QStringLiteral("tool"));
        const Json* arguments = member(payload, "arguments");
        // Some calls carry their text under "input" instead.
        if (!arguments || arguments->is_null())
            arguments = member(payload, "input");
        const QString raw = textOrEmpty(arguments);
        QString label = CodexToolPresentation::summary(name, raw);
        if (m_inToolRun && !m_messages.isEmpty()) {
            TranscriptMessage& last = m_messages.last();
            // `tools` and `toolInputs` grow together, so an index means the same call in both.
            last.tools.append(std::move(label));
            last.toolInputs.append(raw);
            return;
        }
        TranscriptMessage message;
        message.role = QStringLiteral("assistant");
        message.tools = QStringList { std::move(label) };
        message.toolInputs = QStringList { raw };
        const auto callId = nonEmptyText(member(payload, "call_id"));
        message.uuid = callId ? QStringLiteral("codex-call-") + *callId : id;
        message.startsToolGroup = true;
        m_messages.append(std::move(message));
        m_inToolRun = true;
    }

    void reserve(qsizetype lines) { m_messages.reserve(lines); }

    // Moves the list out, so it is the last call on a builder.
    QList<TranscriptMessage> take(qsizetype limit)
    {
        return lastElements(std::move(m_messages), limit);
    }

private:
    QList<TranscriptMessage> m_messages;
    // Trimmed text of the latest assistant message; none, unlike an empty text, means there is
    // nothing to compare with.
    std::optional<QString> m_lastAssistant;
    // While true, the last message is the open tool group, which `toolCall` extends.
    bool m_inToolRun = false;
};

} // namespace

QList<TranscriptMessage> CodexTranscriptParser::parseBytes(
    QByteArrayView bytes, qint64 baseOffset, qsizetype limit)
{
    CodexBuilder builder;
    // No line adds more than one message, so the line count is an upper bound.
    builder.reserve(lineCount(bytes));
    // Reused for each line; `payload` points into it and is valid only until the next line is
    // parsed.
    Json line;
    forEachLine(bytes, [&](QByteArrayView lineBytes, qsizetype start) {
        if (!parseObjectLenient(lineBytes, line))
            return;
        const Json* payload = member(line, "payload");
        if (!isObject(payload))
            return;
        const Json* type = member(line, "type");
        const bool event = isText(type, "event_msg");
        if (!event && !isText(type, "response_item"))
            return;
        // With a base offset of 1000, a line starting at byte 234 of the window gets
        // "codex-byte-1234".
        const QString id = QStringLiteral("codex-byte-") + QString::number(baseOffset + start);
        if (event) {
            builder.eventMessage(*payload, id);
            return;
        }
        const Json* itemType = member(payload, "type");
        if (isText(itemType, "message"))
            builder.message(*payload, id);
        else if (isText(itemType, "function_call") || isText(itemType, "custom_tool_call"))
            builder.toolCall(*payload, id);
    });
    return builder.take(limit);
}

// Encoding first makes the ids count UTF-8 bytes, not UTF-16 units.
QList<TranscriptMessage> CodexTranscriptParser::parse(const QString& raw, qsizetype limit)
{
    return parseBytes(raw.toUtf8(), 0, limit);
}

QString CodexTranscriptParser::visibleAssistantText(const QString& text)
{
    if (!unicodeTrimStart(text).startsWith(QStringLiteral("<heartbeat>")))
        return text;
    const auto beat = matchHeartbeat(text);
    // Text that merely begins like a heartbeat is shown unchanged rather than lost.
    if (!beat)
        return text;
    if (!beat->notify)
        return {};
    return unicodeTrim(beat->message.toString());
}

// Tries a telling JSON argument first, then the script and patch readers, then the raw text. The
// tool name loses its prefix up to the last dot.
QString CodexToolPresentation::summary(const QString& name, const QString& arguments)
{
    const QString shortName = name.mid(name.lastIndexOf(u'.') + 1);
    // Arguments that are not JSON become a null value, which skips the key search.
    const Json decoded = json::parseJsonText(arguments).value_or(Json());
    if (decoded.is_object()) {
        // The order is a priority: the first key with non-empty text wins. "shell" with
        // {"cmd":"make"} gives "shell make".
        for (const char* key :
            { "cmd", "command", "path", "file_path", "query", "pattern", "url" }) {
            if (const auto value = nonEmptyText(member(decoded, key)))
                return compact(shortName + u' ' + *value);
        }
    }
    if (shortName == u"exec")
        return execSummary(arguments);
    if (shortName == u"apply_patch")
        return patchSummary(arguments);
    return compact(arguments.isEmpty() ? shortName : shortName + u' ' + arguments);
}

QString CodexToolPresentation::displayLabel(const QString& label)
{
    if (label == u"exec_command")
        return QStringLiteral("命令");
    // The trailing space keeps longer tool names from matching, and 13 is the prefix length
    // including it. The counted form is covered too: "exec_command · 2 项调用" becomes "命令 · 2 项调用".
    if (label.startsWith(QStringLiteral("exec_command ")))
        return QStringLiteral("命令 ") + label.sliced(13);
    if (label == u"apply_patch")
        return QStringLiteral("文件编辑");
    if (label.startsWith(QStringLiteral("apply_patch ")))
        return QStringLiteral("文件编辑 ") + label.sliced(12);
    return label;
}

} // namespace pelican
