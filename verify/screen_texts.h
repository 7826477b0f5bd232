// The words kivo-verify shows on the screen, in the person's language and
// with the person's numbers; standard output and JSON keep report.h's.
#pragma once

#include <string>

#include "check.h"

// "Touch the centre of the cross (K of N). Esc stops.", translated.
std::string prompt_text(int shown, int count);

// The verdict sentence, translated, its error written with the decimal sign
// of the locale's numbers ("3,6 px" in German).
std::string verdict_text(const Verdict& verdict);
