/*
 * Adapts the sticker library to the upload and download services. The upload coroutine finds the
 * favourite's file, sends it and returns a memo, checking the identity before the work and after
 * each wait. The download adapter only spreads a favourite's fields over the argument list.
 */
#include "state/sticker/sticker_hooks.h"

#include "core/errors.h"
#include "media/upload/im_upload_cancel_token.h"
#include "state/sticker/builtin_sticker.h"

namespace pelican {

Task<StickerUploadMemo> uploadStickerFavorite(QPointer<StickerLibrary> library, DocUploadClient client,
    std::shared_ptr<ImUploadCancelToken> cancelToken, std::function<bool()> isIdentityCurrent,
    StickerLibrary::AssetLoader loadAsset, StickerFavorite favorite)
{
    // Without a callback the identity counts as current.
    const auto current = [&] { return !isIdentityCurrent || isIdentityCurrent(); };
    if (!library || !current())
        throw StateError(QStringLiteral("sticker file unavailable"));
    std::optional<LocalFile> file;
    if (const auto* builtin = favorite.builtin()) {
        file = library->builtinLocalFile(*builtin, loadAsset);
    } else {
        auto lookup = library->favoriteLocalFile(favorite);
        file = co_await std::move(lookup);
    }
    // The favourite's look-up can suspend, so the library may be destroyed or the identity
    // replaced by now; the QPointer is then null.
    if (!library || !current() || !file)
        throw StateError(QStringLiteral("sticker file unavailable"));

    ImUploadRequest request;
    request.filePath = file->path;
    request.fileName = favorite.wireName();
    request.mime = favorite.mime;
    request.cancelToken = std::move(cancelToken);
    auto upload = client.upload(std::move(request));
    const auto stored = co_await std::move(upload);
    if (!current())
        throw StateError(QStringLiteral("retired identity"));
    co_return StickerUploadMemo { stored.docId, stored.url, favorite.size };
}

std::function<Task<std::optional<QString>>(StickerFavorite)> stickerFavoriteDownloader(StickerFileDownload download)
{
    return [download = std::move(download)](StickerFavorite favorite) -> Task<std::optional<QString>> {
        // An absent URL or document id goes out as an empty string.
        return download(favorite.url.value_or(QString()), favorite.docId.value_or(QString()), favorite.size,
            favorite.mime, favorite.wireName());
    };
}

} // namespace pelican
