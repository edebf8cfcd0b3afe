#pragma once
// The timecode receiver in use is a setting; its enumeration lives with the settings.
#include "model/TimecodeInputSource.h"
