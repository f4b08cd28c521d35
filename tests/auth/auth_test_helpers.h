#pragma once

#include "core/task.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/fake_http_server.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>
#include <QTcpServer>
#include <QUrl>

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

namespace pelican::test {

/// The `E` that the task fails with; a test failure (and an empty value) when it fails with
/// nothing or something else.
template <typename E, typename T> std::optional<E> failureOf(Task<T>&& task)
{
    try {
        await(std::move(task));
    } catch (const E& e) {
        return e;
    } catch (const std::exception& e) {
        ADD_FAILURE() << "failed with another exception: " << e.what();
        return std::nullopt;
    }
    ADD_FAILURE() << "did not fail";
    return std::nullopt;
}

/// An address on 127.0.0.1 where nothing listens (the connection is refused).
inline QUrl refusedUrl(const QString& path)
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path));
}

/// A network manager that counts the body bytes its replies announce, before the client
/// reads them.
class ReadCountingManager : public QNetworkAccessManager {
public:
    QNetworkReply* latest = nullptr;
    qint64 received = 0;

protected:
    QNetworkReply* createRequest(
        Operation op, const QNetworkRequest& request, QIODevice* outgoingData) override
    {
        QNetworkReply* reply = QNetworkAccessManager::createRequest(op, request, outgoingData);
        latest = reply;
        // Connected ahead of the client's own slot, which reads everything.
        QObject::connect(reply, &QNetworkReply::readyRead, this,
            [this, reply] { received += reply->bytesAvailable(); });
        return reply;
    }
};

/// Lets an answer held between its pieces (`heldBetweenChunks`; its first piece of
/// `firstPieceBytes` sent at once) trickle in: once its head reached the client, one more piece
/// every `stepMs` of `clock`, each taken by the client before time goes on. The client must run
/// on `manager`. False when a step did not happen.
inline bool trickleBody(FakeClock& clock, FakeHttpServer& server, ReadCountingManager& manager,
    qint64 firstPieceBytes, int pieces, qint64 stepMs)
{
    // The status is set right before the head is announced, in the same call.
    if (!runUntil([&] {
            return manager.latest
                && manager.latest->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()
                && manager.received >= firstPieceBytes;
        }))
        return false;
    for (int i = 1; i <= pieces; ++i) {
        clock.advance(stepMs);
        server.release();
        if (!runUntil([&] { return manager.received >= firstPieceBytes + i; }))
            return false;
    }
    return true;
}

/// A listener on 127.0.0.1 that never answers: TCP completes in the kernel, nothing is read or
/// written, so a TLS connection to it never comes up.
class SilentListener {
public:
    SilentListener() { EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost, 0)); }
    /// "https://127.0.0.1:<port>" followed by `path`.
    QUrl httpsUrl(const QString& path) const
    {
        return QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path));
    }

private:
    QTcpServer m_server;
};

} // namespace pelican::test
