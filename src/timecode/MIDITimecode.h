#pragma once
// The timecode value (MIDITimecode and its frame rates) lives with the model
// values, because the overlay snapshot holds one; the receivers of this folder
// use that same type.
#include "model/MIDITimecode.h"
