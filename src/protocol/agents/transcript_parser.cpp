/*
 * Turns the JSON lines of an agent log into the messages to show and the list of prompts still
 * queued. Each line is first decoded by itself into a record that is never changed afterwards;
 * WindowBuilder then takes the records in log order and, in `finish`, settles what depends on
 * other lines: answers to questions, the loaded bodies of Skill calls and which queued prompts
 * were taken. Because a record holds nothing about the window it was read in, the same records can
 * be used again for another window through `parseLines`. The state that outlives a call is the
 * per-thread last model and last tool name, kept to share equal strings.
 */
#include "protocol/agents/transcript_parser.h"

#include "core/json_object.h"
#include "core/text.h"
#include "protocol/agents/transcript_answers.h"
#include "protocol/agents/transcript_text.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <vector>

namespace pelican {

using namespace transcript;

namespace {

// A tool result is kept as an answer text only when it holds these words, so the text of other
// results never stays in a record.
const QString kAnsweredMarker = QStringLiteral("have been answered");
const QString kSkill = QStringLiteral("Skill");
// `readMessage` puts this and the next constant in place of an equal role text, so the kept
// messages share one string instead of each holding its own.
const QString kUser = QStringLiteral("user");
const QString kAssistant = QStringLiteral("assistant");
const QString kAskUserQuestion = QStringLiteral("AskUserQuestion");
const QString kTaskNotification = QStringLiteral("task-notification");

/// What one message's content decodes to.
struct Content {
    QString text;
    QStringList tools;
    QList<TranscriptQuestion> questions;
    QList<QByteArray> images;
    // Same length as `tools`, one blank entry per call; `withFacts` later writes by index into the
    // entries of Skill calls.
    QStringList toolInputs;

    // `toolInputs` is not tested because it is filled only when `tools` is.
    bool hasAttachments() const
    {
        return !tools.isEmpty() || !questions.isEmpty() || !images.isEmpty();
    }
    bool hasAnything() const { return !text.isEmpty() || hasAttachments(); }
};

// Gives the trimmed text between the first opening tag and the closing tag after it. A missing
// tag, an unclosed one and a blank value all give nullopt, so callers can fall back with one test.
// Later tags of the same name are not tried: "<a> </a><a>x</a>" gives nullopt.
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

// Rewrites the tags of a local command as the command line the user typed, followed by whatever
// text stands outside the tags. A name of "/model" with the arguments "x" gives the head "/model
// x".
QString sanitizeLocalCommand(const QString& text)
{
    static const QString markers[]
        = { QStringLiteral("<command-name>"), QStringLiteral("<command-message>"),
              QStringLiteral("<command-args>"), QStringLiteral("<local-command-") };
    // Text without a marker goes back unchanged, not even trimmed. The last marker is left open at
    // its end so that it matches each of the local-command tags stripped below.
    if (std::none_of(std::begin(markers), std::end(markers),
            [&](const QString& m) { return text.contains(m); }))
        return text;

    QString head;
    // The message tag stands in when the name tag is missing or blank. Without either there is no
    // head, and the arguments are not shown.
    std::optional<QString> name = firstTagValue(text, QStringLiteral("command-name"));
    if (!name)
        name = firstTagValue(text, QStringLiteral("command-message"));
    if (name) {
        // Both "clear" and "/clear" become "/clear".
        head = name->startsWith(u'/') ? *name : u'/' + *name;
        if (const auto args = firstTagValue(text, QStringLiteral("command-args")))
            head += u' ' + *args;
    }
    QString rest = text;
    for (const char16_t* tag : { u"command-name", u"command-message", u"command-args",
             u"local-command-caveat", u"local-command-stdout", u"local-command-stderr" })
        rest = stripTagBlock(std::move(rest), QString::fromUtf16(tag));
    rest = unicodeTrim(rest);

    // Only non-empty parts are joined, so a command alone gets no trailing line feed, and an entry
    // with neither part gives an empty text.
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
    // An equal size means that no block was removed, for instance because it is not closed; the
    // text then keeps its outer white space.
    return rest.size() == text.size() ? text : unicodeTrim(rest);
}

QString sanitizeUser(const QString& text)
{
    return sanitizeTaskNotification(sanitizeLocalCommand(text));
}

// The short argument shown after a tool's name. A path is reduced to its last segment before the
// cut to 28 UTF-16 units, so the file name is not lost behind a long directory.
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
    // `fromRawData` wraps the string's bytes without copying them, which holds because `data`
    // outlives the call and the decoded bytes have their own storage.
    auto decoded = QByteArray::fromBase64Encoding(
        QByteArray::fromRawData(data.data(), qsizetype(data.size())),
        QByteArray::AbortOnBase64DecodingErrors);
    // With the abort option one invalid character fails the whole decode instead of being skipped.
    // Data that decodes to nothing counts as no image.
    if (!decoded || decoded.decoded.isEmpty())
        return std::nullopt;
    return decoded.decoded;
}

// Only a source of type "base64" with string data gives an image; other sources are passed over
// without an error.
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

// The content may be a plain string or an array of parts. Parts without text are skipped and the
// rest joined by a space, so the parts "a" and "b" give "a b" and the answered marker is looked
// for in the whole result.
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

// Elements that are not objects are skipped, but an object without header or question still gives
// an entry with empty texts. Options without a label are left out.
QList<TranscriptQuestion> parseQuestions(const Json* input)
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
        result.append(std::move(question));
    }
    return result;
}

