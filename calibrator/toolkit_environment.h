// What of the environment Kivo's own process keeps when it runs as root, and
// the environment it was started with, which the update tool gets unchanged.
#pragma once

#include <string>
#include <vector>

// The process's environment as it is now, "NAME=value" in order. Taken
// before anything changes it, it is what the update tool gets.
std::vector<std::string> copy_of_environment();

// Whether the variable "NAME=value" stays in root's environment: DISPLAY,
// XAUTHORITY and TERM, and LANG, LANGUAGE and LC_* unless their value holds
// a '/' (a locale or a language named by path would load the invoker's
// locale data and message catalogues, whose translated formats Kivo prints).
bool kept_for_root(const std::string& variable);

// As root: the environment becomes the variables kept_for_root keeps, with
// PATH a fixed safe value and HOME root's home. Nothing else of the
// invoker's (GTK's modules and rc files, fontconfig's files, XDG
// directories) reaches the toolkit or any library. A display reached
// through the old home's .Xauthority (no XAUTHORITY set) is still reached
// through it. Does nothing for any other user.
void keep_root_environment();
