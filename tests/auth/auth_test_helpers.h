#pragma once

#include "core/task.h"
#include "support/event_loop.h"

#include <QHostAddress>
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

} // namespace pelican::test
