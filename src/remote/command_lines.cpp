#include "remote/command_lines.h"

namespace {

CommandLine rcp(const std::string& words) {
  return {Utility::RCP, "rcp " + words};
}

CommandLine rsh(const std::string& host, const std::string& words) {
  return {Utility::RSH, "rsh " + host + " " + words};
}

}  // namespace

const char* utility_name(Utility utility) {
  return utility == Utility::RCP ? "rcp" : "rsh";
}

CommandLine transfer_line(const std::string& file, const std::string& host) {
  return rcp("-a /Taskvane/" + file + " " + host + ":/temp/");
}

CommandLine test_copy_line(const std::string& exe, const std::string& host) {
  return rcp("-b /Taskvane/" + exe + " " + host + ":/temp");
}

CommandLine run_new_line(const std::string& exe, const std::string& input,
                         const std::string& output, const std::string& host) {
  return rsh(host, "c:/temp/" + exe + " <" + input + " >" + output);
}

CommandLine copy_input_line(const std::string& input, const std::string& host) {
  return rcp("-b /Taskvane/" + input + " " + host + ":/temp/infile");
}

CommandLine copy_output_line(const std::string& output, const std::string& host) {
  return rcp("-b /Taskvane/" + output + " " + host + ":/temp/outfile");
}

CommandLine run_classic_line(const std::string& exe, const std::string& host) {
  return rsh(host, "c:/temp/" + exe);
}

CommandLine fetch_output_line(const std::string& output, const std::string& host) {
  return rcp("-b " + host + ":/temp/outfile /Taskvane/" + output);
}
