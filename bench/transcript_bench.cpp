// Parse speed and peak memory of each agent family's transcript parser on a ~50 MB log (the
// default family also through the parse state that keeps its lines); the default family on
// hostile lines of 10 KB to 4 MB (tag blocks, questions with their answers,
// a long queue); a log that grows by live appends, parsed whole each time.

#include "protocol/agents/transcript_parse_entry.h"

#if __has_include("protocol/agents/transcript_parse_state.h")
#include "protocol/agents/transcript_parse_state.h"
// Defined only when the header exists, so the benchmark also builds without it; startParseState
// then skips the runs that keep lines.
#define PELICAN_BENCH_PARSE_STATE 1
#endif

#include <QByteArray>
#include <QFile>
#include <QString>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <malloc.h>
#include <map>
#include <vector>

namespace {

using namespace pelican;

constexpr qsizetype kTargetBytes = 50 * 1024 * 1024;

// Joins block(0), block(1) and so on until the target is reached, so the log ends on a whole block
// and may run past the target by less than one. A block must not be empty, or the loop would never
// end.
QByteArray repeatUntilFull(const std::function<QByteArray(int)>& block)
{
    QByteArray out;
    // The extra 64 KiB leaves room for the block that crosses the target, which avoids a
    // reallocation of the whole buffer at the very end.
    out.reserve(kTargetBytes + 64 * 1024);
    for (int i = 0; out.size() < kTargetBytes; ++i)
        out += block(i);
    return out;
}

QByteArray number(int i) { return QByteArray::number(i); }

// Each block is five lines: a prompt with a notification tag, a reply that calls tool t<i>, the
// result for the same id, and an enqueue with its dequeue. Inside the raw strings \n is a JSON
// escape within a value; only the ordinary "\n" literals end a log line.
QByteArray claudeLog()
{
    return repeatUntilFull([](int i) {
        const QByteArray n = number(i);
        return R"({"type":"user","uuid":"u)" + n
            + R"(","message":{"role":"user","content":"请把第 )" + n
            + R"( 批订单的面料清单整理一下, then check the sizes <task-notification>x</task-notification>"}})"
              "\n"
              R"({"type":"assistant","uuid":"a)"
            + n
            + R"(","message":{"role":"assistant","model":"m-4","content":[)"
              R"({"type":"text","text":"好的，我先读取订单文件 and look at the fabric table."},)"
              R"({"type":"tool_use","id":"t)"
            + n + R"(","name":"Read","input":{"file_path":"/work/orders/batch_)" + n
            + R"(/fabric_list.csv"}}]}})"
              "\n"
              R"({"type":"user","uuid":"r)"
            + n
            + R"(","message":{"role":"user","content":[{"type":"tool_result",)"
              R"("tool_use_id":"t)"
            + n
            + R"(","content":"sku,fabric,colour\n1001,cotton,red\n1002,linen,blue"}]}})"
              "\n"
              R"({"type":"queue-operation","operation":"enqueue","content":"next )"
            + n
            + R"("})"
              "\n"
              R"({"type":"queue-operation","operation":"dequeue"})"
              "\n";
    });
}

// Each block is six lines. The shell call and its output share the id c<i>, while the patch call
// p<i> gets no output line. The closing reply appears twice, as an assistant message and again as
// last_agent_message. The shell arguments are JSON inside a JSON string, hence the escaped quotes.
QByteArray codexLog()
{
    return repeatUntilFull([](int i) {
        const QByteArray n = number(i);
        return R"({"timestamp":"2025-01-01T00:00:00Z","type":"response_item","payload":{"type":"message","role":"user",)"
               R"("content":[{"type":"input_text","text":"修复第 )"
            + n
            + R"( 个构建错误 in the cutting module"}]}})"
              "\n"
              R"({"type":"response_item","payload":{"type":"function_call","name":"shell",)"
              R"("arguments":"{\"command\":[\"bash\",\"-lc\",\"make -C cutting\"],\"workdir\":\"/w\"}","call_id":"c)"
            + n
            + R"("}})"
              "\n"
              R"({"type":"response_item","payload":{"type":"function_call_output","call_id":"c)"
            + n
            + R"(","output":"cc -O2 -c cut.c\nlinking...\nok"}})"
              "\n"
              R"({"type":"response_item","payload":{"type":"custom_tool_call","name":"apply_patch","call_id":"p)"
            + n
            + R"(","input":"*** Begin Patch\n*** Update File: src/cut.c\n@@\n-int a;\n+int b;\n*** End Patch"}})"
              "\n"
              R"({"type":"response_item","payload":{"type":"message","role":"assistant","content":[{"type":"output_text","text":"已修复，构建通过。"}]}})"
              "\n"
              R"({"type":"event_msg","payload":{"type":"task_complete","last_agent_message":"已修复，构建通过。"}})"
              "\n";
    });
}

