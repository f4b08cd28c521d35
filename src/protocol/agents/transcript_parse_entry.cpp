/*
 * Routes a transcript window to the parser of its agent family. A variant map can be turned into
 * the parse input, whose entry function picks one of three paths: raw bytes for Codex, the
 * reusable line state for the default family, or plain text by family name. The background form
 * runs that same entry function on the worker pool.
 */
#include "protocol/agents/transcript_parse_entry.h"

#include "core/worker_pool.h"
#include "protocol/agents/codex_transcript_parser.h"
#include "protocol/agents/grok_transcript_parser.h"
#include "protocol/agents/kimi_transcript_parser.h"
#include "protocol/agents/pi_transcript_parser.h"
#include "protocol/agents/transcript_parse_state.h"
#include "protocol/agents/transcript_parser.h"

#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

namespace pelican {

namespace {

/// A list of byte values as bytes; none when any element is not an integer from 0 to 255.
std::optional<QByteArray> byteList(const QVariant& value)
{
    if (value.typeId() == QMetaType::QByteArray)
        return value.toByteArray();
    if (value.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    const QVariantList list = value.toList();
    QByteArray bytes;
    bytes.reserve(list.size());
    for (const QVariant& element : list) {
        const int type = element.typeId();
        // The type is checked first because `toLongLong` would also convert text, booleans and
        // doubles; one element such as 65.0 rejects the whole list.
        const bool integral = type == QMetaType::Int || type == QMetaType::UInt
            || type == QMetaType::LongLong || type == QMetaType::ULongLong
            || type == QMetaType::UChar || type == QMetaType::Char || type == QMetaType::SChar
            || type == QMetaType::Short || type == QMetaType::UShort;
        if (!integral)
            return std::nullopt;
        const qlonglong byte = element.toLongLong();
        // Without the range check the cast to `char` would wrap, 256 becoming 0.
        if (byte < 0 || byte > 255)
            return std::nullopt;
        bytes.append(char(byte));
    }
    return bytes;
}

/// A family with a parser of its own; every other source is the default family.
bool isOtherFamily(const QString& source)
{
    // Must name the same families as the branches of `parseAgentTranscript`: one left out here
    // would go to the default parser whenever a state is given.
    return source == u"codex" || source == u"kimi" || source == u"pi" || source == u"grok";
}

} // namespace

TranscriptParseInput TranscriptParseInput::fromVariantMap(const QVariantMap& map)
{
    TranscriptParseInput input;
    input.source = map.value(QStringLiteral("source")).toString();
    // An empty list yields bytes that are set but empty, which still selects the byte path for
    // Codex.
    if (const auto bytes = map.find(QStringLiteral("bytes")); bytes != map.cend())
        input.bytes = byteList(*bytes);
    input.baseOffset = map.value(QStringLiteral("baseOffset")).toLongLong();
    input.content = map.value(QStringLiteral("content")).toString();
    if (const auto limit = map.find(QStringLiteral("limit"));
        limit != map.cend() && limit->canConvert<qlonglong>())
        input.limit = limit->toLongLong();
    return input;
}

ParsedTranscript parseAgentTranscriptEntry(const TranscriptParseInput& input)
{
    const qsizetype limit = input.limit.value_or(TranscriptParseInput::kDefaultLimit);
    // Bytes win over `content`; Codex without bytes falls through to the text parser below, where
    // `baseOffset` plays no part.
    if (input.source == u"codex" && input.bytes)
        return { CodexTranscriptParser::parseBytes(*input.bytes, input.baseOffset, limit), {} };
    if (input.state && !isOtherFamily(input.source))
        return input.state->parse(input.content, limit);
    return parseAgentTranscript(input.content, input.source, limit);
}

ParsedTranscript parseAgentTranscript(const QString& raw, const QString& source, qsizetype limit)
{
    if (source == u"codex")
        return { CodexTranscriptParser::parse(raw, limit), {} };
    if (source == u"kimi")
        return { KimiTranscriptParser::parse(raw, limit), {} };
    if (source == u"pi")
        return { PiTranscriptParser::parse(raw, limit), {} };
    if (source == u"grok")
        return { GrokTranscriptParser::parse(raw, limit), {} };
    // Returned whole because this parser fills in the queued prompts too; the branches above leave
    // them empty.
    return TranscriptParser::parseText(raw, limit);
}

// Taken by value so the coroutine owns its input. Copies still share one `state`, whose own lock
// makes overlapping parses take turns.
Task<ParsedTranscript> parseAgentTranscriptInBackground(TranscriptParseInput input)
{
    co_return co_await QtConcurrent::run(
        workerPool(), [](TranscriptParseInput work) { return parseAgentTranscriptEntry(work); },
        std::move(input));
}

} // namespace pelican
