#pragma once
// The settings the POP3 and SMTP sessions and their runners take from the options: the same
// for a check, an execution, POP before SMTP and a send, whoever starts the session.
#include "config/options.h"
#include "core/box_list.h"
#include "pop3smtp/pop3_runner.h"
#include "pop3smtp/pop3_session.h"
#include "pop3smtp/smtp_runner.h"
#include "pop3smtp/smtp_session.h"

namespace velmo {

// The session setup for an account of `boxes` (the save box receives the filters' copies).
Pop3SessionSetup MakePop3Setup(const Options& options, const BoxList& boxes, bool loginOnly);
// Name-resolution cache and inactivity time-out.
Pop3RunOptions MakePop3RunOptions(const Options& options);

// The SMTP session setup from the options and the current composition and charset records;
// the caller adds the XOAUTH2 source of the sign-in layer.
SmtpSessionSetup MakeSmtpSetup(const Options& options, const std::wstring& gmailSmtpHost);
SmtpRunOptions MakeSmtpRunOptions(const Options& options);

}  // namespace velmo
