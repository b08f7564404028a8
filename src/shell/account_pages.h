#pragma once
// The account settings pages as the first start opens them (account_commands.cpp).
namespace velmo {

class MainWindow;

// Opens the account settings of a new account; false when cancelled.
bool OpenFirstAccountSettings(MainWindow& w, int index);

}  // namespace velmo
