#include "protocol/agents/transcript_parser.h"

#include "core/json_object.h"
#include "core/text.h"
#include "protocol/agents/transcript_answers.h"
#include "protocol/agents/transcript_text.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <deque>
#include <vector>

namespace pelican {

using namespace transcript;

namespace {

const QString kAnsweredMarker = QStringLiteral("have been answered");
const QString kSkill = QStringLiteral("Skill");
const QString kAskUserQuestion = QStringLiteral("AskUserQuestion");
const QString kTaskNotification = QStringLiteral("task-notification");

/// What one message's content decodes to.
struct Content {
    QString text;
    QStringList tools;
    QList<TranscriptQuestion> questions;
    QList<QByteArray> images;
    QStringList toolInputs;

    bool hasAttachments() const
    {
        return !tools.isEmpty() || !questions.isEmpty() || !images.isEmpty();
    }
    bool hasAnything() const { return !text.isEmpty() || hasAttachments(); }
};

/// Facts gathered from the whole window before messages are built.
struct WindowFacts {
    QHash<QString, QString> answers; ///< question text to answer
    QHash<QString, QString> toolNames; ///< tool call id to tool name
    QHash<QString, QString> skillBodies; ///< tool call id to loaded body
    QHash<size_t, QString> bodyEntries; ///< entry index to the tool call id it is the body of
};

std::optional<QString> firstTagValue(const QString& text, const QString& tag)
{
    const QString open = u'<' + tag + u'>';
    const qsizetype begin = text.indexOf(open);
    if (begin < 0)
        return std::nullopt;
    const qsizetype valueBegin = begin + open.size();
    const qsizetype end = text.indexOf(QStringLiteral("</") + tag + u'>', valueBegin);
    if (end < 0)
        return std::nullopt;
    QString value = unicodeTrim(text.sliced(valueBegin, end - valueBegin));
    if (value.isEmpty())
        return std::nullopt;
    return value;
}

QString sanitizeLocalCommand(const QString& text)
{
    static const QString markers[]
        = { QStringLiteral("<command-name>"), QStringLiteral("<command-message>"),
              QStringLiteral("<command-args>"), QStringLiteral("<local-command-") };
    if (std::none_of(std::begin(markers), std::end(markers),
            [&](const QString& m) { return text.contains(m); }))
        return text;

    QString head;
    std::optional<QString> name = firstTagValue(text, QStringLiteral("command-name"));
    if (!name)
        name = firstTagValue(text, QStringLiteral("command-message"));
    if (name) {
        head = name->startsWith(u'/') ? *name : u'/' + *name;
        if (const auto args = firstTagValue(text, QStringLiteral("command-args")))
            head += u' ' + *args;
    }
    QString rest = text;
    for (const char16_t* tag : { u"command-name", u"command-message", u"command-args",
             u"local-command-caveat", u"local-command-stdout", u"local-command-stderr" })
        rest = stripTagBlock(std::move(rest), QString::fromUtf16(tag));
    rest = unicodeTrim(rest);

    QStringList parts;
    if (!head.isEmpty())
        parts.append(head);
    if (!rest.isEmpty())
        parts.append(rest);
    return parts.join(u'\n');
}

QString withoutTaskNotifications(const QString& text)
{
    return stripTagBlock(text, kTaskNotification);
}

QString sanitizeTaskNotification(const QString& text)
{
    if (!text.contains(QStringLiteral("<task-notification>")))
        return text;
    QString rest = withoutTaskNotifications(text);
    return rest.size() == text.size() ? text : unicodeTrim(rest);
}

QString sanitizeUser(const QString& text)
{
    return sanitizeTaskNotification(sanitizeLocalCommand(text));
}

QString shortArg(const Json* input)
{
    const auto argument = firstArgument(input,
        { "file_path", "path", "command", "pattern", "query", "url" }, { "file_path", "path" });
    if (!argument)
        return {};
    return prefixUtf16(argument->isPath ? lastPathSegment(argument->value) : argument->value, 28);
}

std::optional<QByteArray> decodeBase64(const std::string& data)
{
    auto decoded = QByteArray::fromBase64Encoding(
        QByteArray::fromRawData(data.data(), qsizetype(data.size())),
        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty())
        return std::nullopt;
    return decoded.decoded;
}

std::optional<QByteArray> decodeImageBlock(const Json& block)
{
    const Json* source = member(block, "source");
    if (!isText(member(source, "type"), "base64"))
        return std::nullopt;
    const Json* data = member(source, "data");
    if (!data || !data->is_string())
        return std::nullopt;
    return decodeBase64(data->get_ref<const std::string&>());
}

QString toolResultText(const Json& block)
{
    const Json* content = member(block, "content");
    if (const auto plain = text(content))
        return *plain;
    if (!isArray(content))
        return {};
    QStringList texts;
    for (const Json& part : *content) {
        if (const auto t = text(member(part, "text")))
            texts.append(*t);
    }
    return texts.join(u' ');
}

QList<TranscriptQuestion> parseQuestions(const Json* input, const QHash<QString, QString>& answers)
{
    const Json* questions = member(input, "questions");
    if (!isArray(questions))
        return {};
    QList<TranscriptQuestion> result;
    for (const Json& element : *questions) {
        if (!element.is_object())
            continue;
        TranscriptQuestion question;
        question.header = textOrEmpty(member(element, "header"));
        question.question = textOrEmpty(member(element, "question"));
        if (const Json* options = member(element, "options"); isArray(options)) {
            for (const Json& option : *options) {
                if (const auto label = text(member(option, "label")))
                    question.options.append(*label);
            }
        }
        if (const auto found = answers.constFind(question.question); found != answers.cend())
            question.answer = *found;
        result.append(std::move(question));
    }
    return result;
}

const Json* contentBlocks(const Json& entry)
{
    const Json* content = member(member(entry, "message"), "content");
    return isArray(content) ? content : nullptr;
}

/// One pass over the entries for the answers, the tool names and the skill bodies.
WindowFacts gatherFacts(const std::vector<const Json*>& entries)
{
    WindowFacts facts;
    QStringList questionTexts;
    QStringList answerTexts;
    struct BodyCandidate {
        size_t entry;
        QString callId;
        QString body;
    };
    std::vector<BodyCandidate> candidates;

    for (size_t i = 0; i < entries.size(); ++i) {
        const Json& entry = *entries[i];
        const Json* type = member(entry, "type");
        if (const Json* blocks = contentBlocks(entry)) {
            const bool assistant = isText(type, "assistant");
            for (const Json& block : *blocks) {
                const Json* blockType = member(block, "type");
                if (isText(blockType, "tool_use")) {
                    const Json* name = member(block, "name");
                    if (isText(name, "AskUserQuestion")) {
                        const Json* questions = member(member(block, "input"), "questions");
                        if (isArray(questions)) {
                            for (const Json& q : *questions) {
                                if (auto t = nonEmptyText(member(q, "question")))
                                    questionTexts.append(*t);
                            }
                        }
                    }
                    if (assistant) {
                        const auto id = text(member(block, "id"));
                        const auto toolName = text(name);
                        if (id && toolName)
                            facts.toolNames.insert(*id, *toolName);
                    }
                } else if (isText(blockType, "tool_result")) {
                    QString resultText = toolResultText(block);
                    if (resultText.contains(kAnsweredMarker))
                        answerTexts.append(std::move(resultText));
                }
            }
        }

        const Json* meta = member(entry, "isMeta");
        if (!isText(type, "user") || !meta || !meta->is_boolean() || !meta->get<bool>())
            continue;
        const Json* message = member(entry, "message");
        if (!isObject(message))
            continue;
        const Json* role = member(message, "role");
        if (role && !isText(role, "user"))
            continue;
        const auto callId = nonEmptyText(member(entry, "sourceToolUseID"));
        if (!callId)
            continue;
        QString body = joinedTextBlocks(member(message, "content"), EmptyBlocks::Keep);
        if (!isUnicodeBlank(body))
            candidates.push_back({ i, *callId, std::move(body) });
    }

    facts.answers = collectAnswers(answerTexts, questionTexts);

    QHash<QString, QStringList> bodies;
    for (auto& candidate : candidates) {
        const auto name = facts.toolNames.constFind(candidate.callId);
        if (name != facts.toolNames.cend() && *name != kSkill)
            continue;
        facts.bodyEntries.insert(candidate.entry, candidate.callId);
        bodies[candidate.callId].append(std::move(candidate.body));
    }
    for (auto it = bodies.cbegin(); it != bodies.cend(); ++it)
        facts.skillBodies.insert(it.key(), it.value().join(QStringLiteral("\n\n")));
    return facts;
}

Content extractContent(const Json* content, bool userRole, const WindowFacts& facts)
{
    Content out;
    if (const auto plain = text(content)) {
        out.text = userRole ? sanitizeUser(*plain) : *plain;
        return out;
    }
    if (!isArray(content))
        return out;

    QStringList texts;
    for (const Json& block : *content) {
        if (!block.is_object())
            continue;
        const Json* type = member(block, "type");
        if (isText(type, "text")) {
            auto t = text(member(block, "text"));
            if (!t)
                continue;
            QString shown = userRole ? sanitizeUser(*t) : *t;
            if (!shown.isEmpty())
                texts.append(std::move(shown));
        } else if (isText(type, "tool_use")) {
            const QString name = text(member(block, "name")).value_or(QStringLiteral("tool"));
            const Json* input = member(block, "input");
            if (name == kAskUserQuestion) {
                auto questions = parseQuestions(input, facts.answers);
                if (!questions.isEmpty()) {
                    out.questions.append(std::move(questions));
                    continue;
                }
            }
            QString argument;
            QString toolInput;
            const auto skill = name == kSkill ? text(member(input, "skill")) : std::nullopt;
            argument = skill ? *skill : shortArg(input);
            if (name == kSkill) {
                if (const auto id = text(member(block, "id")))
                    toolInput = facts.skillBodies.value(*id);
            }
            out.tools.append(argument.isEmpty() ? name : name + u' ' + argument);
            out.toolInputs.append(std::move(toolInput));
        } else if (isText(type, "image")) {
            if (auto image = decodeImageBlock(block))
                out.images.append(std::move(*image));
        } else if (isText(type, "tool_result")) {
            const Json* parts = member(block, "content");
            if (!isArray(parts))
                continue;
            for (const Json& part : *parts) {
                if (!isText(member(part, "type"), "image"))
                    continue;
                if (auto image = decodeImageBlock(part))
                    out.images.append(std::move(*image));
            }
        }
    }
    out.text = texts.join(u'\n');
    return out;
}

TranscriptMessage makeMessage(QString role, Content content)
{
    TranscriptMessage message;
    message.role = std::move(role);
    message.text = std::move(content.text);
    message.tools = std::move(content.tools);
    message.questions = std::move(content.questions);
    message.images = std::move(content.images);
    message.toolInputs = std::move(content.toolInputs);
    return message;
}

QList<TranscriptMessage> messagesOf(const std::vector<const Json*>& entries, qsizetype limit);

QStringList pendingOf(const std::vector<TranscriptLine>& lines);

} // namespace

std::vector<TranscriptLine> TranscriptParser::decodeLines(const QString& raw)
{
    std::vector<TranscriptLine> decoded;
    forEachLine(
        raw.toUtf8(), [&](QByteArrayView line, qsizetype) { decoded.push_back(decodeLine(line)); });
    return decoded;
}

TranscriptLine TranscriptParser::decodeLine(QByteArrayView line)
{
    TranscriptLine decoded;
    decoded.queueOperation
        = std::string_view(line.data(), size_t(line.size())).find("queue-operation")
        != std::string_view::npos;
    Json entry;
    if (parseObject(line, entry))
        decoded.entry = std::make_shared<const Json>(std::move(entry));
    return decoded;
}

QList<TranscriptMessage> TranscriptParser::parse(const QString& raw, qsizetype limit)
{
    return parseLines(decodeLines(raw), limit).messages;
}

QStringList TranscriptParser::pendingQueued(const QString& raw)
{
    return pendingOf(decodeLines(raw));
}

ParsedTranscript TranscriptParser::parseLines(
    const std::vector<TranscriptLine>& lines, qsizetype limit)
{
    std::vector<const Json*> entries;
    entries.reserve(lines.size());
    for (const TranscriptLine& line : lines) {
        if (line.entry)
            entries.push_back(line.entry.get());
    }
    return { messagesOf(entries, limit), pendingOf(lines) };
}

namespace {

QList<TranscriptMessage> messagesOf(const std::vector<const Json*>& entries, qsizetype limit)
{
    const WindowFacts facts = gatherFacts(entries);

    QList<TranscriptMessage> messages;
    QSet<QString> supplemented;
    for (size_t i = 0; i < entries.size(); ++i) {
        const Json& entry = *entries[i];
        const Json* type = member(entry, "type");
        if (isText(type, "attachment")) {
            const Json* attachment = member(entry, "attachment");
            if (!isText(member(attachment, "type"), "queued_command"))
                continue;
            if (auto prompt = nonEmptyText(member(attachment, "prompt"))) {
                TranscriptMessage message;
                message.role = QStringLiteral("user");
                message.text = std::move(*prompt);
                messages.append(std::move(message));
            }
            continue;
        }
        if (!isText(type, "user") && !isText(type, "assistant"))
            continue;
        const Json* body = member(entry, "message");
        if (!isObject(body))
            continue;

        const QString role = text(member(body, "role")).value_or(textOrEmpty(type));
        const auto uuid = text(member(entry, "uuid"));
        const auto bodyOf = facts.bodyEntries.constFind(i);
        if (bodyOf != facts.bodyEntries.cend()) {
            // The loaded body of a Skill call: shown as that call's input, not as text.
            const QString& callId = *bodyOf;
            Content content = extractContent(member(body, "content"), false, facts);
            if (!facts.toolNames.contains(callId) && !supplemented.contains(callId)) {
                supplemented.insert(callId);
                TranscriptMessage message;
                message.role = QStringLiteral("assistant");
                message.tools = QStringList { QStringLiteral("工具补充内容") };
                message.toolInputs = QStringList { facts.skillBodies.value(callId) };
                message.uuid = QStringLiteral("claude-tool-") + callId;
                messages.append(std::move(message));
            }
            if (content.hasAttachments()) {
                content.text.clear();
                TranscriptMessage message
                    = makeMessage(QStringLiteral("assistant"), std::move(content));
                message.uuid = uuid;
                messages.append(std::move(message));
            }
            continue;
        }

        Content content = extractContent(member(body, "content"), role == u"user", facts);
        if (!content.hasAnything())
            continue;
        TranscriptMessage message = makeMessage(role, std::move(content));
        message.uuid = uuid;
        message.model = text(member(body, "model"));
        messages.append(std::move(message));
    }
    return lastElements(std::move(messages), limit);
}

QStringList pendingOf(const std::vector<TranscriptLine>& lines)
{
    // Removal by content goes through an index of where each prompt waits, oldest first, so a
    // long queue is not searched once per removal.
    struct Queued {
        QString prompt;
        bool taken = false;
    };
    std::vector<Queued> queue;
    QHash<QString, std::deque<std::size_t>> waiting;
    std::size_t head = 0;
    const auto take = [&](std::size_t at) {
        queue[at].taken = true;
        while (head < queue.size() && queue[head].taken)
            ++head;
    };
    for (const TranscriptLine& line : lines) {
        if (!line.queueOperation || !line.entry
            || !isText(member(*line.entry, "type"), "queue-operation"))
            continue;
        const Json& entry = *line.entry;
        const Json* operation = member(entry, "operation");
        auto content = nonEmptyText(member(entry, "content"));
        if (isText(operation, "enqueue")) {
            if (content) {
                waiting[*content].push_back(queue.size());
                queue.push_back({ std::move(*content) });
            }
        } else if (isText(operation, "remove") || isText(operation, "dequeue")) {
            if (content) {
                const auto found = waiting.find(*content);
                if (found == waiting.end())
                    continue;
                std::deque<std::size_t>& places = *found;
                while (!places.empty() && queue[places.front()].taken)
                    places.pop_front();
                if (!places.empty()) {
                    take(places.front());
                    places.pop_front();
                }
            } else if (head < queue.size()) {
                take(head);
            }
        }
    }
    QStringList pending;
    for (std::size_t i = head; i < queue.size(); ++i) {
        if (!queue[i].taken && !isUnicodeBlank(withoutTaskNotifications(queue[i].prompt)))
            pending.append(queue[i].prompt);
    }
    return pending;
}

} // namespace

std::optional<QString> TranscriptParser::literalAnswer(const QString& question, const QString& text)
{
    const QString opening = u'"' + question + QStringLiteral("\"=\"");
    const qsizetype found = text.indexOf(opening);
    if (found < 0)
        return std::nullopt;
    const qsizetype begin = found + opening.size();
    for (qsizetype quote = text.indexOf(u'"', begin); quote >= 0;
         quote = text.indexOf(u'"', quote + 1)) {
        if (quote + 1 == text.size() || text[quote + 1] == u',' || text[quote + 1] == u'.')
            return text.mid(begin, quote - begin);
    }
    return std::nullopt;
}

} // namespace pelican
