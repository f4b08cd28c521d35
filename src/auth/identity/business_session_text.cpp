/*
 * Checks on single text values: one returns the trimmed text or throws, the other two just answer
 * yes or no.
 */
#include "auth/identity/business_session_text.h"

#include "core/errors.h"
#include "core/text.h"
#include "core/uri.h"

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace pelican::business_session_text {

QString requireNotBlank(const QString& value, const QString& field)
{
    QString trimmed = unicodeTrim(value);
    if (trimmed.isEmpty())
        throw FormatError(field + u" must not be blank"_s);
    return trimmed;
}

bool isHttpUrl(const QString& text)
{
    // Trims for the test only, so the caller's own text keeps its surrounding white space.
    const auto uri = Uri::tryParse(unicodeTrim(text));
    if (!uri || !uri->hasAuthority() || uri->host().isEmpty())
        return false;
    return uri->scheme() == u"https"_s || uri->scheme() == u"http"_s;
}

bool isMobileNumber(const QString& text)
{
    // The size test comes first, so at(0) is not reached on empty text.
    if (text.size() != 11 || text.at(0) != u'1')
        return false;
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

} // namespace pelican::business_session_text
