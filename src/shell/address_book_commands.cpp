// The main window's address book command (40051).
#include <memory>
#include <string>

#include "shell/command_handlers.h"
#include "shell/composer_host.h"
#include "shell/fonts.h"
#include "shell/main_window.h"
#include "ui/dialogs/address_book_dialog.h"

namespace velmo {

void OpenAddressBook(MainWindow& w, const CommandCall&) {
  BoxList& boxes = w.Boxes();
  if (!boxes.AddressList) boxes.AddressList = std::make_unique<MailBox>();
  AddressBookDialog(
      w.Handle(), *boxes.AddressList, ListFont(), nullptr,
      [&w](const std::wstring& recipients) { OpenComposerToRecipients(w, recipients); });
}

}  // namespace velmo
