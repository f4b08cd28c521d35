#include "session_controls_fixture.h"

#include "activity/activity_registry.h"
#include "activity/activity_registry_scope.h"
#include "core/errors.h"
#include "core/file_system_error.h"
#include "support/fake_http_server.h"
#include "support/test_images.h"
#include "ui/agents/agent_attachment_sheet.h"
#include "ui/agents/session_close_sheet.h"
#include "ui/agents/session_rename_sheet.h"
#include "ui/agents/session_status_views.h"
#include "ui/composer/camera_capture_session.h"
#include "ui/composer/chat_composer.h"
#include "ui/composer/composer_parts.h"
#include "ui/image/image_text_runner.h"
#include "ui/im/inline_image_text_edit.h"
#include "ui/kit/style/text_scaler.h"
#include "ui/kit/style/theme.h"

#include <QFile>
#include <QImage>
#include <QInputMethodEvent>
#include <QFontMetricsF>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QLineEdit>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

/// Answers the gallery and file dialog from a script.
class SessionFakePicker final : public ImPickerPlatform {
public:
    QList<ImPickedFile> files;
    // Makes both the file dialog and the gallery throw.
    bool fail = false;

    Task<QList<ImPickedFile>> openFiles(std::optional<ImFileTypeGroup>) override
    {
        // The error carries a path, while the message the attachment test expects has none.
        if (fail)
            throw FileSystemError(u"/home/secret"_s);
        co_return files;
    }
    Task<QList<ImPickedFile>> pickGallery(bool) override
    {
        if (fail)
            throw StateError(u"denied"_s);
        co_return files;
    }
    Task<std::optional<ImPickedFile>> pickImage(ImImageSource, int) override { co_return std::nullopt; }
};

/// A camera whose every picture is a copy of `photo`.
class SessionFakeCamera final : public CameraCaptureSession {
public:
    explicit SessionFakeCamera(QString photo)
        : m_photo(std::move(photo))
    {
    }
    Task<> initialize() override { co_return; }
    QWidget* buildPreview(QWidget* parent) override { return new QLabel(u"preview"_s, parent); }
    Task<QString> takePicture() override
    {
        // `QFile::copy` does not overwrite, so every shot needs a fresh name: the first of
        // photo.png is photo.png.shot1.png. Handing out copies keeps the original whatever becomes
        // of a picture.
        const QString copy = m_photo + u".shot"_s + QString::number(++m_shots) + u".png"_s;
        QFile::copy(m_photo, copy);
        co_return copy;
    }
    Task<> dispose() override { co_return; }

private:
    QString m_photo;
    int m_shots = 0;
};

class SessionControlsTest : public test::SessionControlsFixture {
protected:
    QStringList menuKeys()
    {
        QStringList keys;
        for (const auto& item : header()->menuItems())
            keys.append(item.key);
        return keys;
    }
};

// One open page is fed a series of session states, and the card above the composer has to follow
// each. Comparing the key as well as the card's presence shows that the right kind of card was
// built from the right data.
TEST_F(SessionControlsTest, ActionCardFollowsTheSessionInItsOrder)
{
    const Json ask = Json::array({ { { "header", "方案" }, { "question", "选哪个？" }, { "options", Json::array({ { { "label", "A" } } }) } } });
    live(Json::array({ sessionJson() }));
    openControls();
    struct Case {
        const char* name;
        Json session;
        QString key;
    };
    // Holds questions and approvals at once, so the first case shows which of them wins.
    Json pendingQuestion = questionSession(ask);
    pendingQuestion["pending"] = Json::array({ pendingJson("p1"), pendingJson("p2") });
    // An empty key means no card. Approvals are keyed by their joined ids, "p1,p2"; a question by
    // its header, text, option label and `false`, here without `multi_select`. A question state
    // with no questions in it shows no card either.
    const Case cases[] = {
        { "approvals before the question", pendingQuestion, u"appr:p1,p2"_s },
        { "plan", sessionJson("claude", "plan"), u"plan"_s },
        { "question", questionSession(ask), u"q:方案|选哪个？|A|false"_s },
        { "question without questions", questionSession(Json::array()), QString() },
        { "idle", sessionJson(), QString() },
    };
    for (const auto& c : cases) {
        live(Json::array({ c.session }));
        test::drainEvents();
        EXPECT_EQ(column()->actionCardKey(), c.key) << c.name;
        EXPECT_EQ(column()->actionCard() != nullptr, !c.key.isEmpty()) << c.name;
    }
    // The same session that had an approval card, now on a device without control: the card goes,
    // and the read-only slot shows instead of the whole column.
    live(Json::array({ pendingQuestion }), false);
    test::drainEvents();
    EXPECT_EQ(column()->actionCard(), nullptr);
    EXPECT_TRUE(ui->readOnlySlot()->isVisible());
    EXPECT_FALSE(column()->isVisible());
}

// An image attachment is put on the page, its thumbnail clicked, and the preview that opens has to
// show the text supplied by the runner attached to the window.
TEST_F(SessionControlsTest, APictureOfTheAttachmentBarPreviewsWithTheTextTheWindowsRunnerReads)
{
    test::ImageTextRunner runner(&window);
    live(Json::array({ sessionJson() }));
    openControls();
    page->attachments().add({ agentAttachmentFromImage(
        PendingImage { test::pngBytes(QSize(40, 20), Qt::white), u"9-0.png"_s, u"png"_s }) });
    // The bar follows the page's next change, as after the attachment sheet.
    Json s = sessionJson();
    s["subject"] = "看图";
    live(Json::array({ s }));
    QWidget* chip = nullptr;
    // Looked up afresh on every pass, because the chip appears only after the page has taken in
    // the change.
    ASSERT_TRUE(test::runUntil([&] {
        chip = window.findChild<QWidget*>(u"agent-pending-attachment:0"_s);
        return chip && chip->isVisible();
    }));
    // The thumbnail sits at the chip's left.
    QTest::mouseClick(chip, Qt::LeftButton, {}, QPoint(32, chip->height() / 2));
    EXPECT_EQ(runner.readShownPreview(), runner.text());
    // The preview is a route over the page and would otherwise still be open when the test ends.
    ModalRoute::of(runner.awaitPreview())->dismiss();
}

