/*
 * Asks a native reader window over a method channel to show or clear text, and reduces the outcome
 * to a bool. Both requests run through invokeReader(), which absorbs and logs exceptions from the
 * call.
 */
#include "platform/desktop_large_text_reader_bridge.h"

#include "core/method_channel.h"
#include "core/text.h"
#include "log/log.h"

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

// The action is taken by value because the catch block still reads it after the coroutine has been
// suspended.
Task<bool> invokeReader(const MethodChannel* channel, QString action, CodecValue args)
{
    try {
        auto call = channel->invokeMethod(action, std::move(args));
        const CodecValue answer = co_await std::move(call);
        // An answer that is not a boolean, null included, reads as a refusal and logs nothing.
        co_return answer.isBool() && answer.toBool();
    } catch (...) {
        Log::w(u"desktop_large_text_reader"_s,
            u"platform=windows action="_s + action + u" exception="_s + currentExceptionTypeName());
        co_return false;
    }
}

} // namespace

DesktopLargeTextReaderBridge::~DesktopLargeTextReaderBridge() = default;

MethodChannelDesktopLargeTextReaderBridge::MethodChannelDesktopLargeTextReaderBridge(
    ChannelHost* host)
    : m_channel(std::make_unique<MethodChannel>(QString::fromLatin1(kChannel), host))
{
}

MethodChannelDesktopLargeTextReaderBridge::~MethodChannelDesktopLargeTextReaderBridge() = default;

Task<bool> MethodChannelDesktopLargeTextReaderBridge::show(QString text)
{
    // show() is not a coroutine itself, so a small lambda supplies the false task; it captures
    // nothing that could dangle.
    if (isUnicodeBlank(text) || text.contains(QChar(u'\0')))
        return []() -> Task<bool> { co_return false; }();
    CodecMap args;
    args.insert(CodecValue(u"text"_s), CodecValue(text));
    return invokeReader(m_channel.get(), u"show"_s, CodecValue(std::move(args)));
}

Task<bool> MethodChannelDesktopLargeTextReaderBridge::clear()
{
    return invokeReader(m_channel.get(), u"clear"_s, CodecValue());
}

} // namespace pelican
