#pragma once

#include "media/files/received_file_mark.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

namespace pelican::test {

/// While it lives, every mark of origin is recorded here (with the file's bytes at that moment)
/// and answered `answer`, instead of reaching the system.
class RecordedFileMarks {
public:
    struct Mark {
        QString path;
        QString sourceUrl;
        QByteArray bytes; ///< empty when the file could not be read
    };

    RecordedFileMarks()
    {
        setReceivedFileMarkerForTesting([this](const QString& path, const QString& sourceUrl) {
            QFile file(path);
            marks.append({ path, sourceUrl, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray() });
            return answer;
        });
    }
    ~RecordedFileMarks() { setReceivedFileMarkerForTesting({}); }
    RecordedFileMarks(const RecordedFileMarks&) = delete;
    RecordedFileMarks& operator=(const RecordedFileMarks&) = delete;

    QStringList paths() const
    {
        QStringList out;
        for (const auto& mark : marks)
            out.append(mark.path);
        return out;
    }

    QList<Mark> marks;
    bool answer = true;
};

} // namespace pelican::test
