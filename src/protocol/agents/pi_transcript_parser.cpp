#include "protocol/agents/pi_transcript_parser.h"

#include "core/json_object.h"
#include "core/text.h"
#include "protocol/agents/transcript_text.h"

#include <QHash>
#include <QSet>

#include <vector>

namespace pelican {

using namespace transcript;

namespace {

/// One usable line, with the message it would show when it lies on the branch.
struct PiEntry {
    QString id;
    std::optional<QString> parentId;
    std::optional<TranscriptMessage> message;
};

QString shortArgument(const Json* arguments)
{
    const auto argument = firstArgument(arguments,
        { "command", "path", "file_path", "pattern", "query", "url", "description" },
        { "path", "file_path" });
    if (!argument)
        return {};
    return prefixUtf16(argument->isPath ? lastPathSegment(argument->value) : argument->value, 40);
}

std::optional<TranscriptMessage> assistantMessage(const Json* content, const Json* model)
{
    TranscriptMessage message;
    message.role = QStringLiteral("assistant");
    if (const auto plain = text(content)) {
        message.text = *plain;
    } else if (isArray(content)) {
        QStringList texts;
        for (const Json& block : *content) {
            const Json* type = member(block, "type");
            if (isText(type, "text")) {
                if (auto t = nonEmptyText(member(block, "text")))
                    texts.append(std::move(*t));
            } else if (isText(type, "toolCall")) {
                const QString name = text(member(block, "name")).value_or(QStringLiteral("tool"));
                const QString argument = shortArgument(member(block, "arguments"));
                message.tools.append(argument.isEmpty() ? name : name + u' ' + argument);
            }
        }
        message.text = texts.join(u'\n');
    }
    if (message.text.isEmpty() && message.tools.isEmpty())
        return std::nullopt;
    message.model = text(model);
    return message;
}

std::optional<TranscriptMessage> entryMessage(const Json& line)
{
    if (!isText(member(line, "type"), "message"))
        return std::nullopt;
    const Json* body = member(line, "message");
    if (!isObject(body))
        return std::nullopt;
    const Json* role = member(body, "role");
    const Json* content = member(body, "content");
    if (isText(role, "user")) {
        QString shown = joinedTextBlocks(content, EmptyBlocks::Skip);
        if (shown.isEmpty())
            return std::nullopt;
        TranscriptMessage message;
        message.role = QStringLiteral("user");
        message.text = std::move(shown);
        return message;
    }
    if (isText(role, "assistant"))
        return assistantMessage(content, member(body, "model"));
    return std::nullopt;
}

} // namespace

QList<TranscriptMessage> PiTranscriptParser::parse(const QString& raw, qsizetype limit)
{
    std::vector<PiEntry> entries;
    QHash<QString, size_t> byId;
    forEachObjectLine(raw.toUtf8(), [&](const Json& line) {
        const Json* type = member(line, "type");
        const Json* parent = member(line, "parentId");
        if (isText(type, "session") || (type && !type->is_null() && !type->is_string())
            || (parent && !parent->is_null() && !parent->is_string()))
            return;
        auto id = nonEmptyText(member(line, "id"));
        if (!id)
            return;
        byId.insert(*id, entries.size());
        entries.push_back({ std::move(*id), text(parent), entryMessage(line) });
    });
    if (entries.empty())
        return {};

    // Walk from the newest line to its root; a repeated id means the chain loops.
    std::vector<const PiEntry*> branch;
    QSet<QString> visited;
    for (const PiEntry* entry = &entries.back(); entry && !visited.contains(entry->id);) {
        visited.insert(entry->id);
        branch.push_back(entry);
        if (!entry->parentId)
            break;
        const auto parent = byId.constFind(*entry->parentId);
        entry = parent == byId.cend() ? nullptr : &entries[*parent];
    }

    QList<TranscriptMessage> messages;
    for (auto it = branch.rbegin(); it != branch.rend(); ++it) {
        if ((*it)->message)
            messages.append(*(*it)->message);
    }
    return lastElements(std::move(messages), limit);
}

} // namespace pelican
