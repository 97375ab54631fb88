#include "xml_check.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The fuzz checks trust read_xml to refuse what an XML parser refuses: xmllint
// refuses each of these but the last, a comment, which the report never writes.
TEST(XmlCheck, RefusesWhatXmlRefuses) {
  const char* const refused[] = {
      "<a><b></a></b>",
      "<a x=\"<\"/>",
      "<a x=\"1\" x=\"2\"/>",
      "<a>&bogus;</a>",
      "<a>&#0;</a>",
      "<a>&#xD800;</a>",
      "<a>]]></a>",
      "<a>\xef\xbf\xbe</a>",
      "<a>\xed\xa0\x80</a>",
      "<a>\x01</a>",
      "<a>\xc0\xaf</a>",
      "<a/><b/>",
      "<a x=1/>",
      "<a>x",
      "<a y=\"1\"z=\"2\"/>",
      "text",
      "",
      "<a><!-- c --></a>",
  };
  for (const char* text : refused)
    EXPECT_NE(read_xml(text).error, "") << text;
}

TEST(XmlCheck, ReadsTitlesWithTheirReferences) {
  const xml_reading page = read_xml(
      "<!DOCTYPE html>\n<html><head><title>a &amp; b</title></head>"
      "<body x='&lt;' y=\"&quot;\"><svg><text><title>&#x41;&#66;\xc3\xa9</title>1</text>"
      "<rect/></svg></body></html>\n");
  EXPECT_EQ(page.error, "");
  EXPECT_EQ(page.titles, (std::vector<std::string>{"a & b", "AB\xc3\xa9"}));
}

}  // namespace
