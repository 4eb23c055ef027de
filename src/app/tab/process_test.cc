/*
 * Tests run_process against real programs. The cases cover both streams with the exit or signal
 * status, and arguments passed without a shell. They also cover empty standard input, outputs
 * larger than a pipe buffer, a program missing from PATH, and children that outlive a short limit.
 */
#include "app/tab/process.h"

#include <gtest/gtest.h>

TEST(RunProcess, CapturesBothStreamsAndTheExitStatus) {
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    bool exited;
    int status;
    std::string out;
    std::string err;
  };
  // The printf case passes shell syntax as plain arguments; it comes back literally only because
  // no shell parses argv.
  for (const auto& c : {
           Case{"both streams, non-zero status", {"sh", "-c", "printf out; printf err >&2; exit 3"}, true, 3, "out", "err"},
           Case{"arguments reach the child unchanged, no shell in between",
                {"printf", "%s|%s", "a; echo b", "$(id) *"}, true, 0, "a; echo b|$(id) *", ""},
           Case{"standard input is empty", {"wc", "-c"}, true, 0, "0\n", ""},
           Case{"death by a signal", {"sh", "-c", "kill -9 $$"}, false, 9, "", ""},
       }) {
    auto outcome = run_process(c.argv);
    ASSERT_TRUE(outcome) << c.name << ": " << outcome.error();
    EXPECT_EQ(outcome->exited, c.exited) << c.name;
    EXPECT_EQ(outcome->status, c.status) << c.name;
    EXPECT_EQ(outcome->out, c.out) << c.name;
    EXPECT_EQ(outcome->err, c.err) << c.name;
    EXPECT_EQ(outcome->succeeded(), c.exited && c.status == 0) << c.name;
  }
}

TEST(RunProcess, DoesNotStallWhenTheChildFillsBothPipes) {
  // Far more than a pipe buffer on each stream, the error stream written first.
  auto outcome = run_process({"sh", "-c",
                              "head -c 3000000 /dev/zero | tr '\\0' e >&2; "
                              "head -c 2000000 /dev/zero | tr '\\0' o; echo tail >&2"});
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_TRUE(outcome->succeeded());
  EXPECT_EQ(outcome->out, std::string(2000000, 'o'));
  EXPECT_EQ(outcome->err, std::string(3000000, 'e') + "tail\n");
}

TEST(RunProcess, ReportsAProgramMissingFromThePath) {
  // The name must be absent from PATH; the expected error is the text of the spawn failure's error
  // number.
  auto outcome = run_process({"orvane-no-such-program-here"});
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "No such file or directory");
}

TEST(RunProcess, KillsAChildThatOutlivesItsLimit) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    std::vector<std::string> argv;
  };
  // Only the child that closes its streams gets past drain; it is killed by the deadline check in
  // the wait loop. The others are killed when drain runs out of time.
  for (const auto& c : {
           Case{"sleeps", {"sleep", "30"}},
           Case{"leaves a grandchild holding its streams", {"sh", "-c", "sleep 30 & sleep 30"}},
           Case{"closes its streams and runs on", {"sh", "-c", "exec >&- 2>&-; sleep 30"}},
           Case{"writes without end", {"sh", "-c", "while :; do echo y; done"}},
       }) {
    auto outcome = run_process_limited(c.argv, 300ms);
    ASSERT_TRUE(outcome) << c.name << ": " << outcome.error();
    EXPECT_TRUE(outcome->timed_out) << c.name;
    EXPECT_FALSE(outcome->succeeded()) << c.name;
  }
  // A quick child under a long limit must not be flagged, so timed_out is not set merely by the
  // wait.
  auto quick = run_process_limited({"true"}, 10s);
  ASSERT_TRUE(quick) << quick.error();
  EXPECT_FALSE(quick->timed_out);
  EXPECT_TRUE(quick->succeeded());
}
