/*
 * Checks and renders the credential for the hub. `make` runs the field checks one after another,
 * and the first that fails throws before a value exists. The URL and staff id checks both start
 * from `checkOpaque`, so the later tests work on non-empty, trimmed text. Error messages carry the
 * field's name, not its value.
 */
#include "auth/credentials/beacon_hub_credential.h"

#include "core/errors.h"
#include "core/json_object.h"
#include "core/json_read.h"
#include "core/text.h"
#include "core/uri.h"

using namespace Qt::Literals::StringLiterals;

namespace pelican {

namespace {

bool isLoopbackHost(const QString& host)
{
    return host == u"localhost"_s || host == u"127.0.0.1"_s || host == u"::1"_s;
}

void checkHubUrl(const QString& hubUrl)
{
    BeaconHubCredential::checkOpaque(hubUrl, "hubUrl", 2048);
    const auto uri = Uri::tryParse(hubUrl);
    const bool ok = uri && !uri->host().isEmpty()
        && (uri->scheme() == u"wss"_s || (uri->scheme() == u"ws"_s && isLoopbackHost(uri->host())))
        && uri->userInfo().isEmpty() && uri->path() == u"/ws"_s && !uri->hasQuery()
        && !uri->hasFragment();
    if (!ok)
        throw FormatError(u"invalid Beacon Hub URL"_s);
}

} // namespace

void BeaconHubCredential::checkOpaque(const QString& value, const char* name, qsizetype maxBytes)
{
    // Surrounding space is refused, not removed. The limit counts UTF-8 bytes, so 64 letters "é"
    // already fill 128.
    bool ok = !value.isEmpty() && value == unicodeTrim(value) && utf8ByteLength(value) <= maxBytes;
    for (QChar c : value)
        ok = ok && c.unicode() >= 32 && c.unicode() != 127;
    if (!ok)
        throw FormatError(u"invalid "_s + QString::fromLatin1(name));
}

void BeaconHubCredential::checkStaffId(const QString& staffId)
{
    checkOpaque(staffId, "staffId", 32);
    // `front` needs the non-empty text ensured above. "42" passes, "042" fails here and "4a" fails
    // in the loop.
    bool ok = staffId.front() >= u'1' && staffId.front() <= u'9';
    for (QChar c : staffId)
        ok = ok && c >= u'0' && c <= u'9';
    if (!ok)
        throw FormatError(u"invalid staffId"_s);
}

BeaconHubCredential BeaconHubCredential::make(
    QString clientId, QString hubUrl, QString instanceId, QString staffId, QString token)
{
    checkHubUrl(hubUrl);
    checkOpaque(clientId, "clientId", 128);
    checkOpaque(token, "token", 4096);
    checkOpaque(instanceId, "instanceId", 128);
    checkStaffId(staffId);
    // The field order differs from the parameter order, and with five strings the compiler would
    // not notice a swap.
    return BeaconHubCredential { std::move(hubUrl), std::move(clientId), std::move(token),
        std::move(instanceId), std::move(staffId) };
}

Json BeaconHubCredential::toJson() const
{
    // Holds the token in clear. `BeaconHubCredentialStore::runLoad` demands exactly these five
    // keys, so change both together.
    Json record = Json::object();
    record["hub_url"] = json::fromQString(hubUrl);
    record["client_id"] = json::fromQString(clientId);
    record["token"] = json::fromQString(token);
    record["instance_id"] = json::fromQString(instanceId);
    record["staff_id"] = json::fromQString(staffId);
    return record;
}

QString BeaconHubCredential::toString() const
{
    return u"BeaconHubCredential(hubUrl: "_s + hubUrl + u", clientId: "_s + clientId
        + u", instanceId: "_s + instanceId + u", staffId: "_s + staffId + u", token: <redacted>)"_s;
}

} // namespace pelican
