/*
 * Checks that `Json` objects behave as nlohmann's insertion-ordered objects do while finding keys
 * by hash. Fixed documents are parsed as both types and their printed text and key order compared,
 * then one templated script of edits runs on both and the recorded outputs must match. The
 * remaining tests cover missing keys, an object large enough to expose a linear key search, and
 * the hash function itself against known values.
 */
#include "core/json_object.h"
#include "core/json_read.h"
#include "core/json_write.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace pelican {
namespace {

using Ordered = nlohmann::ordered_json;

// The documents every test below compares with nlohmann's own ordered object, which `Json`
// used before its lookups were hashed.
const char* const kDocuments[] = {
    "{}",
    "[]",
    R"({"b":1,"a":2,"c":{"z":[1,2,{"y":null,"x":true}],"m":{}}})",
    R"({"int":12,"real":12.0,"neg":-0.0,"big":18446744073709551615,"small":-9223372036854775808,"e":1e300,"f":0.1})",
    R"({"a":1,"b":2,"a":3})",
    R"({"键":"值","emoji":"😀","esc":"a\"b\\c\n\u0001","":"empty key"})",
    R"([{"k":1},{"k":2,"j":[]},{}])",
    R"({"deep":{"deeper":{"deepest":{"a":[[],[{}]]}}}})",
};

// Collects the keys in iteration order, as plain strings, so that objects of two different JSON
// types can be compared.
std::vector<std::string> keysOf(const auto& object)
{
    std::vector<std::string> keys;
    for (const auto& item : object.items())
        keys.push_back(item.key());
    return keys;
}

TEST(JsonObjectTest, DocumentsReadAndPrintAsWithTheOrderedObject)
{
    for (const char* text : kDocuments) {
        SCOPED_TRACE(text);
        const auto value = json::parseJson(QByteArrayView(text));
        ASSERT_TRUE(value);
        // nlohmann's result is the expected value, including for the repeated key:
        // {"a":1,"b":2,"a":3} becomes {"a":3,"b":2}, the later value in the first position.
        const Ordered before = Ordered::parse(text);
        EXPECT_EQ(value->dump(), before.dump());
        EXPECT_EQ(value->dump(2), before.dump(2));
        EXPECT_EQ(value->dump(-1, ' ', true), before.dump(-1, ' ', true));
        if (value->is_object()) {
            EXPECT_EQ(keysOf(*value), keysOf(before));
        }
        EXPECT_EQ(Json::parse(value->dump()), *value);
    }
    const Json numbers = *json::parseJson(QByteArrayView(R"({"a":12,"b":12.0})"));
    EXPECT_TRUE(numbers.at("a").is_number_integer());
    EXPECT_TRUE(numbers.at("b").is_number_float());
    EXPECT_EQ(json::writeCompact(numbers), QByteArray(R"({"a":12,"b":12.0})"));
}

// The same edits on both kinds of object, the printed document after each.
template <class J>
std::vector<std::string> editScript()
{
    // The two instantiations return different JSON types' results as strings, which makes them
    // comparable. A new step must use only operations that both types offer, and should be noted
    // or its effect goes unchecked.
    std::vector<std::string> out;
    const auto note = [&](const J& value) { out.push_back(value.dump()); };
    J object = J::parse(R"({"c":1,"a":2,"b":3})");
    object["d"] = 4; // new key: at the end
    note(object);
    object["a"] = "over"; // overwrite: stays in place
    note(object);
    object.emplace("c", 99); // present: left as it is
    note(object);
    out.push_back(std::to_string(object.erase("a"))); // middle member: the rest keep their order
    note(object);
    out.push_back(std::to_string(object.erase(std::string_view("gone"))));
    object["a"] = 5; // erased then added again: at the end
    note(object);
    object.erase(object.find("c")); // by iterator
    note(object);
    // Before this the object is {"b":3,"d":4,"a":5}. The update overwrites b where it stands and
    // appends e, giving {"b":30,"d":4,"a":5,"e":6}.
    object.update(J::parse(R"({"b":30,"e":6})"));
    note(object);
    J copy = object;
    copy["copy"] = true;
    // Noted after the copy was changed: the original must not show the "copy" member, so the two
    // share no storage or index.
    note(object);
    note(copy);
    const J other = J::parse(R"({"x":1,"y":2,"z":3})");
    // Adds the range from y to the end, so y and z arrive but x does not. Both iterators must come
    // from the same object.
    object.insert(other.find("y"), other.end());
    note(object);
    J list = { { "q", 1 }, { "p", 2 }, { "q", 3 } }; // duplicate key in a list: the first wins
    note(list);
    // Gives "1060": b is present (1), nope is counted 0 times, e holds 6, and the missing key
    // yields the default 0.
    out.push_back(std::to_string(object.contains("b")) + std::to_string(object.count("nope"))
        + object.value("e", J()).dump() + object.value("nope", J(0)).dump());
    const J ab = J::parse(R"({"a":1,"b":2})");
    const J ba = J::parse(R"({"b":2,"a":1})");
    // Member order counts in the ordered object's comparisons, which work like those of a vector
    // of pairs. The expected text is "0110": ab differs from ba, equals its own twin, and sorts
    // before ba because "a" < "b".
    out.push_back(std::to_string(ab == ba) + std::to_string(ab == J::parse(R"({"a":1,"b":2})"))
        + std::to_string(ab < ba) + std::to_string(ba < ab));
    // Erasing invalidates the current iterator, so the loop continues from the one erase returns
    // and advances only when nothing was removed. Dropping b and z leaves d, a, e, y.
    for (auto it = object.begin(); it != object.end();)
        it = it.key() == "b" || it.key() == "z" ? object.erase(it) : std::next(it);
    note(object);
    object.clear();
    object["only"] = nullptr;
    note(object);
    return out;
}

