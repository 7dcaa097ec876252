// The record every question action handler receives and the handler type
// (shared with the dispatcher and the other drivers' handlers).
#pragma once

#include "siblings/SetupActionServices.h"
