/*
 * Builds the text forms of the application's exceptions. Type names come from run-time type
 * information, so a derived class gets its own name in `toString()` without overriding anything.
 */
#include "core/errors.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace pelican {

namespace {

constexpr auto kRedacted = "<redacted>";

QString demangle(const char* name)
{
    int status = 0;
    // The demangler allocates its result with `malloc`, hence `std::free` as the deleter.
    std::unique_ptr<char, void (*)(void*)> out(
        abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    // Falls back to the mangled name if demangling fails.
    QString text = QString::fromUtf8(status == 0 && out ? out.get() : name);
    // Drops the 9 characters of the leading namespace: "pelican::FormatError" gives "FormatError",
    // while "std::runtime_error" stays whole.
    if (text.startsWith(QLatin1String("pelican::")))
        text = text.mid(9);
    return text;
}

} // namespace

// `m_what` is encoded once from the stored message, so `m_message` must stay declared before it.
PelicanError::PelicanError(QString message)
    : m_message(std::move(message))
    , m_what(m_message.toUtf8())
{
}

QString PelicanError::typeName() const
{
    return exceptionTypeName(*this);
}

QString PelicanError::toString() const
{
    return m_message.isEmpty() ? typeName() : typeName() + QLatin1String(": ") + m_message;
}

// A secret is replaced before it is stored; a secret without a value still stores none.
ArgumentError::ArgumentError(
    QString name, QString message, std::optional<QString> value, bool secret)
    : PelicanError(std::move(message))
    , m_name(std::move(name))
    , m_value(secret && value ? std::optional<QString>(QString::fromLatin1(kRedacted))
                              : std::move(value))
{
}

ArgumentError ArgumentError::redacted(QString name, QString message)
{
    return ArgumentError(std::move(name), std::move(message), QString::fromLatin1(kRedacted));
}

// Absent parts are left out; with all present: "Invalid argument (port): 70000: out of range".
QString ArgumentError::toString() const
{
    QString text = QLatin1String("Invalid argument");
    if (!m_name.isEmpty())
        text += QLatin1String(" (") + m_name + QLatin1Char(')');
    if (m_value)
        text += QLatin1String(": ") + *m_value;
    if (!message().isEmpty())
        text += QLatin1String(": ") + message();
    return text;
}

QString exceptionTypeName(const std::exception& e)
{
    return demangle(typeid(e).name());
}

QString currentExceptionTypeName()
{
    // Null when no exception is being handled, which gives "unknown".
    auto* type = abi::__cxa_current_exception_type();
    return type ? demangle(type->name()) : QStringLiteral("unknown");
}

} // namespace pelican
