/*
 * Decides from a URL's scheme, host and authority whether it may be fetched, and from a name's
 * text whether it may be shown. Documents and VOD media have separate domains, and the VOD rules
 * are stricter: they examine the URL as written as well as the parsed one.
 */
#include "protocol/im/im_file_url_policy.h"

#include "core/text.h"
#include "core/uri.h"

#include "build_config.h"

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

bool isOnDomain(const QString& host, const QString& domain)
{
    // An unset domain matches nothing; without this test, a host ending in "." would match it.
    if (domain.isEmpty())
        return false;
    // The dot must stand right before the suffix. For orbel.example, docs.orbel.example has it at
    // index 18 - 13 - 1 = 4, but notorbel.example has a "t" there.
    return host == domain
        || (host.size() > domain.size() && host.endsWith(domain) && host[host.size() - domain.size() - 1] == u'.');
}

// The authority as written: from just after "://" to the first "/", "?" or "#", or the end.
std::optional<QStringView> rawAuthority(QStringView url)
{
    const qsizetype start = url.indexOf(u"://");
    if (start < 0)
        return std::nullopt;
    QStringView rest = url.sliced(start + 3);
    qsizetype end = 0;
    while (end < rest.size() && rest[end] != u'/' && rest[end] != u'?' && rest[end] != u'#')
        ++end;
    return rest.first(end);
}

} // namespace

QStringList imDocumentDomains()
{
    QStringList domains;
    // Unset domains are left out, so the list can hold fewer than two entries.
    for (const char* d : { PELICAN_IM_DOC_DOMAIN, PELICAN_IM_DOC_DOMAIN_ALT }) {
        const QString domain = QString::fromUtf8(d).toLower();
        if (!domain.isEmpty())
            domains.append(domain);
    }
    return domains;
}

QString imVodMediaDomain() { return QString::fromUtf8(PELICAN_IM_VOD_DOMAIN).toLower(); }

bool isImFileUrlAllowed(const QString& url)
{
    const auto uri = Uri::tryParse(url);
    if (!uri || uri->scheme() != u"https"_s || uri->host().isEmpty() || !uri->userInfo().isEmpty())
        return false;
    // A trailing dot only marks the name as fully qualified, so it is removed before comparing.
    QString host = uri->host().toLower();
    if (host.endsWith(u'.'))
        host.chop(1);
    for (const QString& domain : imDocumentDomains()) {
        if (isOnDomain(host, domain))
            return true;
    }
    return false;
}

bool hasAllowedImVodRawPort(const QString& url)
{
    const auto authority = rawAuthority(url);
    if (!authority || authority->isEmpty())
        return false;
    // "h" and "h:443" pass; "h:" and "h:8443" do not. A second colon fails as well, which rules
    // out bracketed IPv6 addresses.
    const qsizetype colon = authority->indexOf(u':');
    if (colon < 0)
        return true;
    if (authority->indexOf(u':', colon + 1) >= 0)
        return false;
    return authority->sliced(colon) == u":443";
}

bool isImVodUrlAllowed(const QString& url)
{
    const auto uri = Uri::tryParse(url);
    if (!uri || uri->scheme() != u"https"_s || uri->host().isEmpty() || !uri->userInfo().isEmpty())
        return false;
    const auto authority = rawAuthority(url);
    // Catches an "@" with nothing before it, which the empty user information above does not
    // reveal.
    if (!authority || authority->contains(u'@'))
        return false;
    // Searching the text also refuses a bare "?" or "#" with nothing after it.
    if (url.contains(u'?') || url.contains(u'#') || uri->hasQuery() || uri->hasFragment())
        return false;
    if (!hasAllowedImVodRawPort(url) || (uri->hasExplicitPort() && uri->port() != 443))
        return false;
    const QString host = uri->host().toLower();
    return !host.endsWith(u'.') && isOnDomain(host, imVodMediaDomain());
}

bool isSafeImMediaDisplayName(const QString& name)
{
    // Only the test uses the trimmed form; the caller's name keeps its blanks.
    const QString trimmed = unicodeTrim(name);
    if (trimmed.isEmpty() || trimmed == u"."_s || trimmed == u".."_s)
        return false;
    if (trimmed.contains(u'/') || trimmed.contains(u'\\'))
        return false;
    return !trimmed.toLower().startsWith(u"file:"_s);
}

} // namespace pelican