// Null for a plain string content, which can hold neither tool calls nor tool results.
const Json* contentBlocks(const Json& entry)
{
    const Json* content = member(member(entry, "message"), "content");
    return isArray(content) ? content : nullptr;
}

/// What `extractContent` gives before the window is known: questions have no answers yet and
/// Skill calls no inputs; `skillIds` runs parallel to `tools` (the call id of a Skill call,
/// else empty) so both can be filled in once the window is read.
Content extractContent(const Json* content, bool userRole, QStringList& skillIds)
{
    Content out;
    // A plain string is the whole message: no tools, images or questions, and `skillIds` stays
    // empty like `tools`.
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
            // A user block that is empty once cleaned is dropped, so it leaves no blank line in
            // the joined text.
            QString shown = userRole ? sanitizeUser(*t) : *t;
            if (!shown.isEmpty())
                texts.append(std::move(shown));
        } else if (isText(type, "tool_use")) {
            const QString name = text(member(block, "name")).value_or(QStringLiteral("tool"));
            const Json* input = member(block, "input");
            // A call with readable questions is shown as those questions and not as a tool, so it
            // adds to neither `tools` nor `skillIds`. Without any it falls through and is listed
            // like other tools.
            if (name == kAskUserQuestion) {
                auto questions = parseQuestions(input);
                if (!questions.isEmpty()) {
                    out.questions.append(std::move(questions));
                    continue;
                }
            }
            // A Skill call is labelled with the skill's full name, not cut to 28 units; when the
            // input names none, the usual short argument is used.
            const auto skill = name == kSkill ? text(member(input, "skill")) : std::nullopt;
            const QString argument = skill ? *skill : shortArg(input);
            // Every entry of `tools` needs its entry here, or the ids would shift against the
            // calls. A Read call followed by a Skill call with id "t2" gives "", "t2". A Skill
            // call without an id gets an empty text too, so no body is ever assigned to it.
            skillIds.append(name == kSkill ? textOrEmpty(member(block, "id")) : QString());
            out.tools.append(argument.isEmpty() ? name : name + u' ' + argument);
        } else if (isText(type, "image")) {
            if (auto image = decodeImageBlock(block))
                out.images.append(std::move(*image));
        } else if (isText(type, "tool_result")) {
            // Only images are taken from a tool result. Its text is not shown as message text;
            // `readFacts` looks at it for answers.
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
    // No inputs yet, one per call; the usual single call shares one list.
    static const QStringList oneBlankInput { QString() };
    if (out.tools.size() == 1)
        out.toolInputs = oneBlankInput;
    else if (!out.tools.isEmpty())
        out.toolInputs = QStringList(out.tools.size());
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

// Take stands for both "remove" and "dequeue"; whether the line carries content decides which
// prompt is taken.
enum class QueueStep : quint8 { None, Enqueue, Take };

/// Most entries of a log name one model and call the same few tools: such a text shares the
/// one read before it (kept per thread, as parses run on pool threads).
std::optional<QString> sharedText(std::optional<QString> text, QString& last)
{
    // Returns `last` and not the equal `text`: the caller then holds another reference to the
    // string already kept, and the newly read copy is freed. A missing text leaves `last` as it
    // was.
    if (text && *text == last)
        return last;
    if (text)
        last = *text;
    return text;
}

std::optional<QString> sharedModel(std::optional<QString> model)
{
    // Separate from the slot for tool names, since both are read from the same lines and would
    // keep replacing each other in a single one.
    thread_local QString last;
    return sharedText(std::move(model), last);
}

std::optional<QString> sharedToolName(std::optional<QString> name)
{
    thread_local QString last;
    return sharedText(std::move(name), last);
}

} // namespace

