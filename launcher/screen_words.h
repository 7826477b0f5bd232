// The launcher's words for the person at the panel, one set per way its loop
// ends: the dialog's bold first line and the text beneath it, which says why
// and what to do next and ends with the program's own line for the log.
// Through gettext; GLib only, no toolkit.
#pragma once

#include <string>

#include "check_answer.h"
#include "outcome.h"

struct Words {
  std::string primary, secondary;
  bool warning = true;  // a failure; else the news that the loop ended as it should
};

// Kivo stored nothing: why (pkexec's refusal, another run, the idle limit, or
// Kivo's own last line), and what to do.
Words words_for_not_calibrated(const Decision& decision);
// The program the loop needs is not there or cannot be started.
Words words_for_cannot_start(const std::string& program, const std::string& why);
// pkexec, which the loop needs for root, is not there: why access() said so.
Words words_for_no_pkexec(const std::string& why);

// After the check: kept (a good verdict or Escape), kept because there is
// nothing to go back to, taken back, or left because the undo did not happen.
Words words_for_kept(const CheckAnswer& check);
Words words_for_nothing_before(const CheckAnswer& check);
Words words_for_taken_back(const CheckAnswer& check);
Words words_for_undo_failed(const CheckAnswer& check, const UndoResult& undo);
