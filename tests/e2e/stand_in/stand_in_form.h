#pragma once

#include "core/json_object.h"
#include "core/json_read.h"
#include "support/fake_http_server.h"

#include <QUrlQuery>

#include <optional>

namespace pelican::test {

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
