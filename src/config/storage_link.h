#pragma once
// Connects the settings load and save to the storage layer: account mail is loaded while the
// settings are read and saved at exit, and the storage gets its folders and store choice.
// A program that calls this links the storage library as well.
namespace velmo {

void UseStorageForSettings();

}  // namespace velmo
