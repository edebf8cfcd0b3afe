/*
 * Reads the wired links through their weak pointers at each call, so a caller gets null once the
 * object is destroyed.
 */
#include "viewmodel/ViewModelParts.h"

#include "viewmodel/ViewModelLinks.h"

namespace tolvek::viewmodel {

ViewModelParts::~ViewModelParts() = default;

ShowSettings* ViewModelParts::showSettings() const { return parts_.links->showSettings; }
OSCSettings* ViewModelParts::oscSettings() const { return parts_.links->oscSettings; }
OSCStatus* ViewModelParts::oscStatus() const { return parts_.links->oscStatus; }

}  // namespace tolvek::viewmodel
