#pragma once
// Turns the lines and literals the framer cuts into one typed server response: its tag or
// "*" or "+", its name, the response code of a status, and its values (atoms, numbers,
// quoted strings, literals, NIL, parenthesised lists). Owned by no session: the foreground
// session and the push connections each keep one reader. It reads no socket and raises
// nothing; every call answers what it needs next, that the response is complete, or why it
// failed. Every limit is fixed when the reader is made.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmo {

enum class ImapValueKind : std::uint8_t { kAtom, kNumber, kQuoted, kLiteral, kNil, kList };

struct ImapValue {
  ImapValueKind kind = ImapValueKind::kAtom;
  // kNumber: the value; kLiteral: the announced size (also when its bytes went elsewhere).
  std::uint64_t number = 0;
  // Atom as received, the digits of a number, a string's unescaped bytes, a literal's bytes.
  std::string text;
  std::vector<ImapValue> items;  // kList

  bool IsAtom(std::string_view name) const;  // ASCII case-insensitive
  bool IsString() const {
    return kind == ImapValueKind::kQuoted || kind == ImapValueKind::kLiteral;
  }
  bool IsList() const { return kind == ImapValueKind::kList; }
  // A number that fits 32 bits.
  std::optional<std::uint32_t> Number32() const;
};

enum class ImapResponseKind : std::uint8_t { kTagged, kUntagged, kContinuation };

struct ImapResponse {
  ImapResponseKind kind = ImapResponseKind::kUntagged;
  std::string tag;                      // tagged responses
  std::optional<std::uint32_t> number;  // "* 3 EXISTS", "* 12 FETCH (...)"
  std::string name;                     // upper-cased: "OK", "BYE", "FETCH", "SEARCH", "LIST"
  // Status responses (OK, NO, BAD, BYE, PREAUTH): the upper-cased response code without its
  // brackets ("UIDVALIDITY"; empty when there is none), the values after it, and the text.
  std::string code;
  std::vector<ImapValue> codeValues;
  std::string text;  // also the text of a continuation request
  std::vector<ImapValue> values;

  bool IsStatus() const;
  // FETCH: the value after the data item of this name (ASCII case-insensitive) in the
  // response's list, or null.
  const ImapValue* FetchItem(std::string_view itemName) const;
  ImapValue* FetchItem(std::string_view itemName);
};

// Whether the values hold an atom of this name (flags, capabilities).
bool HasAtom(const std::vector<ImapValue>& values, std::string_view name);

struct ImapResponseLimits {
  size_t maxDepth = 16;  // lists inside lists
  // Values of one response together, lists included (a SEARCH of the largest folder fits).
  size_t maxValues = 1100000;
  std::uint64_t maxLiteral = 67108864;  // one literal's announced size
  size_t maxLiterals = 16;              // literals in one response
  size_t maxText = 4194303;             // the lines of one response together, CR LF not counted
};

enum class ImapRead : std::uint8_t {
  kNeedLine,     // the response goes on in the next line
  kLiteral,      // a literal was announced: Accept/Skip it, or refuse it
  kNeedLiteral,  // literal bytes still to come
  kDone,         // Response() is complete
  kFailed,       // Error() says why; the next line starts a new response
};

class ImapResponseReader {
 public:
  explicit ImapResponseReader(const ImapResponseLimits& limits = {}) : limits_(limits) {}

  // A framed line without its CR LF. After kDone or kFailed it starts a new response.
  ImapRead AddLine(std::string_view line);
  // The literal just announced: its size, and the atom before it in the same list
  // ("BODY[]"), or null.
  std::uint64_t LiteralSize() const { return literalSize_; }
  const ImapValue* LiteralOwner() const;
  // Takes the announced literal into a buffer (one given keeps its capacity).
  ImapRead AcceptLiteral(std::string buffer = {});
  // The caller takes the literal's bytes itself (to a file); the value keeps only its size.
  ImapRead SkipLiteral();
  ImapRead AddLiteralBytes(std::string_view bytes);

  // The response read so far; complete after kDone.
  ImapResponse& Response() { return response_; }
  const ImapResponse& Response() const { return response_; }
  const char* Error() const { return error_; }
  size_t LiteralCapacity() const { return literal_.capacity(); }
  ImapRead State() const { return state_; }
  void Reset();

 private:
  ImapRead Fail(const char* message);
  ImapRead ParseHead(std::string_view line, size_t& pos);
  ImapRead ParseStatus(std::string_view line, size_t pos);
  ImapRead ParseValues(std::string_view line, size_t pos);
  ImapRead LiteralDone();
  bool AddValue(ImapValue&& value);

  ImapResponseLimits limits_;
  ImapResponse response_;
  ImapRead state_ = ImapRead::kDone;
  const char* error_ = nullptr;
  // The open lists, innermost last; each points into its parent, which grows no more while
  // the child is open.
  std::vector<std::vector<ImapValue>*> open_;
  size_t valueCount_ = 0;
  size_t literalCount_ = 0;
  size_t textBytes_ = 0;
  std::uint64_t literalSize_ = 0;
  std::string literal_;
};

}  // namespace velmo
