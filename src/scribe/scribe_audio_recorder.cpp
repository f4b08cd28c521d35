#include "scribe/scribe_audio_recorder.h"

// The platform recorders live in media_audio_recorder.cpp; this unit carries the meta-object.
