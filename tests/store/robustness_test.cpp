// Damaged files of every kind the storage reads: random mutations of small valid files must
// load or be refused, never crash or hang.
#include <gtest/gtest.h>

#include <random>

#include "store/address_list.h"
#include "store/box_file.h"
#include "store/maildir.h"
#include "store_test_support.h"

namespace velmo {
namespace {

// Applies one to four random edits to its own copy of the bytes. The loop ends early once nothing
// is left, because a position is drawn modulo the size and zero would be a division by zero.
std::string Mutate(std::string bytes, std::mt19937& random) {
  const int edits = 1 + static_cast<int>(random() % 4);
  for (int e = 0; e < edits && !bytes.empty(); ++e) {
    const size_t at = random() % bytes.size();
    switch (random() % 5) {
      case 0: bytes[at] = static_cast<char>(random()); break;
      case 1: bytes.erase(at, 1 + random() % 8); break;
      // Inserts CR, LF, a dot, NUL or a colon, the characters most likely to upset line,
      // terminator and header parsing.
      case 2: bytes.insert(at, 1, "\r\n.\0:"[random() % 5]); break;
      // Cuts the content off at the position; position 0 empties it and ends the loop.
      case 3: bytes.resize(at); break;
      // Repeats 1 to 16 bytes from elsewhere in the content, which can double a terminator or part
      // of a record.
      default: bytes.insert(at, bytes.substr(random() % bytes.size(), 1 + random() % 16)); break;
    }
  }
  return bytes;
}

class Robustness : public test::StoreTest {};

TEST_F(Robustness, MutatedDataFilesAndAddressLists) {
  MailBox box;
  for (int i = 0; i < 4; ++i) box.Items.push_back(test::MakeItem(L"件名" + std::to_wstring(i), "a\r\n..b\r\n"));
  ASSERT_TRUE(SaveBox(L"SaveBox.dat", box, kSaveBodies));
  const std::string good = test::ReadBytes(Path(L"SaveBox.dat"));
  test::WriteBytes(Path(L"Address.lst"), "\xEF\xBB\xBF" "a@x\tcomment\r\nb@y\r\n");
  const std::string addresses = test::ReadBytes(Path(L"Address.lst"));
  // The fixed seed repeats the same mutations on every run, so a failing round can be reproduced.
  std::mt19937 random(11);
  for (int round = 0; round < 300; ++round) {
    // Each round starts from the good bytes again, so damage does not pile up.
    test::WriteBytes(Path(L"SaveBox.dat"), Mutate(good, random));
    MailBox back;
    if (LoadBox(L"SaveBox.dat", back)) {
      // Four items were saved. An edit can add a terminator line and split an item, so the limit
      // leaves room above four but still catches a runaway load.
      EXPECT_LE(back.ItemCount(), 12);
    }
    test::WriteBytes(Path(L"Address.lst"), Mutate(addresses, random));
    MailBox list;
    // The result is not checked: a changed address list only has to be read without a crash or
    // hang.
    LoadAddressList(folder_, list);
  }
}

TEST_F(Robustness, MutatedIndexesAndMessageFiles) {
  // The store folder is made by hand before the settings name it, and SaveBox then creates the box
  // folder inside it.
  CreateDirectoryW(Path(L"Maildir").c_str(), nullptr);
  CreateDirectoryW(Path(L"Maildir\\g0123456789abcdef").c_str(), nullptr);
  CurrentStoreSettings().MaildirMode = 1;
  CurrentStoreSettings().MailboxStore = L"g0123456789abcdef";
  MailBox box;
  for (int i = 0; i < 3; ++i) box.Items.push_back(test::MakeItem(L"s" + std::to_wstring(i), "body\r\n"));
  ASSERT_TRUE(SaveBox(L"SaveBox.dat", box, kSaveBodies));
  const std::wstring folder = Path(L"Maildir\\g0123456789abcdef\\SaveBox.dat");
  const std::string index = test::ReadBytes(folder + L"\\index.bin");
  const std::wstring message = folder + L"\\new\\" + test::ListFolder(folder + L"\\new")[0];
  const std::string content = test::ReadBytes(message);
  std::mt19937 random(5);
  for (int round = 0; round < 300; ++round) {
    test::WriteBytes(folder + L"\\index.bin", Mutate(index, random));
    MailBox back;
    if (StoreLoadBox(folder, back, true)) {
      // However the index is damaged, it must not produce more than the three messages that were
      // saved.
      EXPECT_LE(back.ItemCount(), 3);
    }
    AppendState state;
    MailBox headers;
    StoreLoadHeaders(L"SaveBox.dat", headers, state);
  }
  // The good index goes back so that the message file is the only damaged part in the second loop.
  test::WriteBytes(folder + L"\\index.bin", index);
  for (int round = 0; round < 100; ++round) {
    const std::string changed = Mutate(content, random);
    test::WriteBytes(message, changed);
    MailBox back;
    const bool loaded = StoreLoadBox(folder, back, false);
    // Only a change in the header part can pass: the body is checked by its digest.
    if (loaded) {
      // Compares from the blank line onward. If a message without a blank line were loaded, find
      // would return npos and substr would throw, which also fails the test.
      EXPECT_EQ(changed.substr(changed.find("\r\n\r\n")),
                content.substr(content.find("\r\n\r\n")));
    }
  }
}

}  // namespace
}  // namespace velmo
