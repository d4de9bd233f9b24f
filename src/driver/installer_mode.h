#pragma once

// The installer mode's entry point lives in driver/driver.h; this header stays for the start-up code
// that includes it.
#include "driver/driver.h"
