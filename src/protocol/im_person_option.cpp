#include "protocol/im_person_option.h"

#include "core/text.h"

namespace pelican {

QString ImPersonOption::displayName() const
{
    const QString trimmed = unicodeTrim(name);
    if (!trimmed.isEmpty())
        return trimmed;
    const auto colon = principal.indexOf(u':');
    if (colon >= 0 && colon + 1 < principal.size())
        return principal.mid(colon + 1);
    return principal;
}

} // namespace pelican
