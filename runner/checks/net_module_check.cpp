// Checks the network module as the app meets it: linked like the runner (the app library alone),
// placed next to the module, Qt Network absent until the first exchange, then loaded with the
// module, which answers a refused connection for HTTP and WebSocket alike.

#include "core/http_client.h"
#include "core/task.h"
#include "core/ws_connection.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <optional>

#ifdef __linux__
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include "module_check.h"

namespace {

// A loopback port bound but not listening: a connection to it is refused at once.
int refusingPort()
{
#ifdef __linux__
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return -1;
    // Kept open to the end of the check, so nobody else takes the port.
    return ntohs(address.sin_port);
#else
    return -1;
#endif
}

// Awaits what `start` begins; a coroutine of its own, whose frame holds everything it uses.
template <typename Start> pelican::Task<> settle(Start start, std::optional<QString>* failure, bool* done)
{
    try {
        auto exchange = start();
        co_await std::move(exchange);
    } catch (const pelican::HttpException& e) {
        *failure = pelican::httpErrorKindName(e.kind());
    } catch (const pelican::WsException& e) {
        *failure = pelican::wsErrorKindName(e.kind());
    } catch (...) {
        *failure = QStringLiteral("other");
    }
    *done = true;
}

template <typename Start> std::optional<QString> failureOf(Start start)
{
    std::optional<QString> failure;
    bool done = false;
    auto running = settle(std::move(start), &failure, &done);
    QTimer guard;
    guard.setSingleShot(true);
    guard.start(20000);
    while (!done && guard.isActive())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return failure;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    pelican::HttpClient http;
    pelican::WsConnection ws;
    if (libraryMapped("libQt6Network"))
        return fail("Qt Network loaded before the first exchange");
    const int port = refusingPort();
    if (port < 0) {
        std::printf("net_module_check: SKIP (no loopback socket)\n");
        return 0;
    }
    const QString host = QStringLiteral("127.0.0.1:") + QString::number(port);
    const auto httpFailure = failureOf([&]() -> pelican::Task<> {
        auto exchange
            = http.send(pelican::HttpRequest::get(QUrl(QStringLiteral("http://") + host + u'/')));
        co_await std::move(exchange);
    });
    if (!libraryMapped("libQt6Network"))
        return fail("Qt Network not loaded with the module");
    if (httpFailure != QStringLiteral("connect"))
        return fail("the module's HTTP did not answer a refused connection as one");
    const auto wsFailure = failureOf([&] { return ws.open(QUrl(QStringLiteral("ws://") + host + u'/')); });
    if (wsFailure != QStringLiteral("connect"))
        return fail("the module's WebSocket did not answer a refused connection as one");
    std::printf("net_module_check: PASS\n");
    return 0;
}