/// What one decoded line adds to a window: the facts read across the window (questions,
/// answer texts, tool names, a Skill body) and the message it makes, as far as the line alone
/// decides it. Kept for every line of a log, so what few lines hold sits apart, and lines that
/// make no message hold none.
struct TranscriptLineRecord {
    struct Rare {
        QStringList questionTexts; ///< of "AskUserQuestion" calls, in order
        QStringList answerTexts; ///< tool result texts that hold the answered marker
        std::optional<QString> bodyCallId; ///< set when the entry may be the body of this call
        QString body;
        QStringList skillIds; ///< parallel to `message().tools`
    };

    QList<std::pair<QString, QString>> toolNames; ///< call id and name, "assistant" entries only
    // Set for every Enqueue step. Unset with Take means that the oldest waiting prompt is taken.
    std::optional<QString> queueContent;
    const TranscriptMessage* shown = nullptr; ///< in the same allocation, when the line makes one
    std::unique_ptr<const Rare> rare;
    QueueStep queueStep = QueueStep::None;
    bool makesMessage = false; ///< `message` is shown unless the entry turns out to be a body
    bool hasAttachments = false;
    bool dependsOnWindow = false; ///< questions, Skill calls or a possible body

    // Falls back to one shared empty message, so callers need no null check on lines that make
    // none.
    const TranscriptMessage& message() const
    {
        static const TranscriptMessage none;
        return shown ? *shown : none;
    }
    // The same fallback for lines without rare facts; their lists read as empty and `bodyCallId`
    // as unset.
    const Rare& facts() const
    {
        static const Rare none;
        return rare ? *rare : none;
    }
};

namespace {

/// A line's record while it is read, every field at hand.
struct LineReading {
    TranscriptLineRecord::Rare rare;
    QList<std::pair<QString, QString>> toolNames;
    QueueStep queueStep = QueueStep::None;
    std::optional<QString> queueContent;
    bool makesMessage = false;
    bool hasAttachments = false;
    bool dependsOnWindow = false;
    TranscriptMessage message;

    // When true, `decodeLine` returns a null record, so blank and foreign lines cost no
    // allocation. `hasAttachments` needs no test, because a line with attachments also makes a
    // message.
    bool addsNothing() const
    {
        return rare.questionTexts.isEmpty() && toolNames.isEmpty() && rare.answerTexts.isEmpty()
            && !rare.bodyCallId && queueStep == QueueStep::None && !makesMessage
            && !dependsOnWindow;
    }