// The session line stands outside the repeated blocks, so it occurs once, at the top of the log.
QByteArray piLog()
{
    QByteArray head = R"({"type":"session","id":"s","version":3})"
                      "\n";
    return head + repeatUntilFull([](int i) {
        const QByteArray n = number(i);
        // Links the messages into one unbroken chain: u0 has a null parent, a0 points to u0, u1 to
        // a0, a1 to u1. The depth of the chain therefore grows with the log.
        const QByteArray parent = i == 0 ? QByteArray("null") : "\"a" + number(i - 1) + '"';
        return R"({"type":"message","id":"u)" + n + R"(","parentId":)" + parent
            + R"(,"message":{"role":"user","content":[{"type":"text","text":"统计第 )" + n
            + R"( 周的出货量 please"}]}})"
              "\n"
              R"({"type":"message","id":"a)"
            + n + R"(","parentId":"u)" + n
            + R"(","message":{"role":"assistant","model":"pi-1","content":[{"type":"text","text":"正在统计 shipments."},)"
              R"({"type":"toolCall","id":"k)"
            + n + R"(","name":"read","arguments":{"path":"/data/shipments/week_)" + n
            + R"(.csv"}}]}})"
              "\n";
    });
}

// These events carry no ids, so only their order ties a command to its prompt. The command text
// appears twice, under display and under args.
QByteArray kimiLog()
{
    return repeatUntilFull([](int i) {
        const QByteArray n = number(i);
        return R"({"type":"context.append_message","message":{"role":"user","origin":{"kind":"user"},"content":"检查样衣 )"
            + n
            + R"( 的尺码表"}})"
              "\n"
              R"({"type":"context.append_loop_event","event":{"type":"content.part","part":{"type":"text","text":"我来看看 the size chart."}}})"
              "\n"
              R"({"type":"context.append_loop_event","event":{"type":"tool.call","name":"shell","display":{"command":"cat sizes/)"
            + n + R"(.csv | head -n 20"},"args":{"command":"cat sizes/)" + n
            + R"(.csv | head -n 20"}}})"
              "\n"
              R"({"type":"context.append_loop_event","event":{"type":"content.part","part":{"type":"text","text":"尺码表没有问题。"}}})"
              "\n";
    });
}

QByteArray grokLog()
{
    return repeatUntilFull([](int i) {
        const QByteArray n = number(i);
        // Leaves three objects open (the message, params and update), so each line built on it
        // ends in four braces, the first of which closes content or rawInput.
        const QByteArray prefix
            = R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"s1","update":{"sessionUpdate":)";
        return prefix + R"("user_message_chunk","content":{"type":"text","text":"订单 )" + n
            + R"( 的交期"}}}})"
              "\n"
            + prefix
            + R"("agent_message_chunk","content":{"type":"text","text":"我查一下"}}}})"
              "\n"
            + prefix + R"("tool_call","toolCallId":"t)" + n
            + R"(","title":"Read","rawInput":{"target_file":"orders/)" + n
            + R"(.json"}}}})"
              "\n"
            + prefix
            + R"("agent_message_chunk","content":{"type":"text","text":"，交期是下周五。"}}}})"
              "\n";
    });
}