// Follows two approvals through success, refusal and silence. A decided approval loses its block,
// while a refused or unanswered one has to be offered again, because the session is still waiting
// for it.
TEST_F(SessionControlsTest, ApprovalsDecideOneAtATimeAndFailuresBringTheButtonsBack)
{
    Json s = sessionJson();
    s["pending"] = Json::array({ pendingJson("p1", "toolu_1"), pendingJson("p2") });
    live(Json::array({ s }));
    openControls();
    auto* card = qobject_cast<ApprovalSection*>(column()->actionCard());
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(named<QLabel>(u"approval-summary:p1"_s)->text(), u"rm -rf build"_s);

    click(u"approval-allow:p1"_s);
    ASSERT_TRUE(test::runUntil([&] { return sentOf("approval_decision").size() == 1; }));
    // The decision names the approval by its `tool_use_id`, "toolu_1" and not "p1". The second
    // approval has none, so further down its `id` "p2" is sent in the same field.
    EXPECT_EQ(sentOf("approval_decision")[0]["payload"], (Json { { "tool_use_id", "toolu_1" }, { "decision", "allow" } }));
    // The first decision has no result yet, so this click must send nothing and the count stays at
    // 1.
    click(u"approval-deny:p2"_s);
    EXPECT_EQ(sentOf("approval_decision").size(), 1);
    result("approval_decision", { { "ok", true } });
    ASSERT_TRUE(test::runUntil([&] { return card->decided().contains(u"p1"_s); }));
    test::drainEvents();
    EXPECT_EQ(named<QWidget>(u"approval-block:p1"_s), nullptr);

    click(u"approval-deny:p2"_s);
    ASSERT_TRUE(test::runUntil([&] { return sentOf("approval_decision").size() == 2; }));
    EXPECT_EQ(sentOf("approval_decision")[1]["payload"], (Json { { "tool_use_id", "p2" }, { "decision", "deny" } }));
    // A refusal without an `error` text gets the generic reason in the message.
    result("approval_decision", { { "ok", false } });
    ASSERT_TRUE(test::runUntil([&] { return snack() == u"审批失败：未知错误"_s; }));
    test::drainEvents();
    EXPECT_FALSE(card->deciding());
    EXPECT_NE(named(u"approval-deny:p2"_s), nullptr);

    // No result within 30 s: the card hears the time-out.
    click(u"approval-allow:p2"_s);
    ASSERT_TRUE(test::runUntil([&] { return sentOf("approval_decision").size() == 3; }));
    // Clears the refusal's snack bar, so the message read next is the one for the time-out.
    closeSheets();
    clock.advance(30000);
    ASSERT_TRUE(test::runUntil([&] { return snack() == u"审批失败：等待回执超时"_s; }));
}

// The plan card has three ways out. Manual approval is disabled here and explains itself in a
// tooltip, so a click on it must send nothing, least of all the bypass approval. Rejecting sends
// written feedback, and approving with bypass sends `plan_approve`.
TEST_F(SessionControlsTest, PlanCardNeverSendsBypassForManualConfirmation)
{
    live(Json::array({ sessionJson("claude", "plan") }));
    openControls();
    auto* manual = named(u"plan-approve-manual"_s);
    ASSERT_NE(manual, nullptr);
    EXPECT_FALSE(manual->isEnabled());
    EXPECT_FALSE(manual->toolTip().isEmpty());
    QTest::mouseClick(manual, Qt::LeftButton);
    test::drainEvents();
    EXPECT_TRUE(sentOf("choice_answer").isEmpty());

    click(u"plan-reject"_s);
    auto* feedback = named<QLineEdit>(u"plan-feedback"_s);
    ASSERT_NE(feedback, nullptr);
    EXPECT_EQ(feedback->placeholderText(), u"反馈：要改什么…"_s);
    // Blank feedback counts as none: the button stays disabled, and Return, which does not go
    // through the button, must refuse it too.
    QTest::keyClicks(feedback, u"   "_s);
    EXPECT_FALSE(named(u"plan-feedback-submit"_s)->isEnabled());
    QTest::keyClick(feedback, Qt::Key_Return);
    test::drainEvents();
    EXPECT_TRUE(sentOf("choice_answer").isEmpty());
    // The three blanks are still in the field and would come before the real text.
    feedback->clear();
    typeText(feedback, u" 先写测试 "_s);
    QTest::keyClick(feedback, Qt::Key_Return);
    ASSERT_TRUE(test::runUntil([&] { return sentOf("choice_answer").size() == 1; }));
    // A rejection is recognised by its `free_text` and the absence of `plan_approve`; the approval
    // below is the reverse. The blanks around the typed text are trimmed in what is sent.
    EXPECT_EQ(sentOf("choice_answer")[0]["payload"], (Json { { "mode", "single" }, { "free_text", "先写测试" }, { "is_plan", true } }));
    result("choice_answer", { { "ok", false }, { "error", "busy" } });
    ASSERT_TRUE(test::runUntil([&] { return snack() == u"作答失败：busy"_s; }));
    test::drainEvents();
    // After a failure the field holds the text exactly as typed, with its blanks, so the user can
    // send it again.
    EXPECT_EQ(named<QLineEdit>(u"plan-feedback"_s)->text(), u" 先写测试 "_s);

    click(u"plan-approve-bypass"_s);
    ASSERT_TRUE(test::runUntil([&] { return sentOf("choice_answer").size() == 2; }));
    EXPECT_EQ(sentOf("choice_answer")[1]["payload"], (Json { { "mode", "single" }, { "is_plan", true }, { "plan_approve", true } }));
    // Success does not remove the card: the session has yet to go on, so the buttons give way to a
    // note that the answer was given.
    result("choice_answer", { { "ok", true } });
    ASSERT_TRUE(test::runUntil([&] { return named<QLabel>(u"session-card-answered"_s) != nullptr; }));
    EXPECT_EQ(named<QLabel>(u"session-card-answered"_s)->text(), u"已作答，等待会话继续…"_s);
}

