/*
 * Defines the virtual destructor through which implementations are deleted by base pointer.
 */
#include "net/workbench/sdui_template_store.h"

namespace pelican {

SduiTemplateStore::~SduiTemplateStore() = default;

} // namespace pelican
