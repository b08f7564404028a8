#pragma once
// The stand-in's line to a real browser engine: a loopback TCP connection to the driver of
// tests/browser/webview_engine.mjs, whose port the environment variable
// VELMO_WEBVIEW_ENGINE names. Lines are UTF-8, fields separated by tabs.
#include <winsock2.h>

#include <string>

namespace velmo::standin {

class EngineLink {
 public:
  EngineLink() = default;
  EngineLink(const EngineLink&) = delete;
  EngineLink& operator=(const EngineLink&) = delete;
  ~EngineLink();

  // The port from the environment, or 0 when no engine is wanted.
  static int ConfiguredPort();
  bool Connect(int port);
  bool Connected() const { return socket_ != INVALID_SOCKET; }
  bool Send(const std::string& line);
  // One line without its end, waiting at most timeoutMs; false on timeout or a closed line.
  bool Receive(std::string& line, int timeoutMs);

 private:
  SOCKET socket_ = INVALID_SOCKET;
  bool started_ = false;
  std::string buffer_;
};

}  // namespace velmo::standin