// Answers a multiple-choice question and then a single-choice one, mixing keys, mouse and typed
// text. Both answers leave in one command after the last step, so nothing is sent when the first
// question is committed.
TEST_F(SessionControlsTest, QuestionWizardWorksFromTheKeyboard)
{
    const Json questions = Json::array({
        { { "header", "颜色" }, { "question", "选哪些？" }, { "multi_select", true },
            { "options", Json::array({ { { "label", "红" } }, { { "label", "绿" } }, { { "label", "蓝" } } }) } },
        { { "question", "何时？" }, { "options", Json::array({ { { "label", "今天" } }, { { "label", "明天" } } }) } },
    });
    live(Json::array({ questionSession(questions) }));
    openControls();
    auto* card = qobject_cast<ChoiceCard*>(column()->actionCard());
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(named<QLabel>(u"question-step"_s)->text(), u"第 1/2 题"_s);
    EXPECT_EQ(card->commitButton()->text(), u"下一题"_s);
    EXPECT_FALSE(card->commitButton()->isEnabled());

    named(u"question-option:0"_s)->setFocus();
    // Two Tabs lead from option 0 over option 1 to option 2, so each option is a focus stop of its
    // own.
    QTest::keyClick(named(u"question-option:0"_s), Qt::Key_Tab);
    keyToFocus(Qt::Key_Tab);
    EXPECT_EQ(focused(), u"question-option:2"_s);
    keyToFocus(Qt::Key_Space);
    test::drainEvents();
    // Option 0 is picked after option 2, yet the answer below lists them in the order of the
    // options.
    QTest::mouseClick(named(u"question-option:0"_s), Qt::LeftButton);
    test::drainEvents();
    typeText(card->input(), u"黑"_s);
    // Return in the text field commits the step just as the button does.
    QTest::keyClick(card->input(), Qt::Key_Return);
    test::drainEvents();
    EXPECT_EQ(named<QLabel>(u"question-step"_s)->text(), u"第 2/2 题"_s);
    EXPECT_EQ(card->commitButton()->text(), u"提交"_s);

    click(u"question-option:1"_s);
    // In a single-choice question an option and typed text exclude each other. Typing drops the
    // choice of option 1, and clicking the option again empties the field, so "后天" does not reach
    // the answer.
    typeText(card->input(), u"后天"_s);
    EXPECT_FALSE(card->wizard().choice().has_value());
    click(u"question-option:1"_s);
    EXPECT_EQ(card->input()->text(), QString());
    click(u"question-commit"_s);
    ASSERT_TRUE(test::runUntil([&] { return sentOf("choice_answer").size() == 1; }));
    // Each part is a label, a colon and the picks. The first question uses its header, "颜色", with
    // options 红 and 蓝 and then the typed 黑; the second has no header, so its own text is the
    // label. A semicolon joins the two.
    EXPECT_EQ(sentOf("choice_answer")[0]["payload"],
        (Json { { "mode", "single" }, { "free_text", "颜色：红、蓝、黑；何时？：明天" }, { "is_plan", false } }));
    // Disabled while the result is awaited, so one answer cannot be sent twice.
    EXPECT_FALSE(card->commitButton()->isEnabled());
    result("choice_answer", { { "ok", false }, { "error", "" } });
    ASSERT_TRUE(test::runUntil([&] { return snack() == u"作答失败：未知错误"_s; }));
    test::drainEvents();
    // The refusal keeps the chosen option and enables the button again, so a retry needs one
    // click.
    EXPECT_EQ(card->wizard().choice(), 1);
    EXPECT_TRUE(card->commitButton()->isEnabled());
}

// The menu is compared as an ordered list of keys. The model line depends on the agent family:
// "claude" has it and "kimi" does not. Without control of the device just the refresh line is
// left, since the others would change the session.
TEST_F(SessionControlsTest, MenuOffersWhatTheSessionAllows)
{
    struct Case {
        const char* source;
        bool controllable;
        QStringList keys;
    };
    const Case cases[] = {
        { "claude", true, { u"detail-refresh-transcript"_s, u"detail-switch-model"_s, u"detail-rename-session"_s, u"detail-close-session"_s } },
        { "kimi", true, { u"detail-refresh-transcript"_s, u"detail-rename-session"_s, u"detail-close-session"_s } },
        { "claude", false, { u"detail-refresh-transcript"_s } },
    };
    for (const auto& c : cases) {
        live(Json::array({ sessionJson(c.source) }), c.controllable);
        openControls(c.source);
        EXPECT_EQ(menuKeys(), c.keys) << c.source << c.controllable;
        // Every case opens a page of its own in the same window, so the old one has to go first.
        closePage();
    }
}

