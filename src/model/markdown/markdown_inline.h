#pragma once

#include "model/markdown/markdown_link.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace pelican {

/// The link settings of one Markdown view, as the inline pass needs them.
struct MdInlineOptions {
    /// The host opens local files: file links and `<angle targets>` count.
    bool allowFileLinks = false;
    /// The host opens workbench deep links.
    bool allowWorkbenchLinks = false;
    /// Bare http(s) links in plain text become links.
    bool detectBareLinks = false;
    /// Links can be tapped; otherwise they are styled only.
    bool linksInteractive = false;
    /// Answers false for a link that must stay inert; none counts as yes.
    std::function<std::optional<bool>(const MarkdownLinkActivation&)> canActivateLink;
};

/// One styled run of a block text. Bold runs carry `bold`; links inside bold text are bold too.
struct MdInlineRun {
    enum class Kind { Plain, Code, Link };
    Kind kind = Kind::Plain;
    QString text;
    bool bold = false;
    /// Links only.
    std::optional<MarkdownLinkDescriptor> link;
    /// A link that a tap routes (interactive, allowed and routable).
    bool tappable = false;
    bool operator==(const MdInlineRun&) const = default;
};

/// The runs of one block text (paragraph, bullet, heading or table cell): bold between "**"
/// pairs on one line, code between single backticks, `[text](target)` links and, when asked,
/// bare links. Matches go left to right without overlap, bold before code before link at one
/// position. Linear in the text. `blockKey` names the block in the link descriptors.
QList<MdInlineRun> markdownInlineRuns(
    const QString& text, const MdInlineOptions& options, const QString& blockKey);

/// The text with every bold, code and link match replaced by its visible text.
QString visibleMarkdownText(const QString& text, bool allowAngleTargets);

/// Every web link of a Markdown text in document order: bare links of paragraphs, headings and
/// table cells (bold text included) and explicit links with an http(s) target. Code blocks,
/// file and workbench links contribute nothing; no view setting changes the result.
QList<MarkdownLinkActivation> markdownLinkActivations(const QString& text);

/// Whether a table cell holds a link that could be tapped: an explicit link to the web, to a
/// file (with `allowFileLinks`) or to a workbench page (with `allowWorkbenchLinks`), or a bare
/// link with `detectBareLinks`. Ignores `linksInteractive` and `canActivateLink`.
bool markdownContainsInteractiveLink(const QString& text, const MdInlineOptions& options);

/// Whether an explicit link target can be routed: web, file (when allowed) or workbench (when
/// allowed).
bool isRoutableMarkdownTarget(const QString& url, bool allowFileLinks, bool allowWorkbenchLinks);

} // namespace pelican
