/*
 * Writes one fixed help text to the console in a single call.
 */
#include "cli/help.h"

#include "platform/console.h"

// The literals are joined into one string, so each line needs its own \n; without it two lines
// would run together. Tabs are spelled \t, which keeps an editor from turning them into blanks
// unseen. The screen does not follow the code: a new command word has to be added both here and in
// command_for_word. RUN's options are not listed here but in the message parse_run_options gives
// for an unknown option.
void show_help() {
  // Lines 4 and 5 hold tabs and line 10 is one blank short: the screen is kept
  // byte for byte as users and their scripts know it.
  console_write(
      "=================================================================\n"
      "= Taskvane                                                      =\n"
      "=================================================================\n"
      "= Usage is 'taskvane command options'. \t\t\t  =\n"
      "=       \t\t\t\t\t\t\t  =\n"
      "= Commands and options are:                                     =\n"
      "= HELP -- this screen                                           =\n"
      "= TRANSFER file_name host_name -- transfers file file_name to   =\n"
      "=         host host_name                                        =\n"
      "= RUN -- to run the programs in joblist.txt on machines in     =\n"
      "=         hostlist.txt                                          =\n"
      "=                                                               =\n"
      "= Example: taskvane RUN will run the jobs in the joblist.txt    =\n"
      "=          on the machines in hostlist.txt and provide the      =\n"
      "=          status information in status.txt                     =\n"
      "=                                                               =\n"
      "= See readme.txt for further usage instructions and help. The   =\n"
      "= readme.txt describes the format of the required joblist.txt   =\n"
      "= and hostlist.txt files.                                       =\n"
      "=================================================================\n");
}
