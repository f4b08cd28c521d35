#include "protocol/agents/pi_transcript_parser.h"

#include "core/json_object.h"
#include "core/text.h"
#include "protocol/agents/transcript_text.h"

#include <QHash>

#include <algorithm>
#include <vector>

namespace pelican {

using namespace transcript;

namespace {

/// One usable line, with the message it would show when it lies on the branch.
struct PiEntry {
    QString id;
    std::optional<QString> parentId;
    qsizetype message = -1; ///< in the list of messages the lines make, -1 for none
};

QString piShortArgument(const Json* arguments)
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
                const QString argument = piShortArgument(member(block, "arguments"));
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
    entries.reserve(size_t(lineCount(raw)));
    // Apart from the entries, so that the result can be cut from it in place.
    QList<TranscriptMessage> messages;
    messages.reserve(lineCount(raw));
    QHash<QString, size_t> byId;
    forEachObjectLine(QStringView(raw), [&](const Json& line) {
        const Json* type = member(line, "type");
        const Json* parent = member(line, "parentId");
        if (isText(type, "session") || (type && !type->is_null() && !type->is_string())
            || (parent && !parent->is_null() && !parent->is_string()))
            return;
        auto id = nonEmptyText(member(line, "id"));
        if (!id)
            return;
        byId.insert(*id, entries.size());
        qsizetype at = -1;
        if (auto message = entryMessage(line)) {
            at = messages.size();
            messages.append(std::move(*message));
        }
        entries.push_back({ std::move(*id), text(parent), at });
    });
    if (entries.empty())
        return {};

    // Walk from the newest line to its root; a repeated id means the chain loops. Every entry
    // the walk reaches is the one its id names (the newest of that id), so marking entries
    // marks ids.
    std::vector<PiEntry*> branch;
    std::vector<bool> visited(entries.size());
    for (PiEntry* entry = &entries.back(); entry && !visited[size_t(entry - entries.data())];) {
        visited[size_t(entry - entries.data())] = true;
        branch.push_back(entry);
        if (!entry->parentId)
            break;
        const auto parent = byId.constFind(*entry->parentId);
        entry = parent == byId.cend() ? nullptr : &entries[*parent];
    }

    // The branch's messages, oldest first. Each entry lies on it once, so when the branch keeps
    // the order of the lines (as a log that is not rewound does) they are gathered in place.
    std::vector<qsizetype> shown;
    for (auto it = branch.rbegin(); it != branch.rend(); ++it) {
        if ((*it)->message >= 0)
            shown.push_back((*it)->message);
    }
    if (std::is_sorted(shown.cbegin(), shown.cend())) {
        for (size_t i = 0; i < shown.size(); ++i) {
            if (qsizetype(i) != shown[i])
                messages[qsizetype(i)] = std::move(messages[shown[i]]);
        }
        messages.resize(qsizetype(shown.size()));
    } else {
        QList<TranscriptMessage> ordered;
        ordered.reserve(qsizetype(shown.size()));
        for (const qsizetype at : shown)
            ordered.append(std::move(messages[at]));
        messages = std::move(ordered);
    }
    return lastElements(std::move(messages), limit);
}

} // namespace pelican
