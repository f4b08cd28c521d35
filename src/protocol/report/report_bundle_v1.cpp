/*
 * Checks a report bundle's text against its size and digest, parses it, and keeps the blocks,
 * display data, local inputs and footer lines. Control runs from parseCanonical into
 * ReportBundleV1::fromJson, which hands each section to that section's own fromJson. Many reads
 * drop their result and serve as validation, so removing one can change which bundles are
 * accepted. The reads run in sequence, and their order decides which error a bundle with several
 * faults reports.
 */
#include "protocol/report/report_bundle_v1.h"

#include "core/json_object.h"
#include "core/json_read.h"
#include "core/text.h"
#include "protocol/report/report_read_rules.h"

#include <QCryptographicHash>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

QString bundleKeyText(const std::string& key) { return json::toQString(key); }

// Every entry of `list` must be an object, else `path` is the invalid field.
void requireObjectEntries(const Json& list, const QString& path)
{
    // An empty list passes. The error names the list and not the position of the bad entry.
    for (const Json& entry : list) {
        if (!entry.is_object())
            report_read::failInvalid(path);
    }
}

QString equalsText(const Json& value)
{
    // stringText gives the bare text, whereas dump would add quotes and escapes. The caller
    // filters out null beforehand.
    if (value.is_string())
        return json::stringText(value);
    if (value.is_boolean())
        return value.get<bool>() ? u"true"_s : u"false"_s;
    // Integers in decimal, reals keep their point ("100.0").
    return json::toQString(value.dump());
}

} // namespace

ReportBundleIntegrityError::ReportBundleIntegrityError(QString code)
    : DomainException(std::move(code))
{
}

QString ReportBundleIntegrityError::toString() const
{
    return u"ReportBundleIntegrityError("_s + code() + u')';
}

void ReportDataset::fromJson(const Json& object)
{
    // Nothing is stored: a dataset is only checked for its shape, and the first rule it breaks
    // ends the parse.
    requireObjectEntries(report_read::reqList(object, "rows"), u"datasets.rows[]"_s);
    const Json& fields = report_read::reqList(object, "fields");
    requireObjectEntries(fields, u"datasets.fields[]"_s);
    report_read::optInt(object, "row_count");
    report_read::optInt(object, "total_rows");
    report_read::optBool(object, "truncated");
}

ReportLocalInputDisplay ReportLocalInputDisplay::fromJson(const Json& object)
{
    ReportLocalInputDisplay input;
    const Json* rowKey = report_read::optMap(object, "row_key");
    report_read::reqStr(object, "dataset_id");
    // The label keeps its default when the row key is absent or its "equals" is missing or null.
    // An "equals" of 100.0 gives the label "100.0", and true gives "true".
    if (rowKey) {
        report_read::optStr(*rowKey, "field_id");
        const auto it = rowKey->find("equals");
        if (it != rowKey->end() && !it->is_null())
            input.label = equalsText(*it);
    }
    report_read::reqStr(object, "field_id");
    input.display = report_read::optStr(object, "display").value_or(u"—"_s);
    report_read::optStr(object, "asserted_at");
    return input;
}

ReportBlockSpec ReportBlockSpec::fromJson(const Json& object)
{
    ReportBlockSpec block;
    const auto children = object.find("children");
    // Children are read leniently: a value that is not an array counts as no children, and entries
    // that are not text are skipped. The id and type below are required.
    if (children != object.end() && children->is_array()) {
        for (const Json& child : *children) {
            if (child.is_string())
                block.children.append(json::stringText(child));
        }
    }
    block.blockId = report_read::reqStr(object, "block_id");
    block.type = report_read::reqStr(object, "type");
    // The block holds its own copy of the JSON, so it can outlive the parsed document. Copies of
    // the block share that one object, which works because it is const.
    block.attributes = std::make_shared<const Json>(object);
    return block;
}

std::optional<QString> ReportBlockSpec::title() const
{
    // The null test covers a block that was not built by fromJson.
    return attributes ? report_read::optStr(*attributes, "title") : std::nullopt;
}

int ReportBlockSpec::gridColumns() const
{
    const qint64 columns = attributes ? report_read::optInt(*attributes, "columns").value_or(1) : 1;
    // Clamping happens in 64 bits before the cast, since narrowing first could turn 4294967298
    // into 2. A missing value gives 1, 0 gives 1, and 9 gives 4.
    return int(std::clamp<qint64>(columns, 1, 4));
}

ReportSpecV1 ReportSpecV1::fromJson(const Json& object)
{
    ReportSpecV1 spec;
    // Blocks keep their order in the list, on which topLevelBlocks relies for its own result.
    for (const Json& entry : report_read::reqList(object, "blocks")) {
        if (!entry.is_object())
            report_read::failInvalid(u"spec.blocks[]"_s);
        spec.blocks.push_back(ReportBlockSpec::fromJson(entry));
    }
    report_read::optInt(object, "schema_version");
    report_read::optStr(object, "title");
    report_read::optStr(object, "subtitle");
    if (const Json* datasets = report_read::optList(object, "datasets"))
        requireObjectEntries(*datasets, u"spec.datasets[]"_s);
    if (const Json* evidence = report_read::optList(object, "evidence"))
        requireObjectEntries(*evidence, u"spec.evidence[]"_s);
    return spec;
}

