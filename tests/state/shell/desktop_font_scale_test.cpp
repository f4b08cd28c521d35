/*
 * Drives the desktop font scale through its controller and its JSON store. A step on the
 * controller changes the percent, returns what happened and hands the new value to the store,
 * which may still be writing; the tests therefore await the store's idle future before they read
 * the file back. Loading goes the other way, from the file to the controller, unless a step came
 * first. The scale starts at 100 and moves by 10 between 80 and 160.
 */
#include "core/files.h"
#include "state/shell/desktop_font_scale_controller.h"
#include "state/shell/desktop_font_scale_store.h"
#include "support/event_loop.h"

#include <QFile>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace pelican {
namespace {

struct FontScaleFixture : ::testing::Test {
    test::TempDir dir;
    QString path = dir.filePath(QStringLiteral("docs/desktop_font_scale.json"));

    // Empty both when no file exists and when decode refuses its text, so an empty result alone
    // does not tell the two apart.
    std::optional<int> stored() const
    {
        const auto bytes = readFileIfPresent(path);
        return bytes ? DesktopFontScaleStore::decode(*bytes) : std::nullopt;
    }
};

TEST_F(FontScaleFixture, StepsStayWithinBoundsAndNameTheRefusingBound)
{
    DesktopFontScaleStore store(path);
    DesktopFontScaleController controller(&store);
    for (int i = 0; i < 6; ++i)
        controller.increase();
    EXPECT_EQ(controller.percent(), 160);
    const auto top = controller.increase();
    EXPECT_EQ(top, (DesktopFontScaleChange { 160, false, DesktopFontScaleBoundary::Maximum }));
    EXPECT_EQ(DesktopFontScaleController::noticeText(top), QStringLiteral("已是最大字体 160%"));

    for (int i = 0; i < 8; ++i)
        controller.decrease();
    const auto bottom = controller.decrease();
    EXPECT_EQ(bottom, (DesktopFontScaleChange { 80, false, DesktopFontScaleBoundary::Minimum }));
    EXPECT_EQ(DesktopFontScaleController::noticeText(bottom), QStringLiteral("已是最小字体 80%"));

    // The first reset moves 80 to 100 and is a change; the second finds 100 already set, and the
    // file keeps what the first one wrote.
    controller.reset();
    const auto again = controller.reset();
    EXPECT_FALSE(again.changed);
    EXPECT_EQ(DesktopFontScaleController::noticeText(again), QStringLiteral("字体 100%"));
    // The future goes in as a parameter, which the coroutine keeps in its own frame; a capture
    // would die with the temporary lambda.
    test::await([](SharedFuture<> f) -> Task<> { co_await f; }(store.idle()));
    EXPECT_EQ(stored(), 100);
}

TEST_F(FontScaleFixture, EveryAppliedChangeIsWrittenInOrderAndDisposeStopsWrites)
{
    DesktopFontScaleStore store(path);
    DesktopFontScaleController controller(&store);
    QSignalSpy changes(&controller, &ChangeNotifier::changed);
    for (int i = 0; i < 5; ++i)
        controller.increase();
    test::await([](SharedFuture<> f) -> Task<> { co_await f; }(store.idle()));
    EXPECT_EQ(controller.percent(), 150);
    EXPECT_EQ(changes.count(), 5);
    EXPECT_EQ(
        readFileIfPresent(path), QByteArray(R"({"schema_version":1,"text_scale_percent":150})"));

    controller.dispose();
    EXPECT_FALSE(controller.increase().changed);
    test::await([](SharedFuture<> f) -> Task<> { co_await f; }(store.idle()));
    EXPECT_EQ(stored(), 150);
}

TEST_F(FontScaleFixture, StoreWritesOnlyAllowedValuesAndReadsOddFilesAsAbsent)
{
    DesktopFontScaleStore store(path);
    // 95 lies between 80 and 160 but is no multiple of 10, so no file appears.
    test::await([](SharedFuture<> f) -> Task<> { co_await f; }(store.save(95)));
    EXPECT_FALSE(QFile::exists(path));

    // 130.0 is refused although it equals 130: the number has to be written as an integer. 170 is
    // past the maximum and 125 is off the step.
    const struct {
        const char* text;
        std::optional<int> expected;
    } cases[] = {
        { R"({"schema_version":1,"text_scale_percent":130})", 130 },
        { R"({"schema_version":1,"text_scale_percent":170})", std::nullopt },
        { R"({"schema_version":1,"text_scale_percent":125})", std::nullopt },
        { R"({"schema_version":1,"text_scale_percent":130.0})", std::nullopt },
        { R"({"schema_version":2,"text_scale_percent":130})", std::nullopt },
        { R"({"text_scale_percent":130})", std::nullopt },
        { R"([130])", std::nullopt },
        { "not json", std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(DesktopFontScaleStore::decode(QByteArray(c.text)), c.expected) << c.text;
}

TEST_F(FontScaleFixture, LoadTakesTheStoredValueUnlessTheUserMovedFirst)
{
    ASSERT_TRUE(writeFileAtomic(path, DesktopFontScaleStore::encode(130)));
    DesktopFontScaleStore store(path);
    DesktopFontScaleController controller(&store);
    test::await(controller.load());
    EXPECT_EQ(controller.percent(), 130);

    // A slow read that ends after the user's own choice does not override it.
    struct SlowStore : DesktopFontScaleStore {
        using DesktopFontScaleStore::DesktopFontScaleStore;
        Completer<std::optional<int>> answer;
        Task<std::optional<int>> load() override { co_return co_await answer.future(); }
    } slow(path);
    // Starts at 100 although the file holds 130, because SlowStore answers from the completer
    // instead. One step down gives 90, and the answer of 150 must not replace it.
    DesktopFontScaleController racing(&slow);
    auto load = racing.load();
    racing.decrease();
    slow.answer.complete(150);
    test::await(std::move(load));
    EXPECT_EQ(racing.percent(), 90);
}

} // namespace
} // namespace pelican
