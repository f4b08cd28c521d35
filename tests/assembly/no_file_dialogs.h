#pragma once

#include "media/file_cache/im_file_actions.h"

namespace pelican::test {

/// A screen whose save dialog is always cancelled and whose launcher opens nothing.
class NoFileDialogs final : public ImFileActionsPlatform {
public:
    Task<std::optional<QString>> pickSaveDestination(std::optional<QString>, QString, QString, QString) override
    {
        co_return std::nullopt;
    }
    bool launch(const QUrl&) override { return false; }
};

} // namespace pelican::test