// A subject is the user's own text: markup in it shows as typed, in the header and the sheet.
TEST_F(SessionControlsTest, TitlesShowASubjectAsTyped)
{
    Json session = sessionJson();
    session["subject"] = "<b>报价</b><img src=x>";
    live(Json::array({ session }));
    openControls();
    auto* title = named<QLabel>(u"detail-session-title"_s);
    // `QLabel` guesses the format by default and would render this subject as rich text. The
    // explicit plain format is what keeps the tags visible.
    EXPECT_EQ(title->textFormat(), Qt::PlainText);
    EXPECT_TRUE(title->text().startsWith(u"<b>"_s));
    closePage();

    // Built without a parent, so the test owns the sheet and deletes it.
    std::unique_ptr<QWidget> sheet(buildSessionCloseSheet(SessionSnapshot::fromJson(session), std::nullopt));
    auto* sheetTitle = sheet->findChild<QLabel*>(u"session-close-title"_s);
    ASSERT_NE(sheetTitle, nullptr);
    EXPECT_EQ(sheetTitle->textFormat(), Qt::PlainText);
    EXPECT_EQ(sheetTitle->text(), u"<b>报价</b><img src=x>"_s);
}

// Checks where the menu sits, how the keyboard moves in it, and that a line still on show after
// control was lost refuses to act.
TEST_F(SessionControlsTest, MenuOpensBelowTheButtonAndEscapeClosesIt)
{
    live(Json::array({ sessionJson() }));
    openControls();
    EXPECT_EQ(named<QLabel>(u"detail-session-title"_s)->text(), u"w"_s);
    EXPECT_EQ(named(u"detail-menu-button"_s)->toolTip(), u"更多会话操作"_s);
    click(u"detail-menu-button"_s);
    SessionHeaderMenu* menu = header()->menu();
    ASSERT_NE(menu, nullptr);
    const QRect card = menu->card()->geometry();
    // Button and menu have different parents, so the corner is mapped through global coordinates.
    // `bottomRight` is the last pixel inside the button: if that is row 50 of the menu, the card
    // starts at 58.
    const QPoint corner = menu->mapFromGlobal(header()->menuButton()->mapToGlobal(header()->menuButton()->rect().bottomRight()));
    EXPECT_EQ(card.width(), 188);
    EXPECT_EQ(card.top(), corner.y() + 8);
    EXPECT_LE(card.right(), menu->width() - 12);
    // Opening the menu moves the focus to its first line, so Tab goes on to the second.
    EXPECT_EQ(focused(), u"detail-refresh-transcript"_s);
    keyToFocus(Qt::Key_Tab);
    EXPECT_EQ(focused(), u"detail-switch-model"_s);
    QTest::keyClick(menu, Qt::Key_Escape);
    test::drainEvents();
    EXPECT_EQ(header()->menu(), nullptr);

    // A menu opened before the session became read-only keeps its lines; they check again.
    header()->openMenu();
    live(Json::array({ sessionJson() }), false);
    test::drainEvents();
    ASSERT_NE(named(u"detail-switch-model"_s), nullptr);
    // The line is still there, but using it gives a notice and opens no model sheet.
    click(u"detail-switch-model"_s);
    EXPECT_EQ(toast(), u"只读设备不可操作"_s);
    EXPECT_EQ(window.findChild<ModalRoute*>(), nullptr);
}

// Picks one model after another on the same page, covering success, a refusal with a reason, one
// without, and no answer at all. The command travels as an injected "/model" reply, which must not
// disturb the composer's own text or sending state.
TEST_F(SessionControlsTest, ModelSwitchSendsTheCommandAndReportsTheResult)
{
    live(Json::array({ sessionJson() }));
    openControls();
    struct Case {
        const char* row;
        std::optional<Json> payload;
        QString notice;
    };
    const Case cases[] = {
        { "model-sheet-default", Json { { "ok", true } }, u"已切到 默认"_s },
        { "model-sheet-opus", Json { { "ok", false }, { "error", "no such model" } }, u"切换失败：no such model"_s },
        { "model-sheet-haiku", Json { { "ok", false } }, u"切换失败：未知错误"_s },
        { "model-sheet-sonnet", std::nullopt, u"切换命令未确认送达（连接不稳时可稍后重试）"_s },
    };
    for (const auto& c : cases) {
        // Commands of this kind pile up over the loop, so each round waits for the count to grow
        // instead of for a first one.
        const auto before = sentOf("reply_inject").size();
        header()->pickModel();
        test::drainEvents();
        click(QString::fromLatin1(c.row));
        ASSERT_TRUE(test::runUntil([&] { return sentOf("reply_inject").size() > before; }));
        // "model-sheet-" is 12 characters long, so "model-sheet-opus" leaves "opus" and the text
        // sent is "/model opus".
        const QString slug = QString::fromLatin1(c.row).mid(12);
        EXPECT_EQ(sentOf("reply_inject").last()["payload"], (Json { { "text", json::toStd(u"/model "_s + slug) } }));
        if (c.payload) {
            Json p = *c.payload;
            p["op"] = "reply_inject";
            result("reply_inject", p);
        } else {
            // No result is sent: 30 seconds on the fake clock bring the time-out, whose notice
            // speaks of an unconfirmed delivery and not of a failure.
            clock.advance(30000);
        }
        // The outcome may show as a toast or as a snack bar, and either one is accepted.
        ASSERT_TRUE(test::runUntil([&] { return toast() == c.notice || snack() == c.notice; })) << c.row;
        closeSheets();
    }
    EXPECT_FALSE(page->sending());
    EXPECT_EQ(page->inputText(), QString());
}