    // Moves the fields out of this reading, so it can be called only once per line.
    std::shared_ptr<const TranscriptLineRecord> record()
    {
        // Puts the message in the same allocation as the record, while lines without a message
        // allocate only the smaller base.
        struct WithMessage : TranscriptLineRecord {
            TranscriptMessage message;
        };
        std::shared_ptr<TranscriptLineRecord> out;
        // A possible Skill body may have nothing to show and still needs its message, as `finish`
        // reads it once the window is known.
        if (makesMessage || dependsOnWindow) {
            auto both = std::make_shared<WithMessage>();
            both->message = std::move(message);
            // Points into the object itself, so the record has to stay where it was made; it is
            // handed on only through the shared pointer.
            both->shown = &both->message;
            // The shared pointer keeps the deleter of the derived type, so the message is
            // destroyed too although the base has no virtual destructor.
            out = std::move(both);
        } else {
            out = std::make_shared<TranscriptLineRecord>();
        }
        out->toolNames = std::move(toolNames);
        out->queueContent = std::move(queueContent);
        out->queueStep = queueStep;
        out->makesMessage = makesMessage;
        out->hasAttachments = hasAttachments;
        out->dependsOnWindow = dependsOnWindow;
        // Ordinary tool calls give a list of empty ids, such as "", "" for two Read calls. It
        // tells `withFacts` nothing, so it is cleared and does not force a `Rare` allocation.
        const bool skillCalls = std::any_of(rare.skillIds.cbegin(), rare.skillIds.cend(),
            [](const QString& id) { return !id.isEmpty(); });
        if (!skillCalls)
            rare.skillIds.clear();
        if (!rare.questionTexts.isEmpty() || !rare.answerTexts.isEmpty() || rare.bodyCallId
            || skillCalls)
            out->rare = std::make_unique<const TranscriptLineRecord::Rare>(std::move(rare));
        return out;
    }
};

} // namespace

namespace {

/// Builds a window's result from its line records in one pass: messages that depend on facts
/// read later in the window keep a slot (two for a possible Skill body) that is filled in at
/// the end.
class WindowBuilder {
public:
    // One message per line is an estimate: many lines add none, a possible Skill body takes two
    // slots, and the list grows if needed.
    explicit WindowBuilder(qsizetype lines) { m_messages.reserve(lines); }

    // Has to be called in log order: slots, queue places and the order of joined bodies all follow
    // from it.
    void add(const std::shared_ptr<const TranscriptLineRecord>& record)
    {
        if (!record)
            return;
        const TranscriptLineRecord& line = *record;
        m_questionTexts.append(line.facts().questionTexts);
        m_answerTexts.append(line.facts().answerTexts);
        // When an id appears again, the later name replaces the earlier one.
        for (const auto& [id, name] : line.toolNames)
            m_toolNames.insert(id, name);
        addQueueStep(line);
        if (line.dependsOnWindow) {
            // The slot is the list's size before the append, so with 5 messages a possible body
            // gets slots 5 and 6. The record is held here because the caller may drop its own
            // reference before `finish`.
            m_pending.push_back({ m_messages.size(), record });
            m_messages.append(TranscriptMessage());
            if (line.facts().bodyCallId)
                m_messages.append(TranscriptMessage());
        } else if (line.makesMessage) {
            m_messages.append(line.message());
        }
    }

