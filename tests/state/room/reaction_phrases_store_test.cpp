/*
 * Checks how reaction phrases are validated, coloured and kept as a JSON array on disk. The plain
 * tests call the validity and colour functions directly, while the fixture tests put bytes at a
 * path in a temporary directory and read them back through a store. A missing or unusable file
 * gives twelve defaults, yet a stored empty array stays empty. Later tests cover messy input, the
 * order of saves and what survives a write that did not finish.
 */
#include "state/room/reaction_phrases_store.h"

#include "core/files.h"
#include "support/event_loop.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

std::vector<ReactionPhrase> phrases(std::initializer_list<QString> texts)
{
    std::vector<ReactionPhrase> out;
    for (const QString& t : texts)
        out.push_back({ t, std::nullopt });
    return out;
}

class ReactionPhrasesStoreTest : public ::testing::Test {
protected:
    // The fixture does not create the two nested directories, so the first write has to.
    QString path() const { return dir.filePath(QStringLiteral("nested/docs/reaction_phrases.json")); }
    std::vector<ReactionPhrase> load() { return test::await(ReactionPhrasesStore(path()).load()); }
    void write(const QByteArray& bytes) { ASSERT_TRUE(writeFileAtomic(path(), bytes)); }

    test::TempDir dir;
};

TEST(ReactionPhraseTest, Validity)
{
    // Sixteen characters pass and seventeen fail. Each emoji takes two UTF-16 units, so the mixed
    // text is longer than sixteen units and passes only because units are not what is counted.
    // Inner spaces are allowed, but outer spaces and control characters are not.
    const std::vector<std::pair<QString, bool>> cases {
        { QStringLiteral("收到"), true },
        { QString(16, u'字'), true },
        { QString(17, u'字'), false },
        { QStringLiteral("ab") + QString::fromUtf8("😀😀😀😀😀😀😀😀😀😀😀😀😀😀"), true },
        { QString(), false },
        { QStringLiteral(" 收到"), false },
        { QStringLiteral("收到 "), false },
        { QStringLiteral("收\t到"), false },
        { QStringLiteral("收") + QChar(0x7F), false },
        { QStringLiteral("收 到"), true },
    };
    for (const auto& [text, valid] : cases)
        EXPECT_EQ(validReactionPhrase(text), valid) << text.toStdString();
}

TEST(ReactionPhraseTest, FallbackColourNames)
{
    // Code-point sums modulo 5, never the sixth colour.
    const std::vector<std::pair<QString, QString>> defaults { { u"收到"_s, u"blue"_s }, { u"好的"_s, u"pink"_s },
        { u"谢谢"_s, u"green"_s }, { u"辛苦了"_s, u"blue"_s }, { u"进行中"_s, u"orange"_s }, { u"已完成"_s, u"blue"_s }, { u"很棒"_s, u"blue"_s },
        { u"加油"_s, u"blue"_s }, { u"赞同"_s, u"purple"_s }, { u"没问题"_s, u"blue"_s }, { u"都可以"_s, u"purple"_s }, { u"稍等一下"_s, u"green"_s } };
    // For example, 收到 is 25910 + 21040 = 46950, remainder 0, blue; 好的 is 22909 + 30340 = 53249,
    // remainder 4, pink.
    for (const auto& [text, color] : defaults)
        EXPECT_EQ(reactionPhraseColorName(text, std::nullopt), color) << text.toStdString();
    EXPECT_EQ(reactionPhraseColorName(QStringLiteral("收到"), QStringLiteral("sand")), u"sand"_s);
    // An unknown colour name falls back to the sum, here 2 × 35874 = 71748, remainder 3, green.
    EXPECT_EQ(reactionPhraseColorName(QStringLiteral("谢谢"), QStringLiteral("red")), u"green"_s);
}

