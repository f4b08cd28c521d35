/*
 * Escapes the text before wrapping it, so angle brackets and ampersands appear as typed.
 */
#include "ui/kit/selectable_text.h"

namespace pelican {

QString selectableTextHtml(const QString& text)
{
    return QStringLiteral("<div style=\"line-height:160%; white-space:pre-wrap;\">")
        + text.toHtmlEscaped() + QStringLiteral("</div>");
}

} // namespace pelican
