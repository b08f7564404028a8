#pragma once
// What the sign-in program does outside itself: the HTTPS token request, the loopback
// listener that takes the browser's redirect, and the grant kept protected for the user.
#include <winsock2.h>
// after winsock2.h
#include <windows.h>

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

#include "google/oauth_client.h"

namespace velmo::google {

struct HttpAnswer {
  bool reached = false;  // false: no answer at all (name, connection, TLS, time-out)
  DWORD status = 0;
  Secret body;
};
// POST of a form body to an https address; the answer body is limited to kMaxTokenAnswer.
HttpAnswer PostForm(const std::string& url, const Secret& body);

// A listener on 127.0.0.1 at a port the system chooses.
class Loopback {
 public:
  Loopback() = default;
  ~Loopback();
  Loopback(const Loopback&) = delete;
  Loopback& operator=(const Loopback&) = delete;
  bool Open();
  int Port() const { return port_; }
  // Waits for the browser's visit to the redirect path (other requests get 404), answers it
  // with the page the caller names and returns the request line; none after the time-out or
  // once stop is set.
  std::optional<std::string> Wait(int seconds, const std::atomic<bool>& stop,
                                  const std::string& (*pageFor)(std::string_view line));

 private:
  SOCKET socket_ = INVALID_SOCKET;
  int port_ = 0;
};

// The grant of the key, protected with the user's data protection key.
bool SaveGrant(std::string_view key, const Grant& grant);
std::optional<Grant> LoadGrant(std::string_view key);

}  // namespace velmo::google