// Takes the rename sheet from its untouched state through validation, input-method composition and
// submission to the renamed header. The draft lease follows the field: absent while the title is
// unchanged, held once there is an edit to lose, and given back by the end.
TEST_F(SessionControlsTest, RenameSheetCountsValidatesAndWaitsForTheInputMethod)
{
    ActivityRegistry registry;
    new ActivityRegistryScope(&registry, &window);
    Json s = sessionJson();
    s["subject"] = "旧标题";
    live(Json::array({ s }));
    openControls();
    header()->renameSession();
    ASSERT_TRUE(test::runUntil([&] { return named<SessionRenameSheet>(u"session-rename-sheet"_s) != nullptr; }));
    auto* sheet = named<SessionRenameSheet>(u"session-rename-sheet"_s);
    test::drainEvents();
    // The old title starts out selected, so typing replaces it.
    EXPECT_EQ(sheet->field()->selectedText(), u"旧标题"_s);
    EXPECT_EQ(sheet->counter()->text(), u"3/50"_s);
    EXPECT_FALSE(sheet->errorLabel()->isVisible());
    // An unchanged title gives nothing to save, so the button is disabled although no error shows.
    EXPECT_FALSE(sheet->saveButton()->isEnabled());
    EXPECT_FALSE(sheet->holdsDraftLease());

    sheet->field()->setText(u"  "_s);
    EXPECT_EQ(sheet->errorLabel()->text(), u"标题不能为空"_s);
    // One character over the limit of 50. The long text stays in the field with an error and is
    // not cut.
    sheet->field()->setText(QString(51, u'长'));
    EXPECT_EQ(sheet->errorLabel()->text(), u"标题最多 50 个字符"_s);
    EXPECT_TRUE(sheet->holdsDraftLease());
    sheet->field()->setText(u"新"_s);
    EXPECT_TRUE(sheet->saveButton()->isEnabled());

    // While a composition is open Enter belongs to the input method.
    QInputMethodEvent preedit(u"biao"_s, {});
    QApplication::sendEvent(sheet->field(), &preedit);
    QTest::keyClick(sheet->field(), Qt::Key_Return);
    test::drainEvents();
    EXPECT_TRUE(sentOf("session_rename").isEmpty());
    QInputMethodEvent commit;
    // The commit ends the composition and is appended to "新", giving "新标题"; from here on Return
    // submits.
    commit.setCommitString(u"标题"_s);
    QApplication::sendEvent(sheet->field(), &commit);
    EXPECT_EQ(sheet->field()->text(), u"新标题"_s);
    QTest::keyClick(sheet->field(), Qt::Key_Return);
    ASSERT_TRUE(test::runUntil([&] { return !sentOf("session_rename").isEmpty(); }));
    EXPECT_TRUE(sheet->submitting());
    EXPECT_FALSE(sheet->cancelButton()->isEnabled());
    // Escape must not close the sheet while the rename is on its way, or the user would miss the
    // outcome.
    QTest::keyClick(window.findChild<ModalRoute*>(), Qt::Key_Escape);
    test::drainEvents();
    ASSERT_NE(named<SessionRenameSheet>(u"session-rename-sheet"_s), nullptr);

    // A success closes the sheet by itself, and the new title reaches the header from this result,
    // without a new session list.
    result("session_rename", { { "op", "session_rename" }, { "ok", true }, { "data", { { "source", "claude" }, { "title", "新标题" } } } });
    ASSERT_TRUE(test::runUntil([&] { return named<SessionRenameSheet>(u"session-rename-sheet"_s) == nullptr; }));
    EXPECT_EQ(named<QLabel>(u"detail-session-title"_s)->text(), u"新标题"_s);
    closePage();
    EXPECT_EQ(registry.snapshot().draftCount, 0);
}

// Runs the same steps in a tall, a wide and a small window. In the low ones the form may need
// scrolling, so the point is that moving the focus with Tab brings each button fully into view.
TEST_F(SessionControlsTest, RenameSheetButtonsStayReachableInAnyWindow)
{
    for (const QSize size : { QSize(420, 760), QSize(760, 420), QSize(420, 320) }) {
        SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
        live(Json::array({ sessionJson() }));
        openControls("claude", size);
        header()->renameSession();
        ASSERT_TRUE(test::runUntil([&] { return named<SessionRenameSheet>(u"session-rename-sheet"_s) != nullptr; }));
        auto* sheet = named<SessionRenameSheet>(u"session-rename-sheet"_s);
        auto* scroll = window.findChild<QScrollArea*>(u"session-rename-scroll"_s);
        ASSERT_TRUE(scroll);
        clock.advance(1000);
        test::drainEvents();
        const auto inWindow = [&](QWidget* w) { return QRect(w->mapTo(&window, QPoint(0, 0)), w->size()); };
        // Being visible is not enough for Qt: a widget scrolled out of its area still reports it.
        // The whole rectangle must lie in the window and in the scroll area's viewport.
        const auto shown = [&](QWidget* w) {
            return window.rect().contains(inWindow(w)) && inWindow(scroll->viewport()).contains(inWindow(w));
        };
        // What a user does: a new title, then Tab from the title to the buttons.
        sheet->field()->setText(u"新标题"_s);
        // Without an edit the save button would be disabled, and Tab would skip it.
        ASSERT_TRUE(sheet->saveButton()->isEnabled());
        sheet->field()->setFocus();
        QTest::keyClick(sheet->field(), Qt::Key_Tab);
        test::drainEvents();
        EXPECT_EQ(window.focusWidget(), sheet->cancelButton());
        EXPECT_TRUE(shown(sheet->cancelButton()));
        QTest::keyClick(sheet->cancelButton(), Qt::Key_Tab);
        test::drainEvents();
        EXPECT_EQ(window.focusWidget(), sheet->saveButton());
        EXPECT_TRUE(shown(sheet->saveButton()));
        const QRect field = inWindow(sheet->field());
        const QRect cancel = inWindow(sheet->cancelButton());
        const QRect save = inWindow(sheet->saveButton());
        EXPECT_GE(save.height(), 44);
        EXPECT_EQ(cancel.top(), save.top()) << "side by side";
        EXPECT_LT(cancel.right(), save.left());
        EXPECT_EQ(cancel.width(), save.width()) << "sharing the row";
        EXPECT_GT(cancel.top(), field.bottom()) << "under the field";
        // The roomy window must fit everything at once; the other sizes may scroll, so the field
        // can be out of view once the buttons have the focus.
        if (size == QSize(420, 760)) {
            EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0) << "no scrolling where it fits";
            EXPECT_TRUE(shown(sheet->field()));
        }
        closePage();
    }
}

