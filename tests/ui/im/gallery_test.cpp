/*
 * Builds small sheets of the shared widgets in their various states and passes each to the render
 * helper under a picture name. The tests state no expectations of their own: they show that the
 * parts can be built and painted, and the result is judged by eye. Most sheets are plain widgets
 * with a layout, filled with variants side by side so that differences stand out. The last test
 * also steps the fake clock, because what its window shows depends on elapsed time.
 */
#include "ui/im/agent_avatar.h"
#include "ui/kit/paint/ambient_background.h"
#include "ui/kit/overlays/confirm_dialog.h"
#include "ui/im/connection_banner.h"
#include "ui/kit/controls/desktop_sidebar_toggle_button.h"
#include "ui/kit/controls/glass_island_button.h"
#include "ui/kit/controls/glass_panel.h"
#include "ui/im/im_identity_badge.h"
#include "ui/kit/controls/mobile_settings_switch.h"
#include "ui/im/model_sheet.h"
#include "ui/kit/overlays/notice_pill.h"
#include "ui/im/room_avatar.h"
#include "ui/kit/overlays/sheet_shell.h"
#include "ui/kit/overlays/snack_bar_host.h"
#include "ui/kit/controls/styled_button.h"

#include "support/fake_clock.h"
#include "support/gallery.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <gtest/gtest.h>