/// The generated log of one family; only the newest one is kept, so each run starts lean.
const QByteArray& logOf(const std::string& family)
{
    // Survives between calls, because the framework may call a benchmark function several times
    // while it settles the iteration count; the log is then generated once per family in a row.
    static std::map<std::string, QByteArray> logs;
    auto found = logs.find(family);
    if (found != logs.end())
        return found->second;
    // Clearing before the next log is built keeps two 50 MB logs from being alive together. It
    // also ends the life of any reference returned for the former family, so callers must not hold
    // one across a call with another name.
    logs.clear();
    // A name not listed here gets the claude log.
    QByteArray bytes = family == "codex" ? codexLog()
        : family == "pi"                 ? piLog()
        : family == "kimi"               ? kimiLog()
        : family == "grok"               ? grokLog()
                                         : claudeLog();
    return logs.emplace(family, std::move(bytes)).first->second;
}

/// Peak resident set size of this process in KiB (VmHWM).
double peakResidentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    // Files under /proc report a size of 0, so the text is read in one go and split instead of
    // being looped over until the end of the file.
    for (const QByteArray& line : status.readAll().split('\n')) {
        // For "VmHWM:   123456 kB" this drops the six-character label, trims, and takes the first
        // word, 123456. Without such a line the result is 0, as when the file can't be opened.
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble();
    }
    return 0;
}

/// Starts a new peak measurement (writing 5 to clear_refs resets VmHWM to the current RSS).
void resetPeakResident()
{
    // The write is buffered and reaches the kernel when the QFile is destroyed on return, so the
    // reset is in force once this function has ended. If the file can't be opened, the old peak
    // stays.
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

/// Gives `input` a fresh parse state that keeps its lines; false (and the run skipped) when
/// this build has none.
bool startParseState([[maybe_unused]] benchmark::State& state,
    [[maybe_unused]] TranscriptParseInput& input)
{
#ifdef PELICAN_BENCH_PARSE_STATE
    // Replaces whatever state the input held, so no lines carry over from an earlier iteration.
    input.state = std::make_shared<TranscriptParseState>();
    return true;
#else
    state.SkipWithError("no parse state in this build");
    return false;
#endif
}

void parseFamily(benchmark::State& state, const std::string& family, bool keptLines = false)
{
    const QByteArray& bytes = logOf(family);
    TranscriptParseInput input;
    input.source = QString::fromStdString(family);
    // Codex gets the raw bytes, the other families decoded text. That decoding happens here, ahead
    // of both the timer and the memory baseline, so it counts in neither.
    if (family == "codex")
        input.bytes = bytes;
    else
        input.content = QString::fromUtf8(bytes);
    // UTF-8 never takes fewer bytes than UTF-16 takes code units, so the byte count is at least
    // the length of the input in both forms.
    input.limit = bytes.size();

    malloc_trim(0); // hand freed heap back, so the peak below belongs to this parse
    resetPeakResident();
    // Right after the reset the peak equals the current resident size, log included. Later growth
    // is therefore measured on top of the input, and reading this before the reset would hide it.
    const double baseline = peakResidentKiB();
    qsizetype messages = 0;
    for (auto _ : state) {
        // After a skip the loop must be left at once, hence the break.
        if (keptLines && !startParseState(state, input))
            break;
        // The result dies at the end of each iteration, so the peak doesn't add up the results of
        // several iterations.
        const ParsedTranscript parsed = parseAgentTranscriptEntry(input);
        messages = parsed.messages.size();
        benchmark::DoNotOptimize(parsed);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes.size());
    state.counters["input_MB"] = double(bytes.size()) / (1024 * 1024);
    state.counters["messages"] = double(messages);
    state.counters["peak_rss_MB"] = peakResidentKiB() / 1024;
    state.counters["peak_growth_MB"] = (peakResidentKiB() - baseline) / 1024;
    // KiB times 1,024 gives bytes: a growth of 102,400 KiB on a log of 52,428,800 bytes reads as
    // 2.0. The lower bound of 1 prevents a division by zero.
    state.counters["peak_growth_x_input"]
        = (peakResidentKiB() - baseline) * 1024 / std::max<double>(1, double(bytes.size()));
}

/// A JSON string literal's body for `text` (quotes and backslashes escaped).
QString escaped(QString text)
{
    // Backslashes go first; the other way round, the backslash added before a quote would itself
    // be doubled and the quote would end the string.
    return text.replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\""));
}