// The open sheet has to react to the connection as it goes and returns, and the typed title has to
// survive both. A refusal from the hub then shows inside the sheet, which stays open for another
// try.
TEST_F(SessionControlsTest, RenameSheetFollowsTheLinkAndShowsRefusals)
{
    live(Json::array({ sessionJson() }));
    openControls();
    header()->renameSession();
    ASSERT_TRUE(test::runUntil([&] { return named<SessionRenameSheet>(u"session-rename-sheet"_s) != nullptr; }));
    auto* sheet = named<SessionRenameSheet>(u"session-rename-sheet"_s);
    sheet->field()->setText(u"新标题"_s);
    server.drop();
    ASSERT_TRUE(test::runUntil([&] { return !hub->isConnected(); }));
    EXPECT_EQ(sheet->unavailableLabel()->text(), u"当前离线，无法保存；不会排队发送"_s);
    EXPECT_FALSE(sheet->saveButton()->isEnabled());
    // The client tries again after a pause on the fake clock, so the server sees no new connection
    // until time moves.
    clock.advance(1000);
    ASSERT_TRUE(test::runUntil([&] { return server.isConnected(); }));
    // An open socket does not make the hub connected; it takes this ready frame, and the sheet
    // unlocks with it.
    server.sendText(u"{\"device_id\":\"\",\"kind\":\"hub_ready\"}"_s);
    ASSERT_TRUE(test::runUntil([&] { return hub->isConnected(); }));
    EXPECT_FALSE(sheet->unavailableLabel()->isVisible());

    click(u"session-rename-save"_s);
    // The blanks around the reason are trimmed before it is shown.
    result("session_rename", { { "op", "session_rename" }, { "ok", false }, { "error", " quota " } });
    ASSERT_TRUE(test::runUntil([&] { return !sheet->submitting(); }));
    EXPECT_EQ(sheet->errorLabel()->text(), u"保存失败：quota"_s);
    // Any edit withdraws the old refusal, which no longer fits what is in the field.
    QTest::keyClicks(sheet->field(), u"!"_s);
    EXPECT_FALSE(sheet->errorLabel()->isVisible());
    click(u"session-rename-cancel"_s);
    ASSERT_TRUE(test::runUntil([&] { return named<SessionRenameSheet>(u"session-rename-sheet"_s) == nullptr; }));
}

// A short break should not flash a banner, so it appears after a full five seconds offline. The
// transcript loaded first gives the banner something to describe as a cached snapshot.
TEST_F(SessionControlsTest, OfflineBannerWaitsFiveSecondsAndNeedsMessages)
{
    live(Json::array({ sessionJson() }));
    openControls();
    answerTranscript(claudeLine("u1", "user", u"你好"_s));
    auto* banner = named<OfflineBanner>(u"session-offline-banner"_s);
    server.drop();
    ASSERT_TRUE(test::runUntil([&] { return !hub->isConnected(); }));
    // 4000 ms is still under the limit; the next 1000 ms reach 5000 exactly, and that already
    // counts.
    clock.advance(4000);
    EXPECT_FALSE(banner->isVisible());
    clock.advance(1000);
    EXPECT_TRUE(banner->isVisible());
    EXPECT_EQ(banner->text(), u"离线 · 缓存快照"_s);
    EXPECT_EQ(offlineBannerText(std::nullopt), u"离线 · 缓存快照"_s);
    clock.advance(1000);
    ASSERT_TRUE(test::runUntil([&] { return server.isConnected(); }));
    server.sendText(u"{\"device_id\":\"\",\"kind\":\"hub_ready\"}"_s);
    ASSERT_TRUE(test::runUntil([&] { return hub->isConnected(); }));
    // Reconnecting hides the banner at once, with no delay like the one before it appeared.
    EXPECT_FALSE(banner->isVisible());
}

// Hiding is reached with Tab and Space alone. It is a local matter: the session leaves the store's
// list, but no close command goes to the device, where the session runs on.
TEST_F(SessionControlsTest, CloseFromTheMenuHidesOrRefuses)
{
    live(Json::array({ sessionJson() }));
    openControls();
    header()->closeSession();
    ASSERT_TRUE(test::runUntil([&] { return named(u"session-close-stop"_s) != nullptr; }));
    EXPECT_TRUE(named(u"session-close-stop"_s)->isEnabled());
    QTest::keyClick(named(u"session-close-stop"_s), Qt::Key_Tab);
    EXPECT_EQ(focused(), u"session-close-hide"_s);
    keyToFocus(Qt::Key_Space);
    ASSERT_TRUE(test::runUntil([&] { return named(u"session-close-stop"_s) == nullptr; }));
    test::drainEvents();
    EXPECT_TRUE(store.devices().front().sessions.empty());
    EXPECT_TRUE(sentOf("session_close").isEmpty());
}

