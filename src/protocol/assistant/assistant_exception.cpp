/*
 * Maps assistant failure kinds to their stored names and back, and builds the exception that
 * carries a kind, a retry flag and an optional reason code. One table serves both name directions,
 * and one text builder serves both the base class message and toString, so each pair stays in
 * step. toFailureMeta copies the same three values into the record that a message keeps.
 */
#include "protocol/assistant/assistant_exception.h"

#include "protocol/assistant/assistant_reply_meta.h"

#include <array>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

// A kind without a row here would be written as "unknown" and so read back as Unknown.
constexpr std::array<std::pair<AssistantErrorKind, const char*>, 7> kAssistantErrorKindNames { {
    { AssistantErrorKind::Unauthenticated, "unauthenticated" },
    { AssistantErrorKind::Forbidden, "forbidden" },
    { AssistantErrorKind::Timeout, "timeout" },
    { AssistantErrorKind::Unavailable, "unavailable" },
    { AssistantErrorKind::BadResponse, "badResponse" },
    { AssistantErrorKind::Unknown, "unknown" },
    { AssistantErrorKind::Interrupted, "interrupted" },
} };

QString assistantExceptionText(
    AssistantErrorKind kind, bool retriable, const std::optional<QString>& reasonCode)
{
    return u"AssistantException(kind: AssistantErrorKind."_s + assistantErrorKindName(kind)
        + u", retriable: "_s + (retriable ? u"true"_s : u"false"_s) + u", reasonCode: "_s
        + reasonCode.value_or(u"null"_s) + u")"_s;
}

} // namespace

QString assistantErrorKindName(AssistantErrorKind kind)
{
    for (const auto& [value, name] : kAssistantErrorKindNames) {
        if (value == kind)
            return QString::fromLatin1(name);
    }
    return u"unknown"_s;
}

std::optional<AssistantErrorKind> assistantErrorKindFromName(const QString& name)
{
    for (const auto& [value, text] : kAssistantErrorKindNames) {
        if (name == QLatin1StringView(text))
            return value;
    }
    // The match is exact, case included: "timeout" is found, "Timeout" gives none.
    return std::nullopt;
}

// The base class is initialised first, so the text is built from reasonCode before the last
// initializer moves it into the member.
AssistantException::AssistantException(
    AssistantErrorKind kind, bool retriable, std::optional<QString> reasonCode)
    : DomainException(assistantExceptionText(kind, retriable, reasonCode))
    , m_kind(kind)
    , m_retriable(retriable)
    , m_reasonCode(std::move(reasonCode))
{
}

QString AssistantException::toString() const
{
    return assistantExceptionText(m_kind, m_retriable, m_reasonCode);
}

AssistantFailureMeta AssistantException::toFailureMeta() const
{
    return AssistantFailureMeta { m_kind, m_retriable, m_reasonCode };
}

AssistantException AssistantException::interrupted()
{
    return AssistantException(AssistantErrorKind::Interrupted, true);
}

} // namespace pelican
