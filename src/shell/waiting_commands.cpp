// Commands whose windows and dialogs come with other work. Each stays disabled in the
// command table (its entry names what it waits for) until its function here is filled.
#include "shell/command_handlers.h"

namespace velmo {

void ImapFolderDisplaySettings(MainWindow&, const CommandCall&) {}
void ImapFolderNotifySettings(MainWindow&, const CommandCall&) {}

}  // namespace velmo