TEST_F(ReactionPhrasesStoreTest, MissingEmptyAndBrokenFiles)
{
    const auto defaults = load();
    ASSERT_EQ(defaults.size(), 12u);
    EXPECT_EQ(defaults.front().text, u"收到"_s);
    EXPECT_EQ(defaults.back().text, u"稍等一下"_s);
    EXPECT_FALSE(defaults.front().color);

    write("[]");
    EXPECT_TRUE(load().empty());
    // Valid JSON is not enough: an object or a bare string at the root counts as broken, just like
    // a cut-off array.
    for (const QByteArray& broken : { QByteArray("{\"text\":\"收到\"}"), QByteArray("[{\"text\":"), QByteArray("\"收到\"") }) {
        write(broken);
        EXPECT_EQ(load().size(), 12u) << broken.toStdString();
    }
    write(QByteArray(ReactionPhrasesStore::kMaxFileBytes + 1, ' '));
    EXPECT_EQ(load().size(), 12u);
}

TEST_F(ReactionPhrasesStoreTest, MixedArrayKeepsFirstPositionsAndLastColours)
{
    // 收到 stays first but takes the later blue, the last 好的 clears pink because it has no colour,
    // and 谢谢 enters only through its second entry, since the first has a leading space; its
    // unknown red is dropped, as is the number 7.
    write(R"(["收到",{"text":"好的","color":"pink"},{"text":" 谢谢"},{"text":"收到","color":"blue"},7,)"
          R"({"text":"谢谢","color":"red"},{"text":"好的"}])");
    const auto loaded = load();
    const std::vector<ReactionPhrase> expected {
        { QStringLiteral("收到"), QStringLiteral("blue") },
        { QStringLiteral("好的"), std::nullopt },
        { QStringLiteral("谢谢"), std::nullopt },
    };
    EXPECT_EQ(loaded, expected);
}

TEST_F(ReactionPhrasesStoreTest, OnlyTheFirstHundredDistinctPhrasesLoad)
{
    // p0 to p149 are all distinct, so the cap and not the merging of duplicates cuts the list,
    // keeping the front.
    QByteArray array = "[";
    for (int i = 0; i < 150; ++i)
        array += QByteArray(i ? "," : "") + "\"p" + QByteArray::number(i) + "\"";
    write(array + "]");
    const auto loaded = load();
    ASSERT_EQ(loaded.size(), 100u);
    EXPECT_EQ(loaded.front().text, u"p0"_s);
    EXPECT_EQ(loaded.back().text, u"p99"_s);
}

TEST_F(ReactionPhrasesStoreTest, SavesRunInOrderAndReplaceTheFileWhole)
{
    ReactionPhrasesStore store(path());
    auto first = phrases({ u"一"_s, u"二"_s });
    first[1].color = QStringLiteral("pink");
    store.save(first);
    const auto second = phrases({ u"三"_s });
    // The first save is not awaited, so waiting for the last one must be enough to see both
    // finished.
    auto last = store.save(second);
    test::await([](SharedFuture<> f) -> Task<> { co_await f.settled(); }(last));
    EXPECT_EQ(readFileIfPresent(path()).value_or(QByteArray()), R"([{"text":"三"}])");
    EXPECT_EQ(test::await(store.load()), second);
    EXPECT_EQ(ReactionPhrasesStore::encode(first), R"([{"text":"一"},{"text":"二","color":"pink"}])");
    // Nothing of a temporary file is left beside it.
    EXPECT_EQ(QDir(QFileInfo(path()).path()).entryList(QDir::Files), QStringList { u"reaction_phrases.json"_s });
}

TEST_F(ReactionPhrasesStoreTest, AnInterruptedWriteKeepsThePreviousList)
{
    ReactionPhrasesStore store(path());
    const auto kept = phrases({ u"保留"_s });
    test::await([](SharedFuture<> f) -> Task<> { co_await f.settled(); }(store.save(kept)));
    // A crash after the temporary file was begun leaves a torn sibling and the old file.
    ASSERT_TRUE(writeFileDirect(path() + QStringLiteral(".tmp"), "[{\"text\":\"半"));
    EXPECT_EQ(load(), kept);

    // A write that cannot happen (the target is a directory) is ignored and changes nothing.
    ReactionPhrasesStore blocked(dir.filePath(QStringLiteral("blocked")));
    // A directory at the target path makes the file impossible to write or read, so the load falls
    // back to the defaults.
    QDir().mkpath(dir.filePath(QStringLiteral("blocked")));
    test::await([](SharedFuture<> f) -> Task<> { co_await f.settled(); }(blocked.save(kept)));
    EXPECT_EQ(test::await(blocked.load()).size(), 12u);
}

} // namespace
} // namespace pelican
