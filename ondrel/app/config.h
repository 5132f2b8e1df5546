// What the menu or the command line settles before the first case: the
// analysis settings, the schedule of cases and the terminal type.  Filled
// once, then read only.
#pragma once

#include "ondrel/model/schedule.h"
#include "ondrel/model/settings.h"

namespace ondrel {

constexpr const char* VERSION = "3.7a";

struct Terminal {
  bool ibmpc = false;
  bool ansi = true;
};

struct RunConfig {
  Settings settings;
  Schedule schedule;
  Terminal terminal;
};

}  // namespace ondrel
