#pragma once

// The log lives in base/; this header remains for code that still includes it from here.
#include "lumid/base/Log.hpp"
