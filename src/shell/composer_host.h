#pragma once
// The main window's ways into the composer (composer_commands.cpp): from the command line,
// a send-box item, the viewer's replies and addresses found in a message.
#include <string>

#include "core/mail_item.h"

namespace velmo {

class MainWindow;

// The text after the "/a:" switch of a command line: a mailto: URL or recipients, which the
// composer parses with the "mailbox" and "attach" fields allowed.
void OpenComposerFromCommandLine(MainWindow& w, const std::wstring& text);
// A send-box item opened from the list.
void OpenItemInComposer(MainWindow& w, MailItem* item);
// A new message to recipients (or a mailto: URL) from inside the program: no "mailbox" or
// "attach" fields.
void OpenComposerToRecipients(MainWindow& w, const std::wstring& text);
// The viewer's reply (40028), reply to all (40068) and the address information's reply to
// picked addresses (`target`, empty for the usual recipients); true when a composer opened.
bool ReplyFromViewer(MainWindow& w, int box, MailItem& item, bool all, const std::wstring& target);
// A mail address or mailto: text from a message (viewer links, address information): a new
// message without the command line's "mailbox" and "attach" fields; true when it opened.
bool ComposeToAddress(MainWindow& w, int box, const std::wstring& text);

}  // namespace velmo
