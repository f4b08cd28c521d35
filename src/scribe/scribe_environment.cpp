/*
 * Maps the CRM gateway of a login to the document and audio addresses that belong to it.
 * fromBuild() turns the build settings into one ScribeHostInputs, and environmentFor() picks its
 * test or production half by comparing host names, so scheme, port and path of the gateway play no
 * part. An unknown host ends in an exception, not in a default environment.
 */
#include "scribe/scribe_environment.h"

#include "build_config.h"
#include "scribe/scribe_exception.h"

using namespace Qt::Literals::StringLiterals;

namespace pelican {

namespace {

QString scribeEnvHostOf(const char* url)
{
    return QUrl(QString::fromUtf8(url)).host().toLower();
}

QUrl scribeEnvBase(const char* host, int port, const QString& path)
{
    // The setting may carry a port of its own ("host:port"), as the agent hub's does.
    QUrl url(u"https://"_s + QString::fromUtf8(host));
    // With -1 a port inside the setting stays: "h:8443" keeps 8443, while a port argument of 8909
    // would replace it.
    if (port > 0)
        url.setPort(port);
    url.setPath(path);
    return url;
}

} // namespace

QUrl ScribeEnvironment::audioUrl(const QString& docId) const
{
    // Encoding keeps the id within one path segment: "a/b" is appended as "a%2Fb". The id is
    // joined as plain text, so audioBase must end with a slash.
    const QByteArray encoded = QUrl::toPercentEncoding(docId);
    return QUrl(audioBase.toString(QUrl::FullyEncoded) + QString::fromLatin1(encoded),
        QUrl::StrictMode);
}

ScribeEnvironment ScribeEnvironment::forGateway(const QUrl& gateway)
{
    return forGateway(gateway, ScribeHostInputs::fromBuild());
}

ScribeEnvironment ScribeEnvironment::forGateway(const QUrl& gateway, const ScribeHostInputs& hosts)
{
    // Returns a copy, which the one-argument overload needs: environmentFor() refers into `hosts`,
    // a temporary there.
    return hosts.environmentFor(gateway);
}

ScribeHostInputs ScribeHostInputs::fromBuild()
{
    ScribeHostInputs hosts;
    hosts.testGatewayHost = scribeEnvHostOf(PELICAN_CRM_TEST_GATEWAY_URL);
    hosts.productionGatewayHost = scribeEnvHostOf(PELICAN_CRM_PRODUCTION_GATEWAY_URL);
    hosts.aiBase = scribeEnvBase(PELICAN_SCRIBE_AI_HOST, -1, u"/api/v1/scribe-app/"_s);
    hosts.testEnvironment.uploadBases = {
        scribeEnvBase(PELICAN_SCRIBE_TEST_DOC_HOST, 8909, u"/doc/"_s),
        scribeEnvBase(PELICAN_SCRIBE_TEST_DOC_HOST, 7401, u"/doc/"_s),
    };
    hosts.testEnvironment.audioBase
        = scribeEnvBase(PELICAN_SCRIBE_TEST_AUDIO_HOST, 8905, u"/doc/stream/"_s);
    hosts.productionEnvironment.uploadBases = {
        scribeEnvBase(PELICAN_SCRIBE_DOC_HOST, -1, u"/doc/"_s),
        scribeEnvBase(PELICAN_SCRIBE_DOC_HOST_ALT, -1, u"/doc/"_s),
    };
    hosts.productionEnvironment.audioBase
        = scribeEnvBase(PELICAN_SCRIBE_DOC_HOST, -1, u"/doc/stream/"_s);
    return hosts;
}

bool ScribeHostInputs::isTestGateway(const QUrl& gateway) const
{
    return !testGatewayHost.isEmpty() && gateway.host().toLower() == testGatewayHost.toLower();
}

const ScribeEnvironment& ScribeHostInputs::environmentFor(const QUrl& gateway) const
{
    const QString host = gateway.host().toLower();
    // Tested first, so the test environment wins if the configured hosts coincide.
    if (isTestGateway(gateway))
        return testEnvironment;
    if (!host.isEmpty()
        && (host == productionGatewayHost.toLower() || host == aiBase.host().toLower()))
        return productionEnvironment;
    throw ScribeException(u"当前登录环境尚未配置笔录文件服务"_s);
}

} // namespace pelican
