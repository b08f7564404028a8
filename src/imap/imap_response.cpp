#include "imap/imap_response.h"

#include <limits>

#include "imap/imap_messages.h"

namespace velmo {
namespace {

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Upper(a[i]) != Upper(b[i])) return false;
  return true;
}

std::string UpperCopy(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = Upper(c);
  return out;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsControl(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7F;
}

// Bytes that end an atom. ']' ends one only inside a response code; '[' opens a section
// ("BODY[HEADER.FIELDS (FROM)]") whose bytes up to its ']' belong to the atom.
bool EndsAtom(char c, bool inCode) {
  return c == ' ' || c == '(' || c == ')' || c == '"' || IsControl(c) || (inCode && c == ']');
}

// The end of the atom that starts at pos, or npos when a section is not closed.
size_t AtomEnd(std::string_view line, size_t pos, bool inCode) {
  while (pos < line.size() && !EndsAtom(line[pos], inCode)) {
    if (line[pos] == '[') {
      const size_t close = line.find(']', pos + 1);
      if (close == std::string_view::npos) return std::string_view::npos;
      pos = close + 1;
      continue;
    }
    ++pos;
  }
  return pos;
}

bool IsStatusName(std::string_view name) {
  return name == "OK" || name == "NO" || name == "BAD" || name == "BYE" || name == "PREAUTH";
}

bool ParseNumber(std::string_view digits, std::uint64_t& out) {
  out = 0;
  for (char c : digits) {
    const unsigned d = static_cast<unsigned>(c - '0');
    if (out > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return false;
    out = out * 10 + d;
  }
  return true;
}

bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!IsDigit(c)) return false;
  return true;
}

const ImapValue* FindItem(const std::vector<ImapValue>& values, std::string_view name) {
  if (values.empty() || !values[0].IsList()) return nullptr;
  const std::vector<ImapValue>& items = values[0].items;
  for (size_t i = 0; i + 1 < items.size(); i += 2)
    if (items[i].IsAtom(name)) return &items[i + 1];
  return nullptr;
}

}  // namespace

bool ImapValue::IsAtom(std::string_view name) const {
  return kind == ImapValueKind::kAtom && SameNoCase(text, name);
}

