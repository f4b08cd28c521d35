#pragma once

#include "auth/identity/business_login_outcome.h"
#include "auth/identity/business_provider_code.h"
#include "auth/identity/principal_cache_namespace.h"

#include <QString>

namespace pelican {

/// What the application knows of the signed-in provider session: the provider, its stable
/// subject, the texts shown for it, the sign-in outcome and the namespace of its files.
/// Immutable value; construction checks its parts and throws `ArgumentError` on a mismatch.
class ProviderRuntimeContext {
public:
    /// Checks, in order: "stableSubject" non-empty and untrimmed-equal ("must be non-empty and
    /// have no surrounding whitespace"), "displayName" and "accountLabel" of the outcome not
    /// blank ("must not be blank"), "outcome.providerCode" and "outcome.stableSubject"
    /// ("must match providerCode", "must match stableSubject").
    ProviderRuntimeContext(
        BusinessLoginOutcome outcome, BusinessProviderCode providerCode, QString stableSubject);

    /// The context of an accepted sign-in, with the outcome's own provider and subject.
    static ProviderRuntimeContext fromOutcome(BusinessLoginOutcome outcome);
    /// This context's provider and subject with a refreshed CRM outcome; a refreshed identity of
    /// another subject fails on "outcome.stableSubject".
    ProviderRuntimeContext reconcile(CrmBusinessLoginOutcome outcome) const;

    BusinessProviderCode providerCode() const { return m_providerCode; }
    const QString& stableSubject() const { return m_stableSubject; }
    const QString& displayName() const { return m_displayName; }
    const QString& accountLabel() const { return m_accountLabel; }
    const BusinessLoginOutcome& outcome() const { return m_outcome; }

    /// Whether IM, the agent hub and the workbench run for this identity (a CRM outcome).
    bool usesCrmRuntime() const;
    /// The CRM outcome; `StateError` "CRM identity is unavailable for BusinessProviderCode.…"
    /// for another provider.
    const CrmBusinessLoginOutcome& crmOutcome() const;
    /// The legacy-hub namespace for a CRM login without app session, else the provider's.
    PrincipalCacheNamespace principalNamespace() const;

private:
    BusinessProviderCode m_providerCode;
    QString m_stableSubject;
    QString m_displayName;
    QString m_accountLabel;
    BusinessLoginOutcome m_outcome;
};

} // namespace pelican
