#pragma once

#include <QList>
#include <QString>
#include <QUrl>

namespace pelican {

struct ScribeHostInputs;

/// The document-service bases that uploads try in turn and the audio stream base of one
/// gateway's environment.
struct ScribeEnvironment {
    QList<QUrl> uploadBases;
    QUrl audioBase;

    /// `audioBase` followed by `docId` encoded as a URI component: the playable address of an
    /// uploaded recording.
    QUrl audioUrl(const QString& docId) const;

    /// The environment of `gateway` among the build's hosts (or `hosts`); throws
    /// `ScribeException` "当前登录环境尚未配置笔录文件服务" for a host of neither.
    static ScribeEnvironment forGateway(const QUrl& gateway);
    static ScribeEnvironment forGateway(const QUrl& gateway, const ScribeHostInputs& hosts);

    friend bool operator==(const ScribeEnvironment&, const ScribeEnvironment&) = default;
};

/// The hosts the meeting-minutes code tells apart. Production values are build settings;
/// tests point them at loopback fakes.
struct ScribeHostInputs {
    /// Host of the test CRM gateway: selects the test environment and "X-Vantor-Environment: test".
    QString testGatewayHost;
    /// Host of the production CRM gateway.
    QString productionGatewayHost;
    /// The AI service base ("https://<AI host>/api/v1/scribe-app/"); its host also selects the
    /// production environment.
    QUrl aiBase;
    ScribeEnvironment testEnvironment;
    ScribeEnvironment productionEnvironment;

    /// The build's hosts.
    static ScribeHostInputs fromBuild();

    /// The environment of `gateway`'s host; throws `ScribeException` "当前登录环境尚未配置笔录文件服务"
    /// for a host of neither environment.
    const ScribeEnvironment& environmentFor(const QUrl& gateway) const;
    /// True when `gateway` is on the test gateway host.
    bool isTestGateway(const QUrl& gateway) const;
};

} // namespace pelican
