/*
 * Opens the session page with its controls in an offscreen window and gives tests short ways to
 * click, type and read messages. A test first publishes sessions and fills `environment`, then
 * calls `openControls`, which builds the page inside a navigator. Commands go out to the fake hub,
 * and `result` answers the latest one of a kind through its correlation id. `closePage` clears
 * sheets and snack bars before the page itself, so a test can open several pages in turn.
 */
#pragma once

#include "session_page_fixture.h"

#include "media/voice/voice_recorder.h"
#include "media/voice/voice_wav.h"
#include "ui/agents/session_action_cards.h"
#include "ui/agents/session_composer_column.h"
#include "ui/agents/session_header.h"
#include "ui/kit/overlays/modal_route.h"
#include "ui/kit/overlays/notice_pill.h"
#include "ui/kit/overlays/snack_bar_host.h"

#include <QAbstractButton>
#include <QApplication>
#include <QInputMethodEvent>

namespace pelican::test {

/// A microphone that writes a short real WAV file.
class SessionFakeRecorder final : public VoiceRecorder {
public:
    bool hasPermission() override { return true; }
    void start(const QString& path) override
    {
        m_path = path;
        m_file.open(path);
        // Some content has to be there, since `stop` hands the path on as a finished recording.
        m_file.device()->write(QByteArray(3200, '\1'));
    }
    std::optional<QString> stop() override
    {
        m_file.finish();
        return m_path;
    }
    void cancel() override { m_file.close(); }

private:
    QString m_path;
    VoiceWavFile m_file;
};

/// The session page with its controls, over fakes of the platform.
class SessionControlsFixture : public SessionPageFixture {
protected:
    void openControls(const char* source = "claude", QSize size = QSize(420, 760))
    {
        window.resize(size);
        // Parented to the window, so it lives as long as the window does and not just as long as
        // one page.
        new ReducedMotionScope(true, &window);
        ui = new SessionDetailPage(inputs(source), environment);
        watch(ui->controller());
        navigator = new Navigator(ui, &window);
        navigator->resize(size);
        // Set before `show`: the widgets are then laid out and count as visible, so `isVisible`
        // checks work, without a window on the screen.
        window.setAttribute(Qt::WA_DontShowOnScreen);
        window.show();
        window.activateWindow();
        drainEvents();
    }
    /// The object name of the window's focus widget (the offscreen window is never active,
    /// so the application's focus widget stays empty), empty without one.
    QString focused() const
    {
        const QWidget* w = window.focusWidget();
        return w ? w->objectName() : QString();
    }
    /// Sends `key` to the window's focus widget.
    void keyToFocus(Qt::Key key)
    {
        if (QWidget* w = window.focusWidget())
            QTest::keyClick(w, key);
        drainEvents();
    }
    void closePage() override
    {
        closeSheets();
        SessionPageFixture::closePage();
    }
    void closeSheets()
    {
        for (auto* route : window.findChildren<ModalRoute*>())
            route->dismiss();
        if (auto* host = SnackBarHost::of(&window))
            host->controller()->removeAll();
        drainEvents();
    }

    SessionComposerColumn* column() const { return window.findChild<SessionComposerColumn*>(); }
    SessionHeader* header() const { return window.findChild<SessionHeader*>(); }
    // The type is part of the search: without an explicit `T`, a label or plain widget of that
    // name gives null just as a missing one does. Checks that something is gone have to ask for
    // its real type.
    template <typename T = QAbstractButton> T* named(const QString& name) const { return window.findChild<T*>(name); }
    QString snack() const
    {
        const auto* bar = SnackBarHost::of(const_cast<QWidget*>(&window))->controller()->current();
        return bar ? bar->text : QString();
    }
    QString toast() const
    {
        return ToastHost::of(const_cast<QWidget*>(&window))->notice()->message().value_or(QString());
    }
    // A missing button ends this helper and marks the test failed, but the calling test runs on.
    void click(const QString& name)
    {
        auto* button = named(name);
        ASSERT_NE(button, nullptr) << name.toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
        drainEvents();
    }
    /// Types `text` as an input method commits it (QTest's key clicks know ASCII only).
    static void typeText(QWidget* field, const QString& text)
    {
        QInputMethodEvent commit;
        commit.setCommitString(text);
        QApplication::sendEvent(field, &commit);
        drainEvents();
    }
    /// The hub's result to the latest command of `kind`.
    void result(const char* kind, Json payload)
    {
        // Any earlier command of the same kind ends this wait at once. Before answering a second
        // one, a test must wait until `sentOf(kind)` has grown, or the result goes to the old
        // correlation id.
        ASSERT_TRUE(runUntil([&] { return !sentOf(kind).isEmpty(); }));
        sendFrame({ { "device_id", "d1" }, { "session_id", "s1" }, { "kind", "command_result" },
            { "corr_id", sentOf(kind).last()["corr_id"] }, { "payload", std::move(payload) } });
        drainEvents();
    }
    static Json pendingJson(const char* id, const char* toolUseId = nullptr, const char* input = R"({"command":"rm -rf build"})")
    {
        Json p = { { "id", id }, { "session_id", "s1" }, { "source", "claude" }, { "cwd", "/w" }, { "tool_name", "Bash" },
            { "tool_input", input }, { "created_at", 1 } };
        // Without an id the key is left out altogether, which makes the approval card answer with
        // `id` instead.
        if (toolUseId)
            p["tool_use_id"] = toolUseId;
        return p;
    }
    Json questionSession(Json questions) const
    {
        Json s = sessionJson("claude", "question");
        s["question_input"] = { { "questions", std::move(questions) } };
        return s;
    }

    // Filled in before `openControls`, which passes it to the page's constructor.
    SessionControlsEnvironment environment;
};

} // namespace pelican::test
