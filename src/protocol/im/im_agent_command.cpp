/*
 * Recognises an agent command in a chat message and words its preview. parse trims the text,
 * splits it into words, skips the leading mentions and compares the next word with the two
 * commands. Options are looked at for "/create" alone; words after "/bind" are ignored.
 */
#include "protocol/im/im_agent_command.h"

#include "core/text.h"

#include <QStringList>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

// What splitting at "\s+" gives; the text is trimmed, so no empty word arises.
QStringList words(const QString& text)
{
    QStringList out;
    qsizetype start = -1;
    // Runs one step past the end so that the last word is closed as if a space followed; testing i
    // first keeps text[i] in range. "@a /create" closes "@a" at index 2 and "/create" at 10.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        const bool space = i == text.size() || isEcmaWhiteSpace(text[i].unicode());
        if (space && start >= 0) {
            out.append(text.mid(start, i - start));
            start = -1;
        } else if (!space && start < 0) {
            start = i;
        }
    }
    return out;
}

} // namespace

std::optional<ImAgentCommand> ImAgentCommand::parse(const QString& text)
{
    const QString trimmed = unicodeTrim(text);
    if (trimmed.isEmpty())
        return std::nullopt;
    const QStringList all = words(trimmed);
    qsizetype first = 0;
    while (first < all.size() && all[first].startsWith(u'@'))
        ++first;
    // Text made of mentions alone holds no command.
    if (first >= all.size())
        return std::nullopt;
    const QString& command = all[first];
    if (command == u"/bind"_s)
        return ImAgentCommand { Kind::Bind, std::nullopt };
    if (command != u"/create"_s)
        return std::nullopt;
    std::optional<QString> templateName;
    // Other words are skipped and the last template option wins, so "--tpl:a --tpl=" ends with no
    // template. Both prefixes are 6 characters long, hence mid(6).
    for (qsizetype i = first + 1; i < all.size(); ++i) {
        const QString& arg = all[i];
        if (!arg.startsWith(u"--tpl:"_s) && !arg.startsWith(u"--tpl="_s))
            continue;
        const QString rest = arg.mid(6);
        templateName = rest.isEmpty() ? std::nullopt : std::optional(rest);
    }
    return ImAgentCommand { Kind::Create, templateName };
}

QString ImAgentCommand::previewText() const
{
    if (kind == Kind::Bind)
        return u"为本群绑定已有 Agent"_s;
    if (templateName && !templateName->isEmpty())
        return u"为本群开通 Agent（模板："_s + *templateName + u"）"_s;
    return u"为本群开通 Agent"_s;
}

} // namespace pelican
