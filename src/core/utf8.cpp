/*
 * Checks and decodes UTF-8 strictly, without replacing bad bytes. `scanSequence` alone decides
 * what is well formed, and `decodeValid` runs only over bytes it has accepted. The stream decoder
 * carries the cut-off end of one chunk in `m_pending` and puts it in front of the next. Call
 * `finish` after the last chunk, or a sequence left incomplete goes unreported.
 */
#include "core/utf8.h"

#include "core/errors.h"

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

// Both results are below 1, so a caller that needs no distinction can test `length > 0`.
constexpr int kInvalid = 0;
constexpr int kTruncated = -1;

// Length of the sequence at `pos`, kInvalid, or kTruncated when the bytes so far are a valid
// beginning that the end of `bytes` cuts off. Ranges as in RFC 3629, which excludes overlong
// forms, surrogates and code points above U+10FFFF.
int scanSequence(QByteArrayView bytes, qsizetype pos)
{
    const auto at = [&](qsizetype i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = at(pos);
    if (lead < 0x80)
        return 1;
    int length = 0;
    // Only the second byte can have a narrower range, chosen by the lead byte; later ones are
    // always 0x80..0xBF.
    unsigned char secondLow = 0x80;
    unsigned char secondHigh = 0xBF;
    // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            secondLow = 0xA0; // overlong below U+0800
        else if (lead == 0xED)
            secondHigh = 0x9F; // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            secondLow = 0x90; // overlong below U+10000
        else if (lead == 0xF4)
            secondHigh = 0x8F; // above U+10FFFF
    } else {
        return kInvalid;
    }
    // Each byte present is checked before the end is noticed, so E2 28 is invalid at once, while
    // E2 82 is truncated.
    for (int i = 1; i < length; ++i) {
        if (pos + i >= bytes.size())
            return kTruncated;
        const unsigned char c = at(pos + i);
        const unsigned char low = i == 1 ? secondLow : 0x80;
        const unsigned char high = i == 1 ? secondHigh : 0xBF;
        if (c < low || c > high)
            return kInvalid;
    }
    return length;
}

// Decodes bytes already known to be well formed. QString::fromUtf8 would drop a leading
// byte-order mark, which in a stream chunk is a real character.
QString decodeValid(QByteArrayView bytes)
{
    // One unit per byte is always enough: up to three bytes give one unit and four bytes give two.
    // The surplus is cut off at the end.
    QString text(bytes.size(), Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(text.data());
    qsizetype n = 0;
    for (qsizetype i = 0; i < bytes.size();) {
        const auto b = [&](qsizetype k) { return char32_t(static_cast<unsigned char>(bytes[k])); };
        const char32_t lead = b(i);
        char32_t cp = 0;
        if (lead < 0x80) {
            cp = lead;
            i += 1;
        } else if (lead < 0xE0) {
            cp = ((lead & 0x1F) << 6) | (b(i + 1) & 0x3F);
            i += 2;
        } else if (lead < 0xF0) {
            // E2 82 AC gives 0x2000 | 0x80 | 0x2C, which is U+20AC.
            cp = ((lead & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
            i += 3;
        } else {
            cp = ((lead & 0x07) << 18) | ((b(i + 1) & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6)
                | (b(i + 3) & 0x3F);
            i += 4;
        }
        if (cp >= 0x10000) {
            out[n++] = QChar::highSurrogate(cp);
            out[n++] = QChar::lowSurrogate(cp);
        } else {
            out[n++] = char16_t(cp);
        }
    }
    text.truncate(n);
    return text;
}

} // namespace

int utf8SequenceLength(QByteArrayView bytes, qsizetype pos)
{
    if (pos < 0 || pos >= bytes.size())
        return 0;
    const int length = scanSequence(bytes, pos);
    return length > 0 ? length : 0;
}

qsizetype validUtf8PrefixLength(QByteArrayView bytes)
{
    qsizetype pos = 0;
    while (pos < bytes.size()) {
        const int length = scanSequence(bytes, pos);
        if (length <= 0)
            break;
        pos += length;
    }
    return pos;
}

bool isValidUtf8(QByteArrayView bytes) { return validUtf8PrefixLength(bytes) == bytes.size(); }

std::optional<QString> decodeUtf8Strict(QByteArrayView bytes)
{
    if (!isValidUtf8(bytes))
        return std::nullopt;
    return decodeValid(bytes);
}

QString Utf8StreamDecoder::push(QByteArrayView bytes)
{
    bool invalid = false;
    QString text = pushUntilInvalid(bytes, invalid);
    // The characters decoded before the invalid byte are lost with the throw; `pushUntilInvalid`
    // returns them.
    if (invalid)
        throw FormatError(u"invalid UTF-8 byte"_s);
    return text;
}

QString Utf8StreamDecoder::pushUntilInvalid(QByteArrayView bytes, bool& invalid)
{
    // After a chunk ending in E2 82, a next chunk starting with AC is scanned as E2 82 AC, so the
    // character appears in the second call.
    QByteArray data = m_pending;
    data.append(bytes);
    m_pending.clear();
    invalid = false;
    qsizetype pos = 0;
    while (pos < data.size()) {
        const int length = scanSequence(data, pos);
        if (length == kTruncated) {
            m_pending = data.mid(pos);
            break;
        }
        if (length == kInvalid) {
            // `m_pending` is already empty here, and the rest of the chunk is dropped.
            invalid = true;
            break;
        }
        pos += length;
    }
    return decodeValid(QByteArrayView(data).first(pos));
}

void Utf8StreamDecoder::finish()
{
    if (m_pending.isEmpty())
        return;
    // Cleared before the throw, so the decoder can be used for another stream.
    m_pending.clear();
    throw FormatError(u"truncated UTF-8 sequence at end of stream"_s);
}

} // namespace pelican
