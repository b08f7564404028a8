#pragma once
// The options the text codecs read. The settings loader fills this record; until it runs,
// the record holds the program's defaults.
#include <string>

namespace velmo {

struct TextSettings {
  std::wstring TimeZone;                // empty = system zone; else signed hhmm, e.g. "+0900"
  std::wstring DateFormat = L"yyyy/MM/dd";
  std::wstring TimeFormat = L"HH:mm";
  std::wstring HeadCharset = L"UTF-8";
  int HeadEncoding = 2;
  std::wstring BodyCharset = L"UTF-8";
  int BodyEncoding = 2;
  std::wstring ViewApp;
  std::wstring ViewAppCmdLine;
  std::wstring ViewFileSuffix = L"txt";
  // Multi-line templates hold real line breaks here; the settings file keeps them escaped.
  std::wstring ViewFileHeader = L"From: %f\r\nTo: %t\r\nCc: %c\r\nSubject: %s\r\nDate: %d\r\n\r\n";
  std::wstring ReHeader = L"\r\n%f wrote:\r\n(%d)\r\n";
  std::wstring QuotationChar = L">";
  std::wstring DataFolder;              // folder of the mail files and the log
};

// The process-wide record (user-interface thread only).
TextSettings& CurrentTextSettings();

}  // namespace velmo
