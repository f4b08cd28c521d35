/*
 * Turns a transcript of one JSON object per line into chat messages. Each line is judged alone: an
 * appended message can give user text, a loop event can give assistant text or one tool call, and
 * other lines are skipped. Small readers pull the text out of content blocks and cut a tool's
 * argument to a short label.
 */
#include "protocol/kimi_transcript_parser.h"

#include "protocol/transcript_text.h"

#include <nlohmann/json.hpp>

#include <cstring>

namespace pelican {

using namespace transcript;

namespace {

QString blocksText(const Json* content)
{
    // Content is either a plain string or an array of blocks; blocks of another type and empty
    // ones add nothing, not even a blank line.
    if (const auto plain = text(content))
        return *plain;
    if (!isArray(content))
        return {};
    QStringList texts;
    for (const Json& block : *content) {
        if (!isText(member(block, "type"), "text"))
            continue;
        if (auto t = nonEmptyText(member(block, "text")))
            texts.append(std::move(*t));
    }
    return texts.join(u'\n');
}

QString shortCallArg(const Json& event)
{
    if (const auto command = nonEmptyText(member(member(event, "display"), "command")))
        return leftCodePoints(collapseSpaces(*command), 40);
    const Json* args = member(event, "args");
    if (!isObject(args))
        return {};
    // The order is the priority: with both "path" and "description" filled, the path is used. An
    // empty value moves on to the next key.
    for (const char* key :
        { "command", "path", "file_path", "pattern", "query", "url", "skill", "description" }) {
        const auto value = nonEmptyText(member(args, key));
        if (!value)
            continue;
        const bool isPath = std::strcmp(key, "path") == 0 || std::strcmp(key, "file_path") == 0;
        return leftCodePoints(isPath ? baseName(*value) : *value, 40);
    }
    return {};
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
    const QByteArray bytes = raw.toUtf8();
    // Reused for each line, so pointers taken from it hold only until the next line is parsed.
    Json line;
    forEachLine(bytes, [&](QByteArrayView lineBytes, qsizetype) {
        // Returning from this callback skips one line, not the rest of the transcript.
        if (!parseObject(lineBytes, line))
            return;
        const Json* type = member(line, "type");
        if (isText(type, "context.append_message")) {
            const Json* message = member(line, "message");
            // Both role and origin must say user; a message with the user role but another origin
            // is not shown.
            if (!isText(member(message, "role"), "user")
                || !isText(member(member(message, "origin"), "kind"), "user"))
                return;
            QString shown = blocksText(member(message, "content"));
            if (!isBlank(shown))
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
            if (shown && !isBlank(*shown))
                messages.append(textMessage(QStringLiteral("assistant"), *shown));
        } else if (isText(eventType, "tool.call")) {
            const QString name
                = nonEmptyText(member(event, "name")).value_or(QStringLiteral("tool"));
            const QString argument = shortCallArg(*event);
            TranscriptMessage message = textMessage(QStringLiteral("assistant"), {});
            // A call without a usable argument shows its name alone, and one without a name shows
            // "tool".
            message.tools = QStringList { argument.isEmpty() ? name : name + u' ' + argument };
            messages.append(std::move(message));
        }
    });
    // Applied after parsing, so the limit counts messages, not lines.
    return lastElements(std::move(messages), limit);
}

} // namespace pelican