TEST(JsonObjectTest, EditsKeepTheOrderTheOrderedObjectKept)
{
    const auto after = editScript<Json>();
    EXPECT_EQ(after, editScript<Ordered>());
    // The first and last notes are also spelled out, so that two scripts going wrong in the same
    // way cannot pass unnoticed at these points.
    EXPECT_EQ(after.front(), R"({"c":1,"a":2,"b":3,"d":4})");
    EXPECT_EQ(after.back(), R"({"only":null})");
}

TEST(JsonObjectTest, MissingKeysThrowTheSameErrors)
{
    const Json object = *json::parseJson(QByteArrayView(R"({"a":1})"));
    EXPECT_THROW(static_cast<void>(object.at("b")), Json::out_of_range);
    EXPECT_TRUE(object.find(std::string_view("b")) == object.end());
    EXPECT_EQ(object.find(std::string("a")).value(), 1);
}

// Every key new: with a search of the keys per insert this parse alone makes 4 billion string
// comparisons, far past the test's time limit.
TEST(JsonObjectTest, AnObjectOfNinetyThousandKeysIsReadAndSearchedByHash)
{
    constexpr int kKeys = 90'000;
    std::string text = "{";
    for (int i = 0; i < kKeys; ++i) {
        if (i > 0)
            text += ',';
        text += "\"key" + std::to_string(i) + "\":" + std::to_string(i);
    }
    text += '}';
    ASSERT_GE(text.size(), 1'000'000u);
    const auto object = json::parseJson(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
    ASSERT_TRUE(object);
    ASSERT_EQ(object->size(), static_cast<std::size_t>(kKeys));
    int found = 0;
    for (int i = 0; i < kKeys; ++i) {
        const auto it = object->find("key" + std::to_string(i));
        // Adds 1 only when the key is present and holds its own index, so a lookup that lands on
        // another member is not counted.
        found += it != object->end() && *it == i;
    }
    EXPECT_EQ(found, kKeys);
    EXPECT_EQ(object->begin().key(), "key0");
    EXPECT_EQ(std::prev(object->end()).key(), "key89999");
}

// The reference vectors: key 00 01 .. 0f, message 00 01 .. (n - 1).
TEST(JsonObjectTest, KeyHashIsSipHash24)
{
    // The key bytes are read as two little-endian 64-bit words, so bytes 00 to 07 become
    // 0x0706050403020100.
    const std::uint64_t k0 = 0x0706050403020100ULL;
    const std::uint64_t k1 = 0x0f0e0d0c0b0a0908ULL;
    std::string message;
    for (char c = 0; c < 16; ++c)
        message += c;
    // Hashes the first n message bytes. SipHash takes eight bytes at a time, so 0, 1 and 2 are all
    // remainder, while 15 is one full word plus the longest possible remainder of seven.
    const auto hashOf = [&](std::size_t n) { return sipHash24(k0, k1, std::string_view(message).substr(0, n)); };
    EXPECT_EQ(hashOf(0), 0x726fdb47dd0e0e31ULL);
    EXPECT_EQ(hashOf(1), 0x74f839c593dc67fdULL);
    EXPECT_EQ(hashOf(2), 0x0d6c8009d9a94f5aULL);
    EXPECT_EQ(hashOf(15), 0xa129ca6149be45e5ULL);
    // A literal and a std::string with the same characters must hash alike, or a lookup with one
    // would miss a key stored from the other.
    EXPECT_EQ(jsonKeyHash("same"), jsonKeyHash(std::string("same")));
}

} // namespace
} // namespace pelican
