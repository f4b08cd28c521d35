/*
 * Defines the destructor out of line, which gives it one home.
 */
#include "state/assistant_history_store.h"

namespace pelican {

AssistantHistoryStore::~AssistantHistoryStore() = default;

} // namespace pelican
