#pragma once

#include "core/errors.h"
#include "core/json.h"
#include "core/json_object.h"

#include <QString>

#include <functional>

namespace pelican::test {

/// Decodes JSON text written in a test; malformed text throws.
inline Json parse(const char* text) { return Json::parse(text); }

/// The message of the `PelicanError` that `fn` raises, or "<no failure>" when it raises none.
inline QString messageOf(const std::function<void()>& fn)
{
    try {
        fn();
    } catch (const PelicanError& e) {
        return e.message();
    }
    return QStringLiteral("<no failure>");
}

} // namespace pelican::test