    // To be called once, after the last `add`, as it moves the messages out. The unused slots are
    // dropped before the limit is applied, so the limit counts only messages that are shown.
    ParsedTranscript finish(qsizetype limit)
    {
        const QHash<QString, QString> answers = collectAnswers(m_answerTexts, m_questionTexts);
        QHash<QString, QString> skillBodies;
        {
            // Several entries may carry parts of one call's body; they are joined in log order
            // with a blank line between them, "A" and "B" giving "A\n\nB". All bodies are needed
            // before the first slot is filled, since a call comes earlier in the log than its
            // body.
            QHash<QString, QStringList> bodies;
            for (const Pending& pending : m_pending) {
                if (isBody(*pending.record))
                    bodies[*pending.record->facts().bodyCallId].append(pending.record->facts().body);
            }
            for (auto it = bodies.cbegin(); it != bodies.cend(); ++it)
                skillBodies.insert(it.key(), it.value().join(QStringLiteral("\n\n")));
        }

        std::vector<qsizetype> unused;
        QSet<QString> supplemented;
        for (const Pending& pending : m_pending) {
            const TranscriptLineRecord& line = *pending.record;
            const qsizetype at = pending.slot;
            if (!line.facts().bodyCallId) {
                // Only a line that makes a message waits for the window.
                m_messages[at] = withFacts(line.message(), line.facts().skillIds, answers, skillBodies);
                continue;
            }
            // The id belongs to a tool other than Skill, so the entry is an ordinary message: it
            // goes into the first slot if it has anything to show, and the second slot is dropped.
            if (!isBody(line)) {
                if (line.makesMessage)
                    m_messages[at]
                        = withFacts(line.message(), line.facts().skillIds, answers, skillBodies);
                else
                    unused.push_back(at);
                unused.push_back(at + 1);
                continue;
            }
            // The loaded body of a Skill call: shown as that call's input, not as text.
            const QString& callId = *line.facts().bodyCallId;
            // No assistant entry in this window holds the call, for example because the window
            // starts after it. There is no tool entry to carry the body, so a message is made for
            // it, holding all its parts. When the call is in the window, `withFacts` puts the body
            // there and this slot is dropped.
            if (!m_toolNames.contains(callId) && !supplemented.contains(callId)) {
                supplemented.insert(callId);
                TranscriptMessage message;
                message.role = QStringLiteral("assistant");
                message.tools = QStringList { QStringLiteral("工具补充内容") };
                message.toolInputs = QStringList { skillBodies.value(callId) };
                // Derived from the call id alone, so parsing the log again gives the message the
                // same uuid: "t1" always gives "claude-tool-t1".
                message.uuid = QStringLiteral("claude-tool-") + callId;
                m_messages[at] = std::move(message);
            } else {
                unused.push_back(at);
            }
            // Tools, questions and images of a body entry are still shown, in the second slot, but
            // without the text, which is already shown as the call's input.
            if (line.hasAttachments) {
                TranscriptMessage message = line.message();
                message.role = QStringLiteral("assistant");
                message.text.clear();
                message.model.reset();
                m_messages[at + 1]
                    = withFacts(message, line.facts().skillIds, answers, skillBodies);
            } else {
                unused.push_back(at + 1);
            }
        }
        // Only after every slot is filled, since removing one earlier would shift the places noted
        // in `m_pending`.
        dropSlots(unused);

        QStringList pending;
        // Everything before `m_head` is taken; later entries may be too, when they were removed by
        // content. A prompt made only of task notifications is left out, but one that is listed
        // keeps its full text.
        for (std::size_t i = m_head; i < m_queue.size(); ++i) {
            if (!m_queue[i].taken && !isUnicodeBlank(withoutTaskNotifications(m_queue[i].prompt)))
                pending.append(m_queue[i].prompt);
        }
        return { lastElements(std::move(m_messages), limit), pending };
    }

private:
    struct Pending {
        qsizetype slot;
        std::shared_ptr<const TranscriptLineRecord> record;
    };
    // Entries are marked and never erased, so the places stored in `m_waiting` stay valid.
    struct Queued {
        QString prompt;
        bool taken = false;
    };

    // A call whose name is unknown in this window counts as a Skill call, since its own line may
    // lie before the window. The answer is final only once all lines are added, as a later line
    // may still name the tool.
    bool isBody(const TranscriptLineRecord& line) const
    {
        if (!line.facts().bodyCallId)
            return false;
        const auto name = m_toolNames.constFind(*line.facts().bodyCallId);
        return name == m_toolNames.cend() || *name == kSkill;
    }

    // Works on a copy: the record's message is shared with whoever else holds the record and has
    // to stay free of this window's answers.
    static TranscriptMessage withFacts(TranscriptMessage message, const QStringList& skillIds,
        const QHash<QString, QString>& answers, const QHash<QString, QString>& skillBodies)
    {
        for (TranscriptQuestion& question : message.questions) {
            if (const auto found = answers.constFind(question.question); found != answers.cend())
                question.answer = *found;
        }
        for (qsizetype i = 0; i < skillIds.size() && i < message.toolInputs.size(); ++i) {
            // A Skill call whose body is not in the window gets an empty input. Writing here
            // detaches the list from the one that single calls share.
            if (!skillIds[i].isEmpty())
                message.toolInputs[i] = skillBodies.value(skillIds[i]);
        }
        return message;
    }

    /// Removes the slots at `unused` (ascending) in one pass.
    void dropSlots(std::vector<qsizetype>& unused)
    {
        if (unused.empty())
            return;
        std::sort(unused.begin(), unused.end());
        // Starting at the first unused slot leaves the messages before it alone and keeps `write`
        // behind `read`, so no message is moved onto itself. With A _ B _ C and unused 1 and 3, B
        // moves to 1, C to 2, and the list is cut to 3.
        qsizetype write = unused.front();
        std::size_t next = 0;
        for (qsizetype read = unused.front(); read < m_messages.size(); ++read) {
            if (next < unused.size() && unused[next] == read) {
                ++next;
                continue;
            }
            m_messages[write++] = std::move(m_messages[read]);
        }
        m_messages.resize(write);
    }

