// The rules of the lists and the names as the fuzz checks expect them, written
// again from their description and not from the code: a second reading that a
// slip in either must disagree with.
#pragma once

#include <string>
#include <vector>

namespace model {

// Rules that change together with the code under test: a switch each, so that a
// tree without them yet is still checked for everything else.
// A byte order mark (EF BB BF) at the very start of a list file is skipped.
constexpr bool LISTS_SKIP_BYTE_ORDER_MARK = true;
// shown() also escapes the invisible format characters (U+FEFF, U+200B..U+200F,
// U+202A..U+202E, U+2066..U+2069).
constexpr bool SHOWN_ESCAPES_FORMAT_CHARACTERS = true;
// shown() escapes every format character (Cf), U+2028 and U+2029, the
// noncharacters and the other characters shown as nothing by default; it
// supersedes the switch above.
constexpr bool SHOWN_ESCAPES_EVERY_UNSAFE_CHARACTER = true;

// The words of a list file's bytes: a byte 26 ends the text, every CR is dropped
// (it joins what stands either side), words are split at 9..13 and 32, and a word
// past 255 bytes is cut to its first 255 and "...".
std::vector<std::string> words_of(const std::string& bytes);

// The words of joblist.txt or hostlist.txt: words_of, after a leading byte order
// mark where kListsSkipByteOrderMark says so.
std::vector<std::string> list_file_words(const std::string& bytes);

// Names (the limits: 99 for files, 79 for hosts).
bool allowed_name(const std::string& name, size_t max_length);
bool allowed_program(const std::string& name);
bool allowed_path(const std::string& name);
bool allowed_host(const std::string& name);

// The word as a terminal may be shown it.
std::string shown(const std::string& word);

// The host agent's frames: a body length of 4 bytes, most significant first, at
// most 1 MiB (1048576); a kind byte; an id of 4 bytes, most significant first;
// the body. The stream's frames in order, then how it ends: "" when it ends
// between frames, "more" inside one, "long N" at a length N over the limit.
struct agent_frame {
  int kind = 0;
  unsigned long id = 0;
  std::string body;
};
std::vector<agent_frame> agent_frames(const std::string& bytes, std::string* end);

}  // namespace model
