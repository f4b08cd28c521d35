/*
 * Measures how fast the JSON bytes of one history page become decoded messages. Each benchmark
 * builds and serialises the same synthetic page before its timed loop, so that work stays out of
 * the figures. The first decodes alone, the second also reads the texts of every message, and the
 * third sets the decode beside a bare nlohmann parse, with its own clock readings because one
 * iteration must yield two figures.
 */
#include "core/json_object.h"
#include "core/json_read.h"
#include "core/json_write.h"
#include "protocol/im/im_file_url_policy.h"
#include "protocol/im/im_history_page.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

using pelican::Json;

// Also the factor in the messages-per-second counters, which count one whole page for each
// iteration.
constexpr int kPageSize = 1000;

// The host comes from the application's own list of document domains, so the address follows that
// list when it changes.
std::string docUrl() { return (u"https://cdn."_s + pelican::imDocumentDomains().value(0)).toStdString() + "/f/1"; }

Json fileMeta(const char* name, const char* mime)
{
    return Json { { "doc_id", "d1" }, { "url", docUrl() }, { "name", name }, { "size", 20480 }, { "mime", mime } };
}

// One message of each kind the timeline shows, in turn.
Json mixedMessage(int i)
{
    // Message `i` gets `room_seq` `i + 1` and `msg_id` `9000 + i`, and the cases below rely on
    // this when they point at earlier messages. Every fifth message, starting with `i` = 0, has
    // the agent role. The cases then overwrite or add only what their kind needs.
    Json m { { "room_seq", i + 1 }, { "sender_role", i % 5 ? "team" : "agent" }, { "msg_type", "text" },
        { "created_at", "2026-01-02T03:04:05.123Z" }, { "msg_id", 9000 + i }, { "room_id", "r1" },
        { "sender_principal", "staff:" + std::to_string(i % 7 + 1) }, { "content", nullptr },
        { "mentions", Json::array() }, { "reply", nullptr }, { "corr_id", "mobile-1767323045000-" + std::to_string(i) },
        { "restricted", false }, { "policy_version", "1" } };
    // A page of 1000 holds exactly 125 messages of each of the eight kinds.
    switch (i % 8) {
    case 0:
        m["content"] = "这批面料明天到，麻烦安排一下验货。";
        break;
    case 1:
        m["msg_type"] = "file";
        // The metadata is itself written out as JSON and stored as a string, so the page carries
        // it escaped, as text inside JSON.
        m["content"] = pelican::json::writeCompact(fileMeta("报价单.xlsx", "application/vnd.ms-excel")).toStdString();
        break;
    case 2: {
        m["msg_type"] = "rich";
        m["content"] = "新款 [图片]";
        Json image { { "type", "image" }, { "file", fileMeta("a.png", "image/png") } };
        m["rich_body"] = Json { { "version", 1 },
            { "blocks", Json::array({ Json { { "type", "text" }, { "text", "新款" } }, image }) } };
        break;
    }
    case 3:
        m["msg_type"] = "agent";
        m["content"] = R"({"text":"纪要已生成","notice":{"title":"会议纪要 · 周会","status":"会议纪要","tone":"meeting",)"
                       R"("fields":[{"label":"时长","value":"32 分钟"}],"target":"pelican://page/minutes?id=9"}})";
        break;
    case 4:
        m["msg_type"] = "forward_bundle";
        m["content"] = "聊天记录 3 条";
        m["bundle_preview"] = Json::array({ Json { { "sender_display_name", "王芳" }, { "summary", "几点到？" } } });
        break;
    case 5:
        m["msg_type"] = "system";
        // Recalls the message just before: for `i` = 5 the target is `msg_id` 9004 with `room_seq`
        // 5, which is message 4.
        m["system"] = Json { { "v", 1 }, { "event_type", "system.message_recalled" },
            { "recall", Json { { "target_message_id", 9000 + i - 1 }, { "target_room_seq", i }, { "actor_principal", "staff:1" },
                            { "sender_principal", "staff:1" } } } };
        break;
    case 6:
        m["content"] = "@小鹈 /create --tpl:sales";
        m["mentions"] = Json::array({ Json { { "kind", "agent" }, { "id", "a1" } } });
        // Replies to the message two back: for `i` = 6 that is `msg_id` 9004 with `room_seq` 5.
        m["reply"] = Json { { "msg_id", 9000 + i - 2 }, { "room_seq", i - 1 }, { "excerpt", "这批面料明天到" } };
        break;
    default:
        m["msg_type"] = "management_event";
        m["management_event"] = Json { { "event_id", "me" }, { "event_type", "member_added" },
            { "actor", Json { { "principal", "staff:1" } } }, { "targets", Json::array() }, { "target_count", 1 } };
        break;
    }
    return m;
}

