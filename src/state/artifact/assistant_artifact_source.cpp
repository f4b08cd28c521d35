/*
 * Defines the interface's virtual destructor out of line, with default behaviour.
 */
#include "state/artifact/assistant_artifact_source.h"

namespace pelican {

AssistantArtifactSource::~AssistantArtifactSource() = default;

} // namespace pelican
