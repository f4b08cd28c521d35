/*
 * Defines the history store interface's virtual destructor in one translation unit.
 */
#include "state/assistant/assistant_history_store.h"

namespace pelican {

AssistantHistoryStore::~AssistantHistoryStore() = default;

} // namespace pelican
