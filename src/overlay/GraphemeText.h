#pragma once
// The grapheme text functions live with the model, which needs them for cue
// numbers; the overlay uses the same functions.
#include "model/GraphemeText.h"
