#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace pelican {

/// Length (1 to 4) of the well-formed UTF-8 sequence that starts at `bytes[pos]`; 0 when it is
/// invalid or truncated at the end of `bytes`.
int utf8SequenceLength(QByteArrayView bytes, qsizetype pos);
/// Length of the longest prefix of `bytes` that is well-formed UTF-8 (no overlong forms, no
/// surrogates U+D800..U+DFFF, nothing above U+10FFFF, no truncated sequence).
qsizetype validUtf8PrefixLength(QByteArrayView bytes);
/// True when all of `bytes` is well-formed UTF-8.
bool isValidUtf8(QByteArrayView bytes);
/// The text of `bytes`, or none when they are not well-formed UTF-8. A byte-order mark is kept
/// as U+FEFF.
std::optional<QString> decodeUtf8Strict(QByteArrayView bytes);

/// Strict UTF-8 decoding of a byte stream that arrives in chunks (event streams): a character
/// split across chunks is kept until its last byte arrives.
class Utf8StreamDecoder {
public:
    /// The text of every character completed by `bytes`; a trailing partial sequence waits for
    /// the next chunk. Throws `FormatError` on an invalid byte (the decoder is then reset).
    QString push(QByteArrayView bytes);
    /// Like `push`, but an invalid byte ends the text there instead of throwing: the characters
    /// before it are given and `invalid` is set (the decoder is then reset).
    QString pushUntilInvalid(QByteArrayView bytes, bool& invalid);
    /// Ends the stream: throws `FormatError` when a partial sequence is left. Resets the decoder.
    void finish();
    /// Forgets any partial sequence.
    void reset() { m_pending.clear(); }
    /// True while a partial sequence waits for more bytes.
    bool hasPending() const { return !m_pending.isEmpty(); }

private:
    QByteArray m_pending;
};

} // namespace pelican
