/*
 * Corrects a proposed edit so that sticker tokens are removed whole and hold no caret. The changed
 * range is found by comparing the old and new text from both ends, widened to token borders in the
 * old text, and used to rebuild the text. The selection is then mapped into the result and snapped
 * out of tokens there.
 */
#include "model/composer/composer_emoji_edit.h"

#include <algorithm>

namespace pelican {

namespace {

bool composerComposing(const TextEditingValue& v)
{
    return v.composingStart >= 0 && v.composingEnd >= 0 && v.composingStart != v.composingEnd;
}

int composerSnap(QStringView text, int x, bool towardStart)
{
    const qsizetype b = stickerTokenAround(text, x);
    if (b < 0)
        return x;
    return int(towardStart ? b : b + kComposerStickerTokenLength);
}

// An offset of the proposal mapped into the text rebuilt as old[0, rs) + new[p, ne) + old[re, end).
int composerMapOffset(int x, int rs, int re, int p, int oe, int ne)
{
    if (x < 0 || x <= rs)
        return x;
    if (x <= p)
        return rs;
    if (x <= ne)
        return x + rs - p;
    // Past the rest of the cut token, x lies in the kept tail and shifts with it; offsets within
    // that rest fall to the end of the inserted text.
    if (x > ne + re - oe)
        return x + (rs - p) + (oe - re);
    return rs + (ne - p);
}

} // namespace

bool stickerTokenAt(QStringView text, qsizetype index)
{
    // The first unit decides for nearly every index; span building asks at each one.
    return index >= 0 && index + kComposerStickerTokenLength <= text.size() && text[index] == u'['
        && text.sliced(index, kComposerStickerTokenLength) == kComposerStickerToken;
}

qsizetype stickerTokenAround(QStringView text, qsizetype offset)
{
    // Tokens cannot overlap (only the first unit is "["), so at most one contains the offset.
    for (qsizetype b = offset - 1; b > offset - kComposerStickerTokenLength && b >= 0; --b) {
        // Only the three starts before the offset can strictly contain it.
        if (stickerTokenAt(text, b))
            return b;
    }
    return -1;
}

TextEditingValue normalizeComposerEmojiEdit(
    const TextEditingValue& old, const TextEditingValue& proposed)
{
    if (composerComposing(proposed))
        return proposed;

    TextEditingValue next = proposed;
    const bool textChanged = old.text != proposed.text;
    // When the old value was still composing, the proposed text stays and only the selection is
    // snapped.
    if (textChanged && !composerComposing(old)) {
        const QString& o = old.text;
        const QString& n = proposed.text;
        int p = 0;
        const int common = int(std::min(o.size(), n.size()));
        while (p < common && o[p] == n[p])
            ++p;
        int oe = int(o.size());
        int ne = int(n.size());
        // Stopping at p keeps the shared prefix from being counted again as suffix: "aa" to "aaa"
        // gives p=2, oe=2, ne=3, one inserted letter.
        while (p < oe && p < ne && o[oe - 1] == n[ne - 1]) {
            --oe;
            --ne;
        }
        // The edit replaced o[p, oe) with n[p, ne); widen it over any token it cut into.
        int rs = p;
        int re = oe;
        if (const qsizetype f = stickerTokenAround(o, p); f >= 0)
            rs = int(f);
        if (const qsizetype f = stickerTokenAround(o, oe); f >= 0)
            re = int(f + kComposerStickerTokenLength);
        // Deleting "]" from "a[狗头]b" gives p=4, oe=5, ne=4; rs widens to 1, the text becomes "ab"
        // and a caret at 4 maps to 1.
        if (rs != p || re != oe) {
            QString rebuilt;
            rebuilt.reserve(rs + (ne - p) + (o.size() - re));
            rebuilt.append(QStringView(o).first(rs));
            rebuilt.append(QStringView(n).sliced(p, ne - p));
            rebuilt.append(QStringView(o).sliced(re));
            next.text = std::move(rebuilt);
            next.selectionBase = composerMapOffset(proposed.selectionBase, rs, re, p, oe, ne);
            next.selectionExtent = composerMapOffset(proposed.selectionExtent, rs, re, p, oe, ne);
        }
    }

    if (!next.selectionValid())
        return next;
    if (next.selectionBase == next.selectionExtent) {
        const int x = next.selectionBase;
        // With a token at 1 to 5, a caret moved from 5 to 4 lands on 1, and one moved from 1 to 2
        // lands on 5. After a text change it goes to the token's end.
        const bool towardStart = !textChanged && x < old.selectionExtent;
        next.selectionBase = next.selectionExtent = composerSnap(next.text, x, towardStart);
        return next;
    }
    const int b = next.selectionBase;
    const int e = next.selectionExtent;
    const bool forward = b < e;
    // When only the extent moved, it snaps the way it went; snapping outward would put an extent
    // moved from 5 to 4 back at 5, and the selection could not shrink past the token. Otherwise
    // both ends snap outward.
    const bool extending = !textChanged && old.selectionValid() && b == old.selectionBase
        && e != old.selectionExtent;
    next.selectionBase = composerSnap(next.text, b, forward);
    next.selectionExtent
        = composerSnap(next.text, e, extending ? e < old.selectionExtent : !forward);
    return next;
}

} // namespace pelican
