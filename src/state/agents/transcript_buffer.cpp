/*
 * Joins overlapping byte runs of a log into continuous bytes, relying on the map to visit them in
 * offset order while a running end marks what is already covered.
 */
#include "state/agents/transcript_buffer.h"

#include <algorithm>

namespace pelican {

void TranscriptBuffer::seedBytes(qint64 offset, const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return;
    m_runs[offset] = bytes;
}

// A run that begins past the furthest end so far restarts the tail. For 0-10, 10-15 and 20-25
// (ends exclusive), 10 only touches the end, but 20 lies past 15, so the result is 20.
qint64 TranscriptBuffer::tailStartOffset() const
{
    if (m_runs.empty())
        return 0;
    qint64 start = m_runs.begin()->first;
    qint64 end = start;
    for (const auto& [offset, bytes] : m_runs) {
        if (offset > end)
            start = offset;
        end = std::max(end, offset + bytes.size());
    }
    return start;
}

std::pair<qint64, QByteArray> TranscriptBuffer::tailRun() const
{
    const qint64 start = tailStartOffset();
    QByteArray out;
    qint64 end = start;
    for (auto it = m_runs.begin(); it != m_runs.end(); ++it) {
        const qint64 offset = it->first;
        const QByteArray& bytes = it->second;
        const qint64 runEnd = offset + bytes.size();
        if (runEnd <= end)
            continue;
        // Skips bytes already copied: after 20-30, a run 25-35 adds only 30-35. Runs before the
        // tail never get here, as they end before its start.
        const qint64 from = std::max(offset, end);
        out.append(bytes.constData() + (from - offset), runEnd - from);
        end = runEnd;
    }
    return { start, out };
}

QByteArray TranscriptBuffer::assembleBytes() const
{
    QByteArray out;
    bool first = true;
    qint64 end = 0;
    for (const auto& [offset, bytes] : m_runs) {
        const qint64 runEnd = offset + bytes.size();
        if (first) {
            out = bytes;
            end = runEnd;
            first = false;
            continue;
        }
        if (offset < end) {
            if (runEnd > end)
                out.append(bytes.constData() + (end - offset), runEnd - end);
        } else {
            out.append(bytes);
        }
        end = std::max(end, runEnd);
    }
    return out;
}

} // namespace pelican
