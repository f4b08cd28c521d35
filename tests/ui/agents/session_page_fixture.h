/*
 * Puts a real session page inside a navigator and an offscreen window, and offers helpers that
 * write transcript lines and find rows in the page's list. Tests call openPage before using ui,
 * navigator or bar, because these pointers are null or dangling outside the time between openPage
 * and closePage. The window is a member and outlives each page opened in it.
 */
#pragma once

#include "state/agents/session_detail_fixture.h"
#include "ui/agents/session_detail_page.h"
#include "ui/kit/navigation/navigator.h"
#include "ui/kit/navigation/reduced_motion.h"
#include "ui/kit/style/target_platform.h"

#include <QScrollBar>
#include <QTest>

namespace pelican::test {

/// The session page in a window with a navigator, over the real controllers and a loopback hub.
class SessionPageFixture : public SessionDetailFixture {
protected:
    void openPage(const char* source = "claude", QSize size = QSize(420, 720))
    {
        window.resize(size);
        ui = new SessionDetailPage(inputs(source));
        watch(ui->controller());
        navigator = new Navigator(ui, &window);
        navigator->resize(size);
        // Must be set before show: the widgets then count as visible and get laid out without
        // appearing on the screen.
        window.setAttribute(Qt::WA_DontShowOnScreen);
        window.show();
        drainEvents();
    }

    void closePage() override
    {
        // The page was handed to the navigator, so its pointer is cleared without a delete of its
        // own. Queued events run last, while the window still exists.
        delete navigator;
        navigator = nullptr;
        ui = nullptr;
        drainEvents();
    }

    QString manyLines(int count, int from = 0) const
    {
        QString text;
        for (int i = from; i < from + count; ++i) {
            // Numbering starts at from, so adjoining blocks get distinct ids: three lines from 4
            // are m4 (user), m5 (assistant) and m6 (user). The local keeps the characters alive
            // during the call.
            const QByteArray uuid = "m" + QByteArray::number(i);
            text += claudeLine(uuid.constData(), i % 2 ? "assistant" : "user",
                QStringLiteral("第 %1 条消息，内容足够长以便占满一行并且还要换行显示在列表里面。").arg(i));
        }
        return text;
    }

    static QString toolLine(const char* uuid, const char* id, const char* name, const char* command)
    {
        // Json::array keeps content a list although it has one element. The command is written for
        // every tool, as an empty string if there is none.
        const Json line = { { "type", "assistant" }, { "uuid", uuid },
            { "message", { { "role", "assistant" },
                             { "content", Json::array({ { { "type", "tool_use" }, { "id", id }, { "name", name },
                                              { "input", { { "command", command } } } } }) } } } };
        return QString::fromStdString(line.dump()) + QLatin1Char('\n');
    }

    /// The centre of the list row with `key` in viewport coordinates.
    QPoint rowPoint(const QString& key, QPointF inRow = { -1, -1 })
    {
        const QRect box = ui->list()->rectOfKey(key);
        // A negative x stands for "no point given" and selects the centre. Otherwise the point
        // counts from the row's corner: (40, 16) in a row at (0, 100) gives (40, 116).
        if (inRow.x() < 0)
            return box.center();
        return box.topLeft() + inRow.toPoint();
    }

    QScrollBar* bar() const { return ui->list()->verticalScrollBar(); }

    QWidget window;
    Navigator* navigator = nullptr;
    SessionDetailPage* ui = nullptr;
};

} // namespace pelican::test
