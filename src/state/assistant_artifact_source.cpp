/*
 * Defines the destructor out of line, which gives it one home.
 */
#include "state/assistant_artifact_source.h"

namespace pelican {

AssistantArtifactSource::~AssistantArtifactSource() = default;

} // namespace pelican
