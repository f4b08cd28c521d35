#pragma once

#include "auth/identity/birch_business_session.h"
#include "auth/identity/business_provider_code.h"
#include "auth/identity/login_result.h"
#include "auth/identity/sable_business_session.h"

#include <QList>
#include <QString>

#include <variant>

namespace pelican {

/// A CRM sign-in; the stable subject is the principal's `sub`.
struct CrmBusinessLoginOutcome {
    LoginResult loginResult;

    /// Throws `FormatError` "stableSubject must not be empty" for a blank `sub`.
    explicit CrmBusinessLoginOutcome(LoginResult result);
    BusinessProviderCode providerCode() const { return BusinessProviderCode::Crm; }
    QString stableSubject() const;
};

/// A Sable sign-in; the stable subject is "sable-user:" + `userId`.
struct SableBusinessLoginOutcome {
    SableBusinessSession session;
    /// Empty unless the person must still choose an account set.
    QList<SableAccessibleTenant> accessibleTenants;

    explicit SableBusinessLoginOutcome(
        SableBusinessSession session, QList<SableAccessibleTenant> accessibleTenants = {});
    BusinessProviderCode providerCode() const { return BusinessProviderCode::Sable; }
    QString stableSubject() const;
};

/// A Birch sign-in; the stable subject is the session's.
struct BirchBusinessLoginOutcome {
    BirchBusinessSession session;

    explicit BirchBusinessLoginOutcome(BirchBusinessSession session);
    BusinessProviderCode providerCode() const { return BusinessProviderCode::Birch; }
    QString stableSubject() const { return session.stableSubject(); }
};

/// The outcome of a business sign-in: exactly one of the three providers' outcomes.
using BusinessLoginOutcome
    = std::variant<CrmBusinessLoginOutcome, SableBusinessLoginOutcome, BirchBusinessLoginOutcome>;

BusinessProviderCode providerCodeOf(const BusinessLoginOutcome& outcome);
/// The name of the person within the provider (the principal of its cache namespace).
QString stableSubjectOf(const BusinessLoginOutcome& outcome);

} // namespace pelican
