/*
 * Builds transcript messages from a log of streamed session updates. Each line may carry a piece
 * of user text, a piece of assistant text or a tool call, and the helpers either extend the last
 * message or open a new one. Line order therefore matters, and the limit is applied only after all
 * pieces are joined.
 */
#include "protocol/agents/grok_transcript_parser.h"

#include "core/json_object.h"
#include "core/text.h"
#include "protocol/agents/transcript_text.h"

namespace pelican {

using namespace transcript;

namespace {

// The short hint behind a tool title, at most 20 code points. A path is cut to its base name
// first, so "src/app/main.cpp" shows as "main.cpp" and the limit is not spent on folders.
QString grokShortArgument(const Json* rawInput)
{
    const auto argument = firstArgument(rawInput,
        { "command", "path", "file_path", "target_file", "target_directory", "pattern", "query",
            "url", "description" },
        { "path", "file_path", "target_file" });
    if (!argument)
        return {};
    return prefixCodePoints(
        collapseSpaces(argument->isPath ? baseName(argument->value) : argument->value), 20);
}

QString chunkText(const Json& update)
{
    const Json* content = member(update, "content");
    if (!isText(member(content, "type"), "text"))
        return {};
    return textOrEmpty(member(content, "text"));
}

void appendText(QList<TranscriptMessage>& messages, const QString& role, const QString& text)
{
    // An empty piece must not open a message or separate two others.
    if (text.isEmpty())
        return;
    // Pieces are joined without a separator, since they are fragments of one text: "Hel" and "lo"
    // give "Hello".
    if (!messages.isEmpty() && messages.last().role == role) {
        messages.last().text += text;
        return;
    }
    TranscriptMessage message;
    message.role = role;
    message.text = text;
    messages.append(std::move(message));
}

void appendTool(QList<TranscriptMessage>& messages, QString label)
{
    // Tools join the assistant message in progress, and assistant text after them continues that
    // same message. Only after a user message, or at the start, does a tool open its own.
    if (!messages.isEmpty() && messages.last().role == u"assistant") {
        messages.last().tools.append(std::move(label));
        return;
    }
    TranscriptMessage message;
    message.role = QStringLiteral("assistant");
    message.tools = QStringList { std::move(label) };
    messages.append(std::move(message));
}

} // namespace

QList<TranscriptMessage> GrokTranscriptParser::parse(const QString& raw, qsizetype limit)
{
    static const QString user = QStringLiteral("user");
    static const QString assistant = QStringLiteral("assistant");
    QList<TranscriptMessage> messages;
    messages.reserve(lineCount(raw));
    forEachObjectLine(QStringView(raw), [&](const Json& line) {
        const Json* update = member(member(line, "params"), "update");
        if (!isObject(update))
            return;
        const Json* kind = member(update, "sessionUpdate");
        if (isText(kind, "user_message_chunk")) {
            appendText(messages, user, chunkText(*update));
        } else if (isText(kind, "agent_message_chunk")) {
            appendText(messages, assistant, chunkText(*update));
        } else if (isText(kind, "tool_call")) {
            const QString title
                = nonEmptyText(member(update, "title")).value_or(QStringLiteral("tool"));
            const QString argument = grokShortArgument(member(update, "rawInput"));
            appendTool(messages, argument.isEmpty() ? title : title + u' ' + argument);
        }
    });
    return lastElements(std::move(messages), limit);
}

} // namespace pelican
