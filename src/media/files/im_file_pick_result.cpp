/*
 * Sorts picked files by their stored size into accepted and oversized lists, dropping none of
 * them.
 */
#include "media/files/im_file_pick_result.h"

namespace pelican {

ImFilePickResult gateImFiles(const QList<LocalFile>& files)
{
    ImFilePickResult result;
    for (const auto& file : files)
        (file.size <= kImFileMaxBytes ? result.accepted : result.oversized).append(file);
    return result;
}

} // namespace pelican
