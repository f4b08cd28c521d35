/*
 * Reads a span tree back into its source text and tells whether it ends with a line keeper, which
 * adds no text.
 */
#include "state/composer/composer_text_span.h"

namespace pelican {

QString ComposerTextSpan::sourceText() const
{
    QString text;
    for (const ComposerSpan& span : children) {
        if (span.kind != ComposerSpanKind::LineKeeper)
            text += span.text;
    }
    return text;
}

bool ComposerTextSpan::endsWithLineKeeper() const
{
    return !children.isEmpty() && children.back().kind == ComposerSpanKind::LineKeeper;
}

} // namespace pelican
