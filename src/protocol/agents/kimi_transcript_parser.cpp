/*
 * Turns a Kimi log into messages in one pass, in the order of its lines. User context records give
 * user messages, and loop events give assistant messages that hold either a text part or one tool
 * label; other lines are dropped. The limit is applied at the end, because only then is it known
 * which lines became messages.
 */
#include "protocol/agents/kimi_transcript_parser.h"

#include "core/json_object.h"
#include "core/text.h"
#include "protocol/agents/transcript_text.h"

namespace pelican {

using namespace transcript;

namespace {

QString shortCallArg(const Json& event)
{
    // The display command wins over the raw arguments; its spaces are collapsed before the cut, so
    // runs of them do not use up the 40 code points.
    if (const auto command = nonEmptyText(member(member(event, "display"), "command")))
        return prefixCodePoints(collapseSpaces(*command), 40);
    const auto argument = firstArgument(member(event, "args"),
        { "command", "path", "file_path", "pattern", "query", "url", "skill", "description" },
        { "path", "file_path" });
    if (!argument)
        return {};
    return prefixCodePoints(argument->isPath ? baseName(argument->value) : argument->value, 40);
}

TranscriptMessage textMessage(QString role, QString text)
{
    TranscriptMessage message;
    message.role = std::move(role);
    message.text = std::move(text);
    return message;
}

} // namespace

QList<TranscriptMessage> KimiTranscriptParser::parse(const QString& raw, qsizetype limit)
{
    QList<TranscriptMessage> messages;
    // A line adds at most one message, so the line count is an upper bound.
    messages.reserve(lineCount(raw));
    forEachObjectLine(QStringView(raw), [&](const Json& line) {
        const Json* type = member(line, "type");
        if (isText(type, "context.append_message")) {
            const Json* message = member(line, "message");
            // Both must match: a record with role "user" but another origin kind is not shown.
            if (!isText(member(message, "role"), "user")
                || !isText(member(member(message, "origin"), "kind"), "user"))
                return;
            QString shown = joinedTextBlocks(member(message, "content"), EmptyBlocks::Skip);
            // The blank test only decides whether to show the text, which is kept untrimmed.
            if (!isUnicodeBlank(shown))
                messages.append(textMessage(QStringLiteral("user"), std::move(shown)));
            return;
        }
        if (!isText(type, "context.append_loop_event"))
            return;
        const Json* event = member(line, "event");
        const Json* eventType = member(event, "type");
        if (isText(eventType, "content.part")) {
            const Json* part = member(event, "part");
            if (!isText(member(part, "type"), "text"))
                return;
            const auto shown = text(member(part, "text"));
            if (shown && !isUnicodeBlank(*shown))
                messages.append(textMessage(QStringLiteral("assistant"), *shown));
        } else if (isText(eventType, "tool.call")) {
            const QString name
                = nonEmptyText(member(event, "name")).value_or(QStringLiteral("tool"));
            // The match on eventType, itself read from event, is what allows event to be
            // dereferenced here.
            const QString argument = shortCallArg(*event);
            TranscriptMessage message = textMessage(QStringLiteral("assistant"), {});
            message.tools = QStringList { argument.isEmpty() ? name : name + u' ' + argument };
            messages.append(std::move(message));
        }
    });
    return lastElements(std::move(messages), limit);
}

} // namespace pelican
