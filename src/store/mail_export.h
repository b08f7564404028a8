#pragma once
// Mail taken out to files: an mbox file (mboxrd quoting) or one .eml file per message, with
// the bytes as stored (dot-stuffing removed).
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/mail_item.h"

namespace velmo {

struct ExportReport {
  int written = 0;
  int skipped = 0;  // only the header was downloaded: nothing whole to write
  int failed = 0;
  bool cancelled = false;
  std::wstring error;               // why the mbox file or a message file could not be written
  std::vector<std::wstring> paths;  // the .eml files written
};

// Asked after each message with the count done so far; false cancels.
using ExportProgress = std::function<bool(int done, int total)>;

// True when the item holds a whole message to write.
bool IsExportable(const MailItem& item);
// The message as a file carries it: CR LF lines, no dot-stuffing. A body that keeps its raw
// header is written with it (the transfer encoding named again when the body was stored
// decoded); otherwise the header is made from the item's fields.
std::string ExportMessageText(const MailItem& item);
// "From " line of the mbox form for the item (LF not included).
std::string MboxFromLine(const MailItem& item);

// Writes the items into one mbox file, replacing it only once every message is written; a
// cancelled export leaves the file as it was.
bool ExportMbox(const std::vector<const MailItem*>& items, const std::wstring& path,
                const ExportProgress& progress, ExportReport& report);
// Writes one .eml file per item into the folder under a safe, unique name from its subject;
// the files carry the mark of files from the Internet. Files written before a cancel stay.
bool ExportEmlFolder(const std::vector<const MailItem*>& items, const std::wstring& folder,
                     const ExportProgress& progress, ExportReport& report);
// The file name an item's .eml file starts from.
std::wstring EmlFileName(const MailItem& item);

std::wstring ExportSummary(const ExportReport& report);

}  // namespace velmo