QString repeatTo(const QString& piece, std::int64_t bytes)
{
    // Rounds down to whole pieces but gives at least one. The 116-character tag piece at 10,240
    // repeats 88 times, for 10,208 characters. The piece must not be empty.
    return piece.repeated(std::max<qsizetype>(1, qsizetype(bytes / piece.size())));
}

// No parse state is set, so every iteration starts from scratch. The size is counted in UTF-16
// units, which equals bytes because the callers pass plain ASCII.
void parseDefaultFamily(benchmark::State& state, const QString& content)
{
    TranscriptParseInput input;
    input.content = content;
    input.limit = content.size();
    for (auto _ : state)
        benchmark::DoNotOptimize(parseAgentTranscriptEntry(input));
    state.SetBytesProcessed(int64_t(state.iterations()) * content.size());
}

/// One user line made of command and notification blocks: every one is cut out.
void hostileTagBlocks(benchmark::State& state)
{
    const QString blocks = repeatTo(QStringLiteral("<command-name>c</command-name><local-command-"
                                                   "stdout>o</local-command-stdout><task-"
                                                   "notification>n</task-notification>"),
        state.range(0));
    parseDefaultFamily(state,
        QStringLiteral(R"({"type":"user","uuid":"u","message":{"role":"user","content":"%1"}})")
            .arg(blocks));
}

/// One question call with many questions, and an answered tool result naming each of them:
/// about `bytes` of log.
QString answeredQuestionsLog(std::int64_t bytes)
{
    QStringList questions;
    QString answers = QStringLiteral("have been answered: ");
    for (int i = 0; answers.size() < bytes / 2; ++i) {
        const QString question = QStringLiteral("Q") + QString::number(i) + u'?';
        questions.append(QStringLiteral(R"({"question":"%1"})").arg(question));
        // The pair lands inside a JSON string, so its quotes are escaped: question 0 adds
        // \"Q0?\"=\"A\", which reads "Q0?"="A", once decoded.
        answers += escaped(u'"' + question + QStringLiteral("\"=\"A\", "));
    }
    // The result names no tool_use_id; what it shares with the call is the text of the questions.
    return QStringLiteral(
        R"({"type":"assistant","uuid":"a","message":{"content":[{"type":"tool_use",)"
        R"("id":"q","name":"AskUserQuestion","input":{"questions":[%1]}}]}})"
        "\n"
        R"({"type":"user","message":{"role":"user","content":[{"type":"tool_result",)"
        R"("content":"%2"}]}})")
        .arg(questions.join(u','), answers);
}

void hostileAnswers(benchmark::State& state)
{
    parseDefaultFamily(state, answeredQuestionsLog(state.range(0)));
}

/// Linearity of the answered questions: 4 MB against 1 MB, parsed in turn within each
/// iteration; "per_byte_4MB/1MB" near 1 is linear.
void hostileAnswersFourMegabytesAgainstOne(benchmark::State& state)
{
    TranscriptParseInput small;
    small.content = answeredQuestionsLog(1 << 20);
    small.limit = small.content.size();
    TranscriptParseInput large;
    large.content = answeredQuestionsLog(4 << 20);
    large.limit = large.content.size();
    const auto elapsedMs = [](const TranscriptParseInput& input) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(parseAgentTranscriptEntry(input));
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count();
    };
    std::vector<double> smallMs;
    std::vector<double> largeMs;
    // Taking turns spreads slow spells of the machine over both sizes. The framework's own time
    // covers the two parses together, so the counters below are the figures to compare.
    for (auto _ : state) {
        smallMs.push_back(elapsedMs(small));
        largeMs.push_back(elapsedMs(large));
    }
    // With no samples, the median would index an empty vector.
    if (smallMs.empty())
        return;
    // Takes its vector by value, so sorting leaves the samples in their order. For an even count
    // it returns the upper of the two middle values: 3 for 1, 2, 3, 4.
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    state.counters["1MB_ms"] = median(smallMs);
    state.counters["4MB_ms"] = median(largeMs);
    // Divides by the real lengths, as the generated logs only come near 1 MB and 4 MB. With
    // lengths at exactly 4 to 1, times of 8 ms and 2 ms give 1, while quadratic growth, 32 ms
    // against 2 ms, gives 4.
    state.counters["per_byte_4MB/1MB"] = (median(largeMs) / double(large.content.size()))
        / (median(smallMs) / double(small.content.size()));
}