// The first page has a client without speech settings and therefore no voice control. The test
// then connects a second client whose configuration points at a fake transcription server, and
// records on a new page.
TEST_F(SessionControlsTest, VoiceNeedsASpeechTokenAndAppendsTheText)
{
    live(Json::array({ sessionJson() }));
    openControls();
    EXPECT_EQ(column()->voice(), nullptr);
    closePage();

    test::FakeHttpServer asr;
    asr.route("POST", u"/api/v1/create-meeting/transcribe"_s, test::FakeHttpReply::json(200, R"({"text":"世界"})"));
    HubConfig config;
    config.hubUrl = server.url(u"/ws"_s).toString();
    config.clientId = u"mobile-1"_s;
    config.asrBaseUrl = asr.url(u""_s).toString();
    config.asrToken = u"t"_s;
    // The old client's frames stay in the list, so the new client is recognised by the count going
    // beyond this.
    const auto frames = server.received().size();
    hub = std::make_unique<HubClient>(config, [this](const QString& d) { return store.canControlDevice(d); },
        [this](const QString& d) { return store.canObserveDevice(d); });
    hub->connect([] {}, [](const Envelope&) {}, [](const QString&) {});
    ASSERT_TRUE(test::runUntil([&] { return server.received().size() > frames; }));
    server.sendText(u"{\"device_id\":\"\",\"kind\":\"hub_ready\"}"_s);
    ASSERT_TRUE(test::runUntil([&] { return hub->isConnected(); }));

    // Both must be set before the page is built, which is when it receives the environment.
    environment.recorder = [] { return std::make_unique<test::SessionFakeRecorder>(); };
    environment.recordingsDir = [this] { return dir.path(); };
    openControls();
    ASSERT_NE(column()->voice(), nullptr);
    column()->input()->setText(u"你好"_s);
    click(u"composer-mic"_s);
    EXPECT_EQ(column()->voice()->phase(), VoicePhase::Recording);
    clock.advance(1000);
    auto* stop = column()->composer()->findChild<ComposerStopButton*>();
    ASSERT_NE(stop, nullptr);
    QTest::mouseClick(stop, Qt::LeftButton);
    // The transcript "世界" is appended to the typed "你好" and does not replace it. The cursor then
    // stands after all four characters, ready for more typing.
    ASSERT_TRUE(test::runUntil([&] { return page->inputText() == u"你好世界"_s; }));
    EXPECT_EQ(column()->composer()->editor()->textCursor().position(), 4);
}

// What the sheet offers depends on the agent family: "kimi" gets files alone, "codex" also gallery
// and camera. The rest covers leaving without a choice, a file that is too large, and a picker
// that fails.
TEST_F(SessionControlsTest, AttachmentSheetOffersEntriesByFamily)
{
    auto picker = std::make_shared<SessionFakePicker>();
    environment.pickers = picker;
    live(Json::array({ sessionJson("kimi") }));
    openControls("kimi");
    column()->pickAttachments();
    test::drainEvents();
    EXPECT_TRUE(page->pickingAttachments());
    // Sending is blocked while the sheet is open, so a message cannot leave before the attachments
    // meant for it.
    EXPECT_FALSE(column()->composer()->sendAllowed());
    EXPECT_NE(named(u"agent-choose-files"_s), nullptr);
    EXPECT_EQ(named(u"agent-choose-gallery"_s), nullptr);
    EXPECT_EQ(named<QLabel>(u"agent-attach-hint"_s)->text(), u"单个附件及图片、文件合计均不超过 5 MiB"_s);
    QTest::keyClick(window.findChild<ModalRoute*>(), Qt::Key_Escape);
    ASSERT_TRUE(test::runUntil([&] { return !page->pickingAttachments(); }));
    // Leaving the sheet is no error, so no message appears.
    EXPECT_EQ(snack(), QString());
    closePage();

    live(Json::array({ sessionJson("codex") }));
    openControls("codex");
    column()->pickAttachments();
    test::drainEvents();
    EXPECT_NE(named(u"agent-choose-gallery"_s), nullptr);
    EXPECT_NE(named(u"agent-choose-camera"_s), nullptr);
    // 6 MiB against a limit of 5: the file can be read and is turned down for its size alone.
    picker->files = { ImPickedFile { dir.writeFile(u"big.png"_s, QByteArray(6 * 1024 * 1024, 'x')), std::nullopt, std::nullopt } };
    click(u"agent-choose-gallery"_s);
    ASSERT_TRUE(test::runUntil([&] { return !snack().isEmpty(); }));
    EXPECT_EQ(snack(), u"未加入：1 个附件超过 5 MiB"_s);
    EXPECT_FALSE(page->attachments().isNotEmpty());
    // The next wait accepts any message, so the one about the size has to be gone first.
    closeSheets();

    picker->fail = true;
    column()->pickAttachments();
    test::drainEvents();
    click(u"agent-choose-files"_s);
    ASSERT_TRUE(test::runUntil([&] { return !snack().isEmpty(); }));
    EXPECT_EQ(snack(), u"未加入：1 个附件无法读取，请重新选择"_s);
}

