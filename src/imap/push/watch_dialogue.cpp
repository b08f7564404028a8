#include "imap/push/watch_dialogue.h"

#include <algorithm>
#include <utility>

#include "base/secure_wipe.h"
#include "imap/imap_response.h"
#include "imap/imap_text.h"

namespace velmo {

namespace {

// Why a watcher ended: kept for the log and the tests; never shown to the user.
constexpr const char* kLineTooLong = "line too long";
constexpr const char* kNulInLine = "NUL in a line";
constexpr const char* kLiteral = "literal";
constexpr const char* kMalformed = "malformed line";
constexpr const char* kBadGreeting = "bad greeting";
constexpr const char* kTimedOut = "timed out";
constexpr const char* kTooMuch = "too many responses";
constexpr const char* kNotOk = "command refused";
constexpr const char* kIdleRefused = "IDLE refused";
constexpr const char* kIdleEnded = "IDLE ended by the server";
constexpr const char* kBye = "BYE";
constexpr const char* kGeneration = "UIDVALIDITY changed";
constexpr const char* kNoGeneration = "no UIDVALIDITY";
constexpr const char* kUnknownTag = "unexpected tag";
constexpr const char* kBadAccountText = "account text not usable";
constexpr const char* kNoIdle = "server lacks IDLE";
constexpr const char* kFetchRefused = "FETCH failed";
constexpr const char* kFetchMismatch = "FETCH answer does not match";

// A response code's number; false when it is missing or out of range.
bool CodeNumber(const ImapResponse& r, std::uint32_t& out) {
  if (r.codeValues.empty()) return false;
  const std::optional<std::uint32_t> n = r.codeValues[0].Number32();
  if (!n) return false;
  out = *n;
  return true;
}

}  // namespace

bool InspectWatchLine(std::string_view line, WatchLineFacts& facts) {
  facts = WatchLineFacts{};
  ImapResponseReader reader;
  if (reader.AddLine(line) != ImapRead::kDone) return false;
  const ImapResponse& r = reader.Response();
  switch (r.kind) {
    case ImapResponseKind::kContinuation:
      facts.continuation = true;
      return true;
    case ImapResponseKind::kTagged:
      facts.tag = r.tag;
      break;
    case ImapResponseKind::kUntagged:
      facts.untagged = true;
      break;
  }
  if (r.number) {
    facts.number = *r.number;
    facts.hasExists = r.name == "EXISTS";
    facts.hasExpunge = r.name == "EXPUNGE";
    return true;
  }
  if (facts.untagged && r.name == "CAPABILITY") {
    facts.capabilityIdle = HasAtom(r.values, "IDLE") || HasAtom(r.values, "IMAP4rev2");
    return true;
  }
  if (!r.IsStatus()) return true;
  facts.status = r.name;
  if (r.code == "UIDVALIDITY") {
    if (!CodeNumber(r, facts.uidValidity) || facts.uidValidity == 0) return false;
    facts.hasUidValidity = true;
  } else if (r.code == "UIDNEXT") {
    if (!CodeNumber(r, facts.uidNext)) return false;
    facts.hasUidNext = true;
  }
  return true;
}

WatchDialogue::WatchDialogue(WatchSetup setup, std::uint64_t nowMs)
    : setup_(std::move(setup)),
      deadline_(nowMs + kWatchLineWaitMs),
      uidNext_(setup_.takenUidNext),
      owed_(setup_.owedReport) {}

WatchDialogue::~WatchDialogue() {
  WipeString(setup_.password);
  WipeString(setup_.xoauth2);
  WipeString(output_);
}

void WatchDialogue::Feed(std::string_view bytes, std::uint64_t nowMs) {
  while (!bytes.empty() && !Ended()) {
    if (literalLeft_ > 0) {
      const size_t take = static_cast<size_t>(std::min<std::uint64_t>(literalLeft_, bytes.size()));
      literalLeft_ -= take;
      OnFetchRead(reader_.AddLiteralBytes(bytes.substr(0, take)));
      bytes.remove_prefix(take);
      deadline_ = nowMs + kWatchLineWaitMs;
      continue;
    }
    const size_t end = bytes.find('\n');
    const std::string_view piece =
        bytes.substr(0, end == std::string_view::npos ? bytes.size() : end + 1);
    bytes.remove_prefix(piece.size());
    buffer_.append(piece);
    if (buffer_.size() > kWatchMaxLine + 2) return Fail(kLineTooLong);
    if (buffer_.back() != '\n') continue;
    // A line is what precedes CR LF; a bare LF stays part of the line.
    if (buffer_.size() < 2 || buffer_[buffer_.size() - 2] != '\r') continue;
    std::string line;
    line.swap(buffer_);
    line.resize(line.size() - 2);
    OnLine(line, nowMs);
  }
}

void WatchDialogue::OnLine(std::string_view line, std::uint64_t nowMs) {
  if (phase_ == Phase::Fetching) return OnFetchLine(line, nowMs);
  if (line.size() > kWatchMaxLine) return Fail(kLineTooLong);
  if (line.find('\0') != std::string_view::npos) return Fail(kNulInLine);
  if (!line.empty() && line.back() == '}') return Fail(kLiteral);
  if (phase_ != Phase::Idling) {
    ++responseLines_;
    responseBytes_ += line.size() + 2;
    const size_t lineLimit =
        phase_ == Phase::IdleStart ? kWatchMaxLinesBeforeIdle : kWatchMaxResponseLines;
    if (responseLines_ > lineLimit || responseBytes_ > kWatchMaxResponseBytes)
      return Fail(kTooMuch);
    deadline_ = nowMs + kWatchLineWaitMs;
  }
  WatchLineFacts facts;
  if (!InspectWatchLine(line, facts)) return Fail(kMalformed);
  if (phase_ == Phase::Greeting) {
    if (!facts.untagged || (facts.status != "OK" && facts.status != "PREAUTH"))
      return Fail(kBadGreeting);
    // "* OK" must be followed by a space, as "* PREAUTH" must.
    if (line.size() < 3 + facts.status.size() + 1 || line[2 + facts.status.size()] != ' ')
      return Fail(kBadGreeting);
  }
  if (!Inspect(facts)) return;
  if (phase_ == Phase::Greeting) {
    preauth_ = facts.status == "PREAUTH";
    responseLines_ = responseBytes_ = 0;
    phase_ = Phase::Capability;
    Send("W1 CAPABILITY", nowMs);
    return;
  }
  if (facts.untagged) {
    if (facts.capabilityIdle) idleSupported_ = true;
    return;
  }
  if (facts.continuation) {
    if (phase_ == Phase::Login && setup_.oauth) Send("", nowMs);
    if (phase_ == Phase::IdleStart) {
      phase_ = Phase::Idling;
      deadline_ = nowMs + kWatchIdleRenewMs;
      if (owed_) Report();
    }
    return;
  }
  OnTagged(facts, nowMs);
}

// The checks every line gets, in every phase; false when the line ended the dialogue.
bool WatchDialogue::Inspect(const WatchLineFacts& facts) {
  if (facts.hasUidValidity) {
    if (uidValidity_ != 0 && facts.uidValidity != uidValidity_) {
      Fail(kGeneration);
      return false;
    }
    uidValidity_ = facts.uidValidity;
  }
  if (facts.untagged && facts.status == "BYE") {
    Fail(kBye);
    return false;
  }
  const bool watching = status_ == kWatchWatching;
  if (facts.hasUidNext) {
    const std::uint32_t previous = uidNext_;
    uidNext_ = facts.uidNext;
    if (watching && previous != 0 && facts.uidNext > previous) Report();
  }
  if (facts.hasExists) {
    if (watching && facts.number > exists_) Report();
    exists_ = facts.number;
  }
  if (facts.hasExpunge && watching && exists_ > 0) --exists_;
  return true;
}

void WatchDialogue::OnTagged(const WatchLineFacts& facts, std::uint64_t nowMs) {
  if (facts.tag != Tag()) return Fail(kUnknownTag);
  if (phase_ == Phase::IdleStart) return Fail(kIdleRefused);
  if (phase_ == Phase::Idling) return Fail(kIdleEnded);
  if (facts.status != "OK") return Fail(kNotOk);
  responseLines_ = responseBytes_ = 0;
  switch (phase_) {
    case Phase::Capability:
      return AfterCapability(nowMs);
    case Phase::Login:
      phase_ = Phase::Examine;
      Send("W3 EXAMINE " + ImapQuote(EncodeMailboxName(setup_.folder)), nowMs);
      return;
    case Phase::Examine:
      return AfterExamine(nowMs);
    case Phase::Done:
      return StartIdle(nowMs);
    default:
      return Fail(kUnknownTag);
  }
}

void WatchDialogue::AfterCapability(std::uint64_t nowMs) {
  if (setup_.requireIdle && !setup_.oneShot && !idleSupported_) {
    status_ = kWatchNoIdle;
    failure_ = kNoIdle;
    phase_ = Phase::Ended;
    return;
  }
  if (preauth_) {
    phase_ = Phase::Examine;
    Send("W3 EXAMINE " + ImapQuote(EncodeMailboxName(setup_.folder)), nowMs);
    return;
  }
  phase_ = Phase::Login;
  std::string command;
  try {
    if (setup_.oauth) {
      if (setup_.xoauth2.empty()) return Fail(kBadAccountText);
      command.reserve(32 + setup_.xoauth2.size());
      command = "W2 AUTHENTICATE XOAUTH2 ";
      command += setup_.xoauth2;
    } else {
      std::string user = ImapUtf8(setup_.user);
      std::string password = ImapUtf8(setup_.password);
      std::string quotedUser = ImapQuote(user);
      std::string quotedPassword;
      try {
        quotedPassword = ImapQuote(password);
      } catch (const ImapFailure&) {
        WipeString(password);
        throw;
      }
      WipeString(password);
      command.reserve(16 + quotedUser.size() + quotedPassword.size());
      command = "W2 LOGIN ";
      command += quotedUser;
      command += ' ';
      command += quotedPassword;
      WipeString(quotedPassword);
    }
  } catch (const ImapFailure&) {
    WipeString(command);
    return Fail(kBadAccountText);
  }
  WipeString(setup_.password);
  WipeString(setup_.xoauth2);
  Send(command, nowMs);
  WipeString(command);
}

void WatchDialogue::AfterExamine(std::uint64_t nowMs) {
  if (setup_.folderMode && uidValidity_ == 0) return Fail(kNoGeneration);
  status_ = kWatchWatching;
  const bool sameGeneration = !setup_.folderMode || uidValidity_ == setup_.previousUidValidity;
  if (!owed_ && setup_.takenUidNext != 0 && setup_.takenUidNext < uidNext_ && sameGeneration)
    owed_ = true;
  if (!setup_.requireIdle) {
    phase_ = Phase::Ready;
    return;
  }
  if (setup_.oneShot) {
    if (owed_) Report();
    return FinishOk();
  }
  tagNumber_ = 3;
  StartIdle(nowMs);
}

void WatchDialogue::StartIdle(std::uint64_t nowMs) {
  ++tagNumber_;
  phase_ = Phase::IdleStart;
  Send(Tag() + " IDLE", nowMs);
}

void WatchDialogue::Tick(std::uint64_t nowMs) {
  if (Ended() || phase_ == Phase::Ready || nowMs < deadline_) return;
  if (phase_ != Phase::Idling) return Fail(kTimedOut);
  phase_ = Phase::Done;
  responseLines_ = responseBytes_ = 0;
  Send("DONE", nowMs);
}

void WatchDialogue::Send(std::string_view line, std::uint64_t nowMs) {
  output_.reserve(output_.size() + line.size() + 2);
  output_ += line;
  output_ += "\r\n";
  deadline_ = nowMs + kWatchLineWaitMs;
}

std::string WatchDialogue::TakeOutput() {
  std::string out;
  out.swap(output_);
  return out;
}

int WatchDialogue::TakeReports() { return std::exchange(reports_, 0); }

// Reports wait for the server to accept the IDLE (or the one-shot check to end), so that a
// report is never lost to a connection that fails in between: the next watcher owes it.
void WatchDialogue::Report() {
  if (phase_ == Phase::Idling || (setup_.oneShot && status_ == kWatchWatching)) {
    ++reports_;
    owed_ = false;
  } else {
    owed_ = true;
  }
}

void WatchDialogue::Fail(const char* why) {
  if (Ended()) return;
  status_ = kWatchFailed;
  failure_ = why;
  phase_ = Phase::Ended;
}

void WatchDialogue::FinishOk() { phase_ = Phase::Ended; }

void WatchDialogue::StartFetch(const PreviewFetchRequest& request, std::uint64_t nowMs) {
  if (phase_ != Phase::Ready) return;
  // Another mailbox generation: the UID names another message now.
  if (request.uidValidity != uidValidity_) return Fail(kGeneration);
  fetch_ = request;
  expected_ = request.partialBytes ? std::min(request.size, request.partialBytes) : request.size;
  if (expected_ > kPreviewMaxBody) return Fail(kFetchMismatch);
  ++fetchNumber_;
  readerBusy_ = false;
  fetchSeen_ = fetchComplete_ = false;
  fetched_.clear();
  responseLines_ = responseBytes_ = 0;
  phase_ = Phase::Fetching;
  std::string command =
      Tag() + " UID FETCH " + std::to_string(request.uid) + " (UID FLAGS RFC822.SIZE BODY.PEEK[]";
  if (request.partialBytes) command += "<0." + std::to_string(request.partialBytes) + ">";
  command += ")";
  Send(command, nowMs);
}

void WatchDialogue::OnFetchLine(std::string_view line, std::uint64_t nowMs) {
  if (line.size() > kWatchMaxLine) return Fail(kLineTooLong);
  if (line.find('\0') != std::string_view::npos) return Fail(kNulInLine);
  ++responseLines_;
  responseBytes_ += line.size() + 2;
  if (responseLines_ > kPreviewMaxLines || responseBytes_ > kWatchMaxResponseBytes)
    return Fail(kTooMuch);
  deadline_ = nowMs + kWatchLineWaitMs;
  if (readerBusy_) return OnFetchRead(reader_.AddLine(line));
  WatchLineFacts facts;
  const bool literal = !line.empty() && line.back() == '}';
  if (!literal) {
    if (!InspectWatchLine(line, facts)) return Fail(kMalformed);
    if (!Inspect(facts)) return;
    if (facts.continuation) return Fail(kMalformed);
    if (!facts.untagged) {
      if (facts.tag != Tag()) return Fail(kUnknownTag);
      if (facts.status != "OK" || !fetchComplete_) return Fail(kFetchRefused);
      phase_ = Phase::Ready;
      return;
    }
  }
  reader_.Reset();
  const ImapRead read = reader_.AddLine(line);
  const ImapResponse& r = reader_.Response();
  const bool isFetch = r.kind == ImapResponseKind::kUntagged && r.number && r.name == "FETCH";
  if (!isFetch) {
    if (literal) return Fail(kLiteral);
    return;  // an untagged line already inspected
  }
  if (fetchSeen_) return Fail(kFetchMismatch);
  fetchSeen_ = true;
  readerBusy_ = true;
  OnFetchRead(read);
}

void WatchDialogue::OnFetchRead(ImapRead read) {
  switch (read) {
    case ImapRead::kNeedLine:
    case ImapRead::kNeedLiteral:
      return;
    case ImapRead::kFailed:
      return Fail(kMalformed);
    case ImapRead::kLiteral: {
      const ImapValue* owner = reader_.LiteralOwner();
      const bool body = owner && StartsWith(UpperAscii(owner->text), "BODY[]");
      const bool first =
          reader_.Response().FetchItem("BODY[]") == nullptr &&
          (fetch_.partialBytes == 0 || reader_.Response().FetchItem("BODY[]<0>") == nullptr);
      if (!body || !first || reader_.LiteralSize() > expected_) return Fail(kLiteral);
      literalLeft_ = reader_.LiteralSize();
      return OnFetchRead(reader_.AcceptLiteral());
    }
    case ImapRead::kDone:
      readerBusy_ = false;
      return FetchResponseDone();
  }
}

// The FETCH must be the one asked for: its UID and size, and a body of the expected length.
void WatchDialogue::FetchResponseDone() {
  ImapResponse& r = reader_.Response();
  const ImapValue* uid = r.FetchItem("UID");
  const ImapValue* size = r.FetchItem("RFC822.SIZE");
  ImapValue* body = r.FetchItem(fetch_.partialBytes ? "BODY[]<0>" : "BODY[]");
  if (!uid || uid->Number32() != fetch_.uid || !size || size->kind != ImapValueKind::kNumber ||
      size->number != fetch_.size || !body || body->kind != ImapValueKind::kLiteral ||
      body->text.size() != expected_ || body->text.find('\0') != std::string::npos)
    return Fail(kFetchMismatch);
  fetched_.swap(body->text);
  fetchComplete_ = true;
}

std::string WatchDialogue::Tag() const {
  switch (phase_) {
    case Phase::Capability:
      return "W1";
    case Phase::Login:
      return "W2";
    case Phase::Examine:
      return "W3";
    case Phase::Fetching:
      return std::string("P").append(std::to_string(fetchNumber_));
    default:
      return std::string("W").append(std::to_string(tagNumber_));
  }
}

}  // namespace velmo
