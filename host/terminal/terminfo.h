// What a terminal's terminfo entry says about its colours: whether it
// takes 24-bit colour (the extended capability RGB, or tmux's Tc), read
// from the compiled entry, without a terminal library.
#pragma once

#include <string>

namespace host {

// Looks for the entry of term where the terminal libraries do ($TERMINFO,
// ~/.terminfo, $TERMINFO_DIRS, then /etc/terminfo, /lib/terminfo and
// /usr/share/terminfo). False when there is none, or it cannot be read.
bool TerminfoHasTrueColour(const std::string& term);

// The same, for the bytes of one compiled entry.
bool CompiledEntryHasTrueColour(const std::string& entry);

}  // namespace host
