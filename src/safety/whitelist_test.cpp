// The user's glob whitelist: the exact fault texts, which pattern wins, and the command texts that
// no pattern may approve.
#include <gtest/gtest.h>

#include "safety/whitelist.hpp"

namespace vorn::safety {
namespace {

struct GlobCase {
  std::string pattern;
  std::string message;  // empty: valid
};

// GoogleTest finds PrintTo by argument-dependent lookup and uses it to show the parameter, so a
// failure names the pattern instead of dumping bytes.
void PrintTo(const GlobCase& c, std::ostream* os) { *os << "'" << c.pattern << "'"; }

class Globs : public ::testing::TestWithParam<GlobCase> {};

TEST_P(Globs, ValidateGivesTheExactFaultText) {
  const GlobCase& c = GetParam();
  auto r = validate_glob(c.pattern);
  if (c.message.empty()) {
    EXPECT_TRUE(r) << r.error().message();
  } else {
    // ASSERT stops the case here, so error() is not asked of a successful result.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "error parsing glob '" + c.pattern + "': " + c.message);
  }
}

// The "**" faults cover three ways of not being a whole component: letters on both sides, a space
// before it, and a third star after it. Among the valid ones, "[]]" has a literal "]" as first
// member, "" is accepted as a pattern, and the leading space of " git *" is kept as part of the
// pattern.
INSTANTIATE_TEST_SUITE_P(
    Faults, Globs,
    ::testing::Values(GlobCase{"a**b", "invalid use of **; must be one path component"},
                      GlobCase{"git **", "invalid use of **; must be one path component"},
                      GlobCase{"a/***", "invalid use of **; must be one path component"},
                      GlobCase{"a[b", "unclosed character class; missing ']'"},
                      GlobCase{"[z-a]", "invalid range; 'z' > 'a'"},
                      GlobCase{"x}", "unopened alternate group; missing '{' (maybe escape '}' with '[}]'?)"},
                      GlobCase{"{bad", "unclosed alternate group; missing '}' (maybe escape '{' with '[{]'?)"},
                      GlobCase{"{a,{b}}", "nested alternate groups are not allowed"},
                      GlobCase{"ls \\", "dangling '\\'"}, GlobCase{"git *", ""}, GlobCase{"**", ""},
                      GlobCase{"a/**/b", ""}, GlobCase{"**/x", ""}, GlobCase{"[]]", ""}, GlobCase{"[!a-z]?", ""},
                      GlobCase{"npm {test,run *}", ""}, GlobCase{"", ""}, GlobCase{" git *", ""}));

CompiledWhitelist compile(std::initializer_list<std::string> patterns) {
  // compile_whitelist takes a span, so the list needs a named vector to view; the result holds its
  // own copies of the texts and outlives it.
  std::vector<std::string> list(patterns);
  return compile_whitelist(list);
}

// A refused pattern leaves no gap: "ok*" at input index 2 becomes patterns[1]. Duplicates and the
// empty pattern are kept.
TEST(CompileWhitelist, KeepsGoodPatternsInOrderAndReportsTheRest) {
  auto w = compile({"ok*", "{bad", "ok*", ""});
  EXPECT_EQ(w.patterns, (std::vector<std::string>{"ok*", "ok*", ""}));
  ASSERT_EQ(w.errors.size(), 1u);
  EXPECT_EQ(w.errors[0], (WhitelistError{"{bad", "error parsing glob '{bad': unclosed alternate group; missing '}' "
                                                 "(maybe escape '{' with '[{]'?)"}));
  EXPECT_FALSE(match_whitelist(compile({}), "ls"));
}

struct MatchCase {
  std::vector<std::string> patterns;
  std::string cmd;
  // The text of the winning pattern; none when the command must not be approved.
  std::optional<std::string> match;
};

void PrintTo(const MatchCase& c, std::ostream* os) { *os << "\"" << c.cmd << "\""; }

class Match : public ::testing::TestWithParam<MatchCase> {};

TEST_P(Match, FirstMatchingPatternOrNone) {
  const MatchCase& c = GetParam();
  EXPECT_EQ(match_whitelist(compile_whitelist(c.patterns), c.cmd), c.match) << c.cmd;
}

const std::vector<std::string> kGitStatus = {"git status*"};
// Matches any text at all, so a case that expects no match under it shows that the command text
// was refused, not that the pattern missed.
const std::vector<std::string> kAny = {"*"};

// The two npm cases swap the order of the same patterns to show that the first in the list wins,
// not the more specific. "ls ?" against 中 counts characters, not the three bytes. A trailing "&",
// even with spaces after it, still matches, and a tab is accepted, whereas a line feed at the end
// refuses "ls".
INSTANTIATE_TEST_SUITE_P(
    Cases, Match,
    ::testing::Values(
        MatchCase{kGitStatus, "git status -sb", "git status*"}, MatchCase{kGitStatus, "git status | cat", {}},
        MatchCase{kGitStatus, "git status &", "git status*"}, MatchCase{kGitStatus, " git status", {}},
        MatchCase{{"npm *", "npm test"}, "npm test", "npm *"}, MatchCase{{"npm test", "npm *"}, "npm test", "npm test"},
        MatchCase{{"ls ?"}, "ls 中", "ls ?"}, MatchCase{{"cat src/**/*.c"}, "cat src/a/b/x.c", "cat src/**/*.c"},
        MatchCase{{"cat a/**/b"}, "cat a/b", "cat a/**/b"}, MatchCase{{"make {test,lint}"}, "make lint", "make {test,lint}"},
        MatchCase{{"make [!x]"}, "make y", "make [!x]"}, MatchCase{{"make [!x]"}, "make x", {}},
        MatchCase{{"Git *"}, "git x", {}}, MatchCase{{"a\\*"}, "a*", "a\\*"}, MatchCase{{"a\\*"}, "ab", {}},
        MatchCase{{"a.c"}, "abc", {}}, MatchCase{{"x,y"}, "x,y", "x,y"},
        // The Part's operators.
        MatchCase{kAny, "ls; rm x", {}}, MatchCase{kAny, "ls && rm x", {}}, MatchCase{kAny, "ls || rm x", {}},
        MatchCase{kAny, "ls `rm x`", {}}, MatchCase{kAny, "ls $(rm x)", {}}, MatchCase{kAny, "ls > x", {}},
        MatchCase{kAny, "ls < x", {}},
        // Text after "&" is a second command; parentheses, "$", backslashes and "!" change what
        // runs; control characters rewrite the line; an empty command approves nothing.
        MatchCase{kAny, "sleep 1 & rm -rf x", {}}, MatchCase{kAny, "sleep 1 &", "*"}, MatchCase{kAny, "sleep 1 &  ", "*"},
        MatchCase{kAny, "ls *(e:x:)", {}}, MatchCase{kAny, "ls =(x)", {}}, MatchCase{kAny, "echo $KEY", {}},
        MatchCase{kAny, "l\\s", {}}, MatchCase{kAny, "ls !!", {}}, MatchCase{kAny, "", {}},
        MatchCase{kAny, "git status\x15rm -rf x", {}}, MatchCase{kAny, "ls\rrm x", {}}, MatchCase{kAny, "ls\n", {}},
        MatchCase{kAny, "ls\x7f", {}}, MatchCase{kAny, "ls \xc2\x85", {}}, MatchCase{kAny, "ls\t-la", "*"}));

}  // namespace
}  // namespace vorn::safety
