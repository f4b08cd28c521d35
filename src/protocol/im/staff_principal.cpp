/*
 * Reads the number out of a staff principal and gives the short text of any principal. The first
 * is strict and yields nothing on a fault; the second hands back its input when nothing can be
 * cut.
 */
#include "protocol/im/staff_principal.h"

#include <limits>

using namespace Qt::Literals::StringLiterals;

namespace pelican {

std::optional<qint64> canonicalStaffId(QStringView principal)
{
    constexpr QStringView prefix = u"staff:";
    if (!principal.startsWith(prefix))
        return std::nullopt;
    const QStringView digits = principal.mid(prefix.size());
    if (digits.isEmpty() || digits.front() == u'0')
        return std::nullopt;
    qint64 value = 0;
    for (QChar c : digits) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = c.unicode() - u'0';
        // Tests before multiplying, since signed overflow is undefined. With value
        // 922337203685477580 the limit for digit 7 is that same number, so it passes; for digit 8
        // it is one lower, so it fails.
        if (value > (std::numeric_limits<qint64>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

QString principalTextAfterKind(const QString& principal)
{
    const qsizetype colon = principal.indexOf(u':');
    if (colon < 0 || colon + 1 == principal.size())
        return principal;
    return principal.mid(colon + 1);
}

} // namespace pelican
