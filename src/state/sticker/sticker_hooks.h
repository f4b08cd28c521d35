#pragma once

#include "core/task.h"
#include "media/upload/doc_upload_client.h"
#include "state/sticker/sticker_library.h"

#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

namespace pelican {

class ImUploadCancelToken;

/// The sticker library's uploader over the document service, as the IM runtime passes it: the
/// favourite's file (the built-in copy made from `loadAsset`, else the favourite's own image) is
/// sent under its wire name with the session's sticker cancel token. Fails with `StateError`
/// "sticker file unavailable" when there is no file or the identity moved before the upload, and
/// "retired identity" when it moved during it; upload failures pass through.
Task<StickerUploadMemo> uploadStickerFavorite(QPointer<StickerLibrary> library, DocUploadClient client,
    std::shared_ptr<ImUploadCancelToken> cancelToken, std::function<bool()> isIdentityCurrent,
    StickerLibrary::AssetLoader loadAsset, StickerFavorite favorite);

/// What the IM file cache offers: download one document by its metadata and answer the cached
/// path, or none (`ImFileCache::download` with the URL, resource id, size, type and name).
using StickerFileDownload = std::function<Task<std::optional<QString>>(
    QString url, QString docId, qint64 size, QString mime, QString name)>;

/// The library's downloader over `download`: a favourite's URL, document id, size, type and wire name.
std::function<Task<std::optional<QString>>(StickerFavorite)> stickerFavoriteDownloader(StickerFileDownload download);

} // namespace pelican
