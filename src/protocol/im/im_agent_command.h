#pragma once

#include <QString>

#include <optional>

namespace pelican {

/// A command to an agent typed in a text message that mentions it: "/create" (provision a new
/// agent for the group, optionally from a template) or "/bind" (bind an existing one).
/// "@小鹈 /create --tpl:sales"
struct ImAgentCommand {
    enum class Kind { Create, Bind };

    Kind kind = Kind::Create;
    /// Only for `Create`.
    std::optional<QString> templateName;

    /// The command in a message text, or none. Words are split at runs of ECMAScript white space
    /// (U+3000 included); leading "@" words are the mentions typed before the command.
    static std::optional<ImAgentCommand> parse(const QString& text);

    /// The sentence a preview shows instead of the raw command.
    QString previewText() const;

    bool operator==(const ImAgentCommand&) const = default;
};

} // namespace pelican
