#pragma once

#include "main/command_surface.h"

namespace corvane {

// The one table of every command the page (and the headless runner) can call.
CommandTable build_command_table();

}  // namespace corvane