QByteArray historyPage()
{
    Json messages = Json::array();
    for (int i = 0; i < kPageSize; ++i)
        messages.push_back(mixedMessage(i));
    return pelican::json::writeCompact(Json { { "messages", std::move(messages) }, { "has_more", true } });
}

// Parsing the answer and decoding every message of it.
void BM_DecodeHistoryPage(benchmark::State& state)
{
    const QByteArray body = historyPage();
    for (auto _ : state) {
        // The page is destroyed within the iteration, so freeing its messages is part of the
        // measured time.
        auto page = pelican::ImHistoryPage::fromJson(pelican::json::parseJsonOrThrow(body));
        benchmark::DoNotOptimize(page);
    }
    state.counters["messages_per_second"]
        = benchmark::Counter(double(state.iterations()) * kPageSize, benchmark::Counter::kIsRate);
    state.SetBytesProcessed(state.iterations() * body.size());
}
BENCHMARK(BM_DecodeHistoryPage)->Unit(benchmark::kMillisecond);

// The same with the bubble and preview texts each message row reads, twice: the second read
// finds the decoded content views kept.
void BM_DecodeHistoryPageWithTexts(benchmark::State& state)
{
    const QByteArray body = historyPage();
    for (auto _ : state) {
        // Decoded afresh in each iteration, so the first pass meets messages whose texts have not
        // been read yet.
        const auto page = pelican::ImHistoryPage::fromJson(pelican::json::parseJsonOrThrow(body));
        for (int pass = 0; pass < 2; ++pass) {
            for (const auto& message : page.messages) {
                auto display = message.displayText();
                auto preview = message.previewText();
                benchmark::DoNotOptimize(display);
                benchmark::DoNotOptimize(preview);
            }
        }
    }
    state.counters["messages_per_second"]
        = benchmark::Counter(double(state.iterations()) * kPageSize, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeHistoryPageWithTexts)->Unit(benchmark::kMillisecond);

template <typename F> double elapsedMs(F&& f)
{
    // A monotonic clock, so a change of the system time cannot distort the result. Whatever `f`
    // holds locally is freed before the second reading and is therefore counted.
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Sorts its own copy, leaving the caller's samples in order. An even number of values gives the
// upper middle one, 3 for {1, 2, 3, 4}. The vector must not be empty, as index 0 would then lie
// outside it.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The decode next to a plain `ordered_json::parse` of the same bytes, taken in turn in the same
// run so that load beside the bench falls on both: "decode/raw_parse" is the figure.
void BM_DecodeHistoryPageAgainstRawParse(benchmark::State& state)
{
    const QByteArray body = historyPage();
    std::vector<double> ours;
    std::vector<double> raw;
    for (auto _ : state) {
        ours.push_back(elapsedMs([&] {
            auto page = pelican::ImHistoryPage::fromJson(pelican::json::parseJsonOrThrow(body));
            benchmark::DoNotOptimize(page);
        }));
        raw.push_back(elapsedMs([&] {
            auto parsed = nlohmann::ordered_json::parse(body.constData(), body.constData() + body.size());
            benchmark::DoNotOptimize(parsed);
        }));
    }
    // `raw` grows together with `ours`, so this one check keeps both medians off an empty vector.
    if (ours.empty())
        return;
    state.counters["decode_ms"] = median(ours);
    state.counters["raw_parse_ms"] = median(raw);
    state.counters["decode/raw_parse"] = median(ours) / median(raw);
}
BENCHMARK(BM_DecodeHistoryPageAgainstRawParse)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
