/*
 * Turns a byte window of a line-based JSON transcript into chat messages for display. parseBytes
 * filters the lines and hands their payloads in order to one CodexBuilder, whose take yields the
 * list at the end. Between lines the builder remembers whether the next tool call joins the
 * current group, and the last assistant text, which stops a turn's closing event from repeating
 * it. User text is stripped of injected context and attachment markup, assistant text is unwrapped
 * from its heartbeat envelope, and tool calls are shortened to labels.
 */
#include "protocol/codex_transcript_parser.h"

#include "core/text.h"
#include "protocol/transcript_text.h"

#include <QRegularExpression>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace pelican {

using namespace transcript;

namespace {

/// A pattern whose `\s` means the ECMAScript white-space set.
QRegularExpression ecmaPattern(QString pattern,
    QRegularExpression::PatternOptions options = QRegularExpression::NoPatternOption)
{
    // The replacement is textual and brings its own brackets, so a pattern passed in must use \s
    // only outside a character class.
    const QString space = u'[' + QString::fromUtf16(kPatternSpaceClass) + u']';
    pattern.replace(QStringLiteral("\\s"), space);
    return QRegularExpression(pattern, options);
}

const QRegularExpression& heartbeatPattern()
{
    // Group 1 is the decision and group 2 the message, which may span lines because of (?s:.).
    // Both ends are anchored, so text around the envelope prevents a match.
    static const QRegularExpression pattern
        = ecmaPattern(QStringLiteral("^\\s*<heartbeat>\\s*<automation_id>[^<]*</"
                                     "automation_id>\\s*<decision>(NOTIFY|DONT_NOTIFY)</decision>"
                                     "\\s*<message>((?s:.)*?)</message>\\s*</heartbeat>\\s*\\z"));
    return pattern;
}

bool isInternalUserRow(const QString& text)
{
    // "<permissions" and "<codex_internal_context" have no closing bracket here, so tags with
    // attributes match as well.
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

// Reduces a user row to what was typed. It first cuts away a leading file list, then drops the
// image blocks, and last removes the image markers those blocks leave at the start of the text.
QString sanitizeUserText(const QString& text)
{
    QStringList lines = text.split(u'\n');
    const auto firstContent = std::find_if(
        lines.cbegin(), lines.cend(), [](const QString& l) { return !isUnicodeBlank(l); });
    if (firstContent != lines.cend()
        && unicodeTrim(*firstContent) == u"# Files mentioned by the user:") {
        const auto request = std::find_if(firstContent + 1, lines.cend(),
            [](const QString& l) { return unicodeTrim(l) == u"## My request for Codex:"; });
        // A file list with no request heading has no typed text, so the result is empty.
        if (request == lines.cend())
            return {};
        // The +1 skips the heading itself: with the heading at index 2, the text starts at index
        // 3.
        lines = lines.sliced(request - lines.cbegin() + 1);
    }

    static const QRegularExpression attachmentOpen(
        QStringLiteral("^<image name=\\[Image #[0-9]+\\] path=\"[^\"]+\">\\z"));
    QStringList kept;
    bool droppedImage = false;
    bool inBlock = false;
    for (const QString& line : std::as_const(lines)) {
        if (!inBlock && attachmentOpen.match(unicodeTrim(line)).hasMatch()) {
            droppedImage = true;
            inBlock = true;
        }
        // The opening line passes through here too, so the tag lines are dropped along with what
        // lies between them. Text after </image> on the closing line goes as well.
        if (inBlock) {
            if (line.contains(QStringLiteral("</image>")))
                inBlock = false;
            continue;
        }
        kept.append(line);
    }
    QString result = unicodeTrim(kept.join(u'\n'));
    // Markers are removed only when a block was dropped: "[Image #1] What is this?" then becomes
    // "What is this?". Without a block the same words are kept as typed.
    if (droppedImage) {
        static const QRegularExpression markers(QStringLiteral("^(?:\\[Image #[0-9]+\\][ \\t]*)+"));
        result = unicodeTrim(result.remove(markers));
    }
    return result;
}

// Gives the bytes of a base64 image data URL, or none for a null pointer, a value that is not a
// string, another kind of URL, or bad or empty data.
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
    // For "data:image/png;base64,…" the marker is at 14 and is 8 long, so the data begins at 22.
    const size_t begin = marker + kMarker.size();
    auto decoded = QByteArray::fromBase64Encoding(
        QByteArray::fromRawData(text.data() + begin, qsizetype(text.size() - begin)),
        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty())
        return std::nullopt;
    return decoded.decoded;
}

QString compact(const QString& text)
{
    QString result = collapseSpaces(text);
    // The cut is deeper than the threshold: 160 code points stay whole, while 161 become 80 plus
    // the ellipsis. Counting code points keeps a surrogate pair from being split.
    if (codePointCount(result) > 160)
        return prefixCodePoints(result, 80) + u'…';
    return result;
}

// Labels a patch by the file names in its header lines: updating src/a.cpp and adding b.h gives
// "apply_patch a.cpp、b.h".
QString patchSummary(const QString& patch)
{
    static const QRegularExpression fileLine(
        QStringLiteral("^\\*\\*\\* (?:Update|Add|Delete) File: (.+)$"),
        QRegularExpression::MultilineOption);
    QStringList names;
    for (auto it = fileLine.globalMatch(patch); it.hasNext();) {
        const QString path = unicodeTrim(it.next().captured(1));
        // Without a slash lastIndexOf gives -1, so mid starts at 0 and keeps the whole name.
        names.append(path.mid(path.lastIndexOf(u'/') + 1));
    }
    if (names.isEmpty())
        return QStringLiteral("apply_patch");
    return compact(QStringLiteral("apply_patch ") + names.join(u"、"));
}

// Collects one capture group from each match as decoded text. A literal that cannot be decoded is
// left out, so the list may be shorter than the number of matches.
QStringList decodedLiterals(const QRegularExpression& pattern, const QString& text, int group)
{
    QStringList values;
    for (auto it = pattern.globalMatch(text); it.hasNext();) {
        if (auto value = decodeStringLiteral(it.next().captured(group)))
            values.append(std::move(*value));
    }
    return values;
}

// Summarises a script by the tools.name( calls found in its text; the script is only searched, not
// parsed.
QString execSummary(const QString& arguments)
{
    static const QRegularExpression toolCall
        = ecmaPattern(QStringLiteral("\\btools\\.([A-Za-z_][A-Za-z_0-9]*)\\s*\\("));
    QStringList calls;
    for (auto it = toolCall.globalMatch(arguments); it.hasNext();)
        calls.append(it.next().captured(1));
    if (calls.isEmpty())
        return QStringLiteral("exec");

    // The early return above matters here, since all_of is true for an empty list.
    const auto allAre = [&](QStringView name) {
        return std::all_of(
            calls.cbegin(), calls.cend(), [&](const QString& c) { return c == name; });
    };
    if (allAre(u"exec_command")) {
        static const QRegularExpression command = ecmaPattern(
            QStringLiteral("(?:\\bcmd\\b|\"cmd\")\\s*:\\s*(\"(?:\\\\.|[^\"\\\\])*\")"));
        const QStringList commands = decodedLiterals(command, arguments, 1);
        // The command is shown only when one call pairs with one decoded literal, as in
        // tools.exec_command({cmd: "ls"}), which gives "exec_command ls". Otherwise the label
        // carries just the number of calls.
        if (calls.size() == 1 && commands.size() == 1)
            return compact(QStringLiteral("exec_command ") + commands.first());
        return QStringLiteral("exec_command · %1 项调用").arg(calls.size());
    }
    if (allAre(u"apply_patch")) {
        static const QRegularExpression literal(QStringLiteral("(\"(?:\\\\.|[^\"\\\\])*\")"));
        // Line breaks inside a literal are escapes, so it must be decoded before patchSummary can
        // find header lines in it.
        for (const QString& value : decodedLiterals(literal, arguments, 1)) {
            if (value.startsWith(QStringLiteral("*** Begin Patch")))
                return patchSummary(value);
        }
        // With no such literal the raw script is searched, which finds header lines that stand
        // there with real line breaks.
        return patchSummary(arguments);
    }
    return compact(calls.join(QStringLiteral(" · ")));
}

/// Builds the message list of one window.
class CodexBuilder {
public:
    // Handles turn events. A start forgets the last assistant text, and a completion adds its
    // final message unless that was already shown.
    void eventMessage(const Json& payload, const QString& id)
    {
        const Json* type = member(payload, "type");
        if (isText(type, "task_started")) {
            m_lastAssistant.reset();
        } else if (isText(type, "task_complete")) {
            if (const auto last = text(member(payload, "last_agent_message"))) {
                const QString shown
                    = unicodeTrim(CodexTranscriptParser::visibleAssistantText(*last));
                // An empty optional compares unequal to any string, so a turn with no assistant
                // text yet still gets its final message.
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
            // Returning here leaves the flag alone, so other events do not split a run of tool
            // calls.
            return;
        }
        m_inToolRun = false;
    }

    // Appends a user or assistant row, joining its text blocks with line breaks and decoding its
    // inline images.
    void message(const Json& payload, const QString& id)
    {
        // Cleared before the role check, so a message of another role also ends the tool run.
        m_inToolRun = false;
        const Json* role = member(payload, "role");
        const bool user = isText(role, "user");
        if (!user && !isText(role, "assistant"))
            return;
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
        // The test sees the joined text, so an internal opening block hides the whole row, images
        // included.
        if (user && isInternalUserRow(joined))
            return;
        const QString shown
            = user ? sanitizeUserText(joined) : CodexTranscriptParser::visibleAssistantText(joined);
        // Stored trimmed because eventMessage compares trimmed text; a trailing line break would
        // otherwise make the final message appear twice.
        if (!user)
            m_lastAssistant = unicodeTrim(shown);
        // A row with images but no text is still kept.
        if (shown.isEmpty() && images.isEmpty())
            return;
        TranscriptMessage message;
        message.role = user ? QStringLiteral("user") : QStringLiteral("assistant");
        message.text = shown;
        message.images = std::move(images);
        message.uuid = id;
        m_messages.append(std::move(message));
    }

    // Gathers consecutive tool calls into one message: three calls in a row give one message with
    // three labels.
    void toolCall(const Json& payload, const QString& id)
    {
        const QString name = nonEmptyText(member(payload, "name")).value_or(QStringLiteral("tool"));
        const Json* arguments = member(payload, "arguments");
        // Calls that carry no "arguments", or a null one, are read from "input" instead.
        if (!arguments || arguments->is_null())
            arguments = member(payload, "input");
        const QString raw = textOrEmpty(arguments);
        QString label = CodexToolPresentation::summary(name, raw);
        if (m_inToolRun && !m_messages.isEmpty()) {
            TranscriptMessage& last = m_messages.last();
            // tools and toolInputs are parallel lists, so both must grow together for an index to
            // mean the same call.
            last.tools.append(std::move(label));
            last.toolInputs.append(raw);
            return;
        }
        TranscriptMessage message;
        message.role = QStringLiteral("assistant");
        message.tools = QStringList { std::move(label) };
        message.toolInputs = QStringList { raw };
        const auto callId = nonEmptyText(member(payload, "call_id"));
        // The group keeps the id of its first call; calls that join later do not change it.
        message.uuid = callId ? QStringLiteral("codex-call-") + *callId : id;
        message.startsToolGroup = true;
        m_messages.append(std::move(message));
        m_inToolRun = true;
    }

    QList<TranscriptMessage> take(qsizetype limit)
    {
        // The limit is applied after grouping and duplicate removal, so it counts messages rather
        // than lines. The list is given up by move, so call this once, at the end.
        return lastElements(std::move(m_messages), limit);
    }

private:
    QList<TranscriptMessage> m_messages;
    // Trimmed visible text of the latest assistant message; none after a task start or a user
    // message.
    std::optional<QString> m_lastAssistant;
    // True only while the last message is a tool group that the next call may join.
    bool m_inToolRun = false;
};

} // namespace

// Lines that do not parse, have no object payload or are of another type are skipped without an
// error, so one bad line does not lose the rest.
QList<TranscriptMessage> CodexTranscriptParser::parseBytes(
    QByteArrayView bytes, qint64 baseOffset, qsizetype limit)
{
    CodexBuilder builder;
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
        // The id comes from the line's position: baseOffset 4096 and start 120 give
        // "codex-byte-4216". baseOffset must therefore be the position of the window's first byte
        // for ids to agree between windows.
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

QList<TranscriptMessage> CodexTranscriptParser::parse(const QString& raw, qsizetype limit)
{
    // Offsets count UTF-8 bytes of the converted text, not QString characters.
    return parseBytes(raw.toUtf8(), 0, limit);
}

QString CodexTranscriptParser::visibleAssistantText(const QString& text)
{
    // The prefix check spares ordinary text the regular expression.
    if (!unicodeTrimStart(text).startsWith(QStringLiteral("<heartbeat>")))
        return text;
    const auto match = heartbeatPattern().match(text);
    // An incomplete or malformed envelope is shown as it stands.
    if (!match.hasMatch())
        return text;
    // An empty result tells both builder callers that there is no text to show.
    if (match.capturedView(1) == u"DONT_NOTIFY")
        return {};
    return unicodeTrim(match.captured(2));
}

QString CodexToolPresentation::summary(const QString& name, const QString& arguments)
{
    // Drops a dotted prefix: "functions.exec" becomes "exec".
    const QString shortName = name.mid(name.lastIndexOf(u'.') + 1);
    const QByteArray bytes = arguments.toUtf8();
    // With exceptions off, invalid JSON gives a discarded value that is not an object, so
    // plain-text arguments fall through to the cases below.
    const Json decoded = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (decoded.is_object()) {
        // The order is the priority: with both "path" and "cmd" present, "cmd" is shown.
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

// Replaces a leading tool name made by summary with its display word. The bare name and the name
// plus a space are tested separately, so a longer tool name that merely begins the same is left
// alone.
QString CodexToolPresentation::displayLabel(const QString& label)
{
    if (label == u"exec_command")
        return QStringLiteral("命令");
    // The prefix with its space is 13 characters, so "exec_command ls" becomes "命令 ls"; the patch
    // prefix below is 12.
    if (label.startsWith(QStringLiteral("exec_command ")))
        return QStringLiteral("命令 ") + label.sliced(13);
    if (label == u"apply_patch")
        return QStringLiteral("文件编辑");
    if (label.startsWith(QStringLiteral("apply_patch ")))
        return QStringLiteral("文件编辑 ") + label.sliced(12);
    return label;
}

} // namespace pelican
