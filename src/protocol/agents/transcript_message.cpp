/*
 * Renders transcript questions and messages as brace-enclosed runs of labelled parts, a message
 * printing its questions through the question operator. A message leaves out its empty lists and
 * unset values, while role and text are written even when empty. Text goes out between quotes
 * without escaping, so a quote or line break inside it appears raw.
 */
#include "protocol/agents/transcript_message.h"

#include <ostream>

namespace pelican {

namespace {

std::ostream& writeText(std::ostream& out, const QString& text)
{
    return out << '"' << text.toStdString() << '"';
}

std::ostream& writeList(std::ostream& out, const QStringList& list)
{
    out << '[';
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (i > 0)
            out << ", ";
        writeText(out, list[i]);
    }
    return out << ']';
}

} // namespace

std::ostream& operator<<(std::ostream& out, const TranscriptQuestion& question)
{
    out << "{header ";
    writeText(out, question.header) << " question ";
    writeText(out, question.question) << " options ";
    writeList(out, question.options);
    // An answer that is set but empty still prints, as `answer ""`, unlike a question with no
    // answer.
    if (question.answer)
        writeText(out << " answer ", *question.answer);
    return out << '}';
}

std::ostream& operator<<(std::ostream& out, const TranscriptMessage& message)
{
    out << '{' << message.role.toStdString() << ' ';
    writeText(out, message.text);
    if (!message.tools.isEmpty())
        writeList(out << " tools ", message.tools);
    if (!message.toolInputs.isEmpty())
        writeList(out << " inputs ", message.toolInputs);
    for (const auto& question : message.questions)
        out << " question " << question;
    // Only the count: messages whose images differ in bytes alone print alike though they compare
    // unequal.
    if (!message.images.isEmpty())
        out << " images " << message.images.size();
    if (message.uuid)
        out << " uuid " << message.uuid->toStdString();
    if (message.startsToolGroup)
        out << " group";
    if (message.model)
        out << " model " << message.model->toStdString();
    return out << '}';
}

} // namespace pelican
