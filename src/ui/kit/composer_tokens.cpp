/*
 * Gives every caller the same read-only composer tokens, built once on first use.
 */
#include "ui/kit/composer_tokens.h"

namespace pelican {

const ComposerTokens& composerTokens()
{
    static const ComposerTokens tokens;
    return tokens;
}

} // namespace pelican
