/*
 * Gives the name to show for a person: the trimmed name, or the short principal text when that is
 * empty.
 */
#include "protocol/im_person_option.h"

#include "core/text.h"
#include "protocol/staff_principal.h"

namespace pelican {

QString ImPersonOption::displayName() const
{
    const QString trimmed = unicodeTrim(name);
    if (!trimmed.isEmpty())
        return trimmed;
    return principalTextAfterKind(principal);
}

} // namespace pelican
