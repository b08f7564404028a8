/*
 * Copies the global options into the small records that POP3 and SMTP sessions and their runners
 * take. Each function returns a fresh record by value, and fields not assigned here keep their
 * defaults, so a caller can still add to the result.
 */
#include "pop3smtp/pop3_setup.h"

#include "mime/compose_settings.h"
#include "mime/text_settings.h"

namespace velmo {

Pop3SessionSetup MakePop3Setup(const Options& options, const BoxList& boxes, bool loginOnly) {
  Pop3SessionSetup setup;
  setup.options.ListGetLine = options.ListGetLine;
  setup.options.ListDownload = options.ListDownload;
  setup.options.SocLog = options.SocLog;
  setup.loginOnly = loginOnly;
  // SaveBox() is asked for only when the list reaches index kSaveBoxIndex; otherwise the copy
  // target is null. The setup holds a bare pointer, so the box must outlive the session.
  setup.saveBox = boxes.Count() > kSaveBoxIndex ? &boxes.SaveBox() : nullptr;
  return setup;
}

Pop3RunOptions MakePop3RunOptions(const Options& options) {
  Pop3RunOptions run;
  run.ipCache = options.IPCache == 1;
  run.timeoutMinutes = options.TimeoutInterval;
  return run;
}

SmtpSessionSetup MakeSmtpSetup(const Options& options, const std::wstring& gmailSmtpHost) {
  SmtpSessionSetup setup;
  SmtpOptions& so = setup.options;
  so.SendHelo = options.SendHelo;
  so.ESMTP = options.ESMTP;
  so.compose = CurrentComposeSettings();
  const TextSettings& text = CurrentTextSettings();
  so.HeadCharset = text.HeadCharset;
  so.HeadEncoding = text.HeadEncoding;
  so.BodyCharset = text.BodyCharset;
  so.BodyEncoding = text.BodyEncoding;
  so.GmailSmtpHost = gmailSmtpHost;
  return setup;
}

SmtpRunOptions MakeSmtpRunOptions(const Options& options) {
  SmtpRunOptions run;
  run.ipCache = options.IPCache == 1;
  run.timeoutMinutes = options.TimeoutInterval;
  return run;
}

}  // namespace velmo