    // Removal by content goes through an index of where each prompt waits, oldest first, so a
    // long queue is not searched once per removal.
    void addQueueStep(const TranscriptLineRecord& line)
    {
        // Moves `m_head` past all entries taken so far. With a, b, c waiting, removing b only
        // marks it; taking a then moves the head from 0 to 2.
        const auto take = [&](std::size_t at) {
            m_queue[at].taken = true;
            while (m_head < m_queue.size() && m_queue[m_head].taken)
                ++m_head;
        };
        if (line.queueStep == QueueStep::Enqueue) {
            // The size before the push is the place the prompt is about to get, so the two lines
            // cannot be swapped.
            m_waiting[*line.queueContent].at.push_back(m_queue.size());
            m_queue.push_back({ *line.queueContent });
        } else if (line.queueStep == QueueStep::Take) {
            if (line.queueContent) {
                // A removal of a prompt that was never queued in this window changes nothing.
                const auto found = m_waiting.find(*line.queueContent);
                if (found == m_waiting.end())
                    return;
                Places& places = *found;
                // A step without content takes from the head and does not update this index, so
                // places already taken are passed over. If "x" waits at 0 and 1 and the head is
                // taken, removing "x" skips 0 and takes 1.
                while (places.first < places.at.size() && m_queue[places.at[places.first]].taken)
                    ++places.first;
                if (places.first < places.at.size())
                    take(places.at[places.first++]);
            } else if (m_head < m_queue.size()) {
                // `m_head` is the oldest waiting prompt here, as `take` leaves it on an entry not
                // yet taken or at the end. With nothing waiting the step has no effect.
                take(m_head);
            }
        }
    }

