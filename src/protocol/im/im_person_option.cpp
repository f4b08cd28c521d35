/*
 * Works out the text to show for a person, treating a name of nothing but whitespace as missing.
 */
#include "protocol/im/im_person_option.h"

#include "core/text.h"
#include "protocol/im/staff_principal.h"

namespace pelican {

QString ImPersonOption::displayName() const
{
    const QString trimmed = unicodeTrim(name);
    if (!trimmed.isEmpty())
        return trimmed;
    return principalTextAfterKind(principal);
}

} // namespace pelican
