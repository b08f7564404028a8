#pragma once
// The background preview channel as the main window uses it.

namespace velmo {

class MainWindow;
struct MailItem;

// Queues the body of a header-only item of an IMAP account that meets the TLS
// requirements; false when the foreground fetch must do it.
bool RequestPreviewThroughChannel(MainWindow& w, int box, MailItem& item);
// On the push tick: closes the channel unless it still serves the selected account.
void KeepOrClosePreview(MainWindow& w);
// True when the focused item's preview fetch should be asked again.
bool TakePreviewResults(MainWindow& w);

}  // namespace velmo
