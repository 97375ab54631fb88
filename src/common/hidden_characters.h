// Which characters a name must not show as they are: those a terminal or a browser
// draws as nothing, or that change how the text around them reads or parses.
#pragma once

// True for a code point (at most 0x10ffff, no surrogate) that is a control
// (general category Cc) or format character (Cf), U+2028 or U+2029, a
// noncharacter (U+FDD0 to U+FDEF and the last two of every plane), or one of the
// other characters shown as nothing by default (U+034F, U+115F, U+1160, U+17B4,
// U+17B5, U+3164, U+FFA0; the variation selectors stand, for emoji).
bool is_hidden_character(unsigned code_point);