    QStringList m_questionTexts;
    QStringList m_answerTexts;
    QHash<QString, QString> m_toolNames;
    std::vector<Pending> m_pending;
    QList<TranscriptMessage> m_messages;
    std::vector<Queued> m_queue;
    /// Where one prompt waits, oldest first, from `first` on (a deque costs a block per prompt).
    struct Places {
        std::vector<std::size_t> at;
        std::size_t first = 0;
    };
    QHash<QString, Places> m_waiting;
    // Place of the oldest prompt not yet taken, or the queue's size when none waits.
    std::size_t m_head = 0;
};

/// The facts a line adds to the window (question texts, tool names, answer texts).
void readFacts(const Json& entry, LineReading& record)
{
    const Json* blocks = contentBlocks(entry);
    if (!blocks)
        return;
    const bool assistant = isText(member(entry, "type"), "assistant");
    for (const Json& block : *blocks) {
        const Json* blockType = member(block, "type");
        if (isText(blockType, "tool_use")) {
            const Json* name = member(block, "name");
            if (isText(name, "AskUserQuestion")) {
                const Json* questions = member(member(block, "input"), "questions");
                if (isArray(questions)) {
                    for (const Json& q : *questions) {
                        if (auto t = nonEmptyText(member(q, "question")))
                            record.rare.questionTexts.append(*t);
                    }
                }
            }
            // Only calls in assistant entries name a tool; an id seen elsewhere stays unknown to
            // `isBody`, as does a call lacking an id or a name.
            if (assistant) {
                const auto id = text(member(block, "id"));
                const auto toolName = sharedToolName(text(name));
                if (id && toolName)
                    record.toolNames.append({ *id, *toolName });
            }
        } else if (isText(blockType, "tool_result")) {
            QString resultText = toolResultText(block);
            // Results can be long, so one without the marker is dropped here and does not stay in
            // the record.
            if (resultText.contains(kAnsweredMarker))
                record.rare.answerTexts.append(std::move(resultText));
        }
    }
}

/// Sets the call id and body when the entry is an injected user entry that may hold the
/// loaded body of a Skill call.
void readBodyCandidate(const Json& entry, LineReading& record)
{
    // All conditions must hold, and even then the entry is only a candidate: `isBody` decides once
    // the tool names of the window are known.
    const Json* meta = member(entry, "isMeta");
    if (!isText(member(entry, "type"), "user") || !meta || !meta->is_boolean() || !meta->get<bool>())
        return;
    const Json* message = member(entry, "message");
    if (!isObject(message))
        return;
    const Json* role = member(message, "role");
    // A missing role is accepted, in line with `readMessage`, which then uses the entry's type.
    if (role && !isText(role, "user"))
        return;
    auto callId = nonEmptyText(member(entry, "sourceToolUseID"));
    if (!callId)
        return;
    QString body = joinedTextBlocks(member(message, "content"), EmptyBlocks::Keep);
    // A blank body would give the call nothing to show, so the entry is treated as an ordinary
    // message.
    if (isUnicodeBlank(body))
        return;
    record.rare.bodyCallId = std::move(callId);
    record.rare.body = std::move(body);
}

// An "enqueue" without content is ignored, which lets `addQueueStep` read the content of an
// Enqueue step without a check. A removal without content is kept.
void readQueueStep(const Json& entry, LineReading& record)
{
    if (!isText(member(entry, "type"), "queue-operation"))
        return;
    const Json* operation = member(entry, "operation");
    auto content = nonEmptyText(member(entry, "content"));
    if (isText(operation, "enqueue")) {
        if (content) {
            record.queueStep = QueueStep::Enqueue;
            record.queueContent = std::move(content);
        }
    } else if (isText(operation, "remove") || isText(operation, "dequeue")) {
        record.queueStep = QueueStep::Take;
        record.queueContent = std::move(content);
    }
}

void readMessage(const Json& entry, LineReading& record)
{
    const Json* type = member(entry, "type");
    // A queued command is shown as a user message with its prompt as written. It gets neither uuid
    // nor model and never waits for the window.
    if (isText(type, "attachment")) {
        const Json* attachment = member(entry, "attachment");
        if (!isText(member(attachment, "type"), "queued_command"))
            return;
        if (auto prompt = nonEmptyText(member(attachment, "prompt"))) {
            record.message.role = QStringLiteral("user");
            record.message.text = std::move(*prompt);
            record.makesMessage = true;
        }
        return;
    }
    if (!isText(type, "user") && !isText(type, "assistant"))
        return;
    const Json* body = member(entry, "message");
    if (!isObject(body))
        return;
    // Without a role of its own the message takes the entry's type, which is "user" or "assistant"
    // at this point.
    QString role = text(member(body, "role")).value_or(textOrEmpty(type));
    // Shared texts for the usual roles: a long log holds hundreds of thousands of them.
    if (role == kUser)
        role = kUser;
    else if (role == kAssistant)
        role = kAssistant;
    // A Skill body is shown without its text, so the user form of the text serves both.
    Content content = extractContent(member(body, "content"), role == u"user", record.rare.skillIds);
    record.makesMessage = content.hasAnything();
    record.hasAttachments = content.hasAttachments();
    // True when the message cannot be completed from this line: its questions need answers, its
    // Skill calls need bodies, or it may be a body itself.
    record.dependsOnWindow = record.rare.bodyCallId || !content.questions.isEmpty()
        || std::any_of(record.rare.skillIds.cbegin(), record.rare.skillIds.cend(),
            [](const QString& id) { return !id.isEmpty(); });
    // Nothing to show and no possible body, so the line leaves no message. A possible body goes on
    // even when its cleaned text is empty, because its raw text may still be needed as a call's
    // input.
    if (!record.makesMessage && !record.rare.bodyCallId) {
        record.rare.skillIds.clear();
        record.dependsOnWindow = false;
        return;
    }
    record.message = makeMessage(std::move(role), std::move(content));
    record.message.uuid = text(member(entry, "uuid"));
    record.message.model = sharedModel(text(member(body, "model")));
}

} // namespace

