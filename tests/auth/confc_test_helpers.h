#pragma once

#include "core/http_client.h"

#include <QByteArray>

namespace pelican::test {

/// The exact body of a user-centre form post.
inline QByteArray confcForm(const char* action, const char* jsonParam)
{
    return "apiKey=" + formEncode(QString::fromUtf8(action))
        + "&jsonParam=" + formEncode(QString::fromUtf8(jsonParam));
}

/// An envelope of success around `data` (JSON text).
inline QByteArray confcOk(const char* data)
{
    return QByteArray(R"({"code":0,"success":true,"data":)") + data + "}";
}

} // namespace pelican::test
