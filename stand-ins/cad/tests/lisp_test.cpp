// The LISP subset of the command line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test_support.h"

using namespace cadhost;
using namespace cadhost::testing;
using ::testing::HasSubstr;

namespace {

// One row of the table. The input is typed as a single submission, then three results are
// compared: the joined console text of the two sources, the CTAB value left behind, and whether a
// lispCancelled reactor event was raised. A refused or unknown expression therefore needs both its
// error text and cancelled set to true.
struct LispCase {
  const char* name;
  const char* input;
  const char* transcript;  // expected exact transcript of the sources lisp and host
  const char* ctab;
  bool cancelled;
};

class Lisp : public ::testing::TestWithParam<LispCase> {};

TEST_P(Lisp, EvaluatesAsTheTableSays) {
  const auto& c = GetParam();
  const auto dir = temp_root();
  // The first layout name is JSON-escaped and decodes to a"b\c, the same name the
  // SetvarWithEscapes row writes with LISP escapes. Both must decode alike for that setvar to find
  // the layout.
  write_file(dir / "q.dwg", R"({"cadDrawing": 1, "layouts": [{"name": "a\"b\\c"}, {"name": "Plan"}]})");
  Host host;
  auto d = host.open(dir / "q.dwg");
  ASSERT_TRUE(d);
  settle(host);
  // Remembers the last console entry from opening the drawing, so the transcript covers the typed
  // input only. An empty console has no last entry, hence the 0.
  const auto from = host.console().empty() ? 0 : host.console().back()["seq"].get<std::uint64_t>();
  TypeOptions o;
  o.echo = false;
  host.type(d.value(), c.input, o);
  settle(host);
  std::string text;
  // Texts are joined with no separator, so each newline in an expected transcript must come from
  // the host. For example, print puts one before 42 and a space after it.
  for (const auto& e : host.console(from))
    if (e["source"] == "lisp" || e["source"] == "host") text += e["text"].get<std::string>();
  EXPECT_EQ(text, c.transcript);
  EXPECT_EQ(host.getvar(d.value(), "CTAB")["value"], c.ctab);
  bool cancelled = false;
  for (const auto& e : host.events())
    if (e["kind"] == "reactor" && e["callback"] == "lispCancelled") cancelled = true;
  EXPECT_EQ(cancelled, c.cancelled);
}

// DialogFlagOnce shows that initdia affects one command only: the first PLOT reports dialog=on,
// the second dialog=off. In StringsAndVariables, strcat and itoa build "x4", strcase prints X4,
// and atoi gives 7, so " yes" follows. Row names become test name suffixes and must stay unique.
INSTANTIATE_TEST_SUITE_P(
    Table, Lisp,
    ::testing::Values(
        LispCase{"SetvarWithEscapes", R"((setvar "CTAB" "a\"b\\c"))", "", "a\"b\\c", false},
        LispCase{"UnknownLayoutRefused", R"((setvar "CTAB" "Nope"))", "; error: variable setting rejected: CTAB\n", "Model", true},
        LispCase{"EmptyPrincPrintsNothing", "(princ)", "", "Model", false},
        LispCase{"PrintFunctions", R"((progn (princ "raw\n") (prin1 "q") (print 42)))", "raw\n\"q\"\n42 ", "Model", false},
        LispCase{"UnknownFunction", "(foo)", "; error: no function definition: FOO\n", "Model", true},
        LispCase{"ExtraParen", ")", "; error: extra right paren on input\n", "Model", true},
        LispCase{"DialogFlagOnce", R"((progn (initdia) (command "_.PLOT") (command "_.PLOT")))",
                 "[host] PLOT dialog requested (dialog=on).\n[host] PLOT dialog requested (dialog=off).\n", "Model", false},
        LispCase{"StringsAndVariables",
                 R"((progn (setq a (strcat "x" (itoa 4))) (princ (strcase a)) (if (= (atoi "7") 7) (princ " yes"))))",
                 "X4 yes", "Model", false},
        LispCase{"GetvarAndMember", R"((princ (if (member (getvar "CTAB") '("Model" "Plan")) "in" "out")))", "in", "Model", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LispFlush, AFailingExpressionLeavesTheNextCommandAloneUnlessFlushing) {
  for (bool flush : {false, true}) {
    SCOPED_TRACE(flush);
    // Each Host is its own process's only host; run the second case in a child.
    if (flush) {
      // The child reports through its exit code: 0 when the failed (foo) also discarded REGENALL,
      // so that no regeneration was counted, and 1 otherwise.
      EXPECT_EXIT(
          {
            HostOptions o;
            o.lispErrorFlushesInput = true;
            Host host(o);
            const DocId d = host.newDrawing();
            host.type(d, "(foo)\nREGENALL");
            settle(host);
            std::exit(host.documents()[0]["regens"].get<int>() == 0 ? 0 : 1);
          },
          ::testing::ExitedWithCode(0), "");
    } else {
      Host host;
      const DocId d = host.newDrawing();
      host.type(d, "(foo)\nREGENALL");
      settle(host);
      // Without flushing, the error ends only its own expression and REGENALL on the next line
      // still runs once.
      EXPECT_EQ(host.documents()[0]["regens"], 1);
    }
  }
}

}  // namespace
