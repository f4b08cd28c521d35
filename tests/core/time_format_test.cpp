/*
 * Pins the conversion between microseconds since the Unix epoch and ISO 8601 text, and between
 * those microseconds and QDateTime. Fixed tables give expected values for parsing, rejection and
 * formatting, and a round trip over pseudo-random values ties the parser and the formatters
 * together. Text without an offset is read as local time, so the expected numbers hold only in a
 * UTC+8 zone, and the fixture checks this before each test.
 */
#include "core/time_format.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

// These tests read local time as Asia/Shanghai (UTC+8, no daylight saving), as ctest pins TZ.
constexpr qint64 kSecond = 1'000'000;
constexpr qint64 kJan2 = 1'704'164'645 * kSecond; // 2024-01-02T03:04:05Z

class TimeFormatTest : public ::testing::Test {
protected:
    // The offset is probed at the epoch itself. A skip raised in SetUp also keeps the test body
    // from running, so a wrong zone shows as skipped tests rather than misleading mismatches.
    void SetUp() override
    {
        if (QDateTime::fromMSecsSinceEpoch(0, Qt::LocalTime).offsetFromUtc() != 8 * 3600)
            GTEST_SKIP() << "needs TZ=Asia/Shanghai";
    }
};

TEST_F(TimeFormatTest, ParsesZonesSeparatorsAndFractions)
{
    struct Case {
        const char16_t* text;
        qint64 micros;
    };
    // An offset is subtracted to reach UTC: 19:04:05-08:00 on 1 January is 03:04:05Z on 2 January.
    // A bare date means local midnight, so 2024-01-02 gives 16:00:00Z of the day before, 39,845
    // seconds (11:04:05) less than kJan2.
    const Case cases[] = {
        { u"2024-01-02T03:04:05Z", kJan2 },
        { u"2024-01-02 03:04:05z", kJan2 },
        { u"2024-01-02t03:04:05Z", kJan2 },
        { u"2024-01-02T11:04:05+08:00", kJan2 },
        { u"2024-01-02T11:04:05+0800", kJan2 },
        { u"2024-01-02T11:04:05+08", kJan2 },
        { u"2024-01-01T19:04:05-08:00", kJan2 },
        { u"2024-01-02T11:04:05", kJan2 }, // local
        { u"2024-01-02 11:04:05", kJan2 },
        { u"2024-01-02T03:04Z", kJan2 - 5 * kSecond },
        { u"2024-01-02", 1'704'124'800 * kSecond }, // local midnight
        { u"2024-01-02T03:04:05.123Z", kJan2 + 123'000 },
        { u"2024-01-02T03:04:05,5Z", kJan2 + 500'000 },
        { u"2024-01-02T03:04:05.123456Z", kJan2 + 123'456 },
        { u"2024-01-02T03:04:05.1234569Z", kJan2 + 123'456 }, // truncated, not rounded
        { u"2024-01-02T11:04:05.000001", kJan2 + 1 },
        { u"1969-12-31T23:59:59.999999Z", -1 },
        { u"2024-02-29T00:00:00Z", 1'709'164'800 * kSecond },
        { u"0000-01-01T00:00:00Z", -62'167'219'200 * kSecond },
        { u"+010000-01-01T00:00:00Z", 253'402'300'800 * kSecond },
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseIsoMicros(QStringView(c.text)), c.micros)
            << QStringView(c.text).toString().toStdString();
}

TEST_F(TimeFormatTest, RejectsMalformedAndImpossibleValues)
{
    // Near misses, each close to an accepted form: 1900 is no leap year because centuries need to
    // divide by 400, second 60 and hour 24 are refused, and full-width digits do not count as
    // digits. A year has exactly four digits, or a sign and six, so both 12345 and +12345 fail.
    const char16_t* bad[] = { u"", u"2024", u"2024-1-02", u"24-01-02", u"2023-02-29", u"1900-02-29",
        u"2024-13-01", u"2024-00-10", u"2024-01-32", u"2024-04-31", u"2024-01-02T24:00:00Z",
        u"2024-01-02T12:60", u"2024-01-02T12:00:60Z", u"2024-01-02T12:00:00.Z",
        u"2024-01-02T12:00:00+8", u"2024-01-02T12:00:00+08:", u"2024-01-02T12:00:00+08:60",
        u"2024-01-02T12:00:00+24:00", u"2024-01-02T12:00:00Zjunk", u"2024-01-02T", u"2024-01-02T12",
        u"2024-01-02X12:00:00", u" 2024-01-02", u"2024-01-02T12:00:00 ", u"２０２４-01-02",
        u"12345-01-01", u"+12345-01-01" };
    for (const char16_t* text : bad)
        EXPECT_EQ(parseIsoMicros(QStringView(text)), std::nullopt)
            << QStringView(text).toString().toStdString();
}

TEST_F(TimeFormatTest, FormatsFractionOnlyWhenNotZero)
{
    struct Case {
        qint64 micros;
        QString utc;
        QString local;
    };
    // The fraction has no digits, three or six: 123'000 micros prints .123, while 456 prints
    // .000456 because three digits would lose it. Negative values round down to the whole second,
    // so -1 becomes second 59 plus 999999 micros. Year 0000 exists, hence the second before it
    // falls in -000001.
    const Case cases[] = {
        { kJan2, u"2024-01-02T03:04:05Z"_s, u"2024-01-02T11:04:05"_s },
        { kJan2 + 123'000, u"2024-01-02T03:04:05.123Z"_s, u"2024-01-02T11:04:05.123"_s },
        { kJan2 + 123'456, u"2024-01-02T03:04:05.123456Z"_s, u"2024-01-02T11:04:05.123456"_s },
        { kJan2 + 456, u"2024-01-02T03:04:05.000456Z"_s, u"2024-01-02T11:04:05.000456"_s },
        { -1, u"1969-12-31T23:59:59.999999Z"_s, u"1970-01-01T07:59:59.999999"_s },
        { 0, u"1970-01-01T00:00:00Z"_s, u"1970-01-01T08:00:00"_s },
        // Far from today local time has other offsets (local mean time): UTC only.
        { -62'167'219'200 * kSecond, u"0000-01-01T00:00:00Z"_s, QString() },
        { -62'167'219'201 * kSecond, u"-000001-12-31T23:59:59Z"_s, QString() },
        { 253'402'300'800 * kSecond, u"+010000-01-01T00:00:00Z"_s, QString() },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatIsoUtc(c.micros), c.utc) << c.micros;
        // A null QString, unlike an empty one, marks a row that has no local expectation.
        if (!c.local.isNull()) {
            EXPECT_EQ(formatIsoLocal(c.micros), c.local) << c.micros;
        }
    }
    EXPECT_EQ(formatIsoUtc(kJan2, u' '), u"2024-01-02 03:04:05Z"_s);
    EXPECT_EQ(formatIsoLocal(kJan2, u' '), u"2024-01-02 11:04:05"_s);
}

TEST_F(TimeFormatTest, FormattedValuesParseBackExactly)
{
    // The constant seed repeats the same values on each run with a given standard library, so a
    // failure can be reproduced.
    std::mt19937_64 random(11);
    // Years 0001 to 9999 and a few beyond.
    std::uniform_int_distribution<qint64> range(
        -62'135'596'800 * kSecond, 253'402'300'799 * kSecond);
    std::vector<qint64> values = { 0, -1, 1, 999, 1000, kJan2, -300'000'000'000 * kSecond };
    for (int i = 0; i < 500; ++i)
        values.push_back(range(random));
    // The local text carries no offset, so it returns to the same value only if the parser applies
    // the offset the formatter used for that moment.
    for (const qint64 micros : values) {
        EXPECT_EQ(parseIsoMicros(formatIsoUtc(micros)), micros)
            << formatIsoUtc(micros).toStdString();
        EXPECT_EQ(parseIsoMicros(formatIsoLocal(micros, u' ')), micros)
            << formatIsoLocal(micros).toStdString();
    }
    // At the minimum the whole second rounds down to -9223372036855, and that times 1'000'000 is
    // already below qint64. The parser has to combine seconds and fraction without overflowing on
    // the way to a result that does fit.
    for (const qint64 micros :
        { std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max() })
        EXPECT_EQ(parseIsoMicros(formatIsoUtc(micros)), micros)
            << formatIsoUtc(micros).toStdString();
    EXPECT_EQ(parseIsoMicros(u"+294247-01-10T04:00:54.775808Z"), std::nullopt)
        << "one past the range";
    // The lowest second of the range (its whole-second part is below the range).
    EXPECT_EQ(formatIsoUtc(std::numeric_limits<qint64>::min()), u"-290308-12-21T19:59:05.224192Z"_s);
    // Still in that lowest second: 224192 + 224191 = 448383 micros.
    EXPECT_EQ(formatIsoUtc(std::numeric_limits<qint64>::min() + 224'191),
        u"-290308-12-21T19:59:05.448383Z"_s);
    EXPECT_FALSE(formatIsoLocal(std::numeric_limits<qint64>::min()).isEmpty());
}

TEST_F(TimeFormatTest, ConvertsToAndFromDateTime)
{
    // QDateTime holds milliseconds, so micros are rounded down, not toward zero: -1 becomes -1 ms
    // and prints .999 of the previous second, where truncation would give the epoch itself.
    const QDateTime utc = dateTimeOfMicros(-1, Qt::UTC);
    EXPECT_EQ(utc.toString(Qt::ISODateWithMs), u"1969-12-31T23:59:59.999Z"_s);
    EXPECT_EQ(
        dateTimeOfMicros(kJan2 + 999).toString(Qt::ISODateWithMs), u"2024-01-02T11:04:05.000"_s);
    EXPECT_EQ(microsOf(QDateTime::fromMSecsSinceEpoch(1234, Qt::UTC)), 1'234'000);
    // An invalid QDateTime gives no value rather than 0, which would be mistaken for the epoch.
    EXPECT_EQ(microsOf(QDateTime()), std::nullopt);
}

} // namespace
} // namespace pelican
