#pragma once

#include <QByteArray>
#include <QString>

#include <map>
#include <utility>

namespace pelican {

/// The bytes of one session log known to the client, as runs by file offset. Runs may overlap
/// or leave gaps; a run stored at an offset already present replaces the earlier one. The tail
/// run is the last gap-free stretch.
class TranscriptBuffer {
public:
    bool isEmpty() const { return m_runs.empty(); }
    void clear() { m_runs.clear(); }

    /// Empty bytes are ignored.
    void seedBytes(qint64 offset, const QByteArray& bytes);
    /// Stores the UTF-8 form of `text` at `offset`.
    void add(qint64 offset, const QString& text) { seedBytes(offset, text.toUtf8()); }

    /// Start of the tail run; 0 when empty.
    qint64 tailStartOffset() const;
    /// (start, bytes) of the tail run with overlaps removed.
    std::pair<qint64, QByteArray> tailRun() const;
    /// Every run in offset order, overlaps removed and gaps closed up.
    QByteArray assembleBytes() const;
    /// `assembleBytes` as UTF-8, malformed sequences replaced.
    QString assembleText() const { return QString::fromUtf8(assembleBytes()); }

private:
    std::map<qint64, QByteArray> m_runs;
};

} // namespace pelican
