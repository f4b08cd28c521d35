/*
 * Checks text fields of staff-directory requests and answers against one canonical form, and
 * refuses bad text instead of repairing it. A bad request value raises `ArgumentError`, while a
 * bad answer raises `FormatError` with the path of the field. The key helpers only return a bool,
 * so the reader that calls them decides how to report a mismatch.
 */
#include "protocol/directory/directory_text.h"

#include "core/errors.h"
#include "core/json_object.h"
#include "core/json_read.h"
#include "core/text.h"

using namespace Qt::Literals::StringLiterals;

namespace pelican::directory_text {

namespace {

bool isCanonical(const QString& text, qsizetype maxCodePoints)
{
    // Length is counted in code points, so an emoji that takes two UTF-16 units counts once. The
    // CR and LF tests catch breaks inside the text, which trimming the ends does not touch.
    return text == unicodeTrim(text) && codePointCount(text) <= maxCodePoints
        && !text.contains(u'\r') && !text.contains(u'\n');
}

} // namespace

QString requireOpaque(const QString& name, const QString& value, qsizetype maxCodePoints)
{
    if (value.isEmpty() || !isCanonical(value, maxCodePoints))
        throw ArgumentError(name, u"must be a canonical opaque string"_s, value);
    return value;
}

std::optional<QString> optionalOpaque(
    const QString& name, const std::optional<QString>& value, qsizetype maxCodePoints)
{
    if (!value)
        return std::nullopt;
    return requireOpaque(name, *value, maxCodePoints);
}

QString strictText(const Json& value, QStringView path, qsizetype maxCodePoints, bool allowEmpty)
{
    if (!value.is_string())
        fail(path, u"expected string");
    const QString text = json::toQString(value.get_ref<const std::string&>());
    if ((!allowEmpty && text.isEmpty()) || !isCanonical(text, maxCodePoints))
        fail(path, u"not a canonical text");
    return text;
}

const Json& member(const Json& object, std::string_view key)
{
    // One static null gives the absent case something to refer to after the return. A found value
    // is returned by reference too, so it must not outlive `object`.
    static const Json null;
    const auto it = object.find(key);
    return it == object.end() ? null : *it;
}

bool keysWithin(const Json& object, std::initializer_list<std::string_view> keys)
{
    for (const auto& item : object.items()) {
        bool known = false;
        for (auto key : keys)
            known = known || key == item.key();
        if (!known)
            return false;
    }
    return true;
}

bool keysExactly(const Json& object, std::initializer_list<std::string_view> keys)
{
    // Object keys are unique, so an equal count with no foreign key means none is missing, as long
    // as `keys` repeats no name.
    return object.size() == keys.size() && keysWithin(object, keys);
}

void fail(QStringView path, QStringView message)
{
    throw FormatError(path.toString() + u": "_s + message.toString());
}

} // namespace pelican::directory_text
