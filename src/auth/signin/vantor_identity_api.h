#pragma once

#include "auth/identity/me.h"
#include "auth/identity/service_token.h"
#include "core/json.h"
#include "core/task.h"
#include "protocol/directory/directory_department_page.h"
#include "protocol/directory/directory_department_search_request.h"
#include "protocol/directory/directory_person.h"
#include "protocol/directory/directory_selection_request.h"
#include "protocol/directory/directory_selection_snapshot.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>

namespace pelican {

class HttpClient;
class RequestScope;

/// The client of the CRM identity gateway for one app session: every operation is one form
/// post of an action to the session's identity API address, answered by the envelope
/// {code, success, data, msg, msgId} with code 0 for success. Keeps no state between calls;
/// calls may run at once. Once its arguments are accepted an operation fails only with
/// `IdentityApiException`. Destroying the client aborts its calls (they fail with `network`).
/// UI thread only.
class VantorIdentityApi {
public:
    /// Limit of one whole exchange; a call still running then is aborted.
    static constexpr qint64 kTimeoutMs = 15000;
    /// Longest answer body read.
    static constexpr qint64 kMaxAnswerBytes = 1024 * 1024;

    /// Throws `ArgumentError` (value "<redacted>") for an address that is not an absolute
    /// http(s) "…/api.do" URL without user info, query or fragment ("identityApiUrl"), then for
    /// an empty or untrimmed session ("appSession"). Without `http` the client makes its own.
    VantorIdentityApi(
        QString appSession, QString identityApiUrl, std::shared_ptr<HttpClient> http = nullptr);
    ~VantorIdentityApi();
    VantorIdentityApi(const VantorIdentityApi&) = delete;
    VantorIdentityApi& operator=(const VantorIdentityApi&) = delete;

    /// The current identity ("obn-vantor-auth-me"); an identity that `Me::fromJsonStrict`
    /// refuses is `contract`.
    Task<Me> me();
    /// A bearer token of `audience` ("obn-vantor-auth-tokenExchange"). The answer must name the
    /// audience and exactly `expectedScopes`, in order and joined by single blanks (they are not
    /// sent). Throws `ArgumentError` before any request for a malformed audience, an empty scope
    /// list, or scopes that repeat or are not canonical tokens.
    Task<ServiceToken> tokenExchange(QString audience, QStringList expectedScopes);

    /// People search ("obn-vantor-directory-search"); the query is sent trimmed.
    Task<QList<DirectoryPerson>> directorySearch(QString query);
    /// One page of departments ("obn-vantor-directory-departmentSearch").
    Task<DirectoryDepartmentPage> departmentSearch(DirectoryDepartmentSearchRequest request);
    /// The people of a selection ("obn-vantor-directory-selectionResolve").
    Task<DirectorySelectionSnapshot> selectionResolve(DirectorySelectionRequest request);
    /// The directory entry of one canonical staff principal: from `me` without a request when
    /// it is the signed-in staff member, else by a selection resolve; none when the directory
    /// has nobody. Throws `ArgumentError` for a principal that is not canonical.
    Task<std::optional<DirectoryPerson>> directoryProfile(
        QString principal, std::optional<Me> me = std::nullopt);

private:
    /// Posts the action with "app_session" first in its parameters and gives the envelope's
    /// `data`. With `directoryContract` the envelope is read strictly and directory codes are
    /// mapped.
    Task<Json> call(QString action, Json params, bool directoryContract);

    QString m_appSession;
    QUrl m_url;
    std::shared_ptr<HttpClient> m_http;
    std::unique_ptr<RequestScope> m_requests;
};

} // namespace pelican
