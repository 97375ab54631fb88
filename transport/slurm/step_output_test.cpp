/*
 * Checks that the status line is taken out of the output, and only a well-formed one with the
 * right token, however the bytes are cut. feed joins what take_output passes and what
 * finish_output frees at the end, so a byte lost, doubled or out of order shows in the comparison;
 * the last test looks at the held tail in between.
 */
#include "slurm/step_output.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const char TOKEN[] = "5f1c0a9e3b7d42c8a6e0f1b2c3d4e5f6";

struct fed {
  std::string passed;
  step_end end;
};

// OUTPUT fed in pieces of CHUNK bytes.
fed feed(const std::string& output, size_t chunk) {
  step_output out;
  // Set before the first piece, as the token's length decides how many bytes are held.
  out.token = TOKEN;
  fed f;
  for (size_t i = 0; i < output.size(); i += chunk) {
    const std::string piece = output.substr(i, chunk);
    take_output(&out, piece.data(), piece.size(), &f.passed);
  }
  f.end = finish_output(&out, &f.passed);
  return f;
}

TEST(StepOutputTest, TakesTheStatusLineOutOfTheBytesWhateverTheirPieces) {
  const std::string t = TOKEN;
  const std::string binary("a\0b\r\n\xff no final newline", 22);
  // "256" has the right length but is over 255, "-1" has a byte that is no digit, and the cut-off
  // " 7" lacks the newline; each leaves the whole line among the passed bytes.
  struct {
    std::string output;
    std::string passed;
    step_end_kind kind;
    int status;
  } cases[] = {
      {binary + t + " 7\n", binary, step_end_kind::STATUS, 7},
      {t + " 0\n", "", step_end_kind::STATUS, 0},
      {"ends with a newline\n" + t + " 255\n", "ends with a newline\n", step_end_kind::STATUS, 255},
      // A token of another command is no status line of this one.
      {"x" + std::string("0123456789abcdef0123456789abcdef") + " 0\n",
       "x" + std::string("0123456789abcdef0123456789abcdef") + " 0\n", step_end_kind::NONE, 255},
      {t + " folder\n", "", step_end_kind::NO_FOLDER, 255},
      {"out" + t + " userns\n", "out", step_end_kind::NO_USERNS, 255},
      // Cut off by a node that failed: the bytes are passed on, no status.
      {binary + t.substr(0, 10), binary + t.substr(0, 10), step_end_kind::NONE, 255},
      {binary + t + " 7", binary + t + " 7", step_end_kind::NONE, 255},
      {t + " 256\n", t + " 256\n", step_end_kind::NONE, 255},
      {t + " -1\n", t + " -1\n", step_end_kind::NONE, 255},
      {"", "", step_end_kind::NONE, 255},
  };
  for (const auto& c : cases) {
    for (size_t chunk : {size_t{1}, size_t{5}, size_t{4096}}) {
      const fed f = feed(c.output, chunk);
      EXPECT_EQ(f.passed, c.passed) << c.output << " in pieces of " << chunk;
      EXPECT_EQ(f.end.kind, c.kind) << c.output;
      EXPECT_EQ(f.end.status, c.status) << c.output;
    }
  }
}

TEST(StepOutputTest, HoldsNoMoreThanAStatusLine) {
  step_output out;
  out.token = TOKEN;
  std::string passed;
  const std::string big(100000, 'x');
  take_output(&out, big.data(), big.size(), &passed);
  // Of 100000 bytes 99960 pass and 40 are held, the token's 32 and 8 more; the sum shows that none
  // is lost.
  EXPECT_EQ(passed.size() + out.tail.size(), big.size());
  EXPECT_LE(out.tail.size(), std::string(TOKEN).size() + 8);
}

}  // namespace
