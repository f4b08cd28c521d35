#pragma once

#include <QString>

namespace pelican {

/// The editing value of a text field: text, selection (base and extent) and composing range, all in UTF-16 code
/// units. A selection or range of -1, -1 is invalid (none).
struct TextEditingValue {
    QString text;
    int selectionBase = -1;
    int selectionExtent = -1;
    int composingStart = -1;
    int composingEnd = -1;

    bool selectionValid() const { return selectionBase >= 0 && selectionExtent >= 0; }
    int selectionStart() const { return selectionBase < selectionExtent ? selectionBase : selectionExtent; }
    int selectionEnd() const { return selectionBase < selectionExtent ? selectionExtent : selectionBase; }
    bool composingValid() const { return composingStart >= 0 && composingEnd >= composingStart; }
    /// Same text and selection with the composing range cleared.
    TextEditingValue withoutComposing() const
    {
        auto v = *this;
        v.composingStart = v.composingEnd = -1;
        return v;
    }
    bool operator==(const TextEditingValue&) const = default;
};

} // namespace pelican
