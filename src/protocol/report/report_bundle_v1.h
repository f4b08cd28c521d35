#pragma once

#include "core/errors.h"
#include "core/json.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace pelican {

/// The bundle text does not match the size or digest its envelope announced. `code()` is
/// "size_mismatch" or "sha256_mismatch".
class ReportBundleIntegrityError : public DomainException {
public:
    explicit ReportBundleIntegrityError(QString code);
    const QString& code() const { return message(); }
    /// "ReportBundleIntegrityError(size_mismatch)".
    QString toString() const override;
};

/// One dataset of a bundle; checked for shape, not shown.
struct ReportDataset {
    static void fromJson(const Json& object);
};

/// A value the report's author set inside the report, shown as a note under it.
struct ReportLocalInputDisplay {
    /// The text form of "row_key"."equals"; empty when absent.
    QString label;
    /// "—" when absent.
    QString display;
    static ReportLocalInputDisplay fromJson(const Json& object);
};

/// One block of the report's layout.
struct ReportBlockSpec {
    QString blockId;
    QString type;
    /// The text entries of "children", in order.
    QStringList children;
    /// The whole block object (read-only).
    std::shared_ptr<const Json> attributes;

    static ReportBlockSpec fromJson(const Json& object);
    std::optional<QString> title() const;
    /// "columns" as a whole number, 1 when absent, clamped to 1..4.
    int gridColumns() const;
};

struct ReportSpecV1 {
    std::vector<ReportBlockSpec> blocks;

    static ReportSpecV1 fromJson(const Json& object);
    /// The blocks no block names as a child, in spec order.
    std::vector<ReportBlockSpec> topLevelBlocks() const;
};

/// Per-block display data, prepared by the server.
struct ReportDisplay {
    /// Block id to display object (null entries read as empty objects); read-only.
    std::shared_ptr<const Json> blocks;

    static ReportDisplay fromJson(const Json& object);
    /// The display object of `blockId`, an empty object when it has none (no copy: a block's
    /// display may hold tens of thousands of rows).
    const Json& blockDisplay(const QString& blockId) const;
};

/// The verified content of one report version.
/// {"schema_version":1,"datasets":{},"footer":{"lines":["来源"]},"report_id":"rp1",
///  "version_id":"v1","version_no":1,"title":"周报","sealed_at":"...","data_as_of":"...",
///  "locale":"zh-CN","timezone":"Asia/Shanghai","truncated":false,"spec":{"blocks":[]},
///  "display":{"blocks":{}}}
struct ReportBundleV1 {
    QString versionId;
    qint64 versionNo = 0;
    QString title;
    std::optional<QString> subtitle;
    QString dataAsOf;
    bool truncated = false;
    QStringList footerLines;
    std::vector<ReportLocalInputDisplay> localInputs;
    ReportSpecV1 spec;
    ReportDisplay display;

    /// Checks the UTF-8 size, then the SHA-256 digest (blanks and letter case of `sha256` do
    /// not matter), then reads the text. Throws `ReportBundleIntegrityError` or `FormatError`.
    static ReportBundleV1 parseCanonical(const QString& bundleJson, const QString& sha256, qint64 size);
    /// Strict: the first fault ends the read with `FormatError`.
    static ReportBundleV1 fromJson(const Json& object);
};

} // namespace pelican
