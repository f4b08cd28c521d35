/*
 * Defines the interface's virtual destructor, so implementations can be deleted through it.
 */
#include "state/im/im_read_cursor_sink.h"

namespace pelican {

ImReadCursorSink::~ImReadCursorSink() = default;

} // namespace pelican
