// The step table lives with the step context in src/log, below the steps that read it.
#pragma once

#include "log/step_table.h"
