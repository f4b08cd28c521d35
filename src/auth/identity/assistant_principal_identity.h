#pragma once

#include "auth/identity/me.h"

#include <QString>

#include <optional>

namespace pelican {

/// Who the assistant is bound to: the provider session's stable subject, the texts shown for
/// it, and for a CRM session the person and whether the sign-in carried an app session.
/// Immutable value.
class AssistantPrincipalIdentity {
public:
    /// Trims the three texts; a blank one is an `ArgumentError` named after it ("stableSubject",
    /// "displayName", "accountLabel") with "must not be blank". A CRM identity whose
    /// `principal.sub` is not the subject fails on "crmIdentity.principal.sub" with
    /// "must match stableSubject".
    AssistantPrincipalIdentity(QString stableSubject, QString displayName, QString accountLabel,
        std::optional<Me> crmIdentity = std::nullopt, bool hasAppSession = false);

    const QString& stableSubject() const { return m_stableSubject; }
    const QString& displayName() const { return m_displayName; }
    const QString& accountLabel() const { return m_accountLabel; }
    const std::optional<Me>& crmIdentity() const { return m_crmIdentity; }
    bool hasAppSession() const { return m_hasAppSession; }

    friend bool operator==(const AssistantPrincipalIdentity&, const AssistantPrincipalIdentity&)
        = default;

private:
    QString m_stableSubject;
    QString m_displayName;
    QString m_accountLabel;
    std::optional<Me> m_crmIdentity;
    bool m_hasAppSession = false;
};

} // namespace pelican
