/*
 * Puts the JSON file reader and writer to work on real files under a temporary directory. The
 * first test writes raw bytes directly, bypassing the JSON writer, so that malformed content can
 * reach the reader, and then checks which status comes back. The other two write through the
 * atomic writer and read the result again, once for a plain round trip and once after a write that
 * was refused. Each test creates its own directory object, so the tests share no state.
 */
#include "core/files.h"
#include "core/json_file.h"
#include "core/json_read.h"
#include "support/atomic_write_refusal.h"
#include "support/event_loop.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

TEST(JsonFileTest, ReadsTellEveryFailureApartAndParseOnlyWithinTheBound)
{
    using Status = JsonFileRead::Status;
    test::TempDir dir;
    const QByteArray object = R"({"a":[1,2.5,"é"]})";
    // One bracket pair more than the depth limit. The case passes deep.size() as its byte bound,
    // so the size check lets the file through and the nesting alone must cause NotJson.
    const QByteArray deep
        = QByteArray(json::kMaxJsonDepth + 1, '[') + QByteArray(json::kMaxJsonDepth + 1, ']');
    const struct {
        const char* name;
        std::optional<QByteArray> bytes; // none: no file
        qint64 maxBytes;
        JsonFileType type;
        Status status;
    } cases[] = {
        { "missing", std::nullopt, 64, JsonFileType::Any, Status::Missing },
        { "at the bound", object, object.size(), JsonFileType::Object, Status::Ok },
        { "one byte over", object, object.size() - 1, JsonFileType::Object, Status::TooLarge },
        { "cut short", "{\"a\":[1", 64, JsonFileType::Any, Status::NotJson },
        { "trailing garbage", "[1] x", 64, JsonFileType::Any, Status::NotJson },
        { "invalid UTF-8", "[\"\xff\"]", 64, JsonFileType::Any, Status::NotJson },
        { "empty", "", 64, JsonFileType::Any, Status::NotJson },
        { "too deep", deep, deep.size(), JsonFileType::Any, Status::NotJson },
        { "array for an object", "[1]", 64, JsonFileType::Object, Status::WrongType },
        { "object for an array", "{}", 64, JsonFileType::Array, Status::WrongType },
        { "scalar for an object", "12", 64, JsonFileType::Object, Status::WrongType },
        { "scalar for any", "12", 64, JsonFileType::Any, Status::Ok },
        { "array for an array", "[1]", 64, JsonFileType::Array, Status::Ok },
    };
    for (const auto& c : cases) {
        // The case name becomes the file name, so names must stay unique or a case would read
        // another's bytes. "missing" has no bytes, so its path is never created.
        const QString path = dir.filePath(QString::fromLatin1(c.name) + u".json"_s);
        if (c.bytes) {
            ASSERT_TRUE(writeFileDirect(path, *c.bytes)) << c.name;
        }
        const JsonFileRead read = readJsonFile(path, c.maxBytes, c.type);
        EXPECT_EQ(read.status, c.status) << c.name;
        EXPECT_EQ(read.ok(), c.status == Status::Ok) << c.name;
        if (!read.ok()) {
            EXPECT_TRUE(read.document.is_null()) << c.name << ": a failed read holds no document";
        }
    }

    // A directory in the file's place is there but cannot be read.
    const QString folder = dir.filePath(u"folder"_s);
    ASSERT_TRUE(QDir().mkpath(folder));
    EXPECT_EQ(readJsonFile(folder, 1 << 20).status, Status::Unreadable);
}

TEST(JsonFileTest, WrittenDocumentsReadBackTheSame)
{
    test::TempDir dir;
    Json doc = Json::object();
    doc["z"] = 12;
    doc["a"] = 12.0;
    doc["text"] = "雪 \"quoted\"\n";
    doc["list"] = Json::array({ true, nullptr, -3 });
    const QString atomic = dir.filePath(u"nested/atomic.json"_s);
    ASSERT_TRUE(writeJsonFileAtomic(atomic, doc)) << "missing folders are made";
    const auto bytes = readFileIfPresent(atomic);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(*bytes, R"({"z":12,"a":12.0,"text":"雪 \"quoted\"\n","list":[true,null,-3]})")
        << "compact, keys in their order, integers and reals kept apart";
    const JsonFileRead read = readJsonFile(atomic, bytes->size(), JsonFileType::Object);
    ASSERT_TRUE(read.ok());
    // nlohmann compares integers and reals by value, so this would still hold if 12.0 came back as
    // 12. The kind of "a" is therefore checked separately below.
    EXPECT_EQ(read.document, doc);
    EXPECT_TRUE(read.document["a"].is_number_float());
    EXPECT_FALSE(QFile::exists(atomic + u".tmp"_s));
}

TEST(JsonFileTest, FailedAtomicWriteKeepsTheOldDocument)
{
    test::TempDir dir;
    const QString path = dir.filePath(u"state.json"_s);
    // This first write has to succeed before the refusal begins, since its [1] is what the failed
    // write of [2] must leave behind.
    ASSERT_TRUE(writeJsonFileAtomic(path, Json::array({ 1 })));
    {
        // The disk refuses the temporary file.
        const test::AtomicWriteRefusal full(path);
        EXPECT_FALSE(writeJsonFileAtomic(path, Json::array({ 2 })));
    }
    const JsonFileRead kept = readJsonFile(path, 64, JsonFileType::Array);
    ASSERT_TRUE(kept.ok());
    EXPECT_EQ(kept.document, Json::array({ 1 }));
}

} // namespace
} // namespace pelican