// Renders each shared part offscreen; with PELICAN_GALLERY_DIR set the pictures are written
// there as PNG files for a person to look at.
namespace pelican {
namespace {

class Gallery : public ::testing::Test {
protected:
    void render(QWidget& widget, const QString& name) { test::renderToGallery(widget, name); }
    // Created before the test body makes its widgets and destroyed after the ones it keeps on the
    // stack, so it covers their whole life.
    test::FakeClock clock;
};

// Gives the first n tiles of a fixed list. The tile at index 3 has its last field set, so avatars
// of two or three tiles have no such tile and those of four or more have exactly one (up to the
// ten used here).
QList<ImAvatarTile> tiles(int n)
{
    static const QStringList names { QStringLiteral("王"), QStringLiteral("李雷"), QStringLiteral("a"),
        QStringLiteral("Bot"), QStringLiteral("陈"), QStringLiteral("Zoe"), QStringLiteral("周"),
        QStringLiteral("吴"), QStringLiteral("郑"), QStringLiteral("冯") };
    QList<ImAvatarTile> out;
    for (int i = 0; i < n; ++i)
        out.append(ImAvatarTile { names[i % names.size()], std::nullopt, i == 3 });
    return out;
}

TEST_F(Gallery, Avatars)
{
    // The layouts and widgets made with new below end up owned by this sheet through its layout,
    // so nothing is deleted by hand.
    QWidget sheet;
    auto* grid = new QVBoxLayout(&sheet);
    auto* faces = new QHBoxLayout;
    // The row covers an ordinary name, a name of blanks only, one that starts with an emoji (two
    // UTF-16 units), the flag set to true, and one with a picture address on the local machine.
    faces->addWidget(new RoomAvatar(QStringLiteral("王小明"), 48, false));
    faces->addWidget(new RoomAvatar(QStringLiteral("   "), 48, false));
    faces->addWidget(new RoomAvatar(QStringLiteral("😀 派对"), 48, false));
    faces->addWidget(new RoomAvatar(QStringLiteral("项目群"), 48, true));
    faces->addWidget(new RoomAvatar(QStringLiteral("坏图"), 48, false, QStringLiteral("http://127.0.0.1:9/x.png")));
    grid->addLayout(faces);
    auto* grids = new QHBoxLayout;
    // Nine avatars, from 2 to 10 tiles, so each arrangement of the grid can be compared in one
    // row.
    for (int n = 2; n <= 10; ++n)
        grids->addWidget(new RoomAvatar(QStringLiteral("群"), 48, std::nullopt, std::nullopt, tiles(n)));
    grid->addLayout(grids);
    auto* agents = new QHBoxLayout;
    // The first and last kinds differ only in the case of a letter, so the picture shows whether
    // case matters. The extra one below repeats a kind at 29 instead of 40.
    for (const auto* kind : { "codex", "kimi", "pi", "grok", "claude", "Codex" })
        agents->addWidget(new AgentAvatar(QString::fromUtf8(kind), 40));
    agents->addWidget(new AgentAvatar(QStringLiteral("claude"), 29));
    grid->addLayout(agents);
    auto* badges = new QHBoxLayout;
    // One badge for each state of the optional flag: true, false and not given.
    badges->addWidget(new ImIdentityBadge(QStringLiteral("外部群"), true));
    badges->addWidget(new ImIdentityBadge(QStringLiteral("群聊"), false));
    badges->addWidget(new ImIdentityBadge(QStringLiteral("群聊"), std::nullopt));
    badges->addStretch();
    grid->addLayout(badges);
    sheet.setAutoFillBackground(true);
    sheet.resize(640, 220);
    render(sheet, QStringLiteral("avatars"));
}

TEST_F(Gallery, GlassAndAmbient)
{
    // One picture per page, each with the four glass recipes stacked, so a recipe can be compared
    // over different backgrounds.
    for (const auto page : { AmbientPage::Tab, AmbientPage::List, AmbientPage::NewSession, AmbientPage::Login }) {
        auto* content = new QWidget;
        auto* layout = new QVBoxLayout(content);
        for (const auto recipe : { GlassRecipe::Control, GlassRecipe::Card, GlassRecipe::Action, GlassRecipe::Composer }) {
            GlassPanelOptions options;
            options.recipe = recipe;
            options.margin = QMargins(8, 4, 8, 12);
            options.padding = QMargins(12, 8, 12, 8);
            layout->addWidget(new GlassPanel(options, new QLabel(QStringLiteral("玻璃面板"))));
        }
        auto* buttons = new QHBoxLayout;
        buttons->addWidget(new GlassIslandButton(QIcon(), [] {}, QStringLiteral("返回")));
        // On, off, and off with no callback; the last shows how the switch looks when there is
        // nothing to call.
        buttons->addWidget(new MobileSettingsSwitch(true, [](bool) {}));
        buttons->addWidget(new MobileSettingsSwitch(false, [](bool) {}));
        buttons->addWidget(new MobileSettingsSwitch(false, nullptr));
        buttons->addStretch();
        layout->addLayout(buttons);
        // Lives for one turn of the loop, so each page is painted by a fresh background and
        // content.
        AmbientBackground background(page, content);
        background.resize(360, 420);
        // The name carries the enum's number, so reordering AmbientPage renames the pictures.
        render(background, QStringLiteral("ambient_%1").arg(int(page)));
    }
}

TEST_F(Gallery, DesktopControls)
{
    QWidget sheet;
    auto* layout = new QHBoxLayout(&sheet);
    // The same button with a handler and with none.
    layout->addWidget(new DesktopSidebarToggleButton([] {}));
    layout->addWidget(new DesktopSidebarToggleButton(nullptr));
    layout->addWidget(new DesktopSidebarPanelIcon(theme().desktop.midGrey));
    layout->addWidget(new DesktopBrandMark);
    layout->addWidget(new StyledButton(desktopNeutralDialogFilledButtonStyle(), QStringLiteral("确定")));
    auto* disabled = new StyledButton(desktopNeutralDialogFilledButtonStyle(), QStringLiteral("归档"));
    // Uses the same style as the enabled button before it, so only the disabled look differs.
    disabled->setEnabled(false);
    layout->addWidget(disabled);
    layout->addWidget(new StyledButton(desktopNeutralDialogTextButtonStyle(), QStringLiteral("取消")));
    sheet.resize(560, 80);
    render(sheet, QStringLiteral("desktop_controls"));
}

TEST_F(Gallery, SheetsDialogsAndNotices)
{
    // build() returns a plain pointer and the sheet gets no parent here, so the test owns it.
    std::unique_ptr<SheetShell> models(ModelSheet::build(QStringLiteral("sonnet")));
    models->resize(400, 360);
    render(*models, QStringLiteral("model_sheet"));

    ConfirmDialog dialog({ QStringLiteral("归档会话"), QStringLiteral("归档后可在已归档会话中恢复。") });
    dialog.resize(dialog.sizeHint());
    render(dialog, QStringLiteral("confirm_dialog"));

    QWidget window;
    // Lets show() go through Qt's normal showing of a window without one appearing on the screen.
    window.setAttribute(Qt::WA_DontShowOnScreen);
    window.resize(640, 360);
    window.setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    ObservableBool connected(false);
    layout->addWidget(new ConnectionBanner(&connected));
    layout->addStretch();
    window.show();
    // The notices are posted after this step, so in the picture the banner has seen 5200 of clock
    // time with the connection down, and the notices only 200.
    clock.advance(5000);
    ToastHost::show(&window, QStringLiteral("字体 120%"));
    SnackBarHost::show(&window, desktopFileSavedNotice([] {}));
    clock.advance(200);
    render(window, QStringLiteral("notices"));
}

} // namespace
} // namespace pelican