std::vector<ReportBlockSpec> ReportSpecV1::topLevelBlocks() const
{
    QSet<QString> named;
    // The child names are gathered in a pass of their own because a child may be listed before its
    // parent. With blocks p, q and r, where r has the child p, the result is q, r. A name that
    // matches no block has no effect.
    for (const ReportBlockSpec& block : blocks) {
        for (const QString& child : block.children)
            named.insert(child);
    }
    std::vector<ReportBlockSpec> top;
    for (const ReportBlockSpec& block : blocks) {
        if (!named.contains(block.blockId))
            top.push_back(block);
    }
    return top;
}

ReportDisplay ReportDisplay::fromJson(const Json& object)
{
    // Evidence and cells are validated and then dropped; only the block map reaches the result.
    if (const Json* evidence = report_read::optMap(object, "evidence")) {
        for (const auto& [key, value] : evidence->items()) {
            if (!value.is_object())
                report_read::failInvalid(u"display.evidence."_s + bundleKeyText(key));
            report_read::optStr(value, "text");
            report_read::optStr(value, "label");
        }
    }
    if (const Json* cells = report_read::optMap(object, "cells")) {
        for (const auto& [key, value] : cells->items()) {
            const QString path = u"display.cells."_s + bundleKeyText(key);
            if (!value.is_array())
                report_read::failInvalid(path);
            requireObjectEntries(value, path + u"[]"_s);
        }
    }
    Json blocks = Json::object();
    for (const auto& [key, value] : report_read::reqMap(object, "blocks").items()) {
        // A null entry is stored as an empty object, so that blockDisplay hands out an object for
        // every known id.
        if (value.is_null())
            blocks[key] = Json::object();
        else if (value.is_object())
            blocks[key] = value;
        else
            report_read::failInvalid(u"display.blocks."_s + bundleKeyText(key));
    }
    ReportDisplay display;
    display.blocks = std::make_shared<const Json>(std::move(blocks));
    return display;
}

const Json& ReportDisplay::blockDisplay(const QString& blockId) const
{
    // The fallback is static because a reference to it is returned. A reference into the map
    // instead stays valid only while some copy of this display still holds the shared map.
    static const Json empty = Json::object();
    if (!blocks)
        return empty;
    const auto it = blocks->find(json::toStd(blockId));
    return it == blocks->end() ? empty : *it;
}

ReportBundleV1 ReportBundleV1::parseCanonical(
    const QString& bundleJson, const QString& sha256, qint64 size)
{
    // The same bytes are counted, hashed and parsed, so the checks cover exactly what the parser
    // sees. The size is in UTF-8 bytes and not in characters: a euro sign counts 3. Both checks
    // precede parsing, so damaged text is reported as an integrity error and not as bad JSON.
    const QByteArray bytes = bundleJson.toUtf8();
    if (bytes.size() != size)
        throw ReportBundleIntegrityError(u"size_mismatch"_s);
    const QString digest = QString::fromLatin1(
        QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    // The computed digest is lower-case hex, so the expected one is trimmed and lower-cased to let
    // an upper-case spelling match.
    if (digest != unicodeTrim(sha256).toLower())
        throw ReportBundleIntegrityError(u"sha256_mismatch"_s);
    const Json document = json::parseJsonOrThrow(bytes);
    if (!document.is_object())
        throw FormatError(u"bundle_not_object"_s);
    return fromJson(document);
}

ReportBundleV1 ReportBundleV1::fromJson(const Json& object)
{
    // The schema is tested before any other field, so a bundle of another version is refused as
    // such and not for a field it lacks. A missing or non-integer version fails the same way.
    const auto schema = object.find("schema_version");
    if (schema == object.end() || json::integerLiteral(*schema) != 1)
        throw FormatError(u"unsupported_schema_version"_s);

    for (const auto& [key, value] : report_read::reqMap(object, "datasets").items()) {
        if (!value.is_object())
            report_read::failInvalid(u"datasets."_s + bundleKeyText(key));
        ReportDataset::fromJson(value);
    }
    // The footer object is required at this point, although its lines are read last and may be
    // absent. The reference points into the caller's JSON.
    const Json& footer = report_read::reqMap(object, "footer");

    ReportBundleV1 bundle;
    if (const Json* inputs = report_read::optList(object, "local_inputs")) {
        for (const Json& entry : *inputs) {
            if (!entry.is_object())
                report_read::failInvalid(u"local_inputs[]"_s);
            bundle.localInputs.push_back(ReportLocalInputDisplay::fromJson(entry));
        }
    }
    // This id, like the sealing time, locale and time zone below, must be present but is not kept.
    report_read::reqStr(object, "report_id");
    bundle.versionId = report_read::reqStr(object, "version_id");
    bundle.versionNo = report_read::reqInt(object, "version_no");
    bundle.title = report_read::reqStr(object, "title");
    bundle.subtitle = report_read::optStr(object, "subtitle");
    report_read::reqStr(object, "sealed_at");
    bundle.dataAsOf = report_read::reqStr(object, "data_as_of");
    report_read::reqStr(object, "locale");
    report_read::reqStr(object, "timezone");
    bundle.truncated = report_read::reqBool(object, "truncated");
    bundle.spec = ReportSpecV1::fromJson(report_read::reqMap(object, "spec"));
    bundle.display = ReportDisplay::fromJson(report_read::reqMap(object, "display"));
    // Footer lines keep their order, and a single entry that is not text fails the whole bundle.
    if (const Json* lines = report_read::optList(footer, "lines")) {
        for (const Json& line : *lines) {
            if (!line.is_string())
                report_read::failInvalid(u"footer.lines"_s);
            bundle.footerLines.append(json::stringText(line));
        }
    }
    return bundle;
}

} // namespace pelican
