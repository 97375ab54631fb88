// A small well-formedness check of XML 1.0, for the fuzz checks to read the run
// report with: enough to tell whether an XML parser would take the page.
#pragma once

#include <string>
#include <vector>

struct xml_reading {
  std::string error;  // "" when the text is well-formed
  // The text of each <title> element, in document order, its references resolved.
  std::vector<std::string> titles;
};

// Reads text as a document of the subset the report writes: an optional
// <!DOCTYPE NAME> and one root element of elements, attributes, text and the
// predefined or numeric references. Anything outside it (a comment, a
// processing instruction, CDATA, an internal subset) counts as an error, as does
// a byte that is not valid UTF-8 or a character XML does not allow.
xml_reading read_xml(const std::string& text);
