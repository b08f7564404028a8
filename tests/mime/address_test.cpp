/*
 * Checks how address lists are taken apart, either into bare addresses or into entries that keep
 * their names. NextAddress and SplitAtComma both return the rest of the list and write one piece
 * to an output string, so the two walkers call them repeatedly and collect the pieces.
 * AngleAddress works on a single entry.
 */
#include "mime/address.h"

#include <gtest/gtest.h>

#include <vector>

namespace velmo {
namespace {

std::vector<std::wstring> WalkAddresses(std::wstring_view list) {
  std::vector<std::wstring> addresses;
  std::wstring out;
  // The end is signalled by an empty address, not by an empty rest. The limit of 100 stops the
  // loop if the list never gets shorter.
  for (int guard = 0; guard < 100; ++guard) {
    list = NextAddress(list, out);
    if (out.empty()) {
      EXPECT_TRUE(list.empty());
      break;
    }
    addresses.push_back(out);
  }
  return addresses;
}

std::vector<std::wstring> WalkEntries(std::wstring_view list) {
  std::vector<std::wstring> entries;
  std::wstring out;
  for (int guard = 0; guard < 100 && !list.empty(); ++guard) {
    list = SplitAtComma(list, out);
    entries.push_back(out);
  }
  return entries;
}

using Strings = std::vector<std::wstring>;

TEST(Address, NextAddressWalksPastNamesCommentsAndEmptyEntries) {
  // Empty, blank and comment-only entries must be skipped within one call, because the walker
  // stops at the first empty result. An unclosed comment swallows everything after it, commas
  // included, so z@w is not found.
  const struct {
    const wchar_t* list;
    Strings expected;
  } cases[] = {
      {LR"("Doe, John" <john@example.com>, jane@example.com)",
       {L"john@example.com", L"jane@example.com"}},
      {LR"("Say \"hi, there\"" <q@x>,r@x)", {L"q@x", L"r@x"}},
      {L"Foo Bar <a@x> (work, desk) trailing, b@y", {L"a@x", L"b@y"}},
      {L"b@y (Bob, the (great) builder), (nobody) c@z", {L"b@y", L"c@z"}},
      {LR"("a b"@x)", {LR"("a b"@x)"}},
      {L"a@x,,  ,(only a comment), b@y", {L"a@x", L"b@y"}},
      {L"\t a@x \r\n , \r\n b@y", {L"a@x", L"b@y"}},
      {L"Name < spaced@x >", {L"spaced@x"}},
      {L"<unclosed@x", {L"unclosed@x"}},
      {L"x@y (unclosed comment, z@w", {L"x@y"}},
      {L"", {}},
      {L" , ", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(WalkAddresses(c.list), c.expected) << c.list;
}

TEST(Address, SplitAtCommaKeepsQuotedCommasAndEscapes) {
  // In these rows a space after the comma stays in the entry, while tabs and line breaks are
  // dropped: "a\r\n b@y, c" gives "a b@y" and " c".
  const struct {
    const wchar_t* list;
    Strings expected;
  } cases[] = {
      {L"\"Doe, John\" <j@x>,\tb@y", {L"\"Doe, John\" <j@x>", L"b@y"}},
      {L"a\r\n b@y, c", {L"a b@y", L" c"}},
      {LR"(a\,b, c)", {LR"(a\,b)", L" c"}},
      {LR"("x \" , y", z)", {LR"("x \" , y")", L" z"}},
      {L"only", {L"only"}},
  };
  for (const auto& c : cases) EXPECT_EQ(WalkEntries(c.list), c.expected) << c.list;
}

TEST(Address, AngleAddressKeepsTheFirstBracketedPart) {
  // The brackets are part of the result. Without a complete pair the input comes back unchanged.
  EXPECT_EQ(AngleAddress(L"Foo <a@x> <b@y>"), L"<a@x>");
  EXPECT_EQ(AngleAddress(L"> stray <x@y>"), L"<x@y>");
  EXPECT_EQ(AngleAddress(L"a@x"), L"a@x");
  EXPECT_EQ(AngleAddress(L"Foo <a@x"), L"Foo <a@x");
}

}  // namespace
}  // namespace velmo
