#pragma once

// Writes the help screen to standard output.
void show_help();
