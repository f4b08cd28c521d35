#pragma once

#include "core/errors.h"

namespace pelican {

/// A file that could not be found, measured, opened or read to its expected length. The message
/// says what failed, never the path; callers log only the type.
class FileSystemError : public PelicanError {
public:
    using PelicanError::PelicanError;
};

} // namespace pelican
