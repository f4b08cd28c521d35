/*
 * Validates a reader call and turns it into a `ReaderCall`, throwing at the first broken rule. The
 * method name decides which arguments are acceptable.
 */
#include "core/reader_call.h"

#include "core/method_channel.h"

namespace pelican {

namespace {

// Never returns, so code after a check may rely on it, such as `text` being non-null.
[[noreturn]] void invalidText() { throw PlatformException(QStringLiteral("invalid_text")); }

} // namespace

bool ReaderCall::isBlankText(const QString& text)
{
    for (const QChar c : text) {
        // A NUL ends the text here, so a space, a NUL and "abc" count as blank.
        if (c.unicode() == 0)
            return true;
        if (!c.isSpace())
            return false;
    }
    return true;
}

ReaderCall ReaderCall::parse(const QString& method, const CodecValue& args)
{
    if (method == QLatin1String("clear")) {
        if (!args.isNull())
            invalidText();
        return ReaderCall { Action::Clear, {} };
    }
    if (method != QLatin1String("show"))
        throw MissingPluginException(QStringLiteral("reader method not implemented"));

    // Exactly one entry is accepted: a map with "text" and another key is refused.
    if (!args.isMap() || args.toMap().size() != 1)
        invalidText();
    const CodecValue* text = args.find(QStringLiteral("text"));
    if (!text || !text->isString())
        invalidText();
    const QString& value = text->toString();
    // A lone surrogate is what invalid UTF-8 turns into on this side of the channel.
    if (value.isEmpty() || value.contains(QChar(u'\0')) || !QStringView(value).isValidUtf16())
        invalidText();
    if (isBlankText(value))
        invalidText();
    return ReaderCall { Action::Show, value };
}

} // namespace pelican
