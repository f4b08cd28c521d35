/*
 * Holds the one shared, read-only token set, built on first use.
 */
#include "ui/markdown/markdown_theme.h"

namespace pelican {

const MarkdownTokens& markdownTokens()
{
    static const MarkdownTokens tokens;
    return tokens;
}

} // namespace pelican
