/*
 * Binds a login outcome to one provider code and subject, and derives the shown name, account
 * label and cache namespace from it. Both fromOutcome and reconcile end in the one constructor,
 * which throws before a context exists when the parts disagree. The text helpers test for a CRM
 * outcome, then a Sable one, and take Birch as the remainder.
 */
#include "auth/identity/provider_runtime_context.h"

#include "core/errors.h"
#include "core/text.h"

using namespace Qt::Literals::StringLiterals;

namespace pelican {

namespace {

QString runtimeDisplayNameOf(const BusinessLoginOutcome& outcome)
{
    if (const auto* crm = std::get_if<CrmBusinessLoginOutcome>(&outcome)) {
        const auto& name = crm->loginResult.me.principal.name;
        // A missing or blank CRM name falls back to a fixed text, because a blank one would make
        // the constructor throw. The Sable and Birch names have no such fallback.
        if (name && !isUnicodeBlank(*name))
            return *name;
        return u"CRM"_s;
    }
    if (const auto* sable = std::get_if<SableBusinessLoginOutcome>(&outcome))
        return sable->session.displayName;
    // std::get throws std::bad_variant_access for any other alternative, so a new outcome type
    // needs its own branch here and in runtimeAccountLabelOf.
    return std::get<BirchBusinessLoginOutcome>(outcome).session.account;
}

QString runtimeAccountLabelOf(const BusinessLoginOutcome& outcome)
{
    if (const auto* crm = std::get_if<CrmBusinessLoginOutcome>(&outcome))
        return crm->loginResult.me.principal.sub;
    if (const auto* sable = std::get_if<SableBusinessLoginOutcome>(&outcome))
        return u"黑貂 · 账套 "_s + QString::number(sable->session.bizUnitId);
    return u"桦树 · "_s + std::get<BirchBusinessLoginOutcome>(outcome).session.account;
}

QString runtimeNonBlank(const QString& value, const QString& name)
{
    QString trimmed = unicodeTrim(value);
    if (trimmed.isEmpty())
        throw ArgumentError(name, u"must not be blank"_s);
    return trimmed;
}

} // namespace

ProviderRuntimeContext::ProviderRuntimeContext(
    BusinessLoginOutcome outcome, BusinessProviderCode providerCode, QString stableSubject)
    : m_providerCode(providerCode)
    , m_stableSubject(std::move(stableSubject))
    , m_outcome(std::move(outcome))
{
    // The subject is rejected rather than trimmed: " u1" throws, while the two display texts below
    // are trimmed and kept.
    if (m_stableSubject.isEmpty() || unicodeTrim(m_stableSubject) != m_stableSubject)
        throw ArgumentError(u"stableSubject"_s,
            u"must be non-empty and have no surrounding whitespace"_s);
    // Set in the body because m_outcome is declared last and therefore initialised after the text
    // members, whatever the initialiser list says.
    m_displayName = runtimeNonBlank(runtimeDisplayNameOf(m_outcome), u"displayName"_s);
    m_accountLabel = runtimeNonBlank(runtimeAccountLabelOf(m_outcome), u"accountLabel"_s);
    if (providerCodeOf(m_outcome) != m_providerCode)
        throw ArgumentError(u"outcome.providerCode"_s, u"must match providerCode"_s,
            toString(providerCodeOf(m_outcome)));
    if (stableSubjectOf(m_outcome) != m_stableSubject)
        throw ArgumentError(u"outcome.stableSubject"_s, u"must match stableSubject"_s);
}

ProviderRuntimeContext ProviderRuntimeContext::fromOutcome(BusinessLoginOutcome outcome)
{
    // Code and subject are read before the move; inside one argument list the outcome could be
    // emptied before they are read.
    const auto code = providerCodeOf(outcome);
    QString subject = stableSubjectOf(outcome);
    return ProviderRuntimeContext(std::move(outcome), code, std::move(subject));
}

ProviderRuntimeContext ProviderRuntimeContext::reconcile(CrmBusinessLoginOutcome outcome) const
{
    // Passing this context's own code and subject makes the constructor compare the new outcome
    // with them. This context stays unchanged, even when that throws.
    return ProviderRuntimeContext(BusinessLoginOutcome(std::move(outcome)), m_providerCode,
        m_stableSubject);
}

bool ProviderRuntimeContext::usesCrmRuntime() const
{
    return m_providerCode == BusinessProviderCode::Crm
        && std::holds_alternative<CrmBusinessLoginOutcome>(m_outcome);
}

// The reference points into this context and must not outlive it.
const CrmBusinessLoginOutcome& ProviderRuntimeContext::crmOutcome() const
{
    if (const auto* crm = std::get_if<CrmBusinessLoginOutcome>(&m_outcome))
        return *crm;
    throw StateError(u"CRM identity is unavailable for "_s + toString(m_providerCode));
}

PrincipalCacheNamespace ProviderRuntimeContext::principalNamespace() const
{
    const auto* crm = std::get_if<CrmBusinessLoginOutcome>(&m_outcome);
    // Null for Sable and Birch, which therefore take the provider namespace below. For CRM the
    // presence of an app session decides.
    if (crm && !crm->loginResult.appSession)
        return PrincipalCacheNamespace::forLegacyHub(m_providerCode, m_stableSubject);
    return PrincipalCacheNamespace::forProvider(m_providerCode, m_stableSubject);
}

} // namespace pelican
