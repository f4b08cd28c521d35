#pragma once

#include <QHashFunctions>
#include <QString>

#include <optional>

namespace pelican {

/// How a Markdown link was written: `[text](target)` or a bare http(s) link in plain text.
enum class MarkdownLinkKind { Explicit, Bare };

/// A tapped Markdown link as a host's web-link callback receives it: the target exactly as
/// written (angle brackets included), or the bare link as found.
struct MarkdownLinkActivation {
    QString url;
    MarkdownLinkKind kind = MarkdownLinkKind::Explicit;
    bool operator==(const MarkdownLinkActivation&) const = default;
};

/// The identity of one rendered link: the block (or table cell) it is in, its offsets in that
/// block's text and its activation. Views keep hover, pressed and tap state under it, so a link
/// keeps its identity across rebuilds while the text stays the same.
struct MarkdownLinkDescriptor {
    QString blockKey;
    qsizetype start = 0;
    qsizetype end = 0;
    MarkdownLinkActivation activation;
    bool operator==(const MarkdownLinkDescriptor&) const = default;
};

size_t qHash(const MarkdownLinkDescriptor& descriptor, size_t seed = 0) noexcept;

/// The block key of block `index`: "block:<index>".
QString markdownBlockKey(qsizetype index);
/// The key of a table cell inside block `blockKey`: "<blockKey>:table:<row>:<column>"; the
/// header row is -1.
QString markdownTableCellKey(const QString& blockKey, qsizetype row, qsizetype column);

/// Whether `target` parses as a URI reference whose scheme is http or https (any case).
bool isHttpMarkdownUrl(const QString& target);

/// The local file path a link target names (a relative path, or a file URI on an empty host or
/// localhost), with a ":line[:column]" suffix or "#L12"/"#L3-L9" fragment removed and percent
/// escapes decoded; none for web URLs, other hosts, user information, ports, queries, other
/// fragments, more than 4096 characters, backslashes and control characters.
std::optional<QString> markdownFilePath(const QString& target);

} // namespace pelican
