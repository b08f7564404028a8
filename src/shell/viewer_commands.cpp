// The main window's commands that open the focused message in the viewer or search with it.
#include "shell/command_handlers.h"
#include "shell/viewer_host.h"

namespace velmo {

void OpenFocusedItem(MainWindow& w, const CommandCall&) { OpenFocusedInViewer(w, true); }
void OpenFocusedItemQuietly(MainWindow& w, const CommandCall&) { OpenFocusedInViewer(w, false); }
void FindInViewer(MainWindow& w, const CommandCall&) { SearchFocusedInViewer(w, false); }
void FindNextInViewer(MainWindow& w, const CommandCall&) { SearchFocusedInViewer(w, true); }

}  // namespace velmo
