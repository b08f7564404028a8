/*
 * Changes the current options first, saves them, and puts both fields back when the write fails,
 * so the publish that follows never carries a choice that was not written.
 */
#include "config/store_record.h"

#include "config/options.h"

namespace velmo {

bool SettingsStoreRecord::Record(const std::wstring& storeName, int maildirMode) {
  Options& options = CurrentOptions();
  const std::wstring oldStore = options.MailboxStore;
  const int oldMode = options.MaildirMode;
  options.MailboxStore = storeName;
  options.MaildirMode = maildirMode;
  const bool written = SaveSettings(nullptr, boxes_, false, peers_, IniWriteMode::Protected);
  if (!written) {
    options.MailboxStore = oldStore;
    options.MaildirMode = oldMode;
  }
  PublishOptions(options);
  return written;
}

}  // namespace velmo
