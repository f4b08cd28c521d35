#pragma once

#include "core/json.h"
#include "core/request_scope.h"
#include "core/task.h"

#include <QPointer>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

namespace pelican {

class HttpClient;

/// Status and strictly decoded body of one user-centre answer.
struct ConfcHttpResponse {
    int statusCode = 0;
    QString body;
};

/// The user centre's transport: one form post of `action` with `params` as "jsonParam"
/// (content type without a charset), at most 20 s to connect, 30 s for the answer's head and
/// 30 s for the body, at most `kConfcMaxAnswerBytes` whatever the status. Fails with `HttpException` for transport failures and
/// `FormatError` for an oversized or malformed UTF-8 body.
Task<ConfcHttpResponse> confcFormPost(
    std::shared_ptr<HttpClient> http, QUrl url, QString action, Json params, RequestScope* scope);

/// What a user-centre call needs once its client may be gone.
struct ConfcCall {
    std::shared_ptr<HttpClient> http;
    QUrl url;
    QPointer<RequestScope> scope;
};

/// `confcFormPost` that answers none for every transport failure (logged by type), also when
/// the client's scope is already gone.
Task<std::optional<ConfcHttpResponse>> confcPostOrNone(ConfcCall call, QString action, Json params);

inline constexpr qint64 kConfcMaxAnswerBytes = 1024 * 1024;
inline constexpr qint64 kConfcConnectTimeoutMs = 20000;
inline constexpr qint64 kConfcHeadTimeoutMs = 30000;
inline constexpr qint64 kConfcBodyTimeoutMs = 30000;

} // namespace pelican
