/*
 * Builds request ids from system randomness, so they need no shared counter.
 */
#include "state/report/report_workspace_gateway.h"

#include <QRandomGenerator>

#include <array>

namespace pelican {

ReportWorkspaceGateway::~ReportWorkspaceGateway() = default;

QString newReportRequestId()
{
    // Four 32-bit words give 16 bytes, hence 32 hex digits after the prefix.
    std::array<quint32, 4> words {};
    QRandomGenerator::system()->fillRange(words.data(), qsizetype(words.size()));
    const QByteArray bytes(reinterpret_cast<const char*>(words.data()), qsizetype(sizeof(words)));
    return QStringLiteral("req_") + QString::fromLatin1(bytes.toHex());
}

} // namespace pelican
