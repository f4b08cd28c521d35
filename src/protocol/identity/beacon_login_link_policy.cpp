/*
 * Decides whether a link is a personal Beacon login link and whether the signed-in staff member
 * may open it. Links that do not match the login page get no denial reason, which includes every
 * link when the host setting is empty.
 */
#include "protocol/identity/beacon_login_link_policy.h"

#include "core/text.h"

#include <QUrlQuery>

#include "build_config.h"

using namespace Qt::StringLiterals;

namespace pelican {

QString beaconWebHost() { return QString::fromUtf8(PELICAN_BEACON_WEB_HOST); }

bool isBeaconPersonalLoginUri(const Uri& uri, const QString& webHost)
{
    // The host ignores case but the path must match exactly, so "/login/" does not count.
    return !webHost.isEmpty() && uri.host().toLower() == webHost.toLower()
        && uri.toUrl().path(QUrl::FullyEncoded) == u"/login"_s;
}

std::optional<QString> beaconLoginOpenDeniedReason(
    const Uri& uri, const std::optional<QString>& staffId, const QString& webHost)
{
    if (!isBeaconPersonalLoginUri(uri, webHost))
        return std::nullopt;
    const QUrlQuery query(uri.toUrl());
    // An absent, empty or blank "for" ends up as the same empty text.
    const QString named = unicodeTrim(query.queryItemValue(u"for"_s, QUrl::FullyDecoded));
    if (named.isEmpty())
        return std::nullopt;
    if (!staffId || *staffId != named)
        return u"这不是你的登录链接"_s;
    return std::nullopt;
}

} // namespace pelican
