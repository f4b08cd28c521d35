/*
 * Gives each credential source its diagnostic text, and an empty string for a value outside the
 * enumerators.
 */
#include "auth/identity/cred_source.h"

using namespace Qt::Literals::StringLiterals;

namespace pelican {

QString toString(CredSource source)
{
    switch (source) {
    case CredSource::Store:
        return u"CredSource.store"_s;
    case CredSource::Memory:
        return u"CredSource.memory"_s;
    }
    return {};
}

} // namespace pelican
