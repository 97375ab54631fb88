#include "remote/command_lines.h"

std::string transfer_line(const std::string& file, const std::string& host) {
  return "rcp -a /Taskvane/" + file + " " + host + ":/temp/";
}

std::string test_copy_line(const std::string& exe, const std::string& host) {
  return "rcp -b /Taskvane/" + exe + " " + host + ":/temp";
}

std::string run_new_line(const std::string& exe, const std::string& input,
                         const std::string& output, const std::string& host) {
  return "rsh " + host + " c:/temp/" + exe + " <" + input + " >" + output;
}

std::string copy_input_line(const std::string& input, const std::string& host) {
  return "rcp -b /Taskvane/" + input + " " + host + ":/temp/infile";
}

std::string copy_output_line(const std::string& output, const std::string& host) {
  return "rcp -b /Taskvane/" + output + " " + host + ":/temp/outfile";
}

std::string run_classic_line(const std::string& exe, const std::string& host) {
  return "rsh " + host + " c:/temp/" + exe;
}

std::string fetch_output_line(const std::string& output, const std::string& host) {
  return "rcp -b " + host + ":/temp/outfile" + " " + "/Taskvane/" + output;
}
