#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;
class QSslServer;

namespace pelican::test {

/// Loopback HTTPS server on 127.0.0.1 and a free port, on the test's event loop, with a
/// self-signed certificate made for tests only. Answers every request with one scripted raw
/// HTTP response and closes the connection.
class FakeTlsServer : public QObject {
    Q_OBJECT
public:
    explicit FakeTlsServer(QObject* parent = nullptr);
    ~FakeTlsServer() override;

    quint16 port() const;
    /// "https://127.0.0.1:<port>" followed by `pathAndQuery`.
    QUrl url(const QString& pathAndQuery = QStringLiteral("/")) const;

    /// The status line, headers and body every request gets.
    void setAnswer(QByteArray rawResponse) { m_answer = std::move(rawResponse); }
    int requestCount() const { return m_requests; }

    /// Lets `manager` accept this server's certificate, which no trusted authority signed.
    void trustOn(QNetworkAccessManager& manager);

private:
    void onConnection();

    QSslServer* m_server;
    QByteArray m_answer;
    int m_requests = 0;
};

} // namespace pelican::test
