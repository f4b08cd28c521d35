#pragma once

#include "media/upload/vod_upload_exception.h"

#include <QByteArray>
#include <QString>

#include <functional>

namespace pelican::test {

/// The safe diagnostic of the `VodUploadException` that `fn` raises, or "<no failure>".
inline QString vodDiagnosticOf(const std::function<void()>& fn)
{
    try {
        fn();
    } catch (const VodUploadException& e) {
        return e.safeDiagnostic();
    }
    return QStringLiteral("<no failure>");
}

/// A signature as the gateway makes it: 20 bytes of HMAC, then the signed parameters.
inline QString vodSignatureExpiringAt(qint64 expireTime)
{
    const QByteArray params = "secretId=AK&currentTimeStamp=1&expireTime="
        + QByteArray::number(expireTime) + "&random=7";
    return QString::fromLatin1((QByteArray(20, '\x01') + params).toBase64());
}

} // namespace pelican::test