// Attachments from the camera and the file dialog collect in one list, with a cancelled camera
// visit in between that must leave it unchanged.
TEST_F(SessionControlsTest, AttachmentSheetCameraAndFileDialogAddWhatTheyGive)
{
    auto picker = std::make_shared<SessionFakePicker>();
    environment.pickers = picker;
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    const QString photo = dir.path() + u"/photo.png"_s;
    ASSERT_TRUE(image.save(photo, "PNG"));
    int cameras = 0;
    environment.camera = [&]() -> Task<std::shared_ptr<CameraCaptureSession>> {
        // Counts how often the app asks for a camera, which must be once for one visit.
        ++cameras;
        co_return std::make_shared<SessionFakeCamera>(photo);
    };
    live(Json::array({ sessionJson("codex") }));
    openControls("codex");
    const auto chooseCamera = [&] {
        column()->pickAttachments();
        test::drainEvents();
        click(u"agent-choose-camera"_s);
        // The camera opens asynchronously, so the shutter has to be visible before a click means
        // anything. A failure here ends the lambda but not the test.
        ASSERT_TRUE(test::runUntil([&] { return named(u"camera-shutter"_s) && named(u"camera-shutter"_s)->isVisible(); }));
    };

    // A photo taken and used becomes one image attachment.
    chooseCamera();
    click(u"camera-shutter"_s);
    ASSERT_TRUE(test::runUntil([&] { return named(u"camera-use-photo"_s) && named(u"camera-use-photo"_s)->isVisible(); }));
    click(u"camera-use-photo"_s);
    // Both conditions matter: the picture has arrived, and the page has finished picking and can
    // open the sheet again.
    ASSERT_TRUE(test::runUntil([&] { return page->attachments().isNotEmpty() && !page->pickingAttachments(); }));
    EXPECT_EQ(cameras, 1);
    ASSERT_EQ(page->attachments().items().size(), 1);
    EXPECT_TRUE(page->attachments().items()[0]->image.has_value());

    // Leaving the camera adds nothing and says nothing.
    chooseCamera();
    click(u"camera-exit"_s);
    ASSERT_TRUE(test::runUntil([&] { return !page->pickingAttachments(); }));
    EXPECT_EQ(page->attachments().items().size(), 1);
    EXPECT_EQ(snack(), QString());

    // The file dialog's files join them, named as picked.
    picker->files = { ImPickedFile { dir.writeFile(u"说明.txt"_s, QByteArray("hello")), std::nullopt, std::nullopt } };
    column()->pickAttachments();
    test::drainEvents();
    click(u"agent-choose-files"_s);
    ASSERT_TRUE(test::runUntil([&] { return page->attachments().items().size() == 2 && !page->pickingAttachments(); }));
    // The name is taken from the path, as the picker supplied none. The file joins behind the
    // photo and, being text, carries no image.
    EXPECT_EQ(page->attachments().items()[1]->filename, u"说明.txt"_s);
    EXPECT_EQ(page->attachments().items()[1]->bytes, QByteArray("hello"));
    EXPECT_FALSE(page->attachments().items()[1]->image.has_value());
    EXPECT_EQ(snack(), QString());
}

// The bar condenses a queue of any size into one painted line: the count, then the first text.
TEST(SessionQueuedBar, OneLineWithTheCountAndTheFirstTextHoweverLongTheQueue)
{
    EXPECT_EQ(sessionQueuedLine({}), QString());
    EXPECT_EQ(sessionQueuedLine({ u"修一下样式"_s }), u"排队中 1 条：修一下样式"_s);
    // Line breaks and tabs turn into spaces and the blank at the end is dropped; the other two
    // texts are merely counted.
    EXPECT_EQ(sessionQueuedLine({ u"第一行\n第二行\t尾 "_s, u"b"_s, u"c"_s }), u"排队中 3 条：第一行 第二行 尾"_s);

    QWidget host;
    host.resize(320, 200);
    auto* bar = new SessionQueuedBar(&host);
    bar->resize(320, bar->sizeHint().height());
    host.show();
    EXPECT_FALSE(bar->isVisible()) << "nothing queued, nothing shown";
    // 500 texts of 20000 characters each, 10 million in all: far more than one line can show, so
    // the bar has to cut.
    QStringList many;
    for (int i = 0; i < 500; ++i)
        many.append(QString(20000, u'长'));
    bar->setTexts(many);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->sizeHint().height(), 28) << "one line for any queue";
    const QString shown = bar->shownLine();
    EXPECT_TRUE(shown.startsWith(u"排队中 500 条："_s)) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(u"…"_s));
    // The bar is 320 wide; 48 and 22 of that are not available to the text, which leaves 250 for
    // the line including its ellipsis.
    EXPECT_LE(QFontMetricsF(theme().font(12)).horizontalAdvance(shown), 320 - 48 - 22);
    EXPECT_TRUE(bar->findChildren<QWidget*>().isEmpty()) << "painted, not built of widgets";
    bar->setTexts({});
    EXPECT_FALSE(bar->isVisible());
}

// Compares two bars with the same items: one under a text scale of 3 and without a remove
// callback, the other unscaled and with one.
TEST_F(SessionControlsTest, AttachmentBarScalesAndLocksWhileSending)
{
    // The second item's bytes cannot be decoded as a picture, and the bar still has to show it and
    // offer its removal.
    const QList<AgentAttachment> items = { makeAgentAttachment("abc", u"a.txt"_s, u"txt"_s),
        agentAttachmentFromImage(PendingImage { QByteArray("not an image"), u"b.png"_s, u"png"_s }) };
    QWidget host;
    new TextScaleScope(std::make_shared<LinearTextScaler>(3), &host);
    // An empty callback is what locks the bar: its remove buttons stay in place but are disabled.
    auto* locked = new AgentAttachmentBar(items, {}, &host);
    // The height grows with the text but not in proportion: three times the scale gives 128, twice
    // the plain 64.
    EXPECT_EQ(locked->barHeight(), 128);
    EXPECT_FALSE(locked->findChild<QAbstractButton*>(u"agent-remove-attachment:1"_s)->isEnabled());
    EXPECT_EQ(locked->findChild<QAbstractButton*>(u"agent-remove-attachment:0"_s)->toolTip(), u"移除附件"_s);
    int removed = -1;
    // Has no parent, so the scale set on `host` does not reach it.
    AgentAttachmentBar open(items, [&](int position) { removed = position; });
    EXPECT_EQ(open.barHeight(), 64);
    QTest::mouseClick(open.findChild<QAbstractButton*>(u"agent-remove-attachment:1"_s), Qt::LeftButton);
    // The callback receives the position in the list, here that of the second item.
    EXPECT_EQ(removed, 1);
}

} // namespace
} // namespace pelican