/// A long queue of prompts, then removals by content from the newest back.
void hostileQueue(benchmark::State& state)
{
    QStringList lines;
    QStringList removals;
    // An enqueue line and its remove line come to 139 characters with newlines for a one-digit
    // number, so the loop counts 140 per pair: an argument of 10,240 gives 74 prompts.
    for (int i = 0; lines.size() * 140 < state.range(0); ++i) {
        lines.append(QStringLiteral(
            R"({"type":"queue-operation","operation":"enqueue","content":"prompt %1"})")
                         .arg(i));
        // Prepending reverses the order, so prompts 0, 1, 2 are removed as 2, 1, 0. Each removal
        // then names the prompt at the far end of the queue, and a search from the front has to
        // pass all the others.
        removals.prepend(QStringLiteral(
            R"({"type":"queue-operation","operation":"remove","content":"prompt %1"})")
                             .arg(i));
    }
    parseDefaultFamily(state, (lines + removals).join(u'\n'));
}

/// A log of about 1 MB that arrives in 50 appends, each ending mid-line; every append is
/// parsed, with the lines of the parse before kept (`kept`) or from scratch.
void liveAppends(benchmark::State& state, bool kept)
{
    // Copies the prefix, so nothing refers to the cached log afterwards. The cut is made in bytes
    // and may split a character, which fromUtf8 turns into a replacement character.
    const QString log = QString::fromUtf8(logOf("claude").first(1 << 20));
    constexpr int kAppends = 50;
    for (auto _ : state) {
        TranscriptParseInput input;
        // One state serves all 50 appends of a pass, and the next pass starts with a new one.
        // Creating it inside the inner loop would throw away the kept lines.
        if (kept && !startParseState(state, input))
            break;
        for (int i = 1; i <= kAppends; ++i) {
            // Multiplying before dividing makes the last prefix exactly the whole log. For
            // 1,000,000 characters the first prefix is 20,000 - 7 = 19,993 long.
            input.content = log.first(log.size() * i / kAppends - (i < kAppends ? 7 : 0));
            input.limit = input.content.size();
            benchmark::DoNotOptimize(parseAgentTranscriptEntry(input));
        }
    }
    // Counts the log once per pass, although parsing every prefix from scratch covers about 25.5
    // times its length (the sum of 1/50 to 50/50). Rates here can't be compared with those of
    // parseFamily.
    state.SetBytesProcessed(int64_t(state.iterations()) * log.size());
}

} // namespace

// The name after the function is only a label; the string chooses the family. UseRealTime bases
// the rates on wall-clock time.
BENCHMARK_CAPTURE(parseFamily, claude, std::string("claude"))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// Registered next to the plain claude run so that both use the same cached log; another family in
// between would force it to be generated again.
BENCHMARK_CAPTURE(parseFamily, claudeKeptLines, std::string("claude"), true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(parseFamily, codex, std::string("codex"))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(parseFamily, pi, std::string("pi"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(parseFamily, kimi, std::string("kimi"))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(parseFamily, grok, std::string("grok"))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// The sizes span 10 KiB to 4 MiB, so a parser that scales linearly shows about the same bytes per
// second on each row.
BENCHMARK(hostileTagBlocks)
    ->Arg(10 << 10)
    ->Arg(100 << 10)
    ->Arg(1 << 20)
    ->Arg(4 << 20)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(hostileAnswers)
    ->Arg(10 << 10)
    ->Arg(100 << 10)
    ->Arg(1 << 20)
    ->Arg(4 << 20)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(hostileAnswersFourMegabytesAgainstOne)->Unit(benchmark::kMillisecond);
BENCHMARK(hostileQueue)
    ->Arg(10 << 10)
    ->Arg(100 << 10)
    ->Arg(1 << 20)
    ->Arg(4 << 20)
    ->Unit(benchmark::kMillisecond);
// Both variants parse the same prefixes, so the difference between the two times is what keeping
// the lines saves or costs.
BENCHMARK_CAPTURE(liveAppends, fromScratch, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(liveAppends, keptLines, true)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
