#pragma once
// The console in place of the main window around the receive and send cycle: one result
// line per account (or per message when sending) on standard output, status texts on
// standard error with --verbose. The console never prompts: an account without a stored
// password is reported as such and passed over.
#include <functional>
#include <set>

#include "core/box_list.h"
#include "shell/cycle.h"

namespace velmo::tool {

enum class CycleCommand { kCheck, kExec, kSend };

// Runs what `start` starts on a cycle over `boxes` until the run ended. True when every
// session succeeded. Windows Sockets must be started.
bool RunToolCycle(BoxList& boxes, CycleCommand command, bool verbose,
                  const std::vector<int>& targets, const std::function<bool(Cycle&)>& start);

}  // namespace velmo::tool
