/*
 * Loads a JSON file in stages (bounded read, parse, check of the top-level type) and stops at the
 * first that fails, naming it in the status; saving encodes compactly and leaves the atomic
 * replacement to `writeFileAtomic`.
 */
#include "core/json_file.h"

#include "core/files.h"
#include "core/json_read.h"
#include "core/json_write.h"

namespace pelican {

namespace {

// Looks at the outermost value only: `[1]` passes as `Array`, whatever its elements are.
bool hasType(const Json& document, JsonFileType type)
{
    switch (type) {
    case JsonFileType::Object:
        return document.is_object();
    case JsonFileType::Array:
        return document.is_array();
    case JsonFileType::Any:
        break;
    }
    return true;
}

} // namespace

JsonFileRead readJsonFile(const QString& path, qint64 maxBytes, JsonFileType type)
{
    using Status = JsonFileRead::Status;
    const BoundedFileRead read = readFileBounded(path, maxBytes);
    switch (read.status) {
    case BoundedFileRead::Status::Missing:
        return { Status::Missing, {} };
    case BoundedFileRead::Status::TooLarge:
        return { Status::TooLarge, {} };
    case BoundedFileRead::Status::Unreadable:
        return { Status::Unreadable, {} };
    case BoundedFileRead::Status::Ok:
        break;
    }
    // Only a complete read gets here, so a file over the limit is never parsed in part.
    auto document = json::parseJson(read.bytes);
    if (!document)
        return { Status::NotJson, {} };
    if (!hasType(*document, type))
        return { Status::WrongType, {} };
    return { Status::Ok, std::move(*document) };
}

bool writeJsonFileAtomic(const QString& path, const Json& document)
{
    return writeFileAtomic(path, json::writeCompact(document));
}

} // namespace pelican