// Visits one line more than there are line feeds, the last possibly empty: "a\n" gives "a" and "",
// and an empty text gives one empty line. The `<=` lets the round after a final line feed run; the
// search then finds nothing and the loop ends.
void TranscriptParser::forEachUtf8Line(
    const QString& raw, const std::function<void(QByteArray)>& visit)
{
    const QStringView all(raw);
    qsizetype start = 0;
    while (start <= all.size()) {
        const qsizetype end = all.indexOf(u'\n', start);
        const qsizetype stop = end < 0 ? all.size() : end;
        visit(all.sliced(start, stop - start).toUtf8());
        if (end < 0)
            break;
        start = end + 1;
    }
}

// Blank and broken lines keep their place with a null record, so entry i belongs to line i.
std::vector<TranscriptLine> TranscriptParser::decodeLines(const QString& raw)
{
    std::vector<TranscriptLine> decoded;
    forEachUtf8Line(raw, [&](const QByteArray& line) { decoded.push_back(decodeLine(line)); });
    return decoded;
}

// The order of the steps matters: `readMessage` checks the call id that `readBodyCandidate` sets,
// to decide whether the line depends on the window.
TranscriptLine TranscriptParser::decodeLine(QByteArrayView line)
{
    Json entry;
    if (!parseObject(line, entry))
        return {};
    LineReading reading;
    readFacts(entry, reading);
    readBodyCandidate(entry, reading);
    // A plain byte search spares most lines the queue step. A line that has the words elsewhere,
    // such as in a message text, is turned away by the type check in `readQueueStep`.
    if (std::string_view(line.data(), size_t(line.size())).find("queue-operation")
        != std::string_view::npos)
        readQueueStep(entry, reading);
    readMessage(entry, reading);
    if (reading.addsNothing())
        return {};
    return { reading.record() };
}

QList<TranscriptMessage> TranscriptParser::parse(const QString& raw, qsizetype limit)
{
    return parseText(raw, limit).messages;
}

QStringList TranscriptParser::pendingQueued(const QString& raw)
{
    // The limit of 0 is given because only the queued prompts are used.
    return parseText(raw, 0).pendingQueued;
}

// Only one line's JSON tree exists at a time, and a record is kept past its line only if its
// message waits for the window.
ParsedTranscript TranscriptParser::parseText(const QString& raw, qsizetype limit)
{
    WindowBuilder builder(lineCount(raw));
    forEachUtf8Line(raw, [&](const QByteArray& line) { builder.add(decodeLine(line).record); });
    return builder.finish(limit);
}

ParsedTranscript TranscriptParser::parseLines(
    const std::vector<TranscriptLine>& lines, qsizetype limit)
{
    return parseLines(
        qsizetype(lines.size()), [&lines](qsizetype i) -> const TranscriptLine& { return lines[size_t(i)]; },
        limit);
}

// Asks for each index once, in ascending order, and needs the returned reference only until the
// next call. The records are not changed, so the same lines can be parsed again.
ParsedTranscript TranscriptParser::parseLines(qsizetype count,
    const std::function<const TranscriptLine&(qsizetype)>& line, qsizetype limit)
{
    WindowBuilder builder(count);
    for (qsizetype i = 0; i < count; ++i)
        builder.add(line(i).record);
    return builder.finish(limit);
}

// Quotes inside the answer are passed over unless "," or "." follows. For the question Color? and
// the text "Color?"="Say "hi" now", the quotes around hi are followed by h and a space, so the
// answer is Say "hi" now. An empty answer gives an empty text, while a missing question or closing
// quote gives nullopt.
std::optional<QString> TranscriptParser::literalAnswer(const QString& question, const QString& text)
{
    const QString opening = u'"' + question + QStringLiteral("\"=\"");
    const qsizetype found = text.indexOf(opening);
    if (found < 0)
        return std::nullopt;
    const qsizetype begin = found + opening.size();
    for (qsizetype quote = text.indexOf(u'"', begin); quote >= 0;
         quote = text.indexOf(u'"', quote + 1)) {
        // The test for the end of the text comes first, so the character after a final quote is
        // never read.
        if (quote + 1 == text.size() || text[quote + 1] == u',' || text[quote + 1] == u'.')
            return text.mid(begin, quote - begin);
    }
    return std::nullopt;
}

} // namespace pelican
