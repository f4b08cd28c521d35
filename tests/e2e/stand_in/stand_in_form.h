#pragma once

#include "core/json_object.h"
#include "core/json_read.h"
#include "core/json_write.h"
#include "support/fake_http_server.h"

#include <QUrlQuery>

#include <optional>

namespace pelican::test {

inline FakeHttpReply jsonReply(int status, const Json& body)
{
    return FakeHttpReply::json(status, json::writeCompact(body));
}

/// A gateway's answer: its code, whether that is success, the data and a message.
inline FakeHttpReply gatewayReply(qint64 code, Json data, const char* msg = nullptr)
{
    return jsonReply(200,
        Json { { "code", code }, { "success", code == 0 }, { "data", std::move(data) },
            { "msg", msg ? Json(msg) : Json(nullptr) } });
}

/// A gateway's form post: "apiKey" names the action, "jsonParam" carries its parameters.
struct GatewayForm {
    QString action;
    /// None when they are not a JSON object.
    std::optional<Json> params;
};

inline GatewayForm readGatewayForm(const FakeHttpRecord& request)
{
    QByteArray form = request.body;
    form.replace('+', ' ');
    const QUrlQuery fields(QString::fromUtf8(form));
    GatewayForm out { fields.queryItemValue(QStringLiteral("apiKey"), QUrl::FullyDecoded), std::nullopt };
    auto params = json::parseJsonText(fields.queryItemValue(QStringLiteral("jsonParam"), QUrl::FullyDecoded));
    if (params && params->is_object())
        out.params = std::move(*params);
    return out;
}

} // namespace pelican::test
