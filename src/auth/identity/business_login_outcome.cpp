/*
 * Wraps the result of a sign-in for each of the three providers and refuses one whose subject
 * would be blank. The two free functions at the end let callers ask any outcome for its provider
 * and subject without knowing which kind it holds.
 */
#include "auth/identity/business_login_outcome.h"

#include "core/errors.h"
#include "core/text.h"

using namespace Qt::Literals::StringLiterals;

namespace pelican {

namespace {

void checkStableSubject(const QString& subject)
{
    if (isUnicodeBlank(subject))
        throw FormatError(u"stableSubject must not be empty"_s);
}

} // namespace

CrmBusinessLoginOutcome::CrmBusinessLoginOutcome(LoginResult result)
    : loginResult(std::move(result))
{
    checkStableSubject(stableSubject());
}

QString CrmBusinessLoginOutcome::stableSubject() const { return loginResult.me.principal.sub; }

SableBusinessLoginOutcome::SableBusinessLoginOutcome(
    SableBusinessSession session, QList<SableAccessibleTenant> accessibleTenants)
    : session(std::move(session))
    , accessibleTenants(std::move(accessibleTenants))
{
    // The raw id is checked, since the "sable-user:" prefix would make even a blank one look
    // filled. `this->` is needed because the parameter of the same name has been moved from.
    checkStableSubject(this->session.userId);
}

QString SableBusinessLoginOutcome::stableSubject() const
{
    return u"sable-user:"_s + session.userId;
}

BirchBusinessLoginOutcome::BirchBusinessLoginOutcome(BirchBusinessSession session)
    : session(std::move(session))
{
    // The account is checked for the same reason: the subject built by `BirchBusinessSession`
    // always starts with a prefix.
    checkStableSubject(this->session.account);
}

BusinessProviderCode providerCodeOf(const BusinessLoginOutcome& outcome)
{
    // The generic lambda is compiled for every alternative, so a new outcome type must offer
    // `providerCode()` and, for the function below, `stableSubject()`.
    return std::visit([](const auto& value) { return value.providerCode(); }, outcome);
}

QString stableSubjectOf(const BusinessLoginOutcome& outcome)
{
    return std::visit([](const auto& value) { return value.stableSubject(); }, outcome);
}

} // namespace pelican
