#pragma once

#include "core/json.h"
#include "core/life_guard.h"
#include "core/task.h"
#include "protocol/workbench/sdui_directory_entry.h"
#include "protocol/workbench/sdui_node.h"
#include "protocol/workbench/sdui_page_payload.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace pelican {

class HttpClient;
class RequestScope;
class SduiTemplateStore;
struct HttpResponse;

/// The one client of the workbench server: pages (with their templates cached by hash in
/// memory and in a template store, so polls can leave the template out), page actions, app
/// visits and directory searches. Every request carries a Bearer token of the audience
/// "obn-workflow"; a 401 is retried once with a freshly exchanged token. Every failure is an
/// `SduiRequestException`. Redirects are not followed. UI thread only; requests may overlap.
/// Destroying the client aborts its requests, which then fail as network failures.
class SduiClient {
public:
    static constexpr auto kAudience = "obn-workflow";
    /// Until the connection is up and the request goes out.
    static constexpr qint64 kConnectTimeoutMs = 15000;
    /// Until the response head has arrived (connecting included); the body has no limit of its
    /// own beyond its size.
    static constexpr qint64 kHeadTimeoutMs = 30000;
    /// Larger answers are dropped as a network failure.
    static constexpr qint64 kMaxBodyBytes = 16 * 1024 * 1024;

    /// The access token of the audience; with `forceRefresh` the cached one is dropped first.
    /// Fails when the signed-in identity changed meanwhile.
    using TokenProvider = std::function<Task<QString>(bool forceRefresh)>;
    /// From the workbench home's data object to a list of extra activity cards (a JSON array).
    /// The client only carries it; the home page calls it.
    using HomeActivities = std::function<Task<Json>(Json homeData)>;

    /// `baseUrl`: absolute http(s) address without query, fragment or trailing "/".
    /// `http`: shared with others when given, else the client makes its own.
    SduiClient(QString baseUrl, TokenProvider tokenProvider,
        std::shared_ptr<SduiTemplateStore> templateStore, HomeActivities homeActivities = {},
        std::shared_ptr<HttpClient> http = nullptr);
    ~SduiClient();
    SduiClient(const SduiClient&) = delete;
    SduiClient& operator=(const SduiClient&) = delete;

    const QString& baseUrl() const { return m_baseUrl; }
    const HomeActivities& homeActivities() const { return m_homeActivities; }

    /// One page. `reuseTemplate` (polls and refreshes) asks the server to leave out a template
    /// whose hash is already known for this page id; an answer without a usable root is
    /// fetched once more in full.
    Task<SduiPagePayload> loadPage(QString pageId, bool reuseTemplate);
    /// One page action; the answer as an object. "GET" and "HEAD" carry no body.
    Task<Json> invoke(QString method, QString path, Json body);
    /// Posts the visit of a well-formed app key (^[a-z][a-z0-9_]{1,63}$); sends nothing for
    /// any other key.
    Task<> recordAppVisit(QString appKey);
    /// Searches the server's directory of one kind ("staff", "dept", "customer").
    Task<std::vector<SduiDirectoryEntry>> searchDirectory(QString kind, QString query);

    /// The address of a page: ".../api/wb/apps" for "wb.home", else ".../api/wb/page/<path>",
    /// with the page id's own query and, when `templateKnown`, "template=0".
    QUrl pageUri(const QString& pageId, bool templateKnown) const;
    /// The base address followed by `path` (a "/" put in front when it lacks one).
    QUrl apiUri(const QString& path) const;

private:
    Task<SduiPagePayload> fetch(QString pageId, bool templateKnown);
    Task<Json> request(QByteArray method, QUrl url, std::optional<QByteArray> body);
    Task<HttpResponse> send(
        QByteArray method, QUrl url, std::optional<QByteArray> body, bool forceRefresh);

    QString m_baseUrl;
    TokenProvider m_tokenProvider;
    std::shared_ptr<SduiTemplateStore> m_templateStore;
    HomeActivities m_homeActivities;
    std::shared_ptr<HttpClient> m_http;
    std::unique_ptr<RequestScope> m_requests;
    /// Parsed roots by template hash; never pruned.
    QHash<QString, SduiNodePtr> m_templates;
    /// The hash last used for each requested page id (query included).
    QHash<QString, QString> m_templateHashByPage;
    LifeGuard m_life;
};

} // namespace pelican