std::optional<std::uint32_t> ImapValue::Number32() const {
  if (kind != ImapValueKind::kNumber || number > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<std::uint32_t>(number);
}

bool ImapResponse::IsStatus() const {
  return kind != ImapResponseKind::kContinuation && IsStatusName(name);
}

const ImapValue* ImapResponse::FetchItem(std::string_view itemName) const {
  return name == "FETCH" ? FindItem(values, itemName) : nullptr;
}

ImapValue* ImapResponse::FetchItem(std::string_view itemName) {
  return const_cast<ImapValue*>(static_cast<const ImapResponse*>(this)->FetchItem(itemName));
}

bool HasAtom(const std::vector<ImapValue>& values, std::string_view name) {
  for (const ImapValue& value : values)
    if (value.IsAtom(name)) return true;
  return false;
}

void ImapResponseReader::Reset() {
  response_ = ImapResponse();
  state_ = ImapRead::kDone;
  error_ = nullptr;
  open_.clear();
  valueCount_ = literalCount_ = textBytes_ = 0;
  literalSize_ = 0;
  std::string().swap(literal_);
}

ImapRead ImapResponseReader::Fail(const char* message) {
  error_ = message;
  open_.clear();
  std::string().swap(literal_);
  return state_ = ImapRead::kFailed;
}

ImapRead ImapResponseReader::AddLine(std::string_view line) {
  if (state_ == ImapRead::kLiteral || state_ == ImapRead::kNeedLiteral)
    return Fail(imap_text::kBadLiteral);
  const bool fresh = state_ != ImapRead::kNeedLine;
  if (fresh) Reset();
  if (line.size() > limits_.maxText - textBytes_) return Fail(imap_text::kResponseTooLong);
  textBytes_ += line.size();
  size_t pos = 0;
  if (fresh) {
    const ImapRead head = ParseHead(line, pos);
    if (head != ImapRead::kNeedLine) return head;
  }
  return ParseValues(line, pos);
}

// The tag (or "*" and an optional number, or "+"), and the name. A status response is read
// to its end here; kNeedLine means the values follow from pos.
ImapRead ImapResponseReader::ParseHead(std::string_view line, size_t& pos) {
  if (!line.empty() && line[0] == '+') {
    response_.kind = ImapResponseKind::kContinuation;
    response_.text.assign(line.substr(line.size() > 1 && line[1] == ' ' ? 2 : 1));
    return state_ = ImapRead::kDone;
  }
  const size_t tagEnd = line.find(' ');
  if (tagEnd == 0 || tagEnd == std::string_view::npos) return Fail(imap_text::kBadResponse);
  const std::string_view tag = line.substr(0, tagEnd);
  pos = tagEnd + 1;
  if (tag == "*") {
    response_.kind = ImapResponseKind::kUntagged;
    size_t end = pos;
    while (end < line.size() && IsDigit(line[end])) ++end;
    if (end > pos && (end == line.size() || line[end] == ' ')) {
      std::uint64_t n = 0;
      if (!ParseNumber(line.substr(pos, end - pos), n) || n > 0xFFFFFFFFull)
        return Fail(imap_text::kNumberRange);
      response_.number = static_cast<std::uint32_t>(n);
      pos = end == line.size() ? end : end + 1;
    }
  } else {
    for (char c : tag)
      if (EndsAtom(c, true) || c == '{' || c == '+') return Fail(imap_text::kBadResponse);
    response_.kind = ImapResponseKind::kTagged;
    response_.tag.assign(tag);
  }
  size_t nameEnd = pos;
  while (nameEnd < line.size() && !EndsAtom(line[nameEnd], true) && line[nameEnd] != '[') ++nameEnd;
  if (nameEnd == pos) return Fail(imap_text::kBadResponse);
  response_.name = UpperCopy(line.substr(pos, nameEnd - pos));
  pos = nameEnd;
  if (IsStatusName(response_.name)) return ParseStatus(line, pos);
  if (response_.kind == ImapResponseKind::kTagged) return Fail(imap_text::kBadResponse);
  if (pos < line.size()) {
    if (line[pos] != ' ') return Fail(imap_text::kBadResponse);
    ++pos;
  }
  return ImapRead::kNeedLine;
}

// "[" code values "]" text. Free text may hold anything, so a code whose arguments cannot
// be read as values is left in the text.
ImapRead ImapResponseReader::ParseStatus(std::string_view line, size_t pos) {
  if (pos < line.size() && line[pos] == ' ') ++pos;
  if (pos < line.size() && line[pos] == '[') {
    const size_t codeEnd = AtomEnd(line, pos + 1, true);
    if (codeEnd != std::string_view::npos && codeEnd > pos + 1) {
      ImapResponseReader inner(limits_);
      inner.open_.push_back(&inner.response_.values);
      inner.state_ = ImapRead::kNeedLine;
      size_t close = codeEnd;
      bool read = true;
      if (codeEnd < line.size() && line[codeEnd] == ' ') {
        // The values end at the first ']' outside a string.
        close = std::string_view::npos;
        bool quoted = false;
        for (size_t i = codeEnd + 1; i < line.size(); ++i) {
          if (quoted && line[i] == '\\') {
            ++i;
          } else if (line[i] == '"') {
            quoted = !quoted;
          } else if (!quoted && line[i] == ']') {
            close = i;
            break;
          }
        }
        read = close != std::string_view::npos &&
               inner.ParseValues(line.substr(0, close), codeEnd + 1) == ImapRead::kDone;
      }
      if (read && close < line.size() && line[close] == ']') {
        response_.code = UpperCopy(line.substr(pos + 1, codeEnd - pos - 1));
        response_.codeValues = std::move(inner.response_.values);
        pos = close + 1;
        if (pos < line.size() && line[pos] == ' ') ++pos;
      }
    }
  }
  response_.text.assign(line.substr(pos));
  return state_ = ImapRead::kDone;
}

bool ImapResponseReader::AddValue(ImapValue&& value) {
  if (valueCount_ >= limits_.maxValues) return false;
  ++valueCount_;
  open_.back()->push_back(std::move(value));
  return true;
}

ImapRead ImapResponseReader::ParseValues(std::string_view line, size_t pos) {
  if (open_.empty()) open_.push_back(&response_.values);
  while (pos < line.size()) {
    const char c = line[pos];
    if (c == ' ') {
      ++pos;
      continue;
    }
    if (c == '(') {
      if (open_.size() > limits_.maxDepth) return Fail(imap_text::kNestingTooDeep);
      ImapValue list;
      list.kind = ImapValueKind::kList;
      if (!AddValue(std::move(list))) return Fail(imap_text::kTooManyValues);
      open_.push_back(&open_.back()->back().items);
      ++pos;
      continue;
    }
    if (c == ')') {
      if (open_.size() < 2) return Fail(imap_text::kBadResponse);
      open_.pop_back();
      ++pos;
      continue;
    }
    ImapValue value;
    if (c == '"') {
      value.kind = ImapValueKind::kQuoted;
      size_t i = pos + 1;
      for (;; ++i) {
        if (i >= line.size()) return Fail(imap_text::kBadQuoted);
        if (line[i] == '"') break;
        if (line[i] == '\\') {
          if (i + 1 >= line.size() || (line[i + 1] != '"' && line[i + 1] != '\\'))
            return Fail(imap_text::kBadQuoted);
          ++i;
        }
        value.text.push_back(line[i]);
      }
      pos = i + 1;
    } else if (c == '{') {
      const size_t close = line.find('}', pos);
      const std::string_view digits = close == std::string_view::npos
                                          ? std::string_view()
                                          : line.substr(pos + 1, close - pos - 1);
      if (close != line.size() - 1 || !AllDigits(digits)) return Fail(imap_text::kBadLiteral);
      std::uint64_t size = 0;
      if (!ParseNumber(digits, size) || size > limits_.maxLiteral ||
          literalCount_ >= limits_.maxLiterals)
        return Fail(imap_text::kBadLiteral);
      if (valueCount_ >= limits_.maxValues) return Fail(imap_text::kTooManyValues);
      ++literalCount_;
      literalSize_ = size;
      return state_ = ImapRead::kLiteral;
    } else {
      const size_t end = AtomEnd(line, pos, false);
      if (end == std::string_view::npos || end == pos) return Fail(imap_text::kBadResponse);
      value.text.assign(line.substr(pos, end - pos));
      if (AllDigits(value.text)) {
        value.kind = ImapValueKind::kNumber;
        if (!ParseNumber(value.text, value.number)) return Fail(imap_text::kNumberRange);
      } else if (value.IsAtom("NIL")) {
        value.kind = ImapValueKind::kNil;
        value.text.clear();
      }
      pos = end;
    }
    if (!AddValue(std::move(value))) return Fail(imap_text::kTooManyValues);
    if (pos < line.size() && line[pos] != ' ' && line[pos] != ')')
      return Fail(imap_text::kBadResponse);
  }
  if (open_.size() > 1) return Fail(imap_text::kBadResponse);  // a list left open
  open_.clear();
  return state_ = ImapRead::kDone;
}

const ImapValue* ImapResponseReader::LiteralOwner() const {
  if (state_ != ImapRead::kLiteral || open_.empty() || open_.back()->empty()) return nullptr;
  const ImapValue& last = open_.back()->back();
  return last.kind == ImapValueKind::kAtom ? &last : nullptr;
}

ImapRead ImapResponseReader::AcceptLiteral(std::string buffer) {
  if (state_ != ImapRead::kLiteral) return Fail(imap_text::kBadLiteral);
  literal_ = std::move(buffer);
  literal_.clear();
  literal_.reserve(static_cast<size_t>(literalSize_));
  if (literalSize_ == 0) return LiteralDone();
  return state_ = ImapRead::kNeedLiteral;
}

ImapRead ImapResponseReader::SkipLiteral() {
  if (state_ != ImapRead::kLiteral) return Fail(imap_text::kBadLiteral);
  literal_.clear();
  return LiteralDone();
}

ImapRead ImapResponseReader::AddLiteralBytes(std::string_view bytes) {
  if (state_ != ImapRead::kNeedLiteral || bytes.size() > literalSize_ - literal_.size())
    return Fail(imap_text::kBadLiteral);
  literal_.append(bytes);
  if (literal_.size() < literalSize_) return state_;
  return LiteralDone();
}

ImapRead ImapResponseReader::LiteralDone() {
  ImapValue value;
  value.kind = ImapValueKind::kLiteral;
  value.number = literalSize_;
  value.text.swap(literal_);
  if (!AddValue(std::move(value))) return Fail(imap_text::kTooManyValues);
  return state_ = ImapRead::kNeedLine;
}

}  // namespace velmo
