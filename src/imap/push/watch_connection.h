#pragma once
// The connection steps a watcher and the preview channel share: connect in slices that look
// at the stop event, TLS with the server's certificate checked, and sends and reads that
// wait at most one slice.
#include <string>
#include <vector>

#include "imap/push/watch.h"
#include "imap/push/watch_dialogue.h"
#include "net/tls_session.h"

namespace velmo {

bool WatchStopSet(const Watch& watch);
// Closes the socket the watcher had and keeps this one (under the mutex).
void ReplaceWatchSocket(Watch& watch, SOCKET socket);
// Tries each IPv4 address of the server in turn; the socket is the watcher's.
bool ConnectWatch(Watch& watch);
void TuneWatchSocket(const Watch& watch, SOCKET s);
bool StartWatchTls(const Watch& watch, SOCKET s, TlsSession& tls);
// Sends everything and wipes it: a login carries a secret.
bool SendWatchBytes(SOCKET s, TlsSession& tls, std::string& out);
// 1 bytes read (got may be 0 after a quiet slice), 0 the connection ended, -1 failure.
int ReadWatchBytes(SOCKET s, TlsSession& tls, std::vector<char>& buffer, int& got);
// The dialogue's setup from the watcher: descriptor, flags, what the previous watcher saw
// and, for OAuth, the XOAUTH2 text.
WatchSetup WatchSetupOf(const Watch& watch);

}  // namespace velmo
