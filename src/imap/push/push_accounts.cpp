#include "imap/push/push_accounts.h"

#include "imap/imap_folders.h"
#include "imap/imap_identity.h"

namespace velmo {

namespace {

bool HasText(const OptText& t) { return t && !t->empty(); }

const SecretText& PasswordOf(const MailBox& box) {
  return box.Pass && !box.Pass->empty() ? box.Pass : box.TmpPass;
}

}  // namespace

bool PushEligible(const MailBox& box, std::wstring_view gmailImapHost) {
  if (box.ReceiveProtocol != 1) return false;
  if (IsHiddenFolder(box, ShownImapFolder(box))) return false;
  if (box.PopSSL != 1 || box.PopSSLType != 0 || box.PopSSLVerify != 1) return false;
  if (!HasText(box.Server) || !HasText(box.User)) return false;
  if (box.GoogleOAuth != 0 && *box.Server == gmailImapHost) return true;
  return !PasswordOf(box).view().empty();
}

WatchDescriptor PushDescriptor(const MailBox& box, int index) {
  WatchDescriptor d;
  d.accountIndex = index;
  d.port = box.Port;
  d.oauth = box.GoogleOAuth != 0;
  d.server = box.Server.value_or(L"");
  d.user = box.User.value_or(L"");
  d.password = std::wstring(PasswordOf(box).view());
  d.folder = ShownImapFolder(box);
  return d;
}


std::vector<PushAccount> PushAccountsOf(const std::vector<std::unique_ptr<MailBox>>& boxes,
                                        int selectedIndex, std::wstring_view gmailImapHost) {
  std::vector<PushAccount> accounts;
  for (size_t i = 0; i < boxes.size(); ++i) {
    const MailBox& box = *boxes[i];
    if (box.ReceiveProtocol != 1) continue;
    PushAccount a;
    a.index = static_cast<int>(i);
    a.eligible = PushEligible(box, gmailImapHost);
    a.selected = a.index == selectedIndex;
    a.descriptor = PushDescriptor(box, a.index);
    a.notifyFolders = FolderListNames(box.ImapNotifyFolders);
    accounts.push_back(std::move(a));
  }
  return accounts;
}

}  // namespace velmo
