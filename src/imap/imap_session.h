#pragma once
// The foreground IMAP session without I/O: the facade the runner and the cycle hold. It is
// fed the byte blocks the connection reads (passed whole, up to 32 KiB), checks on every call
// that the account and connection are still the ones it was bound to, and answers through its
// host with the command lines to send and the events for the list, the viewer and the shell.
// The conversation is the driver's (imap_driver.h); what it means for the cached box is the
// synchronisation's (imap_sync.h).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/mail_box.h"
#include "imap/imap_driver.h"
#include "imap/imap_sync.h"

namespace velmo {

inline constexpr size_t kImapMaxErrorText = 255;

class ImapSession {
 public:
  ImapSession() = default;
  ImapSession(const ImapSession&) = delete;
  ImapSession& operator=(const ImapSession&) = delete;
  ~ImapSession();

  // Prepares a session that waits for the greeting; the binding is taken with the first
  // block.
  void Begin(ImapMode mode, const ImapSessionSetup& setup);
  // Destroys what the session holds (a half-written large file is deleted).
  void Reset();
  bool Active() const { return begun_; }

  ImapMode Mode() const { return mode_; }
  int Step() const { return driver_.Step(); }
  // 100 + step while a command runs, -1 once LOGOUT was sent, 0 before any command.
  int ProtocolState() const { return driver_.ProtocolState(); }
  bool Finished() const { return driver_.ProtocolState() == -1; }
  bool SingleItemFetched() const { return sync_.Result().singleFetched; }
  const std::optional<ImapFastCheckState>& PendingFastCheck() const {
    return sync_.Result().pendingFast;
  }
  int Received() const { return sync_.Result().received; }
  int Deleted() const { return sync_.Result().deleted; }
  int NewItems() const { return sync_.Result().newItems; }
  int RemovedVanished() const { return sync_.Result().removedVanished; }
  // The most the session holds for a literal still being read.
  size_t LiteralCapacity() const { return driver_.LiteralCapacity(); }
  bool LargeWriterOpen() const { return sync_.LargeFileOpen(); }

 private:
  friend int ImapReceiveData(ImapSession&, ImapHost&, const char*, size_t, std::wstring&, MailBox&,
                             bool);
  friend int ImapExecuteData(ImapSession&, ImapHost&, const char*, size_t, std::wstring&, MailBox&,
                             bool);
  int HandleData(ImapMode mode, ImapHost& host, std::string_view block, std::wstring& error,
                 MailBox& box, bool shown);
  void Bind(MailBox& box);
  bool BindingHolds(const MailBox& box, ImapHost& host, ImapMode mode) const;

  bool begun_ = false;
  bool bound_ = false;
  ImapMode mode_ = ImapMode::kReceive;
  ImapSessionSetup setup_;
  std::unique_ptr<ImapSystemPorts> systemPorts_;
  const MailBox* boundBox_ = nullptr;
  const ImapHost* boundHost_ = nullptr;
  int port_ = 0;
  std::wstring server_, user_, folder_;

  ImapDriver driver_;
  ImapSync sync_;
};

// The two handlers the cycle installs: 1 = keep the connection; 0 = failed, with the
// message (English, at most 255 characters) in error.
int ImapReceiveData(ImapSession& session, ImapHost& host, const char* bytes, size_t length,
                    std::wstring& error, MailBox& box, bool boxIsShown);
int ImapExecuteData(ImapSession& session, ImapHost& host, const char* bytes, size_t length,
                    std::wstring& error, MailBox& box, bool boxIsShown);

// After the run (and after the box was saved): writes the recorded fast-check state when the
// run ended normally. False when a state was due and could not be written.
bool ImapSaveFastCheckState(const std::optional<ImapFastCheckState>& pending, bool success);

}  // namespace velmo
