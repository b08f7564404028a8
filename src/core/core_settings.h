#pragma once
// Options the core records read. The settings loader and the receive cycle fill this
// record; until they run it holds the program's defaults.

namespace velmo {

struct CoreSettings {
  // "ShowHeader": keep the raw header at the start of every received body.
  int ShowHeader = 0;
  // Set for one check when the user held Shift while starting it; same effect as ShowHeader.
  int KeepHeaderThisRun = 0;
};

// The process-wide record (user-interface thread only).
CoreSettings& CurrentCoreSettings();

// The keep-header condition of received bodies.
bool KeepRawHeader();

}  // namespace velmo
