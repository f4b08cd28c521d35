/*
 * Maps each provider to its fixed texts and turns a wire code back into a provider. One switch
 * feeds the wire, storage and diagnostic forms, so an edit there changes all three at once,
 * including the codes used in storage keys.
 */
#include "auth/identity/business_provider_code.h"

using namespace Qt::Literals::StringLiterals;

namespace pelican {

namespace {

QString valueName(BusinessProviderCode code)
{
    switch (code) {
    case BusinessProviderCode::Birch:
        return u"birch"_s;
    case BusinessProviderCode::Sable:
        return u"sable"_s;
    case BusinessProviderCode::Crm:
        return u"crm"_s;
    }
    // Reached only by a value outside the enumerators; with no default case, a compiler can warn
    // about an unhandled one.
    return {};
}

} // namespace

QString wireCode(BusinessProviderCode code) { return valueName(code); }

QString storageCode(BusinessProviderCode code) { return valueName(code); }

QString displayName(BusinessProviderCode code)
{
    switch (code) {
    case BusinessProviderCode::Birch:
        return u"桦树"_s;
    case BusinessProviderCode::Sable:
        return u"黑貂"_s;
    case BusinessProviderCode::Crm:
        return u"CRM"_s;
    }
    return {};
}

QString toString(BusinessProviderCode code) { return u"BusinessProviderCode."_s + valueName(code); }

std::optional<BusinessProviderCode> businessProviderFromWireCode(const QString& code)
{
    // The list is kept by hand: a provider left out of it would have a wire code that never parses
    // back.
    for (auto value :
        { BusinessProviderCode::Birch, BusinessProviderCode::Sable, BusinessProviderCode::Crm }) {
        if (wireCode(value) == code)
            return value;
    }
    return std::nullopt;
}

} // namespace pelican
