#pragma once
// The console software version lives with the model values; the overlay uses the same type.
#include "model/EosVersion.h"
