/*
 * Composes the text of the rcp and rsh commands and runs none of them. The two helpers set the
 * first word and the utility_kind together, so that a line's kind matches its text.
 */
#include "remote/command_lines.h"

namespace {

command_line rcp(const std::string& words) {
  return {utility_kind::RCP, "rcp " + words};
}

command_line rsh(const std::string& host, const std::string& words) {
  return {utility_kind::RSH, "rsh " + host + " " + words};
}

}  // namespace

// Whatever is not RCP is called rsh, so a further kind would need its own case.
const char* utility_name(utility_kind utility) {
  return utility == utility_kind::RCP ? "rcp" : "rsh";
}

command_line transfer_line(const std::string& file, const std::string& host) {
  return rcp("-a /Taskvane/" + file + " " + host + ":/temp/");
}

command_line test_copy_line(const std::string& exe, const std::string& host) {
  return rcp("-b /Taskvane/" + exe + " " + host + ":/temp");
}

command_line run_new_line(const std::string& exe, const std::string& input,
                          const std::string& output, const std::string& host) {
  // The local interpreter acts on < and >, so both files are opened on this machine, relative to
  // the current directory and not under /Taskvane/.
  return rsh(host, "c:/temp/" + exe + " <" + input + " >" + output);
}

command_line copy_input_line(const std::string& input, const std::string& host) {
  return rcp("-b /Taskvane/" + input + " " + host + ":/temp/infile");
}

command_line copy_output_line(const std::string& output, const std::string& host) {
  return rcp("-b /Taskvane/" + output + " " + host + ":/temp/outfile");
}

command_line run_classic_line(const std::string& exe, const std::string& host) {
  return rsh(host, "c:/temp/" + exe);
}

// Source and target are the reverse of copy_output_line, and the remote name has to stay the same
// in both.
command_line fetch_output_line(const std::string& output, const std::string& host) {
  return rcp("-b " + host + ":/temp/outfile /Taskvane/" + output);
}
