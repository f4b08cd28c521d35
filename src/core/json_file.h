#pragma once

// Small JSON files of the stores: read within a bound, parsed, replaced in one step.

#include "core/json_object.h"

#include <QString>

namespace pelican {

/// The kind of document a JSON file must hold for `readJsonFile` to answer `Ok`.
enum class JsonFileType { Any, Object, Array };

/// What `readJsonFile` found.
struct JsonFileRead {
    /// `NotJson`: invalid JSON, invalid UTF-8 or nesting beyond `json::kMaxJsonDepth`;
    /// `WrongType`: JSON, but not of the kind asked for.
    enum class Status { Ok, Missing, TooLarge, Unreadable, NotJson, WrongType };
    Status status = Status::Missing;
    Json document; ///< the parsed document when `Ok`, null otherwise
    bool ok() const { return status == Status::Ok; }
};

/// The document of the file at `path`: its bytes as `readFileBounded` gives them (never more than
/// `maxBytes + 1` held; a larger file is `TooLarge` and never parsed), then `json::parseJson`
/// (linear, depth-bounded). The caller decides what each failure means for its store.
JsonFileRead readJsonFile(
    const QString& path, qint64 maxBytes, JsonFileType type = JsonFileType::Any);

/// `writeFileAtomic` of the compact encoding (`json::writeCompact`): a sibling temporary moved over
/// the file, so a failed write leaves the old file whole. False on any failure.
bool writeJsonFileAtomic(const QString& path, const Json& document);

} // namespace pelican
