// The one line of text Kivo may show on the screen, translated through gettext.
#pragma once

#include <string>

#include "session.h"

// What the line is made from now, cheap enough for every tick: why the
// current target is asked again, else with --guide how far the run is. While
// the mark glides, the progress already names the target it glides to.
CaptionFacts caption_facts(const CalSession& run);
// The line for these facts: the refusal, else with --guide what to do and how
// far the run is; empty for no line.
std::string caption_text(const CaptionFacts& facts);
// What the line says now: caption_text of the run's caption_facts.
std::string caption_for(const CalSession& run);
