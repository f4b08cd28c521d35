/*
 * Runs the AI data consent page on a real store in a temporary directory, with a scripted remote
 * giving the answers. A test queues its answers first, opens the page at a chosen width, waits for
 * the phase it expects and then reads labels, buttons and recorded calls. Screenshots are written
 * along the way if a gallery directory is set. The shared remote, store and page members belong to
 * the page opened last.
 */
#include "ui/signin/ai_data_consent_page.h"

#include "core/time_format.h"
#include "ui/kit/controls/styled_button.h"
#include "ui/kit/overlays/confirm_dialog.h"
#include "ui/kit/overlays/snack_bar_host.h"

#include "state/identity/ai_data_consent_fakes.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"

#include <QDir>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace pelican {
namespace {

using test::consentSnapshot;

class AiDataConsentPageTest : public ::testing::Test {
protected:
    // Makes a fresh store on the current remote and a page inside a plain root widget. The remote
    // must have its answers before this call. The caller has to keep the returned root alive,
    // because it owns the page.
    std::unique_ptr<QWidget> open(int width)
    {
        store = std::make_shared<AiDataConsentStore>(
            PrincipalCacheNamespace::forProvider(BusinessProviderCode::Crm, u"7"_s), dir.path(),
            [] { return true; }, remote);
        auto root = std::make_unique<QWidget>();
        root->resize(width, 900);
        page = new AiDataConsentPage(store, [](QUrl) -> Task<bool> { co_return true; }, root.get());
        page->resize(width, 900);
        // Has to be set before show(): the widgets then count as visible and get laid out, but no
        // window appears on the screen.
        root->setAttribute(Qt::WA_DontShowOnScreen);
        root->show();
        return root;
    }
    bool shows(const QString& text) const
    {
        // A layout shows the labels it is given on a queued call.
        test::drainEvents();
        for (QLabel* label : page->findChildren<QLabel*>()) {
            // Visibility is taken relative to the page, and a part of the label's text is enough
            // for a match.
            if (label->isVisibleTo(page) && label->text().contains(text))
                return true;
        }
        return false;
    }
    // Grabs the widget on every run, so a null image fails the test even if nothing is written.
    // The PNG is only saved when PELICAN_GALLERY_DIR is set. The ASSERT leaves this helper, not
    // the calling test.
    void save(QWidget& widget, const QString& name)
    {
        test::drainEvents();
        const QImage image = widget.grab().toImage();
        ASSERT_FALSE(image.isNull());
        const QString out = qEnvironmentVariable("PELICAN_GALLERY_DIR");
        if (!out.isEmpty()) {
            QDir().mkpath(out);
            EXPECT_TRUE(image.save(QDir(out).filePath(name + u".png"_s)));
        }
    }

    test::FakeClock clock;
    test::TempDir dir;
    std::shared_ptr<test::ScriptedConsentRemote> remote = std::make_shared<test::ScriptedConsentRemote>();
    std::shared_ptr<AiDataConsentStore> store;
    // Not owned: it dies with the root returned by open(), and a second open() points it at the
    // new page.
    AiDataConsentPage* page = nullptr;
};

TEST_F(AiDataConsentPageTest, GrantedAt719ThenRevokedThroughTheDialog)
{
    // Revision 2 matters further down, where the revoke call has to carry it.
    remote->answer(consentSnapshot(AiDataConsentStatus::Granted, 2, *parseIsoMicros(u"2026-09-08T01:02:03Z")));
    auto root = open(719);
    ASSERT_TRUE(test::runUntil([&] { return page->phase() == AiDataConsentPage::Phase::Shown; }));
    EXPECT_TRUE(page->granted());
    EXPECT_TRUE(page->usesCompactSpacing());
    EXPECT_FALSE(page->revokeStacked());
    EXPECT_TRUE(shows(u"已授权"_s));
    EXPECT_TRUE(shows(u"接收方：阿里云计算有限公司（阿里云百炼·通义千问）"_s));
    ASSERT_NE(page->revokeButton(), nullptr);
    save(*root, u"ai_consent_granted_719"_s);
    // Every wrapped paragraph gets the height its lines need; the page scrolls instead.
    test::drainEvents();
    for (QLabel* label : page->findChildren<QLabel*>()) {
        // Only visible, wrapping labels are measured. heightForWidth gives the height the text
        // needs at the label's present width, so a smaller height would cut off lines.
        if (label->isVisibleTo(page) && label->wordWrap()) {
            EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->text().toStdString();
        }
    }

    // Queued before the click, so that the remote has its answers ready once the dialog is
    // confirmed.
    remote->answer(consentSnapshot(AiDataConsentStatus::Revoked, 3));
    remote->answer(consentSnapshot(AiDataConsentStatus::Revoked, 3));
    QTest::mouseClick(page->revokeButton(), Qt::LeftButton);
    ConfirmDialog* dialog = nullptr;
    // The dialog turns up somewhere below root after the click, so it is searched for until found;
    // the condition also stores the pointer for the lines below.
    ASSERT_TRUE(test::runUntil([&] { return (dialog = root->findChild<ConfirmDialog*>()) != nullptr; }));
    save(*root, u"ai_consent_revoke_dialog"_s);
    QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
    // Seeing the call is not enough: the page must also have finished revoking before its state is
    // read.
    ASSERT_TRUE(test::runUntil([&] { return remote->count(u"revoke"_s) == 1 && !page->isRevoking(); }));
    ASSERT_TRUE(test::runUntil([&] { return page->phase() == AiDataConsentPage::Phase::Shown; }));
    EXPECT_FALSE(page->granted());
    const auto revoked = std::find_if(remote->calls.begin(), remote->calls.end(),
        [](const auto& call) { return call.op == u"revoke"_s; });
    ASSERT_NE(revoked, remote->calls.end());
    // The revoke names the revision the page was showing, 2, and not the 3 that came back with the
    // answer.
    EXPECT_EQ(revoked->expectedRevision, 2);
    auto* host = SnackBarHost::of(page);
    ASSERT_NE(host, nullptr);
    ASSERT_NE(host->controller()->current(), nullptr);
    EXPECT_EQ(host->controller()->current()->text, u"已撤回 AI 数据共享授权"_s);
}

TEST_F(AiDataConsentPageTest, NotGrantedAt520AndFailedLoad)
{
    remote->answer(consentSnapshot(AiDataConsentStatus::NotGranted, 0));
    auto root = open(520);
    ASSERT_TRUE(test::runUntil([&] { return page->phase() == AiDataConsentPage::Phase::Shown; }));
    EXPECT_TRUE(shows(u"首次使用 AI 时会询问您的选择"_s));
    // With nothing granted there is nothing to revoke, so the button is not merely hidden but
    // absent.
    EXPECT_EQ(page->revokeButton(), nullptr);
    save(*root, u"ai_consent_not_granted_520"_s);

    remote->failWith(u"down"_s);
    // A new remote for the second page. open() hands the current one to the store it makes, so it
    // has to be swapped and set to fail before the call.
    remote = std::make_shared<test::ScriptedConsentRemote>();
    remote->failWith(u"down"_s);
    auto failed = open(500);
    ASSERT_TRUE(test::runUntil([&] { return page->phase() == AiDataConsentPage::Phase::Failed; }));
    EXPECT_TRUE(shows(u"暂时无法读取账号授权，请检查网络后重试"_s));
    save(*failed, u"ai_consent_failed"_s);
}

} // namespace
} // namespace pelican
