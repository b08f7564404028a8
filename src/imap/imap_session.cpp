#include "imap/imap_session.h"

#include <new>

#include "imap/imap_identity.h"
#include "imap/imap_messages.h"
#include "imap/imap_text.h"
#include "mime/codepage.h"
#include "store/maildir.h"
#include "store/uid_next.h"

namespace velmo {
namespace {

void CopyError(const char* message, std::wstring& error) {
  error = FromUtf8(message);
  if (error.size() > kImapMaxErrorText) error.resize(kImapMaxErrorText);
}

}  // namespace

ImapSession::~ImapSession() { Reset(); }

void ImapSession::Begin(ImapMode mode, const ImapSessionSetup& setup) {
  // Must come before the new values are stored, because Reset clears begun_ and pointers inside
  // setup_.
  Reset();
  begun_ = true;
  mode_ = mode;
  setup_ = setup;
}

void ImapSession::Reset() {
  sync_.Reset();  // deletes a half-written file
  driver_.Reset();
  begun_ = bound_ = false;
  boundBox_ = nullptr;
  boundHost_ = nullptr;
  // What the run achieved stays readable until the next Begin.
  setup_.lastEnteredPassword = nullptr;
  setup_.singleItem = nullptr;
}

int ImapReceiveData(ImapSession& session, ImapHost& host, const char* bytes, size_t length,
                    std::wstring& error, MailBox& box, bool boxIsShown) {
  return session.HandleData(ImapMode::kReceive, host, std::string_view(bytes, length), error, box,
                            boxIsShown);
}

int ImapExecuteData(ImapSession& session, ImapHost& host, const char* bytes, size_t length,
                    std::wstring& error, MailBox& box, bool boxIsShown) {
  return session.HandleData(ImapMode::kExecute, host, std::string_view(bytes, length), error, box,
                            boxIsShown);
}

int ImapSession::HandleData(ImapMode mode, ImapHost& host, std::string_view block,
                            std::wstring& error, MailBox& box, bool shown) {
  try {
    if (!begun_) ImapFail(imap_text::kReceiveFailed);
    if (!bound_) {
      boundHost_ = &host;
      Bind(box);
    }
    if (!BindingHolds(box, host, mode)) ImapFail(imap_text::kBindingChanged);
    sync_.Attach(box, host, shown);
    driver_.Feed(block, sync_);
    return 1;
  } catch (const ImapFailure& failure) {
    CopyError(failure.message, error);
  } catch (const std::bad_alloc&) {
    CopyError(imap_text::kReceiveFailed, error);
  } catch (...) {
    CopyError(imap_text::kReceiveFailed, error);
  }
  sync_.DropLargeFile();
  return 0;
}

void ImapSession::Bind(MailBox& box) {
  boundBox_ = &box;
  port_ = box.Port;
  server_ = box.Server ? *box.Server : std::wstring();
  user_ = box.User ? *box.User : std::wstring();
  folder_ = ShownImapFolder(box);
  std::string identity = ImapIdentityFor(box, folder_);
  bound_ = true;

  ImapLogin login;
  login.user = user_;
  login.server = server_;
  login.googleOAuth = box.GoogleOAuth == 1;
  login.tlsAllowed = ImapTlsAllowed(box);
  login.gmailImapHost = setup_.gmailImapHost;
  login.xoauth2 = setup_.xoauth2;
  login.passwords = {&box.Pass, &box.TmpPass, setup_.lastEnteredPassword};
  login.listFolders = login.listMayFail = setup_.catalogRefresh;
  driver_.Begin(std::move(login));

  ImapSyncPorts* ports = setup_.ports;
  if (!ports) {
    systemPorts_ = std::make_unique<ImapSystemPorts>(setup_.dataFolder, setup_.today);
    ports = systemPorts_.get();
  }
  sync_.Begin(mode_, setup_, *ports, driver_, box, std::move(identity), folder_);
}

// The box and host are compared by address, the account data by value. A missing server or user
// counts as empty, exactly as Bind stored it.
bool ImapSession::BindingHolds(const MailBox& box, ImapHost& host, ImapMode mode) const {
  return &box == boundBox_ && &host == boundHost_ && mode == mode_ && box.Port == port_ &&
         (box.Server ? *box.Server : std::wstring()) == server_ &&
         (box.User ? *box.User : std::wstring()) == user_ && ShownImapFolder(box) == folder_;
}

bool ImapSaveFastCheckState(const std::optional<ImapFastCheckState>& pending, bool success) {
  // Having nothing to record counts as success. After a failed run nothing is written, so the
  // previously stored state remains.
  if (!success || !pending) return true;
  return WriteUidNext(pending->fileName, pending->key, pending->uidValidity, pending->uidNext,
                      pending->count);
}

}  // namespace velmo
