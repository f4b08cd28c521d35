/*
 * Builds the assistant's identity from trimmed texts and refuses inconsistent input, so an object
 * that exists has passed every check.
 */
#include "auth/identity/assistant_principal_identity.h"

#include "core/errors.h"
#include "core/text.h"

using namespace Qt::Literals::StringLiterals;

namespace pelican {

namespace {

QString assistantDisplayValue(const QString& value, const QString& name)
{
    QString trimmed = unicodeTrim(value);
    if (trimmed.isEmpty())
        throw ArgumentError(name, u"must not be blank"_s, value);
    return trimmed;
}

} // namespace

AssistantPrincipalIdentity::AssistantPrincipalIdentity(QString stableSubject, QString displayName,
    QString accountLabel, std::optional<Me> crmIdentity, bool hasAppSession)
    : m_stableSubject(assistantDisplayValue(stableSubject, u"stableSubject"_s))
    , m_displayName(assistantDisplayValue(displayName, u"displayName"_s))
    , m_accountLabel(assistantDisplayValue(accountLabel, u"accountLabel"_s))
    , m_crmIdentity(std::move(crmIdentity))
    , m_hasAppSession(hasAppSession)
{
    // The check reads the members because the parameter has been moved from. The trimmed subject
    // is compared with `principal.sub` as it stands: a subject of " u1 " matches a sub of "u1",
    // but a sub of " u1 " matches nothing.
    if (m_crmIdentity && m_crmIdentity->principal.sub != m_stableSubject)
        throw ArgumentError(u"crmIdentity.principal.sub"_s, u"must match stableSubject"_s,
            m_crmIdentity->principal.sub);
}

} // namespace pelican
