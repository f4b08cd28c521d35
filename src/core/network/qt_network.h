#pragma once

#include <QtGlobal>

#include <memory>

class QNetworkAccessManager;
class QObject;

namespace pelican {

class HttpEngine;
class WsSocket;

// HTTP and WebSockets over Qt Network: the network module. The app reaches them only through
// `networkImplementation`; the module's entry and the test programs register them.

std::unique_ptr<HttpEngine> makeQtHttpEngine(QNetworkAccessManager* shared);
WsSocket* makeQtWsSocket(qint64 maxIncomingMessageBytes, QObject* parent);

void registerQtNetwork();

} // namespace pelican
